/*
 * Tests how GlobeKey reads, writes and restores what the Globe key does. Two states are watched
 * side by side: the AppleFnUsageType preference in the HIToolbox domain and the live action in the
 * simulated system, which a write to the preference alone doesn't change. The tests set either
 * one, call GlobeKey and compare both. The domain is shared with other processes, so one test
 * forks children that change it behind the parent's back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "hardware/keys/GlobeKey.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/foundation/Preferences.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/SystemState.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace Preferences = platform::foundation::Preferences;
using platform::foundation::Value;
using platform::sim::SystemState;

const std::string hiToolbox = "com.apple.HIToolbox";

class GlobeKeyTest : public SettingsTest {
  protected:
    // Synchronizes at once so that the value is on disk too, where another process would look for
    // it.
    static void store(std::optional<Value> value) {
        Preferences::setValue("AppleFnUsageType", std::move(value), hiToolbox);
        Preferences::synchronize(hiToolbox);
    }
    static std::optional<Value> stored() { return Preferences::copyValue("AppleFnUsageType", hiToolbox); }
    static platform::sim::GlobeKeyState live() { return SystemState::shared().globeKey(); }
    // Changes the live action alone and leaves the preference as it is. With functionPresent
    // false, the system function that applies a new action is missing.
    static void setLive(int action, bool functionPresent = true) {
        SystemState::shared().updateGlobeKey([&](platform::sim::GlobeKeyState& s) {
            s.liveAction = action;
            s.liveFunctionPresent = functionPresent;
        });
    }
    // Another process of ours (the guard helper) writes the domain from its own copy of the file.
    // The body's false fails the child.
    static bool inAnotherProcess(const std::function<bool()>& body) {
        // Empties the stdio buffers before the fork, so the child doesn't inherit pending output
        // that could be printed twice.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child starts with the parent's copy in memory; reloading gives it the view a
            // separate process would have.
            platform::foundation::UserDefaults::domain(hiToolbox).reloadFromDisk();
            // Changes are synchronized only if the body succeeds. The child then leaves through
            // _exit, which skips the exit handlers and static destructors that belong to the
            // parent's test run.
            const bool ok = body();
            ::_exit(ok && Preferences::synchronize(hiToolbox) ? 0 : 1);
        }
        int status = 0;
        // A signal can interrupt the wait, which is then simply repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal counts as failed, not just one with a non-zero status.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    int logCountOf(const std::string& line) {
        auto lines = logged();
        return int(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(GlobeKeyTest, AFreshMachineHasNoSettingAndTheLiveActionOne) {
    // A missing value still reads as inputSource through current(), so only rawValue() or
    // isExplicitlySet() can tell an absent setting from a chosen one.
    EXPECT_EQ(GlobeKey::rawValue(), std::nullopt);
    EXPECT_EQ(GlobeKey::current(), GlobeKey::Action::inputSource);
    EXPECT_FALSE(GlobeKey::isExplicitlySet());
    EXPECT_FALSE(GlobeKey::looksOrphaned());
    EXPECT_EQ(live().liveAction, 1);
}

// A value of another type counts as absent, even the string "2". An integer outside the known
// actions is kept as it is: 7 has the raw value 7 and is explicitly set, while current() falls
// back to inputSource.
TEST_F(GlobeKeyTest, OnlyAnIntegerIsASetting) {
    struct Case {
        Value value;
        std::optional<std::int64_t> raw;
        GlobeKey::Action action;
    } cases[] = {
        {Value("2"), std::nullopt, GlobeKey::Action::inputSource},
        {Value(1.5), std::nullopt, GlobeKey::Action::inputSource},
        {Value::array({2}), std::nullopt, GlobeKey::Action::inputSource},
        {Value(7), 7, GlobeKey::Action::inputSource},
        {Value(-2), -2, GlobeKey::Action::inputSource},
        {Value(0), 0, GlobeKey::Action::nothing},
        {Value(2), 2, GlobeKey::Action::emoji},
        {Value(3), 3, GlobeKey::Action::dictation},
    };
    for (const auto& c : cases) {
        store(c.value);
        EXPECT_EQ(GlobeKey::rawValue(), c.raw) << c.value.dump();
        EXPECT_EQ(GlobeKey::isExplicitlySet(), c.raw.has_value()) << c.value.dump();
        EXPECT_EQ(GlobeKey::current(), c.action) << c.value.dump();
    }
}

// 0 is refused because it is the action the program itself holds the key at, so it can't be what
// to go back to. -1 is refused as well, so it can't serve as the absent marker. A refusal must
// leave both the preference and the live action at 2.
TEST_F(GlobeKeyTest, ApplyPreviousRefusesWhatIsNoPreviousValue) {
    store(Value(2));
    setLive(2);
    for (std::int64_t refused : {0, 7, -1, 4}) {
        EXPECT_FALSE(GlobeKey::applyPrevious(refused)) << refused;
        EXPECT_EQ(stored(), Value(2)) << refused;
        EXPECT_EQ(live().liveAction, 2) << refused;
    }
}

TEST_F(GlobeKeyTest, ApplyPreviousWritesAppliesAndProves) {
    // The live action starts at 0 before each call, so the value expected afterwards can only come
    // from the call having applied it.
    setLive(0);
    EXPECT_TRUE(GlobeKey::applyPrevious(3));
    EXPECT_EQ(stored(), Value(3));
    EXPECT_EQ(live().liveAction, 3);

    // The absent marker removes the key and applies the system's default action.
    setLive(0);
    EXPECT_TRUE(GlobeKey::applyPrevious(GlobeKey::absentMarker));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(live().liveAction, 1);
    // Also when the key was absent to begin with.
    setLive(0);
    EXPECT_TRUE(GlobeKey::applyPrevious(GlobeKey::absentMarker));
    EXPECT_EQ(live().liveAction, 1);
    EXPECT_EQ(logCountOf("globe: TISUpdateFnUsageType недоступен — live-применение не подтверждено"), 0);
}

TEST_F(GlobeKeyTest, WithoutTheLiveFunctionTheWriteStillProves) {
    // Success here rests on the stored preference: it becomes 2 while the live action stays at 1,
    // and the log tells that the live part is unconfirmed.
    setLive(1, false);
    EXPECT_TRUE(GlobeKey::applyPrevious(2));
    EXPECT_EQ(stored(), Value(2));
    EXPECT_EQ(live().liveAction, 1) << "nothing applied it";
    EXPECT_EQ(logCountOf("globe: TISUpdateFnUsageType недоступен — live-применение не подтверждено"), 1);
}

TEST_F(GlobeKeyTest, TheTakeHoldsTheKeyAtNothingOnTheSimulatedKeyboard) {
    auto& desktop = platform::sim::Desktop::current();
    const auto before = desktop.inputSources().selectedID();
    // writeAndApply accepts the 0 that applyPrevious refuses; this is how the key is taken. Key
    // code 63 is the Globe key, and its tap must then leave the input source alone.
    EXPECT_TRUE(GlobeKey::writeAndApply(0));
    desktop.keyboard().tap(63);
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(desktop.inputSources().selectedID(), before);

    EXPECT_TRUE(GlobeKey::applyPrevious(GlobeKey::absentMarker));
    desktop.keyboard().tap(63);
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_NE(desktop.inputSources().selectedID(), before) << "the Globe key changes the input source again";
}

// The instant switch counts by its mode "globe", whatever the hotkey is. The hotkey counts only as
// "modkey" with key code 63; the same 63 under "doubletap" or "combo" doesn't.
TEST_F(GlobeKeyTest, WantedWhenTheProgramUsesTheGlobeKey) {
    struct Case {
        bool instant;
        const char* instantMode;
        const char* hotkeyMode;
        std::int64_t hotkeyKey;
        bool wanted;
    } cases[] = {
        {true, "globe", "combo", -1, true},   {true, "globe", "modkey", 58, true},
        {true, "modkey", "combo", -1, false}, {false, "globe", "modkey", 58, false},
        {false, "globe", "modkey", 63, true}, {false, "globe", "doubletap", 63, false},
        {false, "globe", "combo", 63, false},
    };
    auto& s = settings();
    for (const auto& c : cases) {
        s.setInstantSwitchEnabled(c.instant);
        s.setInstantSwitchMode(c.instantMode);
        s.setHotkeyMode(c.hotkeyMode);
        s.setHotkeyKeyCode(c.hotkeyKey);
        EXPECT_EQ(GlobeKey::wanted(), c.wanted)
            << c.instant << " " << c.instantMode << " " << c.hotkeyMode << " " << c.hotkeyKey;
    }
}

// Both conditions are needed: the value 0 and no feature that wants the key. Each is taken away in
// turn, first by turning on the switch and then by storing 2.
TEST_F(GlobeKeyTest, OrphanedWhenHeldAtNothingThatNothingWants) {
    store(Value(0));
    EXPECT_TRUE(GlobeKey::looksOrphaned());
    settings().setInstantSwitchEnabled(true);
    settings().setInstantSwitchMode("globe");
    EXPECT_FALSE(GlobeKey::looksOrphaned());
    settings().setInstantSwitchEnabled(false);
    store(Value(2));
    EXPECT_FALSE(GlobeKey::looksOrphaned());
}

TEST_F(GlobeKeyTest, AnotherProcessesWriteIsReadAndNeitherLosesTheOthersKeys) {
    Preferences::setValue("AppleCurrentKeyboardLayoutInputSourceID", Value("com.apple.keylayout.ABC"),
                          hiToolbox);
    // The child writes 3 while the parent still has its older copy in memory, so current() has to
    // pick up the change from outside.
    ASSERT_TRUE(inAnotherProcess([] {
        Preferences::setValue("AppleFnUsageType", Value(3), hiToolbox);
        return true;
    }));
    EXPECT_EQ(GlobeKey::current(), GlobeKey::Action::dictation);
    ASSERT_TRUE(inAnotherProcess([] {
        Preferences::setValue("AppleEnabledInputSources", Value::array(), hiToolbox);
        return Preferences::copyValue("AppleCurrentKeyboardLayoutInputSourceID", hiToolbox) ==
               Value("com.apple.keylayout.ABC");
    }));
    // By now the second child has added AppleEnabledInputSources. Writing 0 must change this one
    // key and keep the rest; saving the parent's older copy whole would lose the child's key.
    EXPECT_TRUE(GlobeKey::writeAndApply(0));
    EXPECT_EQ(Preferences::copyValue("AppleEnabledInputSources", hiToolbox), Value::array());
    EXPECT_EQ(Preferences::copyValue("AppleCurrentKeyboardLayoutInputSourceID", hiToolbox),
              Value("com.apple.keylayout.ABC"));
    // Read in a fresh child to prove that the 0 reached the disk and not just the parent's memory.
    EXPECT_TRUE(
        inAnotherProcess([] { return Preferences::copyValue("AppleFnUsageType", hiToolbox) == Value(0); }));
}

TEST_F(GlobeKeyTest, TheDataDirectoryIsTheHistorysFolder) {
    // The folder must exist by the time the call returns, and it has to be the very one the
    // history uses, so the two can't drift apart.
    const auto dir = GlobeKey::supportDirectory();
    EXPECT_EQ(dir.filename(), "Quorvel");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(dir, VoiceHistory::dataDirectory());
}

} // namespace
} // namespace quorvel::test
