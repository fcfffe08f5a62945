/*
 * Checks what the guard does after the application has died: it looks for the crash report of
 * exactly that process, logs its summary and starts the application again unless that would make a
 * loop. The tests write a report, call the handler with pid, start and death, and then read the
 * log, the list of opened bundles, the restart history and the stored scan time. Time is read from
 * the dispatch clock, which moves as the handler waits. One fixture records the start request, and
 * the one derived from it lets a small program really run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "hardware/guard/records/GuardCrash.hpp"
#include "hardware/guard/records/GuardCrashNote.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/OpenApplication.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Clock = platform::dispatch::Clock;
using ResourceGuardCrashReportPolicy::matches;

// A report matches from 4 s before the death to 10 s after it, both ends included, and not earlier
// than one second before the start. The later of the two lower bounds counts: for a life of 2 s
// that is 3 s before the death, so 3.5 s is refused although it is within 4.
TEST(CrashReportPolicy, MatchesOnlyTheDeadProcessAroundItsDeath) {
    // A start long before the death, which leaves the 4 s bound as the one that decides.
    const double died = 10000.0, longAgo = 1000.0;
    struct Case {
        std::optional<std::int32_t> pid;
        double date;
        double started;
        bool match;
    } cases[] = {
        {4242, died - 4.0, longAgo, true},
        {4242, died - 4.001, longAgo, false},
        {4242, died + 10.0, longAgo, true},
        {4242, died + 10.001, longAgo, false},
        {4242, died, longAgo, true},
        {4243, died, longAgo, false},
        {std::nullopt, died, longAgo, false},
        // A two-second life: the bound is the start less one second.
        {4242, died - 1.5, died - 2.0, true},
        {4242, died - 3.5, died - 2.0, false},
        {4242, died - 3.0, died - 2.0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(c.pid, c.date, 4242, c.started, died), c.match)
            << (c.pid ? *c.pid : -1) << " at " << c.date - died << " s, started " << c.started - died;
}

// Starts each test with no reports and no restart history, and records requests to open the
// application instead of carrying them out.
class CrashRelaunchTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fs::remove_all(CrashNote::reportsFolder());
        fs::create_directories(CrashNote::reportsFolder());
        // Restarts left by an earlier test would count towards the limit of three.
        fs::remove(GlobeGuard::restartsURL());
        // The returned text is the reason why a start failed, and the guard logs it.
        platform::foundation::setOpenApplicationHandler([this](const fs::path& bundle) {
            opened.push_back(bundle);
            return openFailure;
        });
    }
    void TearDown() override {
        // The handler holds `this`, so it has to go before the fixture does.
        platform::foundation::setOpenApplicationHandler({});
        SettingsTest::TearDown();
    }
    // A crash report of `pid` dated `date`, modified at `date` too.
    static void crashReport(std::int32_t pid, double date, const std::string& name = "Quorvel-crash.ips",
                            const std::string& body = "{}") {
        const auto path = CrashNote::reportsFolder() / name;
        // The date goes into the header as well as into the file's modification time, so both
        // agree about when the crash was.
        const std::string header = R"({"app_version":"3.0","bug_type":"309","pid":)" + std::to_string(pid) +
                                   R"(,"timestamp":")" + isoDate(date) + R"("})";
        ASSERT_TRUE(platform::system::writeFileAtomically(path, header + "\n" + body, 0600));
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(date);
        // Whole seconds, as in the header. Either date may thus lie up to a second before `date`,
        // which the 4 s before the death leave room for.
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Cuts the fraction off and writes UTC, as the closing "Z" says; local time would move the
    // date out of the window in most zones.
    static std::string isoDate(double date) {
        const time_t t = static_cast<time_t>(date);
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char buffer[64];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return buffer;
    }
    static void history(const std::string& text) {
        ASSERT_TRUE(platform::system::writeFileAtomically(GlobeGuard::restartsURL(), text, 0600));
    }
    // A missing history reads as empty text.
    static std::string historyText() {
        return platform::system::readFile(GlobeGuard::restartsURL()).value_or("");
    }

    // The bundles asked for, in order; an empty list means that no start was tried.
    std::vector<fs::path> opened;
    // Given back by the handler for each request; a test sets it to play a failed start.
    std::string openFailure;
};

TEST_F(CrashRelaunchTest, AMatchingReportIsSummarisedMarkedAndTheApplicationStartedAgain) {
    const double died = Clock::secondsSince1970();
    crashReport(4242, died);
    // An hour of life keeps this clear of the rule about short lives.
    GlobeGuard::handleCrash(4242, died - 3600, died);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], platform::foundation::Bundle::main().bundlePath());
    auto lines = logged();
    // Searched for, not taken by position, since the line about the restart comes after it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "globe-сторож: падение: версия 3.0 · тип 309"),
              lines.end());
    EXPECT_EQ(lines.back(), "globe-сторож: поднимаю Quorvel обратно");
    // Marking the reports as scanned keeps the next launch from logging this crash a second time.
    EXPECT_DOUBLE_EQ(defaults().doubleForKey("lastCrashScanAt"), Clock::secondsSince1970());
    EXPECT_EQ(GlobeGuard::recentRestarts(), std::vector<double>{Clock::secondsSince1970()});
    EXPECT_EQ(Clock::secondsSince1970(), died) << "a report that is there is taken without waiting";
}

// The summary is outside text: a line break in a frame's symbol is escaped in the guard's line, and
// only the frames stand on lines of their own.
TEST_F(CrashRelaunchTest, TheSummarysOwnLineBreaksAreEscapedInTheGuardsLine) {
    const double died = Clock::secondsSince1970();
    crashReport(
        4242, died, "Quorvel-crash.ips",
        R"({"usedImages":[{"name":"Quorvel"}],"threads":[{"frames":[{"imageIndex":0,"symbol":"main"},)"
        R"({"imageIndex":0,"symbol":"run\n[2099-01-01 00:00:00 +0000] forged"}]}]})");
    GlobeGuard::handleCrash(4242, died - 3600, died);
    const auto lines = logged();
    const auto entry = std::find(lines.begin(), lines.end(), "globe-сторож: падение: версия 3.0 · тип 309");
    ASSERT_NE(entry, lines.end());
    // Makes sure that both frame lines are there before they are read through the iterator.
    ASSERT_GE(lines.end() - entry, 3);
    EXPECT_EQ(std::vector<std::string>(entry + 1, entry + 3),
              (std::vector<std::string>{"    Quorvel · main",
                                        "    Quorvel · run\\n[2099-01-01 00:00:00 +0000] forged"}));
}

TEST_F(CrashRelaunchTest, AReportWrittenAfterTheDeathIsFoundByALaterLook) {
    const double died = Clock::secondsSince1970();
    // The report appears 3.2 s after the death. Looks at 3.0 s miss it and the one at 3.5 s finds
    // it, which is the time checked at the end. Its own date, 3 s after the death, is within the
    // window.
    platform::dispatch::Queue::global().asyncAfter(3.2, [died] { crashReport(4242, died + 3.0); });
    GlobeGuard::handleCrash(4242, died - 3600, died);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_NEAR(Clock::secondsSince1970() - died, 3.5, 1e-9) << "looked every 0.5 s";
}

TEST_F(CrashRelaunchTest, NoReportWithinTenSecondsGivesOneLineAndNoRelaunch) {
    const double died = Clock::secondsSince1970();
    // Dated right, but of another pid, so the wait has to run to its end.
    crashReport(4243, died); // another process
    GlobeGuard::handleCrash(4242, died - 3600, died);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(logged(), std::vector<std::string>{
                            "resource-сторож: точного crash-report для pid 4242 нет — не поднимаю"});
    EXPECT_GE(Clock::secondsSince1970(), died + 10.0);
    // With a look every half second the last one falls at most about half a second after the limit
    // of ten.
    EXPECT_LT(Clock::secondsSince1970(), died + 10.6);
    // Only a matching report marks the scan as done, so the launch scan can still log what lies in
    // the folder.
    EXPECT_FALSE(defaults().hasObject("lastCrashScanAt"));

    // Started later than ten seconds after the death: one look, no waiting.
    clearLog();
    // The first call has already used up the ten seconds since `died`, so this one starts past the
    // limit.
    const double before = Clock::secondsSince1970();
    GlobeGuard::handleCrash(4242, died - 3600, died);
    EXPECT_EQ(Clock::secondsSince1970(), before);
    EXPECT_EQ(logged().size(), 1u);
}

// Thirty seconds is the shortest life that gets a restart. The log cuts the seconds and doesn't
// round them: 29.9 is written as 29.
TEST_F(CrashRelaunchTest, AShortLifeIsLeftDead) {
    struct Case {
        double lifetime;
        bool relaunched;
        const char* line;
    } cases[] = {
        {29.9, false, "globe-сторож: приложение прожило 29с — падает на старте, не поднимаю"},
        {30.0, true, "globe-сторож: поднимаю Quorvel обратно"},
    };
    for (const auto& c : cases) {
        opened.clear();
        clearLog();
        // Clears what the case before may have added, so only the lifetime decides.
        fs::remove(GlobeGuard::restartsURL());
        const double died = Clock::secondsSince1970();
        crashReport(4242, died);
        GlobeGuard::handleCrash(4242, died - c.lifetime, died);
        EXPECT_EQ(opened.size(), c.relaunched ? 1u : 0u) << c.lifetime;
        EXPECT_EQ(logged().back(), c.line);
        EXPECT_TRUE(defaults().hasObject("lastCrashScanAt")) << "marked before it decides";
    }
}

TEST_F(CrashRelaunchTest, ThreeRelaunchesInTenMinutesEndTheLoop) {
    const double now = Clock::secondsSince1970();
    crashReport(4242, now);
    // All three are less than 600 s old, which reaches the limit. The last line has no line feed
    // and still counts.
    history(std::to_string(now - 100) + "\n" + std::to_string(now - 200) + "\n" + std::to_string(now - 500));
    GlobeGuard::handleCrash(4242, now - 3600, now);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(logged().back(), "globe-сторож: 3 подъёма за 10 мин — дальше не поднимаю, иначе это петля");

    // The entry exactly 600 s old has expired, so two are left and one more start is allowed. The
    // file is then rewritten without the old entry, with the others in their order and the new
    // time last.
    history(GlobeGuard::restartsText({now - 100, now - 600, now - 500}));
    GlobeGuard::handleCrash(4242, now - 3600, now);
    ASSERT_EQ(opened.size(), 1u);
    const auto text = historyText();
    EXPECT_EQ(text, GlobeGuard::restartsText({now - 100, now - 500, now}));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "no final line feed";
}

TEST_F(CrashRelaunchTest, AFailedStartIsLogged) {
    openFailure = "No such file or directory";
    const double died = Clock::secondsSince1970();
    crashReport(4242, died);
    GlobeGuard::handleCrash(4242, died - 3600, died);
    // The failure takes the place of the line that reports the restart, and is the last thing
    // logged.
    EXPECT_EQ(logged().back(), "globe-сторож: поднять не удалось (No such file or directory)");
}

TEST_F(CrashRelaunchTest, TheHistoryKeepsTheLastTenMinutesAndSkipsWhatIsNoNumber) {
    EXPECT_TRUE(GlobeGuard::recentRestarts().empty());
    const double now = Clock::secondsSince1970();
    // Mixes good entries with an empty line, a word, a time exactly at the bound and "12abc",
    // which starts as a number but isn't one as a whole. Each is skipped alone, without losing the
    // entries after it.
    history(GlobeGuard::restartsText({now - 599.5}) + "\n\nsoon\n" + GlobeGuard::restartsText({now - 600}) +
            "\n12abc\n" + GlobeGuard::restartsText({now - 1.25}) + "\n");
    // Exact equality is possible because the history text gives back the same doubles.
    EXPECT_EQ(GlobeGuard::recentRestarts(), (std::vector<double>{now - 599.5, now - 1.25}));
}

// The real start, through the stand-in's "open": the bundle is a folder of our own holding, under
// the name we were started as, a small program that reports that it ran.
class CrashRelaunchDeletedPathTest : public CrashRelaunchTest {
  protected:
    // Clears the recording handler set by the base, so that a request to open goes on to start a
    // process.
    void SetUp() override {
        CrashRelaunchTest::SetUp();
        platform::foundation::setOpenApplicationHandler({});
        // mkdtemp writes the final name over the X's in place, so it needs a string it may change.
        std::string pattern = (fs::temp_directory_path() / "relaunch-bundle-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        bundle = pattern;
        // As the entry point does first thing.
        platform::foundation::Bundle::main().rememberLaunchedExecutable();
        started = bundle / "started";
        // Its name comes from the remembered start path, which therefore has to be recorded first.
        const auto program =
            bundle / platform::foundation::Bundle::main().launchedExecutablePath().filename();
        // Mode 0700 makes the script executable. It writes the marker file that the test waits
        // for.
        ASSERT_TRUE(platform::system::createFileExclusively(
            program, "#!/bin/sh\necho started > '" + started.string() + "'\n", 0700));
        platform::foundation::Bundle::main().setBundlePath(bundle);
    }
    void TearDown() override {
        platform::sim::Desktop::current().audio().setExecutableMissing(false);
        // Taking the error code keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(bundle, ignored);
        CrashRelaunchTest::TearDown();
    }
    // Uses real time, not the dispatch clock, because the started program is a process of its own.
    // The marker is looked for before the deadline is checked, so even a wait of zero looks once.
    bool ranWithin(double seconds) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!fs::exists(started)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    fs::path bundle;
    fs::path started;
};

TEST_F(CrashRelaunchDeletedPathTest, TheExecutableAtTheStartPathIsRunEvenWhenOursReadsAsDeleted) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced under the running program" : "still in place");
        clearLog();
        // The marker of the first pass would otherwise make the second succeed without a start.
        fs::remove(started);
        fs::remove(GlobeGuard::restartsURL());
        platform::sim::Desktop::current().audio().setExecutableMissing(replaced);
        // On Linux the link to a running program's file ends in " (deleted)" once that file is
        // gone. Such a path can't be started, so the guard has to go by the path remembered at the
        // start.
        const auto running = platform::foundation::Bundle::main().executablePath().string();
        EXPECT_EQ(running.ends_with(" (deleted)"), replaced) << running;

        const double died = Clock::secondsSince1970();
        crashReport(4242, died);
        GlobeGuard::handleCrash(4242, died - 3600, died);
        EXPECT_EQ(logged().back(), "globe-сторож: поднимаю Quorvel обратно");
        // The bound only stops a broken run; the program writes its line at once.
        EXPECT_TRUE(ranWithin(10.0));
    }
}

TEST(GlobeGuardFiles, HistoryTextIsTheShortestRoundTripPerLine) {
    // Whole numbers get no fraction, line feeds stand only between entries, and an empty list
    // gives empty text.
    EXPECT_EQ(GlobeGuard::restartsText({1734000000.5, 0.1, 1734000123.0}), "1734000000.5\n0.1\n1734000123");
    EXPECT_EQ(GlobeGuard::restartsText({}), "");
    // A third has no finite binary form, so any digit dropped in the text would give a different
    // double back.
    const double odd = 1734000000.0 + 1.0 / 3.0;
    EXPECT_EQ(std::stod(GlobeGuard::restartsText({odd})), odd);
}

TEST(GlobeGuardFiles, PidFileText) {
    // White space around the number and a leading plus are accepted; the rest must be decimal
    // digits that fit 32 bits. "-5" passes, since only form and range are checked here, not
    // whether such a process can exist.
    struct Case {
        const char* text;
        std::optional<std::int32_t> pid;
    } cases[] = {
        {" 4242 \n", 4242},
        {"4242", 4242},
        {"\t+17\r\n", 17},
        {"-5", -5},
        {"4242a", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"42 42", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", -2147483647 - 1},
        {"0x10", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GlobeGuard::parsePid(c.text), c.pid) << '"' << c.text << '"';
}

TEST_F(CrashRelaunchTest, ThePidFileOfTheOlderGenerationIsRead) {
    // The bundle identifier is part of the name, with a fixed one used when the bundle has none.
    EXPECT_EQ(GlobeGuard::pidURL().filename(),
              "globe-guard-" +
                  platform::foundation::Bundle::main().bundleIdentifier().value_or("ru.quorvel.app") +
                  ".pid");
    // Without the file there is no pid, the same answer as for text that is no number.
    fs::remove(GlobeGuard::pidURL());
    EXPECT_EQ(GlobeGuard::readPid(), std::nullopt);
    ASSERT_TRUE(platform::system::writeFileAtomically(GlobeGuard::pidURL(), " 4242 \n", 0600));
    EXPECT_EQ(GlobeGuard::readPid(), 4242);
}

} // namespace
} // namespace quorvel::test
