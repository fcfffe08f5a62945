// The recorder behind the main switch's and dictation's "Custom…" row: which gestures and keys
// become a candidate, what the panel is told, and when a candidate or a refusal gives way.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyboard/KeyLabels.hpp"
#include "tests/ui/HotkeyControlFixture.hpp"
#include "ui/HotkeyRecorders.hpp"

namespace quorvel::test {
namespace {
// Its own scope: the using-declarations below must not reach the next file of a unity batch.
namespace hotkey_control_recorder {

using namespace masks;
using namespace hotkeyKeys;
using Slot = HotkeyGuard::Slot;
using Parts = std::vector<std::string>;

// Written out in full here and not fetched from the guard, so a change of wording shows up as a
// failed row. It is the English text because the fixture's SetUp sets the language to "en".
const std::string bareText =
    "A key with no modifiers gets taken from every app at once, including the one you're reading this in.";

// Adds nothing to the fixture; it only gives these tests a suite name of their own. SetUp has by
// then put every slot on a separate trigger, so a clash arises only where a gesture meets one of
// those triggers or a row moves a slot.
class HotkeyControlRecorderTest : public HotkeyControlTest {};

// Each row feeds its steps to a fresh recorder and compares the answer to the last step only, then
// the state left behind: frozen, awaitingRelease and the candidate.
TEST_F(HotkeyControlRecorderTest, EachSequenceEndsInItsPanelCommandAndCandidate) {
    const std::string spaceLabel = KeyLabels::symbol(hotkeyKeys::space);
    // An empty lambda, not an empty std::function: the loop calls prepare() without a check, and
    // calling an empty std::function throws.
    const std::function<void()> nothing = [] {};
    // Frees right ⌥ for the main switch by moving dictation to right ⌘. The mode stays "modkey"
    // from everySlotApart(). Without this step the gesture ends in the refusal that the row "right
    // ⌥ while dictation holds it" expects.
    const std::function<void()> voiceOnRightCmd = [this] {
        settings().setVoiceHotkeyKeyCode(rightCommand);
        settings().setVoiceHotkeyModifiers(command);
    };
    // Key code -1 with mode "combo" is the form a chord of modifiers takes, so ⌃⌥ here equals what
    // the recorder would build from the same gesture. Translation's ⌃⌥T has a real key and is no
    // clash with it.
    const std::function<void()> voiceOnCtrlOpt = [this] {
        settings().setVoiceHotkeyMode("combo");
        settings().setVoiceHotkeyKeyCode(-1);
        settings().setVoiceHotkeyModifiers(control | option);
    };
    // An empty candidate means that no action is pending. It also sets what the loop expects of
    // frozen, so a row has no separate field for that.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        Slot own;
        std::vector<KeyStep> steps;
        RecorderCommand last;
        std::optional<RecordedShortcut> candidate;
        bool awaitingRelease;
    };
    // The mask in a step is what is still held after the event, not the key's own flag. The chord
    // ⇧⌘ runs shift, shift | command, shift, 0, and the candidate takes the largest of these, not
    // the last. One modifier key alone gives "modkey" with its key code, several give "combo" with
    // -1, and a key-down gives "key" with its label.
    const Case cases[] = {
        {"right ⌥ down and up",
         voiceOnRightCmd,
         Slot::convert,
         {hkFlags(rightOption, option), hkFlags(rightOption, 0)},
         RecorderCommand::render({"⌥"}, true),
         RecordedShortcut{"modkey", rightOption, option, ""},
         false},
        {"⌃ and ⌥ together, then released",
         nothing,
         Slot::convert,
         {hkFlags(leftControl, control), hkFlags(leftOption, control | option), hkFlags(leftOption, control),
          hkFlags(leftControl, 0)},
         RecorderCommand::render({"⌃", "⌥"}, true),
         RecordedShortcut{"combo", -1, control | option, ""},
         false},
        {"⇧, ⌘, release ⌘, release ⇧: the largest mask",
         nothing,
         Slot::convert,
         {hkFlags(leftShift, shift), hkFlags(leftCommand, shift | command), hkFlags(leftCommand, shift),
          hkFlags(leftShift, 0)},
         RecorderCommand::render({"⇧", "⌘"}, true),
         RecordedShortcut{"combo", -1, shift | command, ""},
         false},
        {"⌘C: every application's",
         nothing,
         Slot::convert,
         {hkFlags(leftCommand, command), hkDown(c, command)},
         RecorderCommand::warn("⌘C is already taken by the system. We won't fight it, you need it too.",
                               {"⌘", "C"}),
         std::nullopt,
         true},
        {"A alone",
         nothing,
         Slot::convert,
         {hkDown(a, 0)},
         RecorderCommand::warn(bareText, {"A"}),
         std::nullopt,
         true},
        {"⌃Space, the system's input-source switch on a fresh machine: offered with the warning",
         nothing,
         Slot::convert,
         {hkFlags(leftControl, control), hkDown(hotkeyKeys::space, control)},
         RecorderCommand::render(
             {"⌃", spaceLabel}, true,
             "This shortcut is already taken: переключение раскладки. You can still assign it, "
             "but then turn the system function off in macOS settings, or both will fire."),
         RecordedShortcut{"key", hotkeyKeys::space, control, spaceLabel},
         false},
        {"Escape with ⌃⌥ held",
         nothing,
         Slot::convert,
         {hkFlags(leftControl, control), hkFlags(leftOption, control | option),
          hkDown(escape, control | option)},
         RecorderCommand::stop(),
         std::nullopt,
         false},
        {"a key-down while frozen replaces the candidate",
         nothing,
         Slot::convert,
         {hkDown(j, control | option), hkDown(k, control | shift)},
         RecorderCommand::render({"⌃", "⇧", "K"}, true),
         RecordedShortcut{"key", k, control | shift, "K"},
         false},
        {"releasing keeps the candidate",
         nothing,
         Slot::convert,
         {hkFlags(leftControl, control), hkFlags(leftOption, control | option), hkDown(j, control | option),
          hkFlags(leftOption, control), hkFlags(leftControl, 0)},
         RecorderCommand::none(),
         RecordedShortcut{"key", j, control | option, "J"},
         false},
        {"a modifier after a full release discards it",
         nothing,
         Slot::convert,
         {hkFlags(leftControl, control), hkFlags(leftOption, control | option), hkDown(j, control | option),
          hkFlags(leftOption, control), hkFlags(leftControl, 0), hkFlags(leftShift, shift)},
         RecorderCommand::render({"⇧"}, false),
         std::nullopt,
         false},
        {"the chord dictation uses",
         voiceOnCtrlOpt,
         Slot::convert,
         {hkFlags(leftControl, control), hkFlags(leftOption, control | option), hkFlags(leftOption, 0)},
         RecorderCommand::warn("We already use this one for voice typing. Two actions on one shortcut never "
                               "ends well.",
                               {"⌃", "⌥"}),
         std::nullopt,
         true},
        {"dictation's recorder: ⇧⌥, the main switch's chord",
         nothing,
         Slot::voice,
         {hkFlags(leftShift, shift), hkFlags(leftOption, shift | option), hkFlags(leftShift, option),
          hkFlags(leftOption, 0)},
         RecorderCommand::warn(
             "We already use this one for fixing a word (manual hotkey). Two actions on one "
             "shortcut never ends well.",
             {"⌥", "⇧"}),
         std::nullopt,
         true},
        {"dictation's recorder: its own right ⌥ is no clash",
         nothing,
         Slot::voice,
         {hkFlags(rightOption, option), hkFlags(rightOption, 0)},
         RecorderCommand::render({"⌥"}, true),
         RecordedShortcut{"modkey", rightOption, option, ""},
         false},
        {"right ⌥ while dictation holds it",
         nothing,
         Slot::convert,
         {hkFlags(rightOption, option), hkFlags(rightOption, 0)},
         RecorderCommand::warn("We already use this one for voice typing. Two actions on one shortcut never "
                               "ends well.",
                               {"⌥"}),
         std::nullopt,
         true},
        {"device bits, Caps Lock and Fn are cut",
         voiceOnRightCmd,
         Slot::convert,
         {hkFlags(rightOption, option | 0x40 | capsLock | fn), hkFlags(rightOption, capsLock | fn)},
         RecorderCommand::render({"⌥"}, true),
         RecordedShortcut{"modkey", rightOption, option, ""},
         false},
    };
    // Inside the loop c is the row and hides the key code c that the table above uses for the C
    // key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before prepare(), or it would overwrite what the row sets up. It also undoes
        // the row before: left on the ⌃⌥ chord, dictation would no longer hold right ⌥ for the
        // later row that expects that clash.
        everySlotApart();
        c.prepare();
        // Declared before the recorder because the capture keeps a pointer to this log; the log
        // has to outlive every action the recorder may hold.
        CaptureLog log;
        HotkeyRecorder recorder(c.own, log.capture());
        recorder.reset();
        RecorderCommand last;
        // Every answer overwrites the one before, so a row that ends in a release expects the
        // answer to the release: none() when the candidate was already fixed by a key-down.
        for (const auto& step : c.steps) last = recorder.handle(step.event());
        EXPECT_EQ(last, c.last);
        // A candidate and the frozen state go together, also after all keys are up, as in
        // "releasing keeps the candidate".
        EXPECT_EQ(recorder.frozen, c.candidate.has_value());
        EXPECT_EQ(recorder.awaitingRelease, c.awaitingRelease);
        // The log stays empty until the pending action runs, so candidateOf() runs it and reads
        // back the one shortcut it stored.
        EXPECT_EQ(candidateOf(recorder, log), c.candidate);
    }
}

// A refusal leaves the modifiers of the refused shortcut held down. If they still counted, letting
// go of ⌘ after ⌘C would itself look like a gesture.
TEST_F(HotkeyControlRecorderTest, AfterARefusalNothingIsTrackedUntilEveryModifierIsUp) {
    CaptureLog log;
    HotkeyRecorder recorder(Slot::convert, log.capture());
    recorder.reset();
    recorder.handle(flags(leftCommand, command));
    ASSERT_EQ(recorder.handle(down(c, command)).kind, RecorderCommand::Kind::warn);
    // More modifiers and their release are only noted.
    EXPECT_EQ(recorder.handle(flags(leftOption, command | option)), RecorderCommand::none());
    // ⌘ is up but ⌥ is still down, so the mask is not zero and the wait goes on.
    EXPECT_EQ(recorder.handle(flags(leftCommand, option)), RecorderCommand::none());
    EXPECT_TRUE(recorder.awaitingRelease);
    // lastMods keeps following the events during the wait, while peak stays at 0 although ⌘⌥ was
    // held a moment ago. That is why the final release has no gesture to offer.
    EXPECT_EQ(recorder.lastMods, option);
    EXPECT_EQ(recorder.peak, 0u);
    // Mask 0 ends the wait and does nothing else; the answer is none(), not a render.
    EXPECT_EQ(recorder.handle(flags(leftOption, 0)), RecorderCommand::none());
    EXPECT_FALSE(recorder.awaitingRelease);
    EXPECT_FALSE(recorder.pendingApply) << "the ⌥ held during the refusal is no gesture";
    // Then the next gesture counts from scratch.
    recorder.handle(flags(rightCommand, command));
    // peakKey remembers which physical key brought the mask to its peak. It tells right ⌘ (54)
    // from left ⌘ (55), which the mask alone could not.
    EXPECT_EQ(recorder.peakKey, rightCommand);
    // The release to 0 turns the peak into a candidate. Only one modifier was involved, so it is
    // stored as "modkey" with key code 54.
    EXPECT_EQ(recorder.handle(flags(rightCommand, 0)), RecorderCommand::render({"⌘"}, true));
    EXPECT_EQ(candidateOf(recorder, log), (RecordedShortcut{"modkey", rightCommand, command, ""}));
}

// The wait holds back changes of modifiers only. A key-down carries its own mask, so ⌃⌥J is judged
// in full without any modifier events before it.
TEST_F(HotkeyControlRecorderTest, AKeyDownIsJudgedAtOnceEvenWhileAwaitingRelease) {
    CaptureLog log;
    HotkeyRecorder recorder(Slot::convert, log.capture());
    recorder.reset();
    recorder.handle(down(a, 0));
    ASSERT_TRUE(recorder.awaitingRelease);
    EXPECT_EQ(recorder.handle(down(j, control | option)), RecorderCommand::render({"⌃", "⌥", "J"}, true));
    EXPECT_TRUE(recorder.frozen);
    EXPECT_EQ(candidateOf(recorder, log), (RecordedShortcut{"key", j, control | option, "J"}));
}

// The steps leave something in each kind of state: a candidate from ⌃⇧J, a refusal from the bare
// A, and a held ⇧ noted during the wait that follows.
TEST_F(HotkeyControlRecorderTest, ResetForgetsEverythingOfTheLastRecording) {
    CaptureLog log;
    HotkeyRecorder recorder(Slot::convert, log.capture());
    recorder.handle(flags(leftShift, shift));
    recorder.handle(down(j, shift | control));
    recorder.handle(down(a, 0));
    recorder.handle(flags(leftShift, shift));
    recorder.reset();
    EXPECT_FALSE(recorder.pendingApply);
    EXPECT_FALSE(recorder.frozen);
    EXPECT_FALSE(recorder.awaitingRelease);
    EXPECT_EQ(recorder.lastMods, 0u);
    EXPECT_EQ(recorder.peak, 0u);
    // The empty value is -1 because 0 is a real key code, that of the A key.
    EXPECT_EQ(recorder.peakKey, -1);
}

} // namespace hotkey_control_recorder
} // namespace
} // namespace quorvel::test
