/*
 * Checks which folders the cache call makes under HOME, which modes they get, and what happens
 * when something already stands at one of their paths. The fixture points HOME at an empty folder
 * named after the running test before the body starts and puts the old value back afterwards, so a
 * .cache made by one test is not seen by another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Murmelix/TtsCacheDirectory.hpp"
#include "platform/system/Files.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;

// A home of its own for each test, inside the binary's throwaway one.
class TtsCacheDirectoryTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        // Copied into a string, because the pointer from getenv need not stay valid once setenv
        // changes the variable.
        savedHome_ = home;
        home_ = fs::path(home) /
                ("tts-home-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, so that .cache is absent at the
        // start.
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", savedHome_.c_str(), 1);
        fs::remove_all(home_);
        PlatformTest::TearDown();
    }

    fs::path home_;

  private:
    std::string savedHome_;
};

TEST_F(TtsCacheDirectoryTest, CreatesBothLevelsPrivately) {
    const fs::path folder = murmelix::TtsCacheDirectory::ensure();
    EXPECT_EQ(folder, home_ / ".cache" / "murmelix");
    EXPECT_TRUE(fs::is_directory(folder));
    // Under a common umask of 022 a plainly created folder would be 0755, so both levels need
    // their mode set explicitly.
    EXPECT_EQ(platform::system::fileMode(home_ / ".cache"), 0700u);
    EXPECT_EQ(platform::system::fileMode(folder), 0700u);
    // A second call finds it there.
    EXPECT_EQ(murmelix::TtsCacheDirectory::ensure(), folder);
}

TEST_F(TtsCacheDirectoryTest, ExistingFoldersAreLeftAsTheyAre) {
    fs::create_directories(home_ / ".cache");
    fs::permissions(home_ / ".cache", fs::perms(0755));
    // A plain file holds the name: ensure still returns the path, without an error and without
    // replacing it.
    std::ofstream(home_ / ".cache" / "murmelix") << "not a folder";
    EXPECT_EQ(murmelix::TtsCacheDirectory::ensure(), home_ / ".cache" / "murmelix");
    EXPECT_TRUE(fs::is_regular_file(home_ / ".cache" / "murmelix"));
    EXPECT_EQ(platform::system::fileMode(home_ / ".cache"), 0755u);
}

TEST_F(TtsCacheDirectoryTest, FolderThatCannotBeMadeThrows) {
    // With a file at .cache no folder can be made below it, so the call throws and the file stays.
    std::ofstream(home_ / ".cache") << "a file where the folder goes";
    EXPECT_THROW(murmelix::TtsCacheDirectory::ensure(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_regular_file(home_ / ".cache"));
}

} // namespace
