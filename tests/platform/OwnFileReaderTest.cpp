// Our own files (the history, a clip, a key, a verifier) are read like outside ones: whatever stands
// where one of them belongs, the read ends at once with a reason, never an exception, never a wait.

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"

namespace {

namespace fs = std::filesystem;
using platform::system::OwnFile;
using platform::system::ReadFailure;

class OwnFileReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            platform::foundation::FileLocations::temporary() / ("quorvel-own-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "file") << "sealed";
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        fs::create_symlink(dir_ / "file", dir_ / "link");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A sparse file one byte over the kind's cap: nothing of it is read.
    fs::path overTheCap(OwnFile kind) {
        const auto path = dir_ / "big";
        std::ofstream(path).close();
        fs::resize_file(path, platform::system::maxBytes(kind) + 1);
        return path;
    }

    fs::path dir_;
};

TEST_F(OwnFileReaderTest, EveryKindEndsAtOnceWhateverStandsInItsPlace) {
    const OwnFile kinds[] = {OwnFile::history, OwnFile::clip, OwnFile::key, OwnFile::state, OwnFile::report};
    for (const auto kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const struct {
            const char* name;
            fs::path path;
            ReadFailure failure;
        } cases[] = {
            {"missing", dir_ / "none", ReadFailure::missing},
            {"a folder", dir_ / "folder", ReadFailure::notRegular},
            {"a FIFO with no writer", dir_ / "fifo", ReadFailure::notRegular},
            {"a link, even to a good file", dir_ / "link", ReadFailure::link},
            {"a device", "/dev/zero", ReadFailure::notRegular},
            {"over the cap", overTheCap(kind), ReadFailure::tooLarge},
            // A regular file whose first read fails (EIO), for a user who may read anything.
            {"unreadable", "/proc/self/mem", ReadFailure::unreadable},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::system::ReadOutcome read;
            EXPECT_NO_THROW(read = platform::system::readOwnFile(c.path, kind));
            EXPECT_FALSE(read.data);
            EXPECT_EQ(read.failure, c.failure) << platform::system::describe(read);
        }
        EXPECT_EQ(platform::system::bytesOf(platform::system::readOwnFile(dir_ / "file", kind)),
                  (std::vector<std::uint8_t>{'s', 'e', 'a', 'l', 'e', 'd'}));
    }
}

TEST_F(OwnFileReaderTest, TheCapsFollowTheKind) {
    EXPECT_EQ(platform::system::maxBytes(OwnFile::history), std::size_t{256} << 20);
    EXPECT_EQ(platform::system::maxBytes(OwnFile::clip), std::size_t{256} << 20);
    EXPECT_EQ(platform::system::maxBytes(OwnFile::key), std::size_t{64} << 10);
    EXPECT_EQ(platform::system::maxBytes(OwnFile::state), std::size_t{64} << 10);
    EXPECT_EQ(platform::system::maxBytes(OwnFile::report), std::size_t{1} << 20);
    // A key file at its cap is still read whole.
    const auto path = dir_ / "key";
    std::ofstream(path) << std::string(std::size_t{64} << 10, 'k');
    EXPECT_EQ(platform::system::readOwnFile(path, OwnFile::key).data->size(), std::size_t{64} << 10);
}

} // namespace
