/*
 * Tests authenticated encryption in which a sealed box is a single byte string: nonce, then
 * ciphertext, then tag. Boxes come from the one-call seal, from a sealer fed piece by piece, or
 * from fixed hex text, and go through openAesGcm, which gives back the plaintext or an empty
 * optional. The two directions report trouble differently: sealing throws CryptoError for a key of
 * the wrong size, while opening answers with no value, whether the key or the box is at fault.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/AesGcm.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::crypto {
namespace {

class AesGcmTest : public quorvel::test::PlatformTest {};

using Bytes = std::vector<std::uint8_t>;

// The sum wraps at 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, the pattern repeats only
// after 256 bytes, and 16-byte blocks that changed places within that stretch would show up in a
// comparison.
Bytes aesGcmTestBytes(std::size_t count, std::uint8_t seed) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// Takes two digits per byte, so "530f" becomes 0x53, 0x0f. An odd digit at the end is dropped by
// the loop condition, and a pair that does not start as a number makes std::stoi throw.
Bytes aesGcmFromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST_F(AesGcmTest, SealedTextOpensAgainAndIsTwentyEightBytesLonger) {
    const Bytes key = makeSymmetricKey();
    // Across the 16-byte block, the empty text included.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        SCOPED_TRACE(size);
        const Bytes plaintext = aesGcmTestBytes(size, 3);
        const Bytes box = sealAesGcm(key, plaintext);
        EXPECT_EQ(box.size(), size + aesGcmNonceSize + aesGcmTagSize);
        auto opened = openAesGcm(key, box);
        // Has to be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, plaintext);
    }
}

TEST_F(AesGcmTest, ABoxSealedPieceByPieceOpensAsOne) {
    const Bytes key = makeSymmetricKey();
    const Bytes plaintext = aesGcmTestBytes(5000, 11);
    // Pieces across the block size, an empty one among them.
    for (const std::vector<std::size_t>& pieces :
         std::vector<std::vector<std::size_t>>{{5000}, {1, 15, 16, 17, 0, 4951}, {4096, 904}}) {
        SCOPED_TRACE(pieces.size());
        AesGcmSealer sealer(key);
        // The nonce goes in front by hand: update and finish hand over ciphertext and tag, and
        // openAesGcm looks for the nonce first.
        Bytes box(sealer.nonce().begin(), sealer.nonce().end());
        std::size_t at = 0;
        for (std::size_t size : pieces) {
            // GCM ciphertext is as long as its plaintext, so the output needs no room for padding,
            // even for the 1-byte and 15-byte pieces.
            Bytes out(size);
            sealer.update(std::span(plaintext).subspan(at, size), out.data());
            box.insert(box.end(), out.begin(), out.end());
            at += size;
        }
        // The tag authenticates the whole text, so it can be taken only after the last update.
        // Each list of pieces adds up to 5000 for that reason.
        const Bytes tag = sealer.finish();
        box.insert(box.end(), tag.begin(), tag.end());
        EXPECT_EQ(openAesGcm(key, box), plaintext);
    }
    EXPECT_THROW(AesGcmSealer(Bytes(16, 1)), CryptoError);
}

TEST_F(AesGcmTest, EverySealHasItsOwnNonce) {
    const Bytes key = makeSymmetricKey();
    const Bytes plaintext = aesGcmTestBytes(64, 9);
    const Bytes first = sealAesGcm(key, plaintext);
    const Bytes second = sealAesGcm(key, plaintext);
    // Two texts sealed with one key under the same nonce would share a keystream, which gives away
    // the XOR of the two.
    EXPECT_NE(Bytes(first.begin(), first.begin() + aesGcmNonceSize),
              Bytes(second.begin(), second.begin() + aesGcmNonceSize));
    EXPECT_NE(first, second);
    EXPECT_EQ(openAesGcm(key, second), plaintext);
}

// Boxes made by another AES-256-GCM implementation (the published test vectors, all-zero key and
// nonce) open: the nonce, ciphertext and tag sit where the combined form puts them.
TEST_F(AesGcmTest, PublishedVectorsOpenInTheCombinedLayout) {
    const Bytes zeroKey(aesGcmKeySize, 0);
    struct AesGcmVector {
        std::string box;
        Bytes plaintext;
    };
    const AesGcmVector vectors[] = {
        {"000000000000000000000000"
         "530f8afbc74536b9a963b4f1c4cb738b",
         {}},
        {"000000000000000000000000"
         "cea7403d4d606b6e074ec5d3baf39d18"
         "d0d1c8a799996bf0265b98b5d48ab919",
         Bytes(16, 0)},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.box);
        EXPECT_EQ(openAesGcm(zeroKey, aesGcmFromHex(v.box)), v.plaintext);
    }
}

TEST_F(AesGcmTest, BoxesThatAreNotAuthenticDoNotOpen) {
    const Bytes key = makeSymmetricKey();
    const Bytes box = sealAesGcm(key, aesGcmTestBytes(40, 1));
    const Bytes otherKey = makeSymmetricKey();

    // A flipped bit in the nonce, the ciphertext and the tag.
    for (std::size_t at : {std::size_t{0}, aesGcmNonceSize + 5, box.size() - 1}) {
        SCOPED_TRACE(at);
        // A new copy per round keeps the damage to a single bit.
        Bytes tampered = box;
        tampered[at] ^= 0x01;
        EXPECT_FALSE(openAesGcm(key, tampered).has_value());
    }
    EXPECT_FALSE(openAesGcm(otherKey, box).has_value());
    // A box cut short, and one too short to hold a nonce and a tag.
    EXPECT_FALSE(openAesGcm(key, std::span(box).first(box.size() - 1)).has_value());
    // One byte less than the 12-byte nonce and the 16-byte tag together.
    EXPECT_FALSE(openAesGcm(key, std::span(box).first(27)).has_value());
    EXPECT_FALSE(openAesGcm(key, Bytes{}).has_value());
}

TEST_F(AesGcmTest, KeysOfTheWrongSizeAreRefused) {
    const Bytes box = sealAesGcm(makeSymmetricKey(), aesGcmTestBytes(8, 2));
    for (std::size_t size : {0u, 16u, 31u, 33u}) {
        SCOPED_TRACE(size);
        const Bytes key(size, 0x42);
        EXPECT_THROW(sealAesGcm(key, aesGcmTestBytes(8, 2)), CryptoError);
        // The box is genuine, so the refusal comes from the key.
        EXPECT_FALSE(openAesGcm(key, box).has_value());
    }
}

TEST_F(AesGcmTest, FreshKeysAreRandom256BitKeys) {
    const Bytes first = makeSymmetricKey();
    EXPECT_EQ(first.size(), aesGcmKeySize);
    EXPECT_NE(first, makeSymmetricKey());
}

} // namespace
} // namespace platform::crypto
