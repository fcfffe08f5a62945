// The messenger report file: its text, its name, the Downloads folder it goes to and a write that
// never replaces a file.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/Text.hpp"

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/ExportWriteCalls.hpp"
#include "platform/system/Files.hpp"
#include "support/PlatformFixture.hpp"
#include "ui/feedback/FeedbackReport.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace calls = platform::system::ExportWriteCalls;
using namespace FeedbackReport;

calls::Overrides withWrite(std::function<ssize_t(int, const void*, std::size_t)> write) {
    calls::Overrides o;
    o.write = std::move(write);
    return o;
}
calls::Overrides withSync(std::function<int(int)> sync) {
    calls::Overrides o;
    o.sync = std::move(sync);
    return o;
}

class FeedbackReportTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        home = platform::foundation::FileLocations::home();
        userDirs = platform::foundation::FileLocations::config() / "user-dirs.dirs";
        out = platform::foundation::FileLocations::temporary() / "feedback-report-test";
        cleanUp();
        fs::create_directories(out);
    }
    void TearDown() override {
        cleanUp();
        PlatformTest::TearDown();
    }
    void cleanUp() {
        std::error_code ec;
        fs::remove(userDirs, ec);
        fs::remove_all(home / "Downloads", ec);
        fs::remove_all(home / "Загрузки", ec);
        fs::remove_all(out, ec);
    }
    static std::string contents(const fs::path& path) {
        return platform::system::readFile(path).value_or("<unreadable>");
    }
    std::vector<std::string> namesInOut() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path home, userDirs, out;
};

TEST_F(FeedbackReportTest, TheTextKeepsItsLineLayout) {
    struct Case {
        std::string name;
        std::string message, contact;
        std::optional<std::string> diagnostics;
        std::string expected;
    };
    for (
        const auto& test : std::vector<Case>{
            {"everything", " \n Layout misses\n\nshort words \t\n", "\t @me  ", "line 1\nline 2",
             "Quorvel 1.2\n\nLayout misses\n\nshort words\n\nКонтакт: @me\n\n--- диагностика ---\nline 1\nline 2"},
            {"spaces-only contact, box off: ends with the message", "Hello there", "   \t ", std::nullopt,
             "Quorvel 1.2\n\nHello there"},
            {"no contact, with the box", "Hi", "", "d", "Quorvel 1.2\n\nHi\n\n--- диагностика ---\nd"},
            {"a summary ending in a feed", "Hi", "x", "head\n",
             "Quorvel 1.2\n\nHi\n\nКонтакт: x\n\n--- диагностика ---\nhead"},
            {"Unicode spaces around the message", "\u00a0\u3000Привет\u2028", "", std::nullopt,
             "Quorvel 1.2\n\nПривет"},
        }) {
        EXPECT_EQ(text("1.2", test.message, test.contact, test.diagnostics), test.expected) << test.name;
    }
}

