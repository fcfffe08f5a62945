// Retention settings of the wrong type in the settings file: only a number prunes; anything else
// keeps the history, says so once in the log, and is left in the file as it was.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel::test::historyretentiontypes {
namespace {

namespace dispatch = platform::dispatch;
using platform::foundation::Value;

class HistoryRetentionTypesTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        putKeychainKey(key);
    }
    const Bytes key = keyOf(23);
};

TEST_F(HistoryRetentionTypesTest, OnlyANumberPrunes) {
    struct Stored {
        const char* key;
        const char* value;
        std::vector<std::string> kept;
        std::optional<std::int64_t> minutes; // none: not a number, the history kept whole
    };
    const std::vector<std::string> all = {"nine hours ago", "two hours ago", "now"};
    const std::vector<Stored> cases = {
        {"voiceHistoryMinutes", "true", all, std::nullopt},
        {"voiceHistoryMinutes", R"("1")", all, std::nullopt},
        {"voiceHistoryMinutes", R"("abc")", all, std::nullopt},
        {"voiceHistoryMinutes", "[30]", all, std::nullopt},
        {"voiceHistoryMinutes", "1.5", {"now"}, 1}, // a number: whole minutes, as every integer setting
        {"voiceHistoryMinutes", "30", {"now"}, 30},
        {"voiceHistoryMinutes", "0", all, 0},
        // The older day count, read while the minutes are absent.
        {"voiceHistoryDays", "true", all, std::nullopt},
        {"voiceHistoryDays", R"("7")", all, std::nullopt},
        {"voiceHistoryDays", "2", {"two hours ago", "now"}, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        restart();
        wipeHistory();
        putKeychainKey(key);
        defaults().removeObject("voiceHistoryMinutes");
        defaults().removeObject("voiceHistoryDays");
        const Value value = Value::parse(c.value);
        defaults().set(c.key, value);
        const double t = dispatch::Clock::secondsSince2001();
        writeHistory(key, {entry(t - 9 * 3600, "nine hours ago"), entry(t - 2 * 3600, "two hours ago"),
                           entry(t - 10, "now")});

        auto& history = VoiceHistory::shared();
        dispatch::Scheduler::runUntilIdle();
        EXPECT_EQ(textsOf(history.all()), c.kept);
        history.applyRetention();
        dispatch::Scheduler::runUntilIdle();
        EXPECT_EQ(textsOf(history.all()), c.kept);
        ASSERT_TRUE(historyOn(key));
        EXPECT_EQ(textsOf(*historyOn(key)), c.kept);

        EXPECT_EQ(AppSettings::shared().voiceHistoryMinutes(), c.minutes.value_or(0));
        EXPECT_EQ(loggedStarting("настройки: «" + std::string(c.key) + "»").size(), c.minutes ? 0u : 1u);
        if (!c.minutes) {
            EXPECT_EQ(defaults().persistentObject(c.key), value);
            EXPECT_EQ(defaults().persistentObject("voiceHistoryMinutes"),
                      std::string_view(c.key) == "voiceHistoryMinutes" ? std::optional(value) : std::nullopt);
        }
    }
}

} // namespace
} // namespace quorvel::test::historyretentiontypes
