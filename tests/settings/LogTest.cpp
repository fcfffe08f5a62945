#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/Files.hpp"
#include "support/ChildProcess.hpp"
#include "support/Gate.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;
using quorvel::test::Gate;

class LogTest : public quorvel::test::SettingsTest {
  protected:
    std::string contents() { return platform::system::readFile(qvLogPath()).value_or("<missing>"); }
    void writeRaw(const std::string& s) {
        std::ofstream out(qvLogPath(), std::ios::binary | std::ios::trunc);
        out << s;
    }
    void settle() { Scheduler::runUntilIdle(); }
};

TEST_F(LogTest, FileNamesFollowTheBuild) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"ru.quorvel.app", "Quorvel.log"},
        {"ru.quorvel.app.dev", "Quorvel-dev.log"},
        {"ru.quorvel.app.stand", "Quorvel-stand.log"},
        {std::nullopt, "Quorvel-stand.log"},
        {"", "Quorvel-x.log"},
        {"...", "Quorvel-x.log"},
        {"ru.quorvel.", "Quorvel-quorvel.log"},
        {"plain", "Quorvel-plain.log"},
    };
    for (auto& [id, name] : cases) {
        SCOPED_TRACE(id.value_or("(none)"));
        EXPECT_EQ(qvLogFileName(id), name);
    }
    // This test build is the development build.
    EXPECT_EQ(fs::path(qvLogPath()).filename(), "Quorvel-dev.log");
}

TEST_F(LogTest, AMissingLogIsCreatedOwnerOnlyWithExactlyTheEntry) {
    platform::dispatch::Clock::setWallClock(1741944413); // 2025-03-14 09:26:53 UTC
    qvLog("tap: включён");
    EXPECT_EQ(contents(), "<missing>"); // written on the log queue, not by the caller
    settle();
    EXPECT_EQ(contents(), "[2025-03-14 09:26:53 +0000] tap: включён\n");
    EXPECT_EQ(platform::system::fileMode(qvLogPath()), 0600u);
}

TEST_F(LogTest, EntriesKeepCallOrderTimestampsAndLineFeeds) {
    platform::dispatch::Clock::setWallClock(1741944413);
    qvLog("first");
    Scheduler::advance(61); // the timestamp is the call's, not the write's
    qvLog("crash:\n  line two");
    settle();
    EXPECT_EQ(contents(),
              "[2025-03-14 09:26:53 +0000] first\n[2025-03-14 09:27:54 +0000] crash:\n  line two\n");
}

TEST_F(LogTest, RepeatsWithinTheWindowAreCountedAndToldWithTheNextCopy) {
    qvLog("pass failed");
    qvLogLimitRepeats(60);
    qvLog("pass failed");
    qvLog("another line");
    Scheduler::advance(30);
    qvLog("pass failed");
    qvLog("pass failed");
    Scheduler::advance(31); // a minute after the last written copy
    qvLog("pass failed");
    qvLog("another line"); // its first copy was 61 s ago, nothing came meanwhile
    Scheduler::advance(60);
    qvLog("pass failed");
    EXPECT_EQ(logged(), (std::vector<std::string>{"pass failed", "pass failed", "another line",
                                                  "pass failed (повторов с прошлой записи: 2)",
                                                  "another line", "pass failed"}));
    qvLogLimitRepeats(0);
    qvLog("pass failed");
    qvLog("pass failed");
    EXPECT_EQ(logged().size(), 8u);
}

TEST_F(LogTest, ALogOfExactlyOneMebibyteIsKept) {
    std::string big(detail::trimThreshold, 'a');
    big[100] = '\n';
    writeRaw(big);
    detail::qvLogTrimIfNeeded(qvLogPath());
    EXPECT_EQ(fs::file_size(qvLogPath()), detail::trimThreshold);
}

TEST_F(LogTest, OneByteMoreIsCutToTheLinesOfTheLastHalfMebibyte) {
    platform::dispatch::Clock::setWallClock(1741944413);
    std::string big(detail::trimThreshold + 1, 'a');
    std::size_t cut = big.size() - detail::keptTail;
    big[cut - 1] = '\n';  // a line begins exactly at the cut: it goes too
    big[cut + 10] = '\n'; // the first line feed inside the kept tail
    writeRaw(big);
    detail::qvLogTrimIfNeeded(qvLogPath());
    std::string notice =
        "[2025-03-14 09:26:53 +0000] — лог обрезан: оставлены последние ~512 КБ, старые строки удалены —\n";
    std::string expectedTail = big.substr(cut + 11);
    EXPECT_EQ(contents(), notice + expectedTail);
    EXPECT_EQ(platform::system::fileMode(qvLogPath()), 0600u);
}

TEST_F(LogTest, ATailWithoutLineFeedIsKeptWhole) {
    std::string big(detail::trimThreshold + 5, 'b');
    writeRaw(big);
    detail::qvLogTrimIfNeeded(qvLogPath());
    std::string s = contents();
    auto lf = s.find('\n');
    ASSERT_NE(lf, std::string::npos);
    EXPECT_EQ(s.size() - lf - 1, detail::keptTail);
}

