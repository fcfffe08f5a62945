// The translation shortcut's recorder: keys with modifiers only; modifiers alone are just shown.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/HotkeyControlFixture.hpp"
#include "ui/HotkeyRecorders.hpp"

namespace quorvel::test {
namespace {
// Its own scope: the using-declarations below must not reach the next file of a unity batch.
namespace translate_hotkey_recorder {

using namespace masks;
using namespace hotkeyKeys;

// Events go into the recorder one at a time, and handle answers each with the command for the
// panel. Between events the recorder keeps its state in frozen (a candidate is held),
// awaitingRelease (a refused key has yet to be let go), pendingApply and lastMods, which the tests
// read directly.
class TranslateHotkeyRecorderTest : public HotkeyControlTest {};

// Only the answer to a row's last step is compared; the steps before it bring the recorder into
// the state that the row is about.
TEST_F(TranslateHotkeyRecorderTest, EachSequenceEndsInItsPanelCommandAndCandidate) {
    const std::function<void()> nothing = [] {};
    // Puts the case-changing shortcut on ⌃⌥J, so the recorder finds that combination held by
    // another slot.
    const std::function<void()> caseOnCtrlOptJ = [this] {
        settings().setCaseChangeKeyCode(j);
        settings().setCaseChangeModifiers(control | option);
    };
    // A refused key leaves no candidate and sets awaitingRelease. While that holds, pressing
    // Control answers none; once the mask has gone back to 0, pressing Shift is drawn again, as
    // the last two refusal rows show.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<KeyStep> steps;
        RecorderCommand last;
        std::optional<RecordedShortcut> candidate;
        bool awaitingRelease;
    };
    const Case cases[] = {
        {"a modifier pressed: shown, not complete",
         nothing,
         {hkFlags(leftControl, control)},
         RecorderCommand::render({"⌃"}, false),
         std::nullopt,
         false},
        {"a modifier pressed and released alone offers nothing",
         nothing,
         {hkFlags(rightOption, option), hkFlags(rightOption, 0)},
         RecorderCommand::none(),
         std::nullopt,
         false},
        {"⌃⌥Y",
         nothing,
         {hkFlags(leftControl, control), hkFlags(leftOption, control | option), hkDown(y, control | option)},
         RecorderCommand::render({"⌃", "⌥", "Y"}, true),
         RecordedShortcut{"key", y, control | option, "Y"},
         false},
        {"its own ⌃⌥T is no clash",
         nothing,
         {hkDown(t, control | option)},
         RecorderCommand::render({"⌃", "⌥", "T"}, true),
         RecordedShortcut{"key", t, control | option, "T"},
         false},
        {"another slot's key",
         caseOnCtrlOptJ,
         {hkDown(j, control | option)},
         RecorderCommand::warn("We already use this one for changing the case. Two actions on one shortcut "
                               "never ends well.",
                               {"⌃", "⌥", "J"}),
         std::nullopt,
         true},
        {"⌘C",
         nothing,
         {hkDown(c, command)},
         RecorderCommand::warn("⌘C is already taken by the system. We won't fight it, you need it too.",
                               {"⌘", "C"}),
         std::nullopt,
         true},
        {"a bare key",
         nothing,
         {hkDown(y, 0)},
         RecorderCommand::warn("A key with no modifiers gets taken from every app at once, including the one "
                               "you're reading this in.",
                               {"Y"}),
         std::nullopt,
         true},
        {"refused, then modifiers: only noted",
         nothing,
         {hkDown(y, 0), hkFlags(leftControl, control)},
         RecorderCommand::none(),
         std::nullopt,
         true},
        {"refused, all up, a modifier: shown again",
         nothing,
         {hkDown(y, 0), hkFlags(leftControl, control), hkFlags(leftControl, 0), hkFlags(leftShift, shift)},
         RecorderCommand::render({"⇧"}, false),
         std::nullopt,
         false},
        {"Escape with modifiers",
         nothing,
         {hkDown(escape, control | option)},
         RecorderCommand::stop(),
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before prepare: it spreads the slots over separate shortcuts, and prepare then
        // makes the one clash the row needs.
        everySlotApart();
        c.prepare();
        CaptureLog log;
        // A new log and recorder for each row, so neither a held candidate nor a refusal reaches
        // the next one.
        TranslateHotkeyRecorder recorder(log.capture());
        recorder.reset();
        RecorderCommand last;
        // Keeps overwriting the answer, which leaves the one to the final step.
        for (const auto& step : c.steps) last = recorder.handle(step.event());
        EXPECT_EQ(last, c.last);
        // Frozen and holding a candidate go together: a warning or a half-pressed combination must
        // leave the recorder free to take the next key.
        EXPECT_EQ(recorder.frozen, c.candidate.has_value());
        EXPECT_EQ(recorder.awaitingRelease, c.awaitingRelease);
        EXPECT_EQ(candidateOf(recorder, log), c.candidate);
    }
}

// Follows a complete ⌃⌥Y through its release and into a new gesture, to show what the release
// keeps and what the next modifier throws away.
TEST_F(TranslateHotkeyRecorderTest, UnfreezingDropsTheCandidateOnlyAndOffersNoModifierGesture) {
    CaptureLog log;
    TranslateHotkeyRecorder recorder(log.capture());
    recorder.reset();
    recorder.handle(flags(leftControl, control));
    recorder.handle(flags(leftOption, control | option));
    recorder.handle(down(y, control | option));
    // The checks below concern a held candidate, so the test ends here if ⌃⌥Y did not make one.
    ASSERT_TRUE(recorder.frozen);
    // Changing the held keys of the candidate keeps it.
    EXPECT_EQ(recorder.handle(flags(leftOption, control)), RecorderCommand::none());
    EXPECT_EQ(recorder.handle(flags(leftControl, 0)), RecorderCommand::none());
    // The mask went from ⌃⌥ through ⌃ to 0 without redrawing the panel, and the candidate now
    // waits to be applied.
    ASSERT_TRUE(recorder.pendingApply);
    // A new modifier after the full release: the candidate goes, the modifier is shown.
    EXPECT_EQ(recorder.handle(flags(leftShift, shift)), RecorderCommand::render({"⇧"}, false));
    EXPECT_FALSE(recorder.frozen);
    EXPECT_FALSE(recorder.pendingApply);
    EXPECT_FALSE(recorder.awaitingRelease);
    // Shift alone: the new gesture starts from its own mask, with nothing left of the earlier ⌃⌥.
    EXPECT_EQ(recorder.lastMods, shift);
    // Releasing it leaves the panel as it was and offers nothing.
    EXPECT_EQ(recorder.handle(flags(leftShift, 0)), RecorderCommand::none());
    // Here the mask returns to 0 as it did after ⌃⌥Y, but no key was pressed with Shift, so there
    // is nothing to apply.
    EXPECT_FALSE(recorder.pendingApply);
    // The dropped candidate was not applied on its way out either.
    EXPECT_TRUE(log.applied.empty());
}

} // namespace translate_hotkey_recorder
} // namespace
} // namespace quorvel::test
