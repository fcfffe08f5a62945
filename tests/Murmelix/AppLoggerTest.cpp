/*
 * Checks where a log call ends up: in the unified log with its type, subsystem and category, and,
 * for warning, error and fault, also as a line on standard error. The fixture swaps the outputs
 * for recorders and pins clock and time zone, so echoes can be compared byte for byte. The tests
 * then vary one condition at a time, such as a disabled type, another clock value or a failing
 * standard error. The test of value escaping at the end needs none of this and runs without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/StandardStreams.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using murmelix::AppLogger;
using Level = AppLogger::Level;
using platform::system::LogEntry;
using platform::system::LogType;
namespace UnifiedLog = platform::system::UnifiedLog;

// Records the unified log, standard error and standard output; the local time zone is fixed at
// three hours east of UTC, so the echo's time of day is known.
class AppLoggerTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Copied into a string because a later setenv may invalidate the pointer from getenv. An
        // unset TZ leaves savedTz_ without a value, which TearDown tells apart from an empty TZ.
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        ::setenv("TZ", "XYZ-3", 1);
        ::tzset();
        UnifiedLog::setSink([this](const LogEntry& e) { entries.push_back(e); });
        // The returned optional carries a write error; without a value it reports success.
        platform::system::setStandardErrorWriter([this](std::string_view bytes) {
            stderrWrites.emplace_back(bytes);
            return std::optional<platform::system::WriteError>();
        });
        platform::system::setStandardOutputWriter([this](std::string_view bytes) {
            stdoutText += bytes;
            return std::optional<platform::system::WriteError>();
        });
        // The sign in a POSIX zone string is reversed, so XYZ-3 lies east of UTC, and three hours
        // on top of this time give the 01:13:20.250 the tests expect.
        platform::dispatch::Clock::setWallClock(1700000000.25); // 22:13:20.250 UTC
    }
    // The second tzset matters as much as the first: the C library keeps its own parsed zone, and
    // later tests in the process could otherwise still see the fixed one.
    void TearDown() override {
        if (savedTz_)
            ::setenv("TZ", savedTz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        PlatformTest::TearDown();
    }

    std::vector<LogEntry> entries;
    // One element for each write call, so a line written in two pieces would show up as two
    // elements.
    std::vector<std::string> stderrWrites;
    std::string stdoutText;

  private:
    std::optional<std::string> savedTz_;
};

void logAt(const AppLogger& logger, Level level, std::string_view message) {
    switch (level) {
    case Level::debug: logger.debug(message); break;
    case Level::info: logger.info(message); break;
    case Level::notice: logger.notice(message); break;
    case Level::warning: logger.warning(message); break;
    case Level::error: logger.error(message); break;
    case Level::fault: logger.fault(message); break;
    }
}

// Levels and unified types are not one to one: warning and error share the error type, so the tag
// in the echo is what tells these two apart.
TEST_F(AppLoggerTest, EachLevelHasItsRawValueUnifiedTypeAndEcho) {
    struct Case {
        int raw;
        Level level;
        LogType type;
        const char* echoLine; // nullptr: nothing reaches standard error
    };
    const Case cases[] = {
        {0, Level::debug, LogType::debug, nullptr},
        {1, Level::info, LogType::info, nullptr},
        {2, Level::notice, LogType::defaultType, nullptr},
        {3, Level::warning, LogType::error, "[01:13:20.250] [WARN] [Murmelix.ASR] model slow\n"},
        {4, Level::error, LogType::error, "[01:13:20.250] [ERROR] [Murmelix.ASR] model slow\n"},
        {5, Level::fault, LogType::fault, "[01:13:20.250] [FAULT] [Murmelix.ASR] model slow\n"},
    };
    // Debug entries are dropped by default; without this the first case would find no entry.
    UnifiedLog::setEnabled(LogType::debug, true);
    const AppLogger logger("ASR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        entries.clear();
        stderrWrites.clear();
        ASSERT_EQ(murmelix::fromRaw<Level>(c.raw), c.level);
        EXPECT_EQ(murmelix::rawValue(c.level), c.raw);
        EXPECT_EQ(murmelix::unifiedLogType(c.level), c.type);
        logAt(logger, c.level, "model slow");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].type, c.type);
        EXPECT_EQ(entries[0].subsystem, "com.vorthane");
        EXPECT_EQ(entries[0].category, "ASR");
        EXPECT_EQ(entries[0].message, "model slow");
        if (c.echoLine)
            EXPECT_EQ(stderrWrites, std::vector<std::string>{c.echoLine});
        else
            EXPECT_TRUE(stderrWrites.empty());
    }
    // The neighbours of the valid range 0 to 5 and the extremes of int give no level, not an
    // enumerator out of range.
    for (int raw : {6, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(murmelix::fromRaw<Level>(raw), std::nullopt);
    }
    EXPECT_EQ(stdoutText, "");
}

// The echo does not depend on the unified log's filter: the entry is dropped with its type, yet
// the line still reaches standard error.
TEST_F(AppLoggerTest, WarningIsEchoedWhenTheErrorTypeIsOff) {
    UnifiedLog::setEnabled(LogType::error, false);
    AppLogger("DownloadUtils").warning("retrying");
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(stderrWrites,
              std::vector<std::string>{"[01:13:20.250] [WARN] [Murmelix.DownloadUtils] retrying\n"});
}

TEST_F(AppLoggerTest, DisabledTypesAreDroppedAndQuietLevelsNeverEcho) {
    // Debug is off by default; info and notice switched off too.
    UnifiedLog::setEnabled(LogType::info, false);
    UnifiedLog::setEnabled(LogType::defaultType, false);
    const AppLogger logger("VadManager");
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(stderrWrites.empty());
    EXPECT_EQ(stdoutText, "");
}

// An empty message still leaves the space after the category, and an inner line break passes
// through as it is. The subsystem does not appear in the echo, whose prefix stays Murmelix for any
// of the loggers here.
TEST_F(AppLoggerTest, EchoLineIsCompleteForEmptyAndMultiLineMessages) {
    const AppLogger logger("com.murmelix.tts", "G2PModel");
    logger.error("");
    logger.fault("first\nsecond");
    EXPECT_EQ(stderrWrites,
              (std::vector<std::string>{"[01:13:20.250] [ERROR] [Murmelix.G2PModel] \n",
                                        "[01:13:20.250] [FAULT] [Murmelix.G2PModel] first\nsecond\n"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].subsystem, "com.murmelix.tts");
    EXPECT_EQ(entries[1].message, "first\nsecond");
}

// The time before 1970 needs rounding down, not towards zero: -0.5 is second -1 plus 500 ms, so
// 23:59:59.500 UTC and 02:59:59.500 local.
TEST_F(AppLoggerTest, EchoTimeIsLocalTimeOfDayWithMillisecondsCut) {
    const struct {
        double secondsSince1970;
        const char* time;
    } cases[] = {
        {1700000000.25, "01:13:20.250"},
        {1700000000.9996, "01:13:20.999"}, // cut, never rounded up to the next second
        {-0.5, "02:59:59.500"},            // half a second before 1970
    };
    const AppLogger logger("ChunkProcessor");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        stderrWrites.clear();
        // The logger already exists when the clock moves, so the time must be read at the call.
        platform::dispatch::Clock::setWallClock(c.secondsSince1970);
        logger.warning("w");
        ASSERT_EQ(stderrWrites.size(), 1u);
        EXPECT_EQ(stderrWrites[0], "[" + std::string(c.time) + "] [WARN] [Murmelix.ChunkProcessor] w\n");
    }
}

// A failed write does not switch the echo off: the second call tries again and reports again.
TEST_F(AppLoggerTest, FailedEchoIsReportedOnStandardOutputAndTheCallReturns) {
    platform::system::setStandardErrorWriter(
        [](std::string_view) { return std::optional(platform::system::WriteError{"Broken pipe"}); });
    const AppLogger logger("AsrModels");
    logger.warning("one");
    logger.error("two");
    EXPECT_EQ(stdoutText, "Failed to write to stderr: Broken pipe\nFailed to write to stderr: Broken pipe\n");
    EXPECT_EQ(entries.size(), 2u); // the unified log still has both
}

// The process's own standard error on a full device: the system's description reaches standard output.
TEST_F(AppLoggerTest, FailingStandardErrorDescriptorIsDescribed) {
    // An empty function removes the recorder, so the echo goes to the real descriptor.
    platform::system::setStandardErrorWriter({});
    // Writes to this device fail with ENOSPC, the source of the text expected below.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    // Kept to restore standard error afterwards. No assertion stands between the two dup2 calls,
    // since an early return there would leave the process writing to the full device.
    int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(full, STDERR_FILENO);
    AppLogger("AudioConverter").error("lost");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(full);
    EXPECT_EQ(stdoutText, "Failed to write to stderr: No space left on device\n");
}

// A logger fixes its subsystem when it is built, and a copy keeps that of its source, even if the
// default has changed since.
TEST_F(AppLoggerTest, DefaultSubsystemIsTakenWhenALoggerIsMade) {
    EXPECT_EQ(AppLogger::defaultSubsystem(), "com.vorthane");
    const AppLogger before("Before");
    AppLogger::setDefaultSubsystem("org.example.host");
    const AppLogger after("After");
    EXPECT_EQ(before.subsystem(), "com.vorthane");
    EXPECT_EQ(before.osLogger().subsystem(), "com.vorthane");
    EXPECT_EQ(after.subsystem(), "org.example.host");
    const AppLogger copy = before;
    copy.notice("n");
    after.notice("n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, "com.vorthane");
    EXPECT_EQ(entries[1].subsystem, "org.example.host");

    // The default belongs to the process context, so a reset brings back the initial value.
    platform::ProcessContext::current().reset();
    EXPECT_EQ(AppLogger::defaultSubsystem(), "com.vorthane");
}

// An escaped value cannot start a line that looks like a log entry of its own. Printable text
// outside ASCII stays readable, while line breaks, controls and direction marks become visible
// escapes.
TEST(LogValue, EscapesLineBreaksAndControls) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/models/parakeet-tdt-0.6b-v3", "/models/parakeet-tdt-0.6b-v3"},
        {"ok\n[12:00:00.000] [ERROR] [Murmelix.ASR] forged",
         "ok\\n[12:00:00.000] [ERROR] [Murmelix.ASR] forged"},
        {"a\rb\tc\x1b[31m", "a\\rb\\tc\\x1b[31m"},
        {"C:\\new", "C:\\\\new"}, // a backslash in the value is told from an escape
        {"Модель\u2028готова", "Модель\\u2028готова"},
        // A right-to-left override or an isolate would turn the rest of a terminal's line around.
        {"a\u202Eb\u2066c", "a\\u{202E}b\\u{2066}c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(murmelix::logValue(c.in), c.out);
    }
}

} // namespace
