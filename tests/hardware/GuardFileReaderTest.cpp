// The guard's own small files in the data directory (the older generation's pid file, the relaunch
// history, the hand-off record) are read only as regular files, never through a link and never past
// a few KiB: whatever else stands in their place fails at once with a line in the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/helper/GuardProcessEntry.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardCrash.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace guard_file_reader {
namespace {

namespace fs = std::filesystem;

const std::string readerSession = "0d7c5a1e-2b8f-4c3d-9e6a-1f2b3c4d5e6f";

std::string handOffText() {
    const PersistentGuardHelperMetadata metadata{
        3, {4100, 1700000000, 12}, {4000, 1690000000, 999999}, "boot-1", readerSession};
    return nlohmann::json(metadata).dump();
}

class GuardFileReaderTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "guard-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        elsewhere = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(elsewhere, ignored);
        SettingsTest::TearDown();
    }
    fs::path elsewhere;
};

// One guard file: where it is, what a good one holds, and whether reading it found that.
struct GuardFile {
    std::string name;
    std::function<fs::path()> url;
    std::function<std::string()> goodText;
    std::function<bool()> readAsGood;
};

std::vector<GuardFile> guardFiles() {
    return {
        {"pid file", [] { return GlobeGuard::pidURL(); }, [] { return std::string(" 4242\n"); },
         [] { return GlobeGuard::readPid() == 4242; }},
        {"relaunch history", [] { return GlobeGuard::restartsURL(); },
         [] { return GlobeGuard::restartsText({platform::dispatch::Clock::secondsSince1970() - 1}); },
         [] { return GlobeGuard::recentRestarts().size() == 1; }},
        // The helper's end removes the record that names its session.
        {"hand-off file", [] { return PersistentResourceGuard::metadataURL(); }, handOffText,
         [] {
             PersistentResourceGuard::removeHandOff(readerSession);
             struct stat st {};
             return ::lstat(PersistentResourceGuard::metadataURL().c_str(), &st) != 0;
         }},
    };
}

TEST_F(GuardFileReaderTest, AGoodFileIsRead) {
    for (const auto& file : guardFiles()) {
        SCOPED_TRACE(file.name);
        ASSERT_TRUE(platform::system::writeFileAtomically(file.url(), file.goodText(), 0600));
        EXPECT_TRUE(file.readAsGood());
        EXPECT_TRUE(logged().empty()) << ::testing::PrintToString(logged());
        std::error_code ignored;
        fs::remove(file.url(), ignored);
    }
}

TEST_F(GuardFileReaderTest, WhatElseStandsInItsPlaceFailsAtOnceWithItsLogLine) {
    struct Kind {
        std::string name;
        std::function<void(const fs::path& at, const std::string& good)> make;
        std::string why;
    };
    const std::vector<Kind> kinds = {
        // Nobody ever writes into it: a reader that waited would never return.
        {"a FIFO", [](const fs::path& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "не обычный файл (папка, FIFO или устройство)"},
        {"a link to a good file",
         [this](const fs::path& at, const std::string& good) {
             const auto target = elsewhere / at.filename();
             ASSERT_TRUE(platform::system::writeFileAtomically(target, good, 0600));
             fs::create_symlink(target, at);
         },
         "символическая ссылка"},
        {"a sparse 10 MB file that starts well",
         [](const fs::path& at, const std::string& good) {
             ASSERT_TRUE(platform::system::writeFileAtomically(at, good, 0600));
             ASSERT_EQ(::truncate(at.c_str(), 10 << 20), 0);
         },
         "больше 4096 байт"},
    };
    for (const auto& file : guardFiles()) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(file.name + ", " + kind.name);
            clearLog();
            const auto url = file.url();
            kind.make(url, file.goodText());
            EXPECT_FALSE(file.readAsGood());
            const std::string line =
                "resource-сторож: " + url.filename().string() + " — " + kind.why + ", не читаю";
            EXPECT_EQ(logged(), std::vector<std::string>{line});
            struct stat st {};
            EXPECT_EQ(::lstat(url.c_str(), &st), 0) << "what stands there is left alone";
            std::error_code ignored;
            fs::remove(url, ignored);
        }
    }
}

} // namespace
} // namespace guard_file_reader
} // namespace quorvel::test
