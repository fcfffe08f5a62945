/*
 * Checks the incremental hasher and its one-shot form against known digests and against OpenSSL's
 * own function. Data goes in through update in pieces of whatever size, and finish gives the
 * digest and leaves the hasher empty for the next message. The tests rely on that reset, and on a
 * moved-to hasher going on from what was already fed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/sha.h>

#include "platform/crypto/Sha256.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::crypto {
namespace {

class Sha256Test : public quorvel::test::PlatformTest {};

constexpr std::string_view emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string hex(const Sha256::Digest& digest) { return lowerHex(digest); }

TEST_F(Sha256Test, KnownVectorsInLowerHex) {
    Sha256 hasher;
    EXPECT_EQ(hex(hasher.finish()), emptyDigest);
    // A null pointer is accepted when the length is zero.
    EXPECT_EQ(hex(Sha256::digest(nullptr, 0)), emptyDigest);
    EXPECT_EQ(hex(Sha256::digest("abc", 3)), abcDigest);

    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
    // A byte gives two digits with its leading zero kept, so 0x0f becomes 0f.
    EXPECT_EQ(lowerHex(bytes), "000fa0ff");
    EXPECT_EQ(lowerHex({}), "");
}

TEST_F(Sha256Test, UnevenPiecesOfALargeBufferGiveTheOneShotDigest) {
    std::vector<std::uint8_t> data(3 * 1024 * 1024);
    // A fixed nonzero start makes the data the same on every run; from zero the shifts and XORs
    // would give only zeros.
    std::uint32_t x = 2463534242u;
    for (auto& b : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    Sha256::Digest expected{};
    SHA256(data.data(), data.size(), expected.data());

    // Pieces across and within the 64-byte block, empty ones among them.
    const std::size_t sizes[] = {1, 0, 63, 64, 65, 1000, 4096, 0, 77777, 1 << 20};
    Sha256 hasher;
    std::size_t offset = 0;
    // The sizes are used round and round. A size of zero leaves the offset alone, but the index
    // still moves on, so the loop can't get stuck.
    for (std::size_t i = 0; offset < data.size(); ++i) {
        // The last piece is cut to what is left, so the span never runs past the buffer.
        const std::size_t size = std::min(sizes[i % std::size(sizes)], data.size() - offset);
        hasher.update(std::span(data).subspan(offset, size));
        offset += size;
    }
    EXPECT_EQ(hex(hasher.finish()), hex(expected));
    EXPECT_EQ(hex(Sha256::digest(data.data(), data.size())), hex(expected));
}

TEST_F(Sha256Test, FinishStartsAfreshAndAMoveKeepsWhatWasFed) {
    Sha256 hasher;
    hasher.update("something else entirely", 23);
    (void)hasher.finish();
    // If finish had kept the earlier text, the digest of abc below would not come out.
    hasher.update("a", 1);
    Sha256 moved = std::move(hasher);
    moved.update("bc", 2);
    EXPECT_EQ(hex(moved.finish()), abcDigest);
    // The finish before this one emptied the hasher, so a second one gives the digest of no data.
    EXPECT_EQ(hex(moved.finish()), emptyDigest);
}

} // namespace
} // namespace platform::crypto
