/*
 * Runs the Caps Lock light indicator against simulated keyboards and checks when it writes the
 * light, when it holds back and what it leaves behind. A test starts the indicator with reconcile,
 * tells it the wanted state with set or lets it read the selected layout, then moves the simulated
 * clock, which is what carries out queued writes. The results are read back from the simulated
 * keyboards as a light state and a write count, and from the log as counted lines. Desktop,
 * settings, log and indicator are shared process state, so a test that needs several runs has to
 * reset them in between.
 */
#include <gtest/gtest.h>

#include <string>

#include "hardware/keys/CapsLED.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/KeyboardsState.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace Lights = platform::sim::KeyboardLights;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;
using platform::sim::KeyboardsState;
using platform::sim::KeyboardWriteRefusal;

const std::string capsLEDBuiltIn = KeyboardsState::builtInProduct;
const std::string capsLEDRussian = "com.apple.keylayout.RussianWin";
const std::string capsLEDSecureLine =
    "caps-LED: Secure Input запрещает запись — перепишу лампочку, когда поле закроется";

class CapsLEDTest : public SettingsTest {
  protected:
    // Access and the setting are both in place before a test starts the indicator; tests about a
    // missing permission or a disabled setting take one of them away again.
    void SetUp() override {
        SettingsTest::SetUp();
        Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
        settings().setCapsLEDIndicator(true);
    }
    // The indicator running with every start-up write done.
    static void startSettled() {
        CapsLED::reconcile();
        Scheduler::runUntilIdle();
    }
    static std::uint64_t writes(const std::string& keyboard = capsLEDBuiltIn) {
        // A missing count reads as 0, so a zero alone doesn't prove that the keyboard is there.
        return Lights::writeCount(keyboard).value_or(0);
    }
    static bool lit(const std::string& keyboard = capsLEDBuiltIn) {
        // A light that can't be read counts as dark, so EXPECT_FALSE(lit()) is the weaker check
        // and mostly follows or precedes a lit one.
        return Lights::capsLockLight(keyboard).value_or(false);
    }
    // Changes the lock itself, which the light must show after quit.
    // Lights::systemSetsCapsLockLights changes the lights instead.
    static void setRealCapsLock(bool on) { Desktop::current().keyboard().setCapsLockLocked(on); }
};

TEST_F(CapsLEDTest, AnUnchangedWantedStateIsWrittenOncePerStart) {
    // With the Russian layout selected before the start, start-up itself lights the lamp, so the
    // later set(true) asks for nothing new.
    ASSERT_TRUE(Desktop::current().inputSources().userSelect(capsLEDRussian));
    startSettled();
    EXPECT_TRUE(CapsLED::running());
    EXPECT_EQ(CapsLED::ledKeyboardCount(), 1);
    EXPECT_TRUE(lit());

    auto before = writes();
    CapsLED::set(true);
    Scheduler::advance(0);
    EXPECT_EQ(writes(), before);
    CapsLED::set(false);
    Scheduler::advance(0);
    EXPECT_EQ(writes(), before + 1);
    EXPECT_FALSE(lit());
    CapsLED::set(false);
    Scheduler::advance(0);
    EXPECT_EQ(writes(), before + 1);

    // This write is still queued when shutdown comes. It must not light the lamp afterwards, yet
    // it leaves the wanted state at "lit" for the next start.
    CapsLED::set(true);
    CapsLED::shutdown();
    Scheduler::runUntilIdle();
    EXPECT_FALSE(CapsLED::running());
    EXPECT_EQ(CapsLED::ledKeyboardCount(), 0);
    EXPECT_FALSE(lit()); // the real Caps Lock is off

    // The wanted state is still "lit", yet the new start writes it.
    CapsLED::reconcile();
    Scheduler::advance(0);
    EXPECT_TRUE(lit());
    // Start-up repeats its write for a while; they have to be over before the count is taken, or
    // they would be mistaken for a write by set.
    Scheduler::runUntilIdle();
    before = writes();
    CapsLED::set(true);
    Scheduler::advance(0);
    EXPECT_EQ(writes(), before);
}

TEST_F(CapsLEDTest, TheSystemIsDistrustedForASecondAfterAnAuthoritativeSet) {
    startSettled();
    CapsLED::set(true); // our own selection; the system still reports the Latin layout
    Scheduler::advance(0.4);
    platform::foundation::DistributedNotificationCenter::shared().postLocally(
        platform::inputsources::kSelectedKeyboardInputSourceChanged);
    // The clock goes from 0.4 to 1.04 s after the set, still inside the second of trust; the next
    // step, to 1.06 s, passes its end, and the Latin layout turns the light off.
    Scheduler::advance(0.64); // the refresh at 0.65 s waits until 1.05 s
    EXPECT_TRUE(lit());
    Scheduler::advance(0.02);
    EXPECT_FALSE(lit());
}

TEST_F(CapsLEDTest, WritesAskedForBeforeTheQueueRunsFoldIntoOne) {
    startSettled();
    auto before = writes();
    // The last value wins: the light was dark, five calls end on true, and one write lights it.
    for (bool on : {true, false, true, false, true}) CapsLED::set(on);
    Scheduler::advance(0);
    EXPECT_EQ(writes(), before + 1);
    EXPECT_TRUE(lit());
}