TEST_F(LogTest, SizeIsCheckedAtTheFirstWriteAndEvery128th) {
    auto oversize = [&] {
        std::ofstream out(qvLogPath(), std::ios::binary | std::ios::app);
        out << std::string(detail::trimThreshold + 1, 'z') << '\n';
    };
    auto trimmed = [&] { return fs::file_size(qvLogPath()) <= detail::keptTail + 200; };
    oversize();
    qvLog("entry 1");
    settle();
    EXPECT_TRUE(trimmed()); // the first write of a process checks
    oversize();
    for (int i = 2; i <= 128; ++i) qvLog("entry");
    settle();
    EXPECT_FALSE(trimmed()); // writes 2 to 128 don't
    qvLog("entry 129");
    settle();
    EXPECT_TRUE(trimmed()); // the 128th after the first does
}

TEST_F(LogTest, AnUnwritableLogLosesTheEntryAndStaysAsItIs) {
    // Something that cannot be opened for writing, even by root, stands where the log would be.
    fs::create_directory(qvLogPath());
    qvLog("lost");
    settle();
    EXPECT_TRUE(fs::is_directory(qvLogPath()));
    fs::remove(qvLogPath());
    qvLog("next");
    settle();
    EXPECT_NE(contents().find("] next\n"), std::string::npos); // the next call tries again
}

TEST_F(LogTest, WhatStandsInPlaceOfTheLogIsNeitherFollowedNorReadNorReplaced) {
    auto other = fs::path(qvLogPath()).parent_path() / "someone-elses.txt";
    std::string theirs(detail::trimThreshold + 4096, 's');
    theirs[1000] = '\n';
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"a link to a big file",
         [&] {
             platform::system::writeFileAtomically(other, theirs, 0644);
             fs::create_symlink(other, qvLogPath());
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(qvLogPath())));
             EXPECT_EQ(platform::system::readFile(other), theirs);
         }},
        {"a link to nothing", [&] { fs::create_symlink(other, qvLogPath()); },
         [&] {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(qvLogPath())));
             EXPECT_FALSE(fs::exists(other));
         }},
        {"a folder", [&] { fs::create_directory(qvLogPath()); },
         [&] { EXPECT_TRUE(fs::is_empty(qvLogPath())); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(qvLogPath().c_str(), 0600), 0); },
         [&] { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(qvLogPath()))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        std::error_code ec;
        fs::remove_all(qvLogPath(), ec);
        fs::remove(other, ec);
        c.arrange();
        detail::qvLogTrimIfNeeded(qvLogPath());
        qvLog("first entry, which checks the size"); // neither may hang on a FIFO
        settle();
        c.check();
        fs::remove_all(qvLogPath(), ec);
    }
    std::error_code ec;
    fs::remove(other, ec);
}

TEST_F(LogTest, TheOtherBuildRunningIsWarnedOnceBeforeTheFirstEntry) {
    platform::dispatch::Clock::setWallClock(1741944413);
    platform::sim::Desktop::current().launch("ru.quorvel.app", "Quorvel");
    qvLog("start");
    qvLog("next");
    settle();
    EXPECT_EQ(
        contents(),
        "[2025-03-14 09:26:53 +0000] ⚠️ ПАРАЛЛЕЛЬНО РАБОТАЕТ ВТОРАЯ СБОРКА (ru.quorvel.app) — обе "
        "слушают хоткеи и микрофон; диагностика будет врать. Оставь одну.\n"
        "[2025-03-14 09:26:53 +0000] start\n[2025-03-14 09:26:53 +0000] next\n");
    // Created owner-only on this path too.
    EXPECT_EQ(platform::system::fileMode(qvLogPath()), 0600u);
}

TEST_F(LogTest, NoWarningWhenTheOtherBuildIsNotRunning) {
    platform::sim::Desktop::current().launch("ru.quorvel.app.dev", "Quorvel Dev");
    qvLog("start");
    settle();
    EXPECT_EQ(contents().find("ВТОРАЯ"), std::string::npos);
}

TEST_F(LogTest, OutsideValuesCannotForgeLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"Safari", "Safari"},
        {"Evil\n[2025-01-01 00:00:00 +0000] fake", "Evil\\n[2025-01-01 00:00:00 +0000] fake"},
        {"a\rb\tc\x1b[31m", "a\\rb\\tc\\x1b[31m"},
        {"back\\slash", "back\\\\slash"},
        {"line\u2028sep", "line\\u2028sep"},
        {"csi\xc2\x9b[31m", "csi\\u009b[31m"}, // a C1 control: a terminal showing the log may obey it
        {"Почта", "Почта"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(qvLogValue(in), out);
}

// ---- a write and a trim overlapping

