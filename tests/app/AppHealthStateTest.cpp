/*
 * Checks how the health flags, the pause and the auto-switch setting turn into an icon state, its
 * dimming, tooltip, problem text and uptime. HealthTest::apply writes one Flags row into the
 * process-wide state, and the tests compare what the AppHealth functions derive from it. Time is
 * moved by hand with Scheduler::advance, and the tooltip test also fixes the wall clock and zone.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/AppFixture.hpp"
#include "app/AppHealthState.hpp"
#include "app/Pause.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace quorvel::test::app_health_state_test {
namespace {

using AppHealth::IconState;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;

// What the liveness callback is set to: none leaves it empty, dead returns false, live returns
// true. Both none and dead end as engineDown.
enum class Probe { none, dead, live };

// The defaults describe a healthy app, so a row names just what it changes. Field order matters:
// designated initializers must follow it, and one row of the priority test fills all six by
// position.
struct Flags {
    bool tapSuspended = false;
    Probe probe = Probe::live;
    bool secureInput = false;
    bool fakeSecureInput = false;
    bool paused = false;
    bool autoEnabled = true;
};

class HealthTest : public AppTest {
  protected:
    // Writes every field, defaults included, so a row in a loop inherits nothing from the row
    // before it.
    void apply(const Flags& f) {
        AppHealth::flags().tapSuspended = f.tapSuspended;
        switch (f.probe) {
        case Probe::none: AppHealth::flags().isEngineLive = nullptr; break;
        case Probe::dead: AppHealth::flags().isEngineLive = [] { return false; }; break;
        case Probe::live: AppHealth::flags().isEngineLive = [] { return true; }; break;
        }
        AppHealth::flags().secureInputOn = f.secureInput;
        AppHealth::flags().fakeSecureInput = f.fakeSecureInput;
        // Without the stop() branch a pause from an earlier row would still be running and could
        // hide autoOff.
        if (f.paused)
            Pause::start(15);
        else
            Pause::stop();
        settings().setAutoEnabled(f.autoEnabled);
    }
};

// The rows fix the order tapSuspended, engineDown, secureInput, paused, autoOff, ok. A row that
// mixes conditions expects the strongest: paused with auto off gives paused.
TEST_F(HealthTest, IconStateFollowsThePriorityOfTheFlags) {
    struct Case {
        const char* name;
        Flags flags;
        IconState expected;
    } cases[] = {
        {"all well", {}, IconState::ok},
        {"auto off", {.autoEnabled = false}, IconState::autoOff},
        {"suspended wins over all", {true, Probe::dead, true, true, true, false}, IconState::tapSuspended},
        {"no probe", {.probe = Probe::none}, IconState::engineDown},
        {"dead probe with secure input", {.probe = Probe::dead, .secureInput = true}, IconState::engineDown},
        {"secure input while paused", {.secureInput = true, .paused = true}, IconState::secureInput},
        {"fake secure input", {.fakeSecureInput = true}, IconState::secureInput},
        {"paused with auto off", {.paused = true, .autoEnabled = false}, IconState::paused},
    };
    for (const auto& c : cases) {
        apply(c.flags);
        EXPECT_EQ(AppHealth::iconState(), c.expected) << c.name;
    }
}

TEST_F(HealthTest, BeforeTheEngineStartedTheIconShowsItDown) {
    EXPECT_EQ(AppHealth::iconState(), IconState::engineDown);
}

TEST_F(HealthTest, APauseThatEndsGivesWayToAutoOff) {
    apply({.paused = true, .autoEnabled = false});
    EXPECT_EQ(AppHealth::iconState(), IconState::paused);
    // The pause lasts 15 minutes, 900 s, so 901 s is just past its end.
    Scheduler::advance(15 * 60 + 1);
    EXPECT_EQ(AppHealth::iconState(), IconState::autoOff);
}

TEST_F(HealthTest, DimmedForSuspendedDownAndPaused) {
    struct Case {
        IconState state;
        bool dimmed;
    } cases[] = {{IconState::ok, false},        {IconState::tapSuspended, true},
                 {IconState::engineDown, true}, {IconState::secureInput, false},
                 {IconState::paused, true},     {IconState::autoOff, false}};
    for (const auto& c : cases)
        EXPECT_EQ(AppHealth::iconDimmed(c.state), c.dimmed) << static_cast<int>(c.state);
}

// In the last row the probe is missing, secure input is on and permission is absent; the
// permission text wins.
TEST_F(HealthTest, ProblemTexts) {
    struct Case {
        const char* name;
        Flags flags;
        bool trusted;
        std::optional<std::string> problem;
    } cases[] = {
        {"suspended",
         {.tapSuspended = true},
         true,
         "Interception is off: the system kept killing it, so I stopped"},
        {"secure input", {.secureInput = true}, true, "Another app hid the keyboard"},
        {"fake secure input", {.fakeSecureInput = true}, true, "Another app hid the keyboard"},
        {"all well", {}, true, std::nullopt},
        {"paused and auto off are no problem", {.paused = true, .autoEnabled = false}, true, std::nullopt},
        {"down with permission", {.probe = Probe::dead}, true, "Engine is not running"},
        {"never started with permission", {.probe = Probe::none}, true, "Engine is not running"},
        {"down without permission",
         {.probe = Probe::none, .secureInput = true},
         false,
         "Accessibility permission not granted"},
    };
    for (const auto& c : cases) {
        apply(c.flags);
        platform::sim::Desktop::current().setAccessibilityTrusted(c.trusted);
        EXPECT_EQ(AppHealth::blockingProblem(), c.problem) << c.name;
        EXPECT_EQ(AppHealth::problem(260), c.problem) << c.name;
    }
}

TEST_F(HealthTest, ToolTips) {
    LocalZone zone{"UTC0"};
    // Has to be set before apply starts the pause: 13:50 plus 15 minutes gives the 14:05 expected
    // below.
    Clock::setWallClock(utcTime(2025, 3, 14, 13, 50));
    platform::sim::Desktop::current().setAccessibilityTrusted(true);

    apply({});
    EXPECT_EQ(AppHealth::iconTip(IconState::ok), "Quorvel is working");
    EXPECT_EQ(AppHealth::iconTip(IconState::autoOff), "Auto-switch is off");
    EXPECT_EQ(
        AppHealth::iconTip(IconState::secureInput).rfind("Some app turned on macOS secure keyboard entry", 0),
        0u);
    // Without a problem a suspended or down state still says something.
    EXPECT_EQ(AppHealth::iconTip(IconState::engineDown), "Quorvel is working");
    EXPECT_EQ(AppHealth::iconTip(IconState::paused), "Quorvel is working"); // no end time

    apply({.probe = Probe::dead, .paused = true});
    EXPECT_EQ(AppHealth::iconTip(IconState::engineDown), "Engine is not running");
    EXPECT_EQ(AppHealth::iconTip(IconState::paused), "Not disturbing you until 14:05");
    settings().setLanguage("ru");
    EXPECT_EQ(AppHealth::iconTip(IconState::paused), "Не мешаю до 14:05");

    // Set directly because apply would rewrite the other flags as well; the language stays Russian
    // from above.
    AppHealth::flags().tapSuspended = true;
    EXPECT_EQ(AppHealth::iconTip(IconState::tapSuspended),
              "Перехват снят: система его глушила, я приостановился");
}

// Values are cut, not rounded: 89.9 s reads as 89. Minutes take over at 90 s and hours at 5400 s,
// so 5399 s is still 89 minutes and 7500 s is 2 hours 5 minutes.
TEST_F(HealthTest, UptimeSinceLaunch) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "0с"},       {45, "45с"},        {89, "89с"},       {89.9, "89с"},      {90, "1мин"},
                 {5399, "89мин"}, {5400, "1ч 30мин"}, {7500, "2ч 5мин"}, {36000, "10ч 0мин"}};
    for (const auto& c : cases) {
        // Dropping the flags forgets the stored launch time; otherwise each row would add its
        // seconds to those of the rows before.
        platform::ProcessContext::current().drop<AppHealth::Flags>();
        AppHealth::launchedAt(); // the start-up's first read fixes the launch
        Scheduler::advance(c.seconds);
        EXPECT_EQ(AppHealth::uptimeDescription(), c.text) << c.seconds;
    }
}

TEST_F(HealthTest, LaunchIsFixedByTheFirstRead) {
    Scheduler::advance(10);
    // This read fixes the launch 10 s in, so the later advance of 30 s gives an uptime of 30 and
    // not 40.
    double first = AppHealth::launchedAt();
    EXPECT_DOUBLE_EQ(first, Clock::uptime());
    Scheduler::advance(30);
    EXPECT_DOUBLE_EQ(AppHealth::launchedAt(), first);
    EXPECT_EQ(AppHealth::uptimeDescription(), "30с");
}

} // namespace
} // namespace quorvel::test::app_health_state_test
