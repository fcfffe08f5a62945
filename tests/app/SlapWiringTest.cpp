/*
 * Drives the slap gesture from a detector callback through the app delegate to a quick action, a
 * toast and a sound. The fixture replaces the detector factory with one that logs its call and
 * keeps the callback, so a test can play a slap by hand. Tests launch the delegate, change
 * settings or play a slap, advance the scheduler, then compare recorded calls, trace lines and
 * stored values. The stored setting, the build flag and the diagnostic environment variable each
 * gate the gesture differently.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/MenuBarFixture.hpp"
#include "app/Pause.hpp"
#include "app/StartupFixture.hpp"
#include "keyboard/VoiceGate.hpp"
#include "layout/Engine.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Desktop.hpp"
#include "settings/CueSynth.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel::test {
namespace {

namespace Scheduler = platform::dispatch::Scheduler;

class SlapWiringTest : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        settings().setDidShowWelcome(true);
        EngineServices::shared().toasts = &toasts;
        // The factory logs the sensitivity it was asked for and moves the callback into the
        // fixture, where hit() calls it. It captures the fixture itself, so it must not run after
        // the fixture is gone.
        HardwareServices::shared().makeSlapDetector = [this](SlapSensitivity s,
                                                             std::function<void(const SlapEvent&)> onSlap) {
            mark("slap.make(" + std::string(rawValue(s)) + ")");
            slap = std::move(onSlap);
            auto made = std::make_unique<RecSlapDetector>();
            // Ownership leaves with the return, so the raw pointer is taken first. It is valid
            // only while the new owner keeps the detector.
            detector = made.get();
            return made;
        };
    }
    // A launch as a build with the gesture on would run it.
    AppDelegate& launchWithGesture() {
        auto& d = make();
        // The flag goes up before the launch callback, because the detector is made during that
        // call.
        steps->slapBuilt = true;
        launchedAt = platform::dispatch::Clock::uptime();
        d.applicationDidFinishLaunching();
        return d;
    }
    // The stored setting; the settings object reads it false in this build.
    void storeSlapEnabled(bool on) { defaults().set("slapEnabled", on); }
    // A failed assertion here leaves only this helper, not the calling test. It guards against
    // calling an empty std::function, which would throw. Advancing by zero runs whatever the slap
    // queued for now.
    void hit(double amplitude = 1.234) {
        ASSERT_TRUE(slap);
        slap({1.0, amplitude, 0.5});
        Scheduler::advance(0);
    }
    // Adds one for each sound that matches in channel, data and volume. The list covers sounds
    // from before the slap too, so callers compare the count before and after.
    int meows() {
        int n = 0;
        for (const auto& s : platform::sim::Desktop::current().playedSounds())
            n += s.channel == "slap" && s.data == CueSynth::meowData() && s.volume == 0.7;
        return n;
    }

    RecordedToasts toasts;
    std::function<void(const SlapEvent&)> slap;
    SlapDetector* detector = nullptr; // the newest one made
};

TEST_F(SlapWiringTest, InThisBuildNothingOfTheGestureRuns) {
    // Turning the gesture on in the build stops this test from compiling, since its expectations
    // hold only with the flag off.
    static_assert(!ReleaseFeatures::slap);
    storeSlapEnabled(true);
    // With the stored setting and the diagnostic switch both on, the build flag is all that is
    // left to hold the gesture back.
    setenv("QUORVEL_SLAP_DIAG", "1", 1);
    auto& d = launch();
    // The entry points are called directly too, so each has to respect the flag and not rely on
    // launch having skipped the set-up.
    d.configureSlapGesture();
    d.slapAvailabilityChanged(SlapDetectorAvailability::ready);
    d.performSlapAction({1.0, 2.0, 1.0});
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelSlapSettingsChanged);
    Scheduler::advance(1);
    EXPECT_FALSE(d.status().slapDetector);
    EXPECT_FALSE(d.status().observingSlapSettings);
    for (const auto& line : trace()) {
        EXPECT_EQ(line.find("slap."), std::string::npos) << line;
        EXPECT_EQ(line.find("шлепок"), std::string::npos) << line;
    }
    // The "ready" passed in above was dropped, not stored.
    EXPECT_EQ(settings().slapAvailability(), SlapDetectorAvailability::off);
    EXPECT_TRUE(toasts.shown.empty());
}

TEST_F(SlapWiringTest, TheDetectorFollowsTheSettingsAndTheDiagnosticSwitch) {
    // Set before launch, so that the factory already receives "high".
    settings().setSlapSensitivity(SlapSensitivity::high);
    auto& d = launchWithGesture();
    ASSERT_TRUE(d.status().slapDetector);
    ASSERT_TRUE(d.status().observingSlapSettings);
    // Made in the middle of the menu-bar wiring, before the engine is tried.
    EXPECT_TRUE(inOrder(recorded(), {"seam.signalHandlers", "slap.make(high)", "slap.setSensitivity(high)",
                                     "slap.setEnabled(false)", "seam.observeSecondCopies"}));

    // A change in the settings reaches the detector without a restart.
    settings().setSlapSensitivity(SlapSensitivity::balanced);
    Scheduler::advance(0);
    EXPECT_TRUE(inOrder(recorded(), {"slap.setSensitivity(balanced)", "slap.setEnabled(false)"}));
    storeSlapEnabled(true);
    // storeSlapEnabled writes to the defaults directly, past the settings object, so the test
    // posts the notification itself. The sensitivity setter above needed no such post.
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelSlapSettingsChanged);
    Scheduler::advance(0);
    EXPECT_EQ(recorded().back(), "slap.setEnabled(true)");

    // The diagnostic switch enables it regardless of the setting.
    storeSlapEnabled(false);
    setenv("QUORVEL_SLAP_DIAG", "1", 1);
    d.reconcileSlapGesture();
    EXPECT_EQ(recorded().back(), "slap.setEnabled(true)");
    // "yes" does not count as on, so the result falls back to the stored setting, which is off.
    setenv("QUORVEL_SLAP_DIAG", "yes", 1);
    d.reconcileSlapGesture();
    EXPECT_EQ(recorded().back(), "slap.setEnabled(false)");

    // A second configuration replaces the observer: one notification, one reconciliation.
    d.configureSlapGesture();
    auto before = recorded().size();
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelSlapSettingsChanged);
    Scheduler::advance(0);
    // One reconciliation records two calls, the sensitivity and the enabled state. A leftover
    // first observer would make it four.
    EXPECT_EQ(recorded().size(), before + 2);
}

TEST_F(SlapWiringTest, AvailabilityIsStoredAndLogged) {
    auto& d = launchWithGesture();
    // Checked from left to right, so the detector is not dereferenced when null and the handler is
    // known to be set before the loop calls it.
    ASSERT_TRUE(d.status().slapDetector && detector && detector->onAvailabilityChange);
    const std::vector<std::pair<SlapDetectorAvailability, std::string>> cases = {
        {SlapDetectorAvailability::checking, "шлепок: ищу встроенный датчик"},
        {SlapDetectorAvailability::unavailable,
         "шлепок: встроенный датчик недоступен — остальное приложение работает обычно"},
        {SlapDetectorAvailability::ready, "шлепок: поток датчика готов"},
        {SlapDetectorAvailability::off, "шлепок: датчик выключен"},
    };
    for (const auto& [value, line] : cases) {
        detector->onAvailabilityChange(value);
        EXPECT_EQ(settings().slapAvailability(), value);
        // Compares with the last trace entry, so storing the availability must not log anything
        // after this line.
        EXPECT_EQ(trace().back(), line);
    }
}

TEST_F(SlapWiringTest, TheActionsThePauseRuleAndTheSound) {
    struct Case {
        const char* name;
        QuickAction action;
        bool paused;
        std::string effect; // a trace entry, a toast, or empty for nothing
        bool sound;
    };
    // Among the rows that start paused, only the pause action has an effect: it ends the pause.
    // The others must be silent as well as idle.
    const std::vector<Case> cases = {
        {"switch", QuickAction::manualSwitchOrUndo, false,
         "хоткей отложен: синтетика в полёте, выполню после её завершения", true},
        {"dictate", QuickAction::dictate, false, "voice gate", true},
        {"history", QuickAction::history, false, "· history.show", true},
        {"settings", QuickAction::settings, false, "· settings.show(general)", true},
        {"pause", QuickAction::pause, false, "toast: Not disturbing you. Repeat the quick action to resume",
         true},
        {"resume", QuickAction::pause, true, "toast: Back on duty", true},
        {"dictate while paused", QuickAction::dictate, true, "", false},
        {"history while paused", QuickAction::history, true, "", false},
        {"switch while paused", QuickAction::manualSwitchOrUndo, true, "", false},
    };
    settings().setVoiceEnabled(true);
    settings().setPauseMinutes(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is a fresh launch. Pause, the voice gate, the toasts and the log live outside
        // the delegate and would carry over from the previous row.
        delegate.reset();
        Pause::stop();
        VoiceGate::set(false);
        toasts.shown.clear();
        toasts.withClick.clear();
        clearLog();
        storeSlapEnabled(true);
        settings().setSlapAction(c.action);
        auto& d = launchWithGesture();
        if (c.paused) Pause::start(15);
        d.engine()->beginSyntheticFlight(); // a manual switch now reports itself as put off
        // Counted after the launch, the pause and the synthetic flight, so that only calls caused
        // by the slap make a difference.
        auto callsBefore = recorded().size();
        int meowsBefore = meows();
        hit();

        // The effect takes three forms: the marker "voice gate", text after the seven characters
        // of "toast: ", or a trace entry to look for. "toast: Back on duty" is thus compared as
        // "Back on duty".
        if (c.effect == "voice gate") {
            EXPECT_TRUE(VoiceGate::isActive());
        } else if (c.effect.rfind("toast: ", 0) == 0) {
            EXPECT_EQ(toasts.shown, std::vector<std::string>{c.effect.substr(7)});
            EXPECT_EQ(toasts.withClick, std::vector<bool>{false});
        } else if (!c.effect.empty()) {
            EXPECT_TRUE(has(c.effect));
        } else {
            EXPECT_FALSE(VoiceGate::isActive());
            EXPECT_TRUE(toasts.shown.empty());
            EXPECT_EQ(recorded().size(), callsBefore);
            EXPECT_FALSE(has("хоткей отложен: синтетика в полёте, выполню после её завершения"));
        }
        EXPECT_EQ(meows() - meowsBefore, c.sound ? 1 : 0);
        if (c.action == QuickAction::pause) {
            // The action toggles: a row that starts running ends paused, and one that starts
            // paused ends running.
            EXPECT_EQ(Pause::active(), !c.paused);
            if (!c.paused) {
                ASSERT_TRUE(Pause::until());
                // The 60 minutes set above are 3600 seconds, with one second allowed for clock
                // movement.
                EXPECT_NEAR(*Pause::until() - platform::dispatch::Clock::secondsSince1970(), 3600, 1);
            }
        }
    }
}

TEST_F(SlapWiringTest, OnlyTheMeowPlaysAndOnlyWhenTheSoundIsOn) {
    struct Case {
        bool soundOn;
        SlapSound sound;
        int meows;
    };
    for (auto c : std::vector<Case>{{true, SlapSound::meow, 1},
                                    {true, SlapSound::ouch, 0},
                                    {true, SlapSound::ouchFemale, 0},
                                    {false, SlapSound::meow, 0}}) {
        delegate.reset();
        storeSlapEnabled(true);
        settings().setSlapAction(QuickAction::history);
        settings().setSlapSoundEnabled(c.soundOn);
        settings().setSlapSound(c.sound);
        launchWithGesture();
        // The log is not cleared between rows, so the action is measured as one more entry than
        // before.
        auto shown = count("· history.show");
        int before = meows();
        hit();
        EXPECT_EQ(meows() - before, c.meows) << rawValue(c.sound) << c.soundOn;
        EXPECT_EQ(count("· history.show"), shown + 1); // the action runs, silent or not
    }
}

TEST_F(SlapWiringTest, TheDiagnosticLineAndTheSettingGate) {
    settings().setSlapAction(QuickAction::history);
    auto& d = launchWithGesture();
    // Off in the settings: nothing, not even with the diagnostic switch on.
    setenv("QUORVEL_SLAP_DIAG", "1", 1);
    hit();
    EXPECT_FALSE(has("· history.show"));

    storeSlapEnabled(true);
    // The amplitude is logged with two decimals, so 0.456 appears as 0.46.
    hit(0.456);
    EXPECT_TRUE(has("шлепок: действие принято (амплитуда 0.46 g)"));
    // The switch is consulted again for each slap: without a relaunch the line disappears while
    // the action still runs.
    unsetenv("QUORVEL_SLAP_DIAG");
    hit(2);
    EXPECT_FALSE(has("шлепок: действие принято (амплитуда 2.00 g)"));
    EXPECT_EQ(count("· history.show"), 2);

    // A gone delegate ignores a late slap.
    delegate.reset();
    (void)d;
    // The fixture's copy of the callback outlives the delegate, so the callback has to cope with
    // its absence.
    hit();
    EXPECT_EQ(count("· history.show"), 2);
}

TEST_F(SlapWiringTest, TheSensorReopensAfterTheInputMonitoringGrant) {
    auto& d = launchWithGesture();
    auto before = recorded().size();
    d.restartSlapAfterInputMonitoringGrant();
    EXPECT_EQ(recorded().size(), before); // neither the setting nor the diagnostic switch is on
    storeSlapEnabled(true);
    d.restartSlapAfterInputMonitoringGrant();
    // Held in one variable so that both iterators below belong to the same vector.
    auto all = recorded();
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              (std::vector<std::string>{"slap.setEnabled(false)", "slap.setEnabled(true)"}));

    // The setting is still on from above, so only the build flag can stop the restart now.
    steps->slapBuilt = false;
    before = recorded().size();
    d.restartSlapAfterInputMonitoringGrant();
    EXPECT_EQ(recorded().size(), before);
}

} // namespace
} // namespace quorvel::test
