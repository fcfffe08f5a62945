/*
 * Checks how a pause starts, ends, is replaced and is remembered, using a hand-moved scheduler and
 * a fixed wall clock. Starting or stopping writes the end time to the settings and queues a change
 * notification, and each start also schedules a check half a second after its end. Whether a pause
 * is active follows from the clock, not from that check. The tests advance the scheduler to
 * deliver notifications and count them through the recorded times.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppFixture.hpp"
#include "app/LocalClock.hpp"
#include "app/Pause.hpp"
#include "layout/EngineServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel::test {
namespace {

namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;

// Moscow time, three hours ahead of UTC: 11:05 UTC is 14:05 local.
class PauseTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // Every test starts at the same moment, which makes the printed end times predictable:
        // 14:05 local plus 60 minutes reads 15:05.
        Clock::setWallClock(utcTime(2025, 3, 14, 11, 5));
        Pause::onChange() = [this] { changes.push_back(Clock::secondsSince1970()); };
    }
    // In this POSIX notation the sign counts westward, so -3 means three hours ahead of UTC. As a
    // member it is in force before SetUp() runs and until the test ends.
    LocalZone zone{"MSK-3"};
    std::vector<double> changes; // the wall-clock time of each onChange call
};

TEST_F(PauseTest, StartForAnHourEndsAtLocalTimeAndNotifiesNowAndHalfASecondAfterTheEnd) {
    double startedAt = Clock::secondsSince1970();
    Pause::start(60);
    EXPECT_TRUE(changes.empty()); // queued, never called in place

    EXPECT_TRUE(Pause::active());
    ASSERT_TRUE(Pause::until());
    EXPECT_DOUBLE_EQ(*Pause::until(), startedAt + 3600);
    EXPECT_EQ(LocalClock::hourMinute(*Pause::until()), "15:05");
    EXPECT_EQ(logCount("пауза: молчу 60 мин, до 15:05\n"), 1);
    EXPECT_DOUBLE_EQ(settings().pausedUntil(), startedAt + 3600);

    Scheduler::advance(0);
    ASSERT_EQ(changes.size(), 1u);

    // At 3600.4 s the end has passed but the check at 3600.5 s has not run: the pause is already
    // inactive while its notification is still to come.
    Scheduler::advance(3600.4);
    EXPECT_FALSE(Pause::active());
    EXPECT_EQ(changes.size(), 1u);
    Scheduler::advance(1);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_NEAR(changes[1], startedAt + 3600.5, 1e-6); // 15:05:00.5
}

TEST_F(PauseTest, ASecondStartReplacesTheEndAndTheFirstCheckStaysQuiet) {
    double startedAt = Clock::secondsSince1970();
    Pause::start(15);
    Scheduler::advance(5 * 60);
    Pause::start(60);
    // The second start comes at 300 s, so the end is 300 + 3600 = 3900 s, whatever was left of the
    // first pause.
    EXPECT_DOUBLE_EQ(*Pause::until(), startedAt + 5 * 60 + 3600); // lengths do not add up

    Scheduler::advance(20 * 60); // past the first start's check
    // Now at 1500 s. The check of the first start fell due at 900.5 s, found a pause still running
    // and said nothing, so the two calls are those of the two starts.
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_TRUE(Pause::active());

    Scheduler::advance(3600);
    // At 5100 s the second check, due at 3900.5 s, has added the third call.
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_FALSE(Pause::active());
}

TEST_F(PauseTest, StopWithoutAPauseDoesNothing) {
    Pause::stop();
    Scheduler::advance(1);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(logCount("пауза:"), 0);
    EXPECT_FALSE(Pause::until());
}

TEST_F(PauseTest, StopEndsThePauseAndTheEarlierCheckNotifiesOnceMore) {
    Pause::start(15);
    Scheduler::advance(60);
    Pause::stop();

    EXPECT_FALSE(Pause::active());
    EXPECT_FALSE(Pause::until());
    EXPECT_EQ(settings().pausedUntil(), 0);
    EXPECT_EQ(logCount("пауза: снята вручную"), 1);
    Scheduler::advance(0);
    EXPECT_EQ(changes.size(), 2u);

    // Stopping does not cancel the check scheduled by start(15). It runs at 900.5 s, finds no
    // pause active and notifies, which makes three calls: start, stop and check.
    Scheduler::advance(15 * 60);
    EXPECT_EQ(changes.size(), 3u);
    Pause::stop(); // already stopped
    EXPECT_EQ(logCount("пауза: снята вручную"), 1);
}

TEST_F(PauseTest, AnExpiredPauseKeepsItsEndTime) {
    double startedAt = Clock::secondsSince1970();
    Pause::start(15);
    Scheduler::advance(16 * 60);
    EXPECT_FALSE(Pause::active());
    // until() alone does not tell that a pause is running: it keeps returning an end in the past,
    // so callers need active() for that.
    ASSERT_TRUE(Pause::until());
    EXPECT_DOUBLE_EQ(*Pause::until(), startedAt + 15 * 60);
    EXPECT_DOUBLE_EQ(settings().pausedUntil(), startedAt + 15 * 60);
}

TEST_F(PauseTest, APauseOutlivesARestartAndTheSettingIsReadOnce) {
    double end = Clock::secondsSince1970() + 600;
    // The setting has to be written before the state is dropped, because the fresh state reads it
    // on first use, here in active().
    settings().setPausedUntil(end);
    platform::ProcessContext::current().drop<Pause::State>(); // a new process
    EXPECT_TRUE(Pause::active());

    settings().setPausedUntil(0); // not seen: memory is the authority now
    EXPECT_TRUE(Pause::active());
    Scheduler::advance(601);
    EXPECT_FALSE(Pause::active());
    EXPECT_TRUE(changes.empty()); // no end check for a pause of an earlier run
}

TEST_F(PauseTest, LengthLabels) {
    EXPECT_EQ(Pause::lengths, (std::array<int, 4>{15, 60, 180, 300}));
    // The Russian rows cover the three plural forms of the hour: 1 час, 3 часа, 5 часов. The last
    // row uses a length outside the offered list, for which the text key itself comes back.
    struct Case {
        const char* language;
        int minutes;
        const char* label;
    } cases[] = {
        {"en", 15, "15 minutes"}, {"en", 60, "1 hour"},   {"en", 180, "3 hours"},
        {"en", 300, "5 hours"},   {"ru", 15, "15 минут"}, {"ru", 60, "1 час"},
        {"ru", 180, "3 часа"},    {"ru", 300, "5 часов"}, {"en", 45, "pause.len.45"},
    };
    for (const auto& c : cases) {
        // The language changes between calls, so a label kept from an earlier call would fail
        // here.
        settings().setLanguage(c.language);
        EXPECT_EQ(Pause::lengthLabel(c.minutes), c.label) << c.language << " " << c.minutes;
    }
}

TEST_F(PauseTest, TheDefaultLengthReadsFifteenForNothingUsable) {
    struct Case {
        std::optional<std::int64_t> stored;
        std::int64_t reads;
    } cases[] = {{std::nullopt, 15}, {0, 15}, {-5, 15}, {60, 60}, {300, 300}};
    for (const auto& c : cases) {
        // No value means the key is absent, which is a different case from a stored zero; both
        // read as 15, as does a negative number.
        if (c.stored)
            settings().setPauseMinutes(*c.stored);
        else
            defaults().removeObject("pauseMinutes");
        EXPECT_EQ(settings().pauseMinutes(), c.reads);
    }

    // The fallback happens on reading, so a stored 0 reaches start() as 15 and the pause ends at
    // 14:05 + 15 minutes = 14:20.
    settings().setPauseMinutes(0);
    double startedAt = Clock::secondsSince1970();
    Pause::start(static_cast<int>(settings().pauseMinutes()));
    EXPECT_DOUBLE_EQ(*Pause::until(), startedAt + 15 * 60);
    EXPECT_EQ(logCount("пауза: молчу 15 мин, до 14:20"), 1);
}

TEST_F(PauseTest, TheEngineSeesThePauseOnceTheHookIsInstalled) {
    Pause::start(15);
    // The pause is running, yet the engine does not know of it until the hook connects the two.
    EXPECT_FALSE(EngineServices::shared().isPaused());
    Pause::installEngineHook();
    EXPECT_TRUE(EngineServices::shared().isPaused());
    // The hook is installed once and asks for the current state each time, so the stop is seen
    // without installing it again.
    Pause::stop();
    EXPECT_FALSE(EngineServices::shared().isPaused());
}

} // namespace
} // namespace quorvel::test
