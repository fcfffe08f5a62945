// The instant switch's recorder: one key alone (never Shift), Caps Lock kept in the mask, and an
// Assign that checks the key again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyboard/KeyLabels.hpp"
#include "platform/ui/Alert.hpp"
#include "tests/ui/HotkeyControlFixture.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/HotkeyRecorders.hpp"

namespace quorvel::test {
namespace {
// Its own scope: the using-declarations below must not reach the next file of a unity batch.
namespace instant_switch_recorder {

using namespace masks;
using namespace hotkeyKeys;
namespace ui = platform::ui;

// Feeds key and modifier events to the instant switch's recorder and checks the command it answers
// with, the candidate it keeps and what Assign does with that candidate. An accepted shortcut
// freezes the recorder and leaves a pendingApply to run later, while a refused one makes it wait
// until the keys are let go. The first two tests use a bare recorder with a capture log; the other
// two use a whole InstantSwitchControl, so that the stored settings and the popup can be compared
// as well. A reset comes before the first event in each of them.
class InstantSwitchRecorderTest : public HotkeyControlTest {};

TEST_F(InstantSwitchRecorderTest, EachSequenceEndsInItsPanelCommandAndCandidate) {
    const std::string noShift =
        "Shift will not work: you press it before every capital letter, so the language "
        "would start switching on its own. Pick another key.";
    const std::string bare =
        "A key with no modifiers gets taken from every app at once, including the one you're reading this in.";
    struct Case {
        const char* what;
        std::vector<KeyStep> steps;
        // The answer to the final step alone is compared; the commands on the way there are
        // overwritten.
        RecorderCommand last;
        std::optional<RecordedShortcut> candidate;
        // True in the rows that end in a warning, and false both for an accepted candidate and
        // after Escape, which stops the recording and leaves nothing to wait for.
        bool awaitingRelease;
    };
    // A modifier alone becomes a candidate when it is released, with the mask held just before
    // that. In the ⌃, ⌥ row the mask goes ⌃, ⌃⌥, ⌃, 0, so the result is ⌃ alone and the ⌥ pressed
    // in between is forgotten. Caps Lock is shown among the caps yet does not count as a modifier
    // for a key: with A it is still a bare key, and with ⌘C the clash is still found.
    const Case cases[] = {
        {"left ⇧ alone",
         {hkFlags(leftShift, shift), hkFlags(leftShift, 0)},
         RecorderCommand::warn(noShift, {"⇧"}),
         std::nullopt,
         true},
        {"right ⇧ alone",
         {hkFlags(rightShift, shift), hkFlags(rightShift, 0)},
         RecorderCommand::warn(noShift, {"⇧"}),
         std::nullopt,
         true},
        {"Caps Lock on and off again",
         {hkFlags(capsLockKey, capsLock), hkFlags(capsLockKey, 0)},
         RecorderCommand::render({"⇪"}, true),
         RecordedShortcut{"modkey", capsLockKey, capsLock, ""},
         false},
        {"Caps Lock on, then A: a bare key",
         {hkFlags(capsLockKey, capsLock), hkDown(a, capsLock)},
         RecorderCommand::warn(bare, {"⇪", "A"}),
         std::nullopt,
         true},
        {"left ⌃, ⌥, release ⌥, release ⌃: the latest mask",
         {hkFlags(leftControl, control), hkFlags(leftOption, control | option), hkFlags(leftOption, control),
          hkFlags(leftControl, 0)},
         RecorderCommand::render({"⌃"}, true),
         RecordedShortcut{"modkey", leftControl, control, ""},
         false},
        {"right ⌃ alone",
         {hkFlags(rightControl, control), hkFlags(rightControl, 0)},
         RecorderCommand::render({"⌃"}, true),
         RecordedShortcut{"modkey", rightControl, control, ""},
         false},
        {"Caps Lock on with ⌘C is still ⌘C",
         {hkDown(c, capsLock | command)},
         RecorderCommand::warn("⌘C is already taken by the system. We won't fight it, you need it too.",
                               {"⇪", "⌘", "C"}),
         std::nullopt,
         true},
        {"right ⌥ is dictation's",
         {hkFlags(rightOption, option), hkFlags(rightOption, 0)},
         RecorderCommand::warn("We already use this one for voice typing. Two actions on one shortcut never "
                               "ends well.",
                               {"⌥"}),
         std::nullopt,
         true},
        {"⌥Space, a key with a modifier",
         {hkDown(space, option)},
         RecorderCommand::render({"⌥", KeyLabels::symbol(space)}, true),
         RecordedShortcut{"key", space, option, KeyLabels::symbol(space)},
         false},
        {"Escape",
         {hkFlags(leftControl, control), hkDown(escape, control)},
         RecorderCommand::stop(),
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since the checks below are the same lines for the
        // whole table.
        SCOPED_TRACE(c.what);
        CaptureLog log;
        // A recorder and log of its own per row, so that neither a frozen state nor a wait for
        // release carries over.
        InstantSwitchRecorder recorder(log.capture());
        recorder.reset();
        RecorderCommand last;
        for (const auto& step : c.steps) last = recorder.handle(step.event());
        EXPECT_EQ(last, c.last);
        // Frozen and having a candidate have to go together, so one column of the table serves
        // both checks.
        EXPECT_EQ(recorder.frozen, c.candidate.has_value());
        EXPECT_EQ(recorder.awaitingRelease, c.awaitingRelease);
        EXPECT_EQ(candidateOf(recorder, log), c.candidate);
    }
}

TEST_F(InstantSwitchRecorderTest, CapsLockOnDoesNotHideAClashNorEnterTheStoredShortcut) {
    // Stores ⌃⌥J as the manual hotkey. The event below also carries the Caps Lock bit, so
    // comparing raw masks would miss the clash.
    settings().setHotkeyMode("key");
    settings().setHotkeyKeyCode(j);
    settings().setHotkeyModifiers(control | option);
    CaptureLog log;
    InstantSwitchRecorder recorder(log.capture());
    recorder.reset();
    EXPECT_EQ(
        recorder.handle(hkDown(j, capsLock | control | option).event()),
        RecorderCommand::warn("We already use this one for fixing a word (manual hotkey). Two actions on "
                              "one shortcut never ends well.",
                              {"⇪", "⌃", "⌥", "J"}));
    // The refusal made the recorder wait for release. This event still has the Caps Lock bit set,
    // and it has to count as released all the same, or the K that follows would be ignored.
    recorder.handle(hkFlags(leftControl, capsLock).event());
    EXPECT_EQ(recorder.handle(hkDown(k, capsLock | control | option).event()),
              RecorderCommand::render({"⇪", "⌃", "⌥", "K"}, true));
    // The panel showed ⇪, but the mask to be stored is ⌃⌥ without it. Otherwise the shortcut would
    // depend on Caps Lock being on.
    EXPECT_EQ(candidateOf(recorder, log), (RecordedShortcut{"key", k, control | option, "K"}));
}

TEST_F(InstantSwitchRecorderTest, AssignChecksAgainAndRefusesAKeyTakenMeanwhile) {
    auto picker = std::make_shared<InstantSwitchControl>();
    int changes = 0;
    picker->onChange = [&] { ++changes; };
    picker->recorder.reset();
    picker->recorder.handle(flags(rightControl, control));
    // The release completes the candidate; the press before it merely set the mask.
    ASSERT_EQ(picker->recorder.handle(flags(rightControl, 0)), RecorderCommand::render({"⌃"}, true));
    // Stops the test here if nothing was accepted, before the call further down.
    ASSERT_TRUE(picker->recorder.pendingApply);

    // Dictation takes right ⌃ while the panel waits.
    settings().setVoiceHotkeyMode("modkey");
    // The same key and mask as the waiting candidate, stored after the recorder had already
    // accepted it. That makes the check at Assign time the one that has to find the clash.
    settings().setVoiceHotkeyKeyCode(rightControl);
    settings().setVoiceHotkeyModifiers(control);
    picker->recorder.pendingApply();
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(ui::Alert::shown().front().messageText, "Shortcut already taken");
    EXPECT_EQ(
        ui::Alert::shown().front().informativeText,
        "In Quorvel it's already used for: voice typing. Pick another one — otherwise two actions would "
        "fight over one press.");
    EXPECT_EQ(ui::Alert::shown().front().buttons(), std::vector<std::string>{"OK"});
    // A refused Assign leaves the settings, the popup and the change counter as they were before
    // it.
    EXPECT_EQ(settings().instantSwitchMode(), "globe");
    EXPECT_EQ(settings().instantSwitchKeyCode(), 63);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(picker->pop->titleOfSelectedItem(), "🌐  Globe / Fn");

    // Free again: stored, the list follows, the page hears of it.
    everySlotApart();
    // The refusal did not use up the pending action, so the same candidate can be assigned once
    // the clash is gone.
    picker->recorder.pendingApply();
    // Still the one alert from the first try: success shows none.
    EXPECT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_EQ(settings().instantSwitchMode(), "modkey");
    EXPECT_EQ(settings().instantSwitchKeyCode(), rightControl);
    EXPECT_EQ(settings().instantSwitchMods(), control);
    // A modifier alone is stored without a label. The popup's "Right ⌃" therefore has to come from
    // the key code, as the mask does not tell left from right.
    EXPECT_EQ(settings().instantSwitchKeyLabel(), "");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(picker->pop->titleOfSelectedItem(), "Right ⌃");
}

TEST_F(InstantSwitchRecorderTest, AKeyCandidateStoresItsName) {
    auto picker = std::make_shared<InstantSwitchControl>();
    picker->recorder.reset();
    // A key with modifiers is accepted on the way down, so unlike a lone modifier it needs no
    // release event.
    picker->recorder.handle(down(j, control | option));
    ASSERT_TRUE(picker->recorder.pendingApply);
    picker->recorder.pendingApply();
    EXPECT_EQ(settings().instantSwitchMode(), "key");
    EXPECT_EQ(settings().instantSwitchKeyCode(), j);
    EXPECT_EQ(settings().instantSwitchMods(), control | option);
    EXPECT_EQ(settings().instantSwitchKeyLabel(), "J");
    // No preset: its own row after the seven.
    EXPECT_EQ(picker->pop->indexOfSelectedItem(), 7);
    EXPECT_EQ(picker->pop->titleOfSelectedItem(), "⌃⌥J");
}

} // namespace instant_switch_recorder
} // namespace
} // namespace quorvel::test
