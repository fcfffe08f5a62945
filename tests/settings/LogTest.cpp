#include <filesystem>
#include <fstream>

#include "platform/system/Files.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;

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
    EXPECT_EQ(contents(), "[2025-03-14 09:26:53 +0000] first\n[2025-03-14 09:27:54 +0000] crash:\n  line two\n");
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
    std::string notice = "[2025-03-14 09:26:53 +0000] — лог обрезан: оставлены последние ~512 КБ, старые строки удалены —\n";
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

TEST_F(LogTest, TheOtherBuildRunningIsWarnedOnceBeforeTheFirstEntry) {
    platform::dispatch::Clock::setWallClock(1741944413);
    platform::sim::Desktop::current().launch("ru.quorvel.app", "Quorvel");
    qvLog("start");
    qvLog("next");
    settle();
    EXPECT_EQ(contents(), "[2025-03-14 09:26:53 +0000] ⚠️ ПАРАЛЛЕЛЬНО РАБОТАЕТ ВТОРАЯ СБОРКА (ru.quorvel.app) — обе "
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
        {"Почта", "Почта"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(qvLogValue(in), out);
}

} // namespace
