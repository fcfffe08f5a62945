/*
 * Turns keyboard events into a candidate shortcut: a handle() call takes one event and answers
 * with a command for the panel, while the candidate's action waits in pendingApply. Two recorders
 * share the gesture base, which accepts a key with modifiers on key-down and modifiers alone once
 * they are released; the translation recorder accepts only keys with modifiers and keeps its own
 * state. An accepted candidate freezes the recorder until a fresh press. After a refusal, modifier
 * changes are ignored until one reports that none is held.
 */
#include "ui/HotkeyRecorders.hpp"

#include <bit>
#include <utility>

#include "keyboard/KeyLabels.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/L10n.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"

namespace quorvel {

namespace {

using platform::events::EventType;
using Kind = HotkeyGuard::Verdict::Kind;

constexpr std::int64_t hkrLeftShift = 56, hkrRightShift = 60, hkrCapsLockKey = 57;

// Counts kinds of modifier, not keys: both Shift keys held are one bit and count as 1, and Caps
// Lock is not counted.
int hkrCount(std::uint64_t mask) { return std::popcount(mask & recorderModifiers); }

std::vector<std::string> hkrParts(std::uint64_t mods, const std::string& keyLabel = {}) {
    return HotkeyRecorderPanel::parts(mods, keyLabel.empty() ? std::nullopt : std::optional(keyLabel));
}

std::string hkrOursMessage(const std::string& holder) { return L10n::tf("hkrec.warn.ours", {holder}); }

// A key pressed with the mask m: refused, or a candidate. Only the four modifiers make a shortcut
// and only they are shown to the system's checks; Caps Lock, when m keeps it, is shown and stored.
struct HkrKeyJudgement {
    RecorderCommand command;
    // Empty when the key was refused; callers test this, not the command.
    std::optional<RecordedShortcut> candidate;
};

HkrKeyJudgement hkrJudgeKey(std::int64_t keyCode, std::uint64_t m, HotkeyGuard::Slot own) {
    const std::string name = KeyLabels::symbol(keyCode);
    const std::vector<std::string> parts = hkrParts(m, name);
    if ((m & recorderModifiers) == 0)
        return {RecorderCommand::warn(HotkeyGuard::needsModifierMessage(), parts), std::nullopt};
    // With Caps Lock on, ⌘C is still a plain Command combination, and ⌃⌥J still the shortcut
    // another slot may hold: a key shortcut is judged and kept without the Caps Lock state, which
    // the parts still show.
    const std::uint64_t mods = m & recorderModifiers;
    const HotkeyGuard::Verdict verdict = HotkeyGuard::verdict(keyCode, mods);
    if (verdict.kind == Kind::blocked)
        return {RecorderCommand::warn(HotkeyGuard::busyMessage(verdict.text), parts), std::nullopt};
    // An own slot on the same shortcut refuses the key outright, whereas a system function only
    // adds a warning and leaves the candidate standing.
    if (auto holder = HotkeyGuard::ourBusy("key", keyCode, mods, own))
        return {RecorderCommand::warn(hkrOursMessage(*holder), parts), std::nullopt};
    std::optional<std::string> warning;
    if (verdict.kind == Kind::warn) warning = HotkeyGuard::conflictMessage(verdict.text);
    return {RecorderCommand::render(parts, true, std::move(warning)),
            RecordedShortcut{"key", keyCode, mods, name}};
}

} // namespace

// ---- the modifier-gesture recorders ----

void ModifierGestureRecorder::reset() {
    peak = 0;
    peakKey = -1;
    pendingApply = nullptr;
    frozen = false;
    lastMods = 0;
    awaitingRelease = false;
}

void ModifierGestureRecorder::unfreeze() {
    frozen = false;
    pendingApply = nullptr;
    peak = 0;
    peakKey = -1;
}

// The keys of a refused shortcut come up one at a time. After ⌃⌥J, releasing ⌃ leaves ⌥ held,
// which would otherwise be read as a new gesture and offered as a lone key.
void ModifierGestureRecorder::refuse() {
    unfreeze();
    awaitingRelease = true;
}

// Answers true when the change is used up here and the caller must not treat it as part of a
// gesture.
bool ModifierGestureRecorder::settlesFlags(std::uint64_t m) {
    if (awaitingRelease) {
        lastMods = m;
        if (m == 0) {
            awaitingRelease = false;
            peak = 0;
            peakKey = -1;
        }
        return true;
    }
    if (frozen) {
        // A modifier change replaces the candidate only when it starts from none held. With ⌃⌥J
        // frozen, going from ⌃⌥ to ⌥ and then to none is ignored; ⇧ pressed next finds lastMods at
        // 0, unfreezes and becomes the first step of a new gesture.
        if (m == 0 || lastMods != 0) {
            lastMods = m;
            return true;
        }
        unfreeze();
    }
    return false;
}

RecorderCommand ModifierGestureRecorder::keyDown(const platform::ui::KeyboardEvent& event, std::uint64_t m,
                                                 HotkeyGuard::Slot own) {
    // Tested before the modifiers are looked at, so Escape ends the recording with any mask and
    // cannot itself be recorded.
    if (event.keyCode == recorderEscapeKey) return RecorderCommand::stop();
    if (frozen) unfreeze();
    HkrKeyJudgement judged = hkrJudgeKey(event.keyCode, m, own);
    if (!judged.candidate) {
        refuse();
        return judged.command;
    }
    pendingApply = capture_(*judged.candidate);
    // peak still holds the modifiers pressed before the key. Without the freeze, letting go of ⌃⌥J
    // would end as a gesture and replace the candidate with the combo ⌃⌥.
    frozen = true;
    return judged.command;
}

RecorderCommand ModifierGestureRecorder::offer(const RecordedShortcut& candidate,
                                               const std::vector<std::string>& parts, HotkeyGuard::Slot own) {
    if (auto holder = HotkeyGuard::ourBusy(candidate.mode, candidate.keyCode, candidate.mods, own)) {
        refuse();
        return RecorderCommand::warn(hkrOursMessage(*holder), parts);
    }
    pendingApply = capture_(candidate);
    frozen = true;
    return RecorderCommand::render(parts, true);
}

// ---- HotkeyRecorder ----

HotkeyRecorder::HotkeyRecorder(HotkeyGuard::Slot own, Capture capture)
    : ModifierGestureRecorder(std::move(capture)), own_(own) {}

RecorderCommand HotkeyRecorder::handle(const platform::ui::KeyboardEvent& event) {
    QV_ASSERT_MAIN();
    const std::uint64_t m = event.modifierFlags & recorderModifiers;
    if (event.type == EventType::keyDown) return keyDown(event, m, own_);
    if (event.type != EventType::flagsChanged || settlesFlags(m)) return RecorderCommand::none();
    lastMods = m;
    if (m == 0) return gestureEnded();
    // The first modifier pressed names a lone-modifier gesture; the largest mask held counts.
    if (peak == 0 && hkrCount(m) == 1) peakKey = event.keyCode;
    // A tie goes to the later mask, and a smaller mask does not shrink the peak: ⌃, ⌃⌥, ⌃, ⌃⇧ ends
    // as ⌃⇧.
    if (hkrCount(m) >= hkrCount(peak)) peak = m;
    return RecorderCommand::render(hkrParts(m), false);
}

RecorderCommand HotkeyRecorder::gestureEnded() {
    std::optional<RecordedShortcut> candidate;
    // Two or more modifiers make a combo without a key; one makes a lone key. Right Shift pressed
    // and released gives peak ⇧ and peakKey 60, so the candidate is modkey 60.
    if (hkrCount(peak) >= 2)
        candidate = RecordedShortcut{"combo", -1, peak, {}};
    else if (hkrCount(peak) == 1 && peakKey >= 0)
        candidate = RecordedShortcut{"modkey", peakKey, peak, {}};
    if (!candidate) {
        peak = 0;
        peakKey = -1;
        return RecorderCommand::none();
    }
    return offer(*candidate, hkrParts(peak), own_);
}

// ---- InstantSwitchRecorder ----

InstantSwitchRecorder::InstantSwitchRecorder(Capture capture) : ModifierGestureRecorder(std::move(capture)) {}

RecorderCommand InstantSwitchRecorder::handle(const platform::ui::KeyboardEvent& event) {
    QV_ASSERT_MAIN();
    // Caps Lock stays in the mask so that its own press can start a gesture; without its bit, m
    // would be 0.
    const std::uint64_t m = event.modifierFlags & (recorderModifiers | recorderCapsLock);
    if (event.type == EventType::keyDown) return keyDown(event, m, HotkeyGuard::Slot::instant);
    if (event.type != EventType::flagsChanged || settlesFlags(m)) return RecorderCommand::none();
    lastMods = m;
    if (m == 0) return gestureEnded();
    // The first key of the gesture names it; the mask is the latest held, not the largest.
    if (peak == 0) peakKey = event.keyCode;
    peak = m;
    return RecorderCommand::render(hkrParts(m), false);
}

RecorderCommand InstantSwitchRecorder::gestureEnded() {
    if (peak == 0 || peakKey < 0) {
        peak = 0;
        peakKey = -1;
        return RecorderCommand::none();
    }
    // Built before refuse(), which clears peak: the Shift warning still takes its mask from this
    // copy.
    const RecordedShortcut candidate{"modkey", peakKey, peak, {}};
    if (peakKey == hkrLeftShift || peakKey == hkrRightShift) {
        // Shift goes before every capital letter: the language would switch on its own.
        refuse();
        return RecorderCommand::warn(L10n::t("is.noShift"), hkrParts(candidate.mods));
    }
    const std::vector<std::string> parts =
        peakKey == hkrCapsLockKey ? std::vector<std::string>{"\u21ea"} : hkrParts(peak);
    return offer(candidate, parts, HotkeyGuard::Slot::instant);
}

// ---- TranslateHotkeyRecorder ----

TranslateHotkeyRecorder::TranslateHotkeyRecorder(Capture capture) : capture_(std::move(capture)) {}

void TranslateHotkeyRecorder::reset() {
    pendingApply = nullptr;
    frozen = false;
    lastMods = 0;
    awaitingRelease = false;
}

RecorderCommand TranslateHotkeyRecorder::handle(const platform::ui::KeyboardEvent& event) {
    QV_ASSERT_MAIN();
    const std::uint64_t m = event.modifierFlags & recorderModifiers;
    if (event.type == EventType::flagsChanged) {
        // The same steps in the same order as settlesFlags(), but with no peak to clear, because
        // modifiers alone are no candidate here.
        if (awaitingRelease) {
            lastMods = m;
            if (m == 0) awaitingRelease = false;
            return RecorderCommand::none();
        }
        if (frozen) {
            if (m == 0 || lastMods != 0) {
                lastMods = m;
                return RecorderCommand::none();
            }
            frozen = false;
            pendingApply = nullptr;
        }
        lastMods = m;
        // Released keys leave the panel as it was.
        if (m == 0) return RecorderCommand::none();
        return RecorderCommand::render(hkrParts(m), false);
    }
    if (event.type != EventType::keyDown) return RecorderCommand::none();

    if (event.keyCode == recorderEscapeKey) return RecorderCommand::stop();
    // Cleared before the key is judged, so that a refused key cannot leave the previous
    // candidate's action waiting.
    frozen = false;
    pendingApply = nullptr;
    HkrKeyJudgement judged = hkrJudgeKey(event.keyCode, m, HotkeyGuard::Slot::translate);
    if (!judged.candidate) {
        awaitingRelease = true;
        return judged.command;
    }
    pendingApply = capture_(*judged.candidate);
    frozen = true;
    return judged.command;
}

} // namespace quorvel