TEST_F(CapsLEDTest, AnAttachedKeyboardIsListedOnceAndRewrittenOnEveryArrival) {
    startSettled();
    CapsLED::set(true);
    // The second round attaches the same name without detaching it: the list must stay at 2 while
    // the writes start over. Each arrival is written at once, again at about 0.5 s and once more
    // by 2.01 s.
    for (int arrival = 1; arrival <= 2; ++arrival) {
        SCOPED_TRACE(arrival);
        ASSERT_TRUE(Lights::attach("External"));
        // Darkened after the attach, so a lit lamp can only come from the indicator's write, also
        // in the second round, where the first had left it lit.
        Lights::systemSetsCapsLockLights(false);
        Scheduler::advance(0);
        EXPECT_EQ(CapsLED::ledKeyboardCount(), 2);
        EXPECT_TRUE(lit("External"));
        const auto at = writes("External");
        Scheduler::advance(0.49);
        EXPECT_EQ(writes("External"), at);
        Scheduler::advance(0.02);
        EXPECT_EQ(writes("External"), at + 1);
        Scheduler::advance(1.5);
        EXPECT_EQ(writes("External"), at + 2);
    }

    // A keyboard attached with 0 lights is neither listed nor written.
    ASSERT_TRUE(Lights::attach("No lights", 0));
    Scheduler::runUntilIdle();
    EXPECT_EQ(CapsLED::ledKeyboardCount(), 2);
    EXPECT_EQ(writes("No lights"), 0u);

    ASSERT_TRUE(Lights::detach("External"));
    Scheduler::advance(0);
    EXPECT_EQ(CapsLED::ledKeyboardCount(), 1);
}

TEST_F(CapsLEDTest, SecureInputRefusalIsLoggedOnceUntilItEnds) {
    startSettled();
    auto& events = Desktop::current().events();
    events.setSecureInput(true);
    Scheduler::advance(0.5); // the watch sees it on
    // Three refused writes give one log line. The last value, true, is what the watch writes once
    // secure input ends.
    for (bool on : {true, false, true}) {
        CapsLED::set(on);
        Scheduler::advance(0);
    }
    EXPECT_EQ(logCount(capsLEDSecureLine), 1);
    EXPECT_FALSE(lit());

    events.setSecureInput(false);
    Scheduler::advance(0.5); // the watch sees it end and writes the light again
    EXPECT_TRUE(lit());
    Scheduler::runUntilIdle();

    // A new period of secure input may log again, which brings the total to 2.
    events.setSecureInput(true);
    Scheduler::advance(0.5);
    CapsLED::set(false);
    Scheduler::advance(0);
    EXPECT_EQ(logCount(capsLEDSecureLine), 2);
}

TEST_F(CapsLEDTest, WithoutInputMonitoringTheLightWaitsForThePermission) {
    Desktop::current().setInputMonitoring(platform::sim::AccessState::denied);
    startSettled();
    EXPECT_EQ(
        logCount("caps-LED: IOHIDManagerOpen вернул 0xe00002e2 (0x...02e2 = нет доступа «Мониторинг ввода»; "
                 "0x...02c5 = клавиатуру захватила другая программа)"),
        1);
    CapsLED::set(true);
    Scheduler::advance(0);
    CapsLED::set(false);
    Scheduler::advance(0);
    EXPECT_EQ(logCount("caps-LED: нет доступа «Мониторинг ввода» — лампочка ждёт разрешения"), 1);

    Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
    // A plain set is enough after the permission arrives; no new reconcile is needed.
    CapsLED::set(true);
    Scheduler::advance(0);
    EXPECT_TRUE(lit());
    EXPECT_EQ(logCount("caps-LED: запись в лампочку снова работает"), 1);
}

class CapsLEDDeadKeyboardTest : public CapsLEDTest,
                                public ::testing::WithParamInterface<KeyboardWriteRefusal> {};

TEST_P(CapsLEDDeadKeyboardTest, AKeyboardThatStoppedAnsweringIsDropped) {
    ASSERT_TRUE(Lights::attach("External"));
    startSettled();
    ASSERT_EQ(CapsLED::ledKeyboardCount(), 2);
    // Refused only after start-up, so the keyboard is already listed and is dropped by a failed
    // write, while the built-in one still gets its light.
    ASSERT_TRUE(Lights::refuseWrites("External", GetParam()));
    CapsLED::set(true);
    Scheduler::advance(0);
    EXPECT_EQ(
        logCount("caps-LED: убрал 1 клавиатуру(ы) без связи из списка — вернутся сами при переподключении"),
        1);
    EXPECT_EQ(CapsLED::ledKeyboardCount(), 1);
    EXPECT_TRUE(lit());

    // Counted after the drop, so any further attempt on the dropped keyboard would show.
    const auto dead = writes("External");
    CapsLED::set(false);
    Scheduler::advance(0);
    EXPECT_FALSE(lit());
    EXPECT_EQ(writes("External"), dead);

    // It comes back when it is attached again.
    ASSERT_TRUE(Lights::refuseWrites("External", KeyboardWriteRefusal::none));
    // Writing has to work again before this, because an arrival is written at once and a refusal
    // would drop the keyboard again.
    ASSERT_TRUE(Lights::attach("External"));
    Scheduler::advance(0);
    EXPECT_EQ(CapsLED::ledKeyboardCount(), 2);
}

