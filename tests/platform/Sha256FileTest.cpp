/*
 * Hashes real files by path and compares the hex text with a known digest or with OpenSSL's
 * one-shot function. It then checks how a failure to open is told apart from a failure to read.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <openssl/sha.h>

#include "platform/crypto/Sha256.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace platform::crypto {
namespace {

namespace fs = std::filesystem;

TEST(Sha256FileTest, DigestsAFileInPiecesAndGivesNoneForWhatCannotBeRead) {
    // The process id in the name keeps runs at the same time out of each other's folder.
    const fs::path folder =
        foundation::FileLocations::temporary() / ("quorvel-sha256-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);

    std::ofstream(folder / "empty", std::ios::binary).flush();
    EXPECT_EQ(sha256File(folder / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Three pieces and a few bytes, against the one-shot digest.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The product alone would repeat every 256 bytes; the shifted part changes that, so index 512
    // gives 1 where index 0 gives 0.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(folder / "big", std::ios::binary) << big;
    unsigned char oneShot[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(big.data()), big.size(), oneShot);
    EXPECT_EQ(sha256File(folder / "big"), lowerHex(oneShot));

    FileDigestFailure failure;
    EXPECT_EQ(sha256File(folder / "missing", &failure), std::nullopt);
    EXPECT_TRUE(failure.opening);
    EXPECT_EQ(failure.errorNumber, ENOENT);
    EXPECT_EQ(sha256File(folder, &failure), std::nullopt) << "a folder reads as an error";
    // A folder can be opened for reading, and only the read itself fails, so the failure isn't one
    // of opening.
    EXPECT_FALSE(failure.opening);
    EXPECT_EQ(failure.errorNumber, EISDIR);
    fs::remove_all(folder);
}

} // namespace
} // namespace platform::crypto