TEST_F(FeedbackReportTest, TrimsAndCountsAsTheUserSeesThem) {
    EXPECT_EQ(trimmedMessage("\r\n  two\nlines \t"), "two\nlines");
    // Only spaces and tabs: a contact is one line.
    EXPECT_EQ(trimmedContact(" \t@me\u00a0 "), "@me\u00a0");
    struct Case {
        std::string text;
        std::size_t count;
    };
    for (const auto& test : std::vector<Case>{{"", 0},
                                              {"ok", 2},
                                              {"\U0001F44D\U0001F3FD", 1},
                                              {"\U0001F44D\U0001F3FDok", 3},
                                              {"e\u0301", 1},
                                              {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
                                              {"да!", 3}})
        EXPECT_EQ(platform::text::characterCount(test.text), test.count) << test.text;
}

TEST_F(FeedbackReportTest, TheNameCarriesTheVersionAndTheLocalMinute) {
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 59;
    local.tm_isdst = -1;
    const auto when =
        std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(900);
    EXPECT_EQ(fileName("1.2", when), "Quorvel-1.2-2025-03-07-1405.txt");
    // A version from a tampered information file stays inside the folder.
    const std::string odd = fileName("../../x", when);
    EXPECT_EQ(odd.find('/'), std::string::npos) << odd;
}

TEST_F(FeedbackReportTest, TheFolderIsTheDownloadFolderElseTheTemporaryOne) {
    const fs::path named = home / "Загрузки";
    struct Case {
        std::string name;
        std::optional<std::string> userDirs; // none: no file
        bool namedExists, downloadsExists;
        fs::path expected;
    };
    const fs::path temporary = platform::foundation::FileLocations::temporary();
    for (const auto& test : std::vector<Case>{
             {"the XDG folder", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n",
              true, true, named},
             {"braces", "XDG_DOWNLOAD_DIR=\"${HOME}/Загрузки\"\n", true, false, named},
             {"absolute", "# comment\nXDG_DOWNLOAD_DIR=\"" + named.string() + "\"\n", true, false, named},
             {"the last assignment wins",
              "XDG_DOWNLOAD_DIR=\"$HOME/gone\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"", true, false, named},
             {"the XDG folder is missing", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", false, true,
              home / "Downloads"},
             {"switched off as the home folder", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", true, true,
              home / "Downloads"},
             {"no file", std::nullopt, false, true, home / "Downloads"},
             {"nothing", std::nullopt, false, false, temporary},
             {"unquoted junk", "XDG_DOWNLOAD_DIR=$(rm -rf ~)\n", true, false, temporary},
         }) {
        cleanUp();
        fs::create_directories(out);
        if (test.userDirs) {
            ASSERT_TRUE(platform::system::createFileExclusively(userDirs, *test.userDirs, 0600));
        }
        if (test.namedExists) fs::create_directories(named);
        if (test.downloadsExists) fs::create_directories(home / "Downloads");
        EXPECT_EQ(folder(), test.expected) << test.name;
    }
}

TEST_F(FeedbackReportTest, AReportIsCreatedNewAndNeverReplacesAFile) {
    const std::string name = "Quorvel-1.2-2025-03-07-1405.txt";
    auto first = write(out, name, "first");
    ASSERT_TRUE(first) << first.error;
    EXPECT_EQ(*first.path, out / name);
    EXPECT_EQ(contents(out / name), "first");
    EXPECT_EQ(platform::system::fileMode(out / name).value_or(0) & 0777, 0600u);

    // The same minute: the earlier file stays.
    auto second = write(out, name, "second");
    ASSERT_TRUE(second) << second.error;
    EXPECT_EQ(*second.path, out / "Quorvel-1.2-2025-03-07-1405-2.txt");
    EXPECT_EQ(contents(out / name), "first");
    EXPECT_EQ(contents(*second.path), "second");

    // A link where the next name would be counts as taken, and what it points at is untouched.
    const fs::path victim = out / "victim";
    ASSERT_TRUE(platform::system::createFileExclusively(victim, "keep", 0600));
    fs::create_symlink(victim, out / "Quorvel-1.2-2025-03-07-1405-3.txt");
    auto third = write(out, name, "third");
    ASSERT_TRUE(third) << third.error;
    EXPECT_EQ(*third.path, out / "Quorvel-1.2-2025-03-07-1405-4.txt");
    EXPECT_EQ(contents(victim), "keep");
    EXPECT_EQ(contents(*third.path), "third");
}

TEST_F(FeedbackReportTest, AFailedWriteLeavesNoFileAndSaysWhy) {
    const std::string name = "Quorvel-1.2-2025-03-07-1405.txt";
    struct Case {
        std::string name;
        calls::Overrides overrides;
        std::string error;
    };
    int writes = 0;
    for (auto& test : std::vector<Case>{
             {"a full disk",
              withWrite([](int, const void*, std::size_t) -> ssize_t { return errno = ENOSPC, -1; }),
              "No space left on device"},
             {"a short write, then an error",
              withWrite([&writes](int, const void*, std::size_t n) -> ssize_t {
                  if (writes++ == 0) return static_cast<ssize_t>(n / 2);
                  return errno = EIO, -1;
              }),
              "Input/output error"},
             {"the flush fails", withSync([](int) { return errno = EIO, -1; }), "Input/output error"},
         }) {
        writes = 0;
        calls::setOverrides(test.overrides);
        auto outcome = write(out, name, std::string(4096, 'x'));
        calls::setOverrides(calls::Overrides());
        EXPECT_FALSE(outcome) << test.name;
        EXPECT_EQ(outcome.error, test.error) << test.name;
        EXPECT_TRUE(namesInOut().empty()) << test.name;
    }

    // Interruptions and short writes are gone through.
    int attempts = 0;
    calls::setOverrides(withWrite([&attempts](int fd, const void* bytes, std::size_t n) -> ssize_t {
        if (attempts++ % 2 == 0) return errno = EINTR, -1;
        return ::write(fd, bytes, n > 3 ? 3 : n);
    }));
    auto outcome = write(out, name, "a whole report");
    calls::setOverrides(calls::Overrides());
    ASSERT_TRUE(outcome) << outcome.error;
    EXPECT_EQ(contents(*outcome.path), "a whole report");

    for (const auto& bad : {out / "missing", out / name}) {
        auto failed = write(bad, name, "x");
        EXPECT_FALSE(failed) << bad;
        EXPECT_FALSE(failed.error.empty()) << bad;
    }
    EXPECT_FALSE(write(out, "../escape.txt", "x"));
    EXPECT_EQ(namesInOut(), std::vector<std::string>{name});
}

} // namespace
} // namespace quorvel::test