// A trim replaces the file, so a line that goes into the old one is gone. This copy writes on its log
// queue; another copy's trim runs on a thread with a descriptor of its own (flock tells descriptors
// apart as it tells processes apart). In each case the log's step hook stops one side where the two
// overlap until the other is done or waits for the lock: the orders that used to lose the line.
TEST_F(LogTest, CopiesWritingAndTrimmingAtOnceLoseNoLineTheTrimKeeps) {
    using detail::LogStep;
    enum class Stopped { writeWithTheFileOpen, trimWithTheTailRead };
    for (const Stopped stopped : {Stopped::writeWithTheFileOpen, Stopped::trimWithTheTailRead}) {
        SCOPED_TRACE(stopped == Stopped::writeWithTheFileOpen ? "the write stopped with the file open"
                                                              : "the trim stopped with the tail read");
        clearLog();
        qvLog("start"); // this copy's first write checks the size, the next ones not: the trim is the other's
        settle();
        std::string old;
        while (old.size() <= detail::trimThreshold) old += "[2025-03-14 09:26:53 +0000] old line\n";
        writeRaw(old);

        Gate trimGoesOn;  // the stopped write may go on: the trim is done or waits for the lock
        Gate writeGoesOn; // the stopped trim may go on: the write is done or waits for the lock
        Gate tailRead;
        std::atomic<bool> held{false};
        std::thread trim;
        const auto runTrim = [&] {
            trim = std::thread([&] {
                detail::qvLogTrimIfNeeded(qvLogPath());
                trimGoesOn.open();
            });
        };
        detail::qvLogSetStepHook([&](LogStep step) {
            if (stopped == Stopped::writeWithTheFileOpen) {
                if (step == LogStep::trimLocking) trimGoesOn.open();
                if (step == LogStep::writeOpened && !trim.joinable()) {
                    runTrim();
                    held = trimGoesOn.waitOpen();
                }
            } else {
                if (step == LogStep::writeLocking) writeGoesOn.open();
                if (step == LogStep::trimRead) {
                    tailRead.open();
                    held = writeGoesOn.waitOpen();
                }
            }
        });
        if (stopped == Stopped::trimWithTheTailRead) {
            runTrim();
            EXPECT_TRUE(tailRead.waitOpen());
        }
        qvLog("newest line");
        settle();
        writeGoesOn.open();
        if (trim.joinable()) trim.join();
        detail::qvLogSetStepHook({});

        EXPECT_TRUE(held);
        const std::string text = contents();
        EXPECT_LT(text.size(), detail::trimThreshold); // trimmed
        EXPECT_TRUE(text.ends_with("] newest line\n")) << "the newest line is lost";
        EXPECT_EQ(platform::system::fileMode(qvLogPath()), 0600u);
    }
}

// ---- several processes writing at once

// A log writer running as its own process, with this test's profile; its first line is the path
// of the log it writes.
class LogWriter {
  public:
    LogWriter(const std::string& name, int count) {
        auto child = quorvel::test::spawnChild(QUORVEL_LOG_WRITER, {name, std::to_string(count)},
                                               quorvel::test::ChildPipes{.input = true});
        pid_ = child.pid;
        out_ = child.out;
        in_ = child.in;
    }
    ~LogWriter() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (out_ >= 0) ::close(out_);
    }
    // Lets it start writing.
    void go() {
        [[maybe_unused]] auto n = ::write(in_, "g", 1);
        ::close(in_);
        in_ = -1;
    }
    // What it printed, once it has ended; none when it failed.
    std::optional<std::string> finish() {
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        int status = -1;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return text;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

TEST_F(LogTest, ManyCopiesWritingAndTrimmingAtOnceLoseNoLineTheTrimsKeep) {
    // Nearly full, so that both start trimming at once and then again and again.
    std::string old;
    while (old.size() < detail::trimThreshold - 2000) old += "[2025-03-14 09:26:53 +0000] old line\n";
    writeRaw(old);
    constexpr int count = 12000;
    const std::vector<std::string> names = {"first", "second", "third", "fourth"};
    std::vector<std::unique_ptr<LogWriter>> writers;
    for (const auto& name : names) writers.push_back(std::make_unique<LogWriter>(name, count));
    for (auto& writer : writers) writer->go();
    std::string path;
    for (auto& writer : writers) {
        auto said = writer->finish();
        ASSERT_TRUE(said);
        auto own = said->substr(0, said->find('\n'));
        if (path.empty()) path = own;
        ASSERT_EQ(own, path);
    }

    // A trim keeps the newest whole lines, so each writer's lines left are all of its newest ones:
    // a gap is a line that went into a file being replaced.
    auto text = platform::system::readFile(path).value_or("");
    std::map<std::string, std::vector<int>> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto close = line.find("] ");
        if (close == std::string::npos) continue;
        std::istringstream words(line.substr(close + 2));
        std::string name;
        int number = -1;
        if (words >> name >> number) seen[name].push_back(number);
    }
    // A writer that finished early may have been trimmed away whole.
    std::size_t kept = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto& numbers = seen[name];
        kept += numbers.size();
        if (numbers.empty()) continue;
        EXPECT_EQ(numbers.back(), count - 1);
        for (std::size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "line " << numbers[i - 1] + 1 << " is missing";
    }
    constexpr std::size_t line = 110; // the writer's lines are about 100 bytes
    EXPECT_GE(kept, detail::keptTail / line);
    EXPECT_LE(text.size(), detail::trimThreshold + 128 * names.size() * line);
    EXPECT_EQ(platform::system::fileMode(path), 0600u);
}

} // namespace