// Every value but notOpen is named "Timeout"; a third one in the list needs its own name, since
// test names must be unique.
std::string capsLEDRefusalName(const ::testing::TestParamInfo<KeyboardWriteRefusal>& refusal) {
    return refusal.param == KeyboardWriteRefusal::notOpen ? "NotOpen" : "Timeout";
}

INSTANTIATE_TEST_SUITE_P(CapsLED, CapsLEDDeadKeyboardTest,
                         ::testing::Values(KeyboardWriteRefusal::notOpen, KeyboardWriteRefusal::timeout),
                         capsLEDRefusalName);

TEST_F(CapsLEDTest, AtQuitTheLightShowsTheRealCapsLock) {
    struct Case {
        bool realCapsLock;
        bool wanted;
        bool settleFirst; // otherwise the last write is still queued at quit
    };
    // In each case the wanted state is the opposite of the real lock, so a light left alone fails.
    // The second case, lock on and light wanted dark, also rules out a quit that merely switches
    // the light off.
    for (auto c : {Case{false, true, true}, Case{true, false, true}, Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.realCapsLock << c.wanted << c.settleFirst);
        startSettled();
        setRealCapsLock(c.realCapsLock);
        CapsLED::set(c.wanted);
        if (c.settleFirst) Scheduler::advance(0);
        CapsLED::shutdown(true);
        EXPECT_EQ(lit(), c.realCapsLock); // before anything else runs
        // Runs whatever is still queued: in the third case the pending "lit" write must not undo
        // the restored state.
        Scheduler::runUntilIdle();
        EXPECT_EQ(lit(), c.realCapsLock);
        EXPECT_EQ(logCount("caps-LED: индикатор языка выключен, лампочка возвращена системе"), 1);
        // Each case needs a fresh process, and SetUp runs only once per test, so its permission
        // and setting are applied again here. The log is cleared to keep the expected count at 1.
        resetProcess();
        AppSettings::shared().registerDefaults();
        clearLog();
        Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
        settings().setCapsLEDIndicator(true);
    }
}

TEST_F(CapsLEDTest, WithTheSettingOffNothingIsRewritten) {
    startSettled();
    ASSERT_TRUE(Desktop::current().inputSources().userSelect(capsLEDRussian));
    // No time passes between the selection and this, so work queued by the selection runs with the
    // setting already off.
    settings().setCapsLEDIndicator(false);
    Scheduler::runUntilIdle();
    const auto before = writes();
    CapsLED::reassert();
    CapsLED::refreshSoon();
    CapsLED::refreshFromSystem(true);
    Scheduler::runUntilIdle();
    EXPECT_EQ(writes(), before);
    EXPECT_FALSE(lit());

    CapsLED::reconcile();
    Scheduler::runUntilIdle();
    EXPECT_FALSE(CapsLED::running());
    EXPECT_EQ(CapsLED::ledKeyboardCount(), 0);
}

TEST_F(CapsLEDTest, WakeRewritesTheLightOnItsLadder) {
    startSettled();
    CapsLED::set(true);
    Scheduler::advance(0);
    platform::foundation::NotificationCenter::workspaceCenter().post("NSWorkspaceDidWakeNotification");
    Scheduler::advance(0);
    EXPECT_EQ(logCount("caps-LED: пробуждение — переписываю лампочку"), 1);
    // The steps are gaps, not times since waking: the rewrites come 1, 3 and 8 s after it. Each
    // time the light is darkened first, stays dark until 0.01 s before the step and is lit on it.
    for (double at : {1.0, 2.0, 5.0}) {
        Lights::systemSetsCapsLockLights(false);
        Scheduler::advance(at - 0.01);
        EXPECT_FALSE(lit());
        Scheduler::advance(0.01);
        EXPECT_TRUE(lit());
    }
}

TEST_F(CapsLEDTest, TheDebugSwitchLogsCallsAndWrites) {
    // Switched on before the start, so that lines logged during start-up are counted too.
    platform::foundation::ProcessInfo::setEnvironment("QUORVEL_LEDDEBUG", "1");
    startSettled();
    CapsLED::set(true);
    Scheduler::advance(0);
    EXPECT_EQ(
        logCount("caps-LED[debug]: set(cyr=true, authoritative=true) было desiredOn=false manager=true"), 1);
    EXPECT_EQ(logCount("caps-LED[debug]: запись 1 → " + capsLEDBuiltIn + " usage=2 ret=0x0000 читается=1"),
              1);
    EXPECT_EQ(logCount("caps-LED[debug]: refreshFromSystem → cyr=false"), 1);
}

} // namespace
} // namespace quorvel::test
