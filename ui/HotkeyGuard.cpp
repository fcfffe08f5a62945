/*
 * Decides whether a shortcut may be stored, by comparing it with plain Command combinations, the
 * system's table and the triggers of the program's own slots. trigger() turns the settings of a
 * slot into a Trigger, and sameTrigger() is the test of equality that ourBusy() uses for one
 * candidate and activeClashes() for the stored set. verdict() does not look at the own slots, so a
 * caller that needs both answers asks ourBusy() as well.
 */
#include "ui/HotkeyGuard.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/SystemHotkeys.hpp"

namespace quorvel {

namespace HotkeyGuard {

namespace {

namespace Flags = platform::events::Flags;
namespace Keys = platform::events::Keys;

// A trigger in globe mode is rewritten as the fn key pressed alone, so that it meets a modkey
// trigger on the same key; other triggers pass unchanged.
Trigger comparable(const Trigger& t) {
    if (t.mode == "globe") return {"modkey", Keys::function, Flags::secondaryFn};
    return t;
}

} // namespace

std::string_view rawValue(Slot slot) {
    // The position is the enum value: convert is 0 and instant is 3. A slot added to the enum
    // needs its entry at the same place here, or the index gives the wrong name or runs past the
    // end.
    static constexpr std::array<std::string_view, 8> names = {
        "convert", "voice", "translate", "instant", "snippet", "plainPaste", "caseChange", "pasteDictation"};
    return names[static_cast<std::size_t>(slot)];
}

std::string name(Slot slot) {
    // Kept in the order of the enum too.
    static constexpr std::array<const char*, 8> keys = {
        "is.busy.convert", "is.busy.voice", "is.busy.translate", "is.busy.instant",
        "is.busy.snippet", "is.busy.paste", "is.busy.case",      "is.busy.pasteLast"};
    return L10n::t(keys[static_cast<std::size_t>(slot)]);
}

SettingsSection settingsSection(Slot slot) {
    switch (slot) {
    case Slot::convert:
    case Slot::instant: return SettingsSection::switching;
    case Slot::voice:
    case Slot::pasteDictation: return SettingsSection::voice;
    case Slot::translate: return SettingsSection::translate;
    case Slot::snippet:
    case Slot::plainPaste:
    case Slot::caseChange: return SettingsSection::snippets;
    }
    return SettingsSection::switching;
}

// Slots whose settings are read without a mode get the fixed mode "key", so that sameTrigger() can
// treat them like the rest. A slot that answers none neither blocks a candidate nor appears in a
// clash.
std::optional<Trigger> trigger(Slot slot) {
    const AppSettings& s = AppSettings::shared();
    switch (slot) {
    case Slot::convert: return Trigger{s.hotkeyMode(), s.hotkeyKeyCode(), s.hotkeyModifiers()};
    case Slot::voice:
        if (!s.voiceEnabled()) return std::nullopt;
        return Trigger{s.voiceHotkeyMode(), s.voiceHotkeyKeyCode(), s.voiceHotkeyModifiers()};
    case Slot::translate:
        // Takes part whether translation is on or not: turning it on must not wake a clash.
        return Trigger{"key", s.translateHotkeyKeyCode(), s.translateHotkeyModifiers()};
    case Slot::instant:
        if (!s.instantSwitchEnabled()) return std::nullopt;
        return Trigger{s.instantSwitchMode(), s.instantSwitchKeyCode(), s.instantSwitchMods()};
    case Slot::snippet:
        // A negative key code stands for no shortcut; no separate switch is read for this slot.
        if (s.snippetPickKeyCode() < 0) return std::nullopt;
        return Trigger{"key", s.snippetPickKeyCode(), s.snippetPickModifiers()};
    case Slot::plainPaste:
        if (!s.plainPaste()) return std::nullopt;
        return Trigger{"key", s.plainPasteKeyCode(), s.plainPasteModifiers()};
    case Slot::caseChange:
        if (!s.caseChangeEnabled()) return std::nullopt;
        return Trigger{"key", s.caseChangeKeyCode(), s.caseChangeModifiers()};
    case Slot::pasteDictation:
        if (!s.pasteDictationEnabled()) return std::nullopt;
        return Trigger{"key", s.pasteDictationKeyCode(), s.pasteDictationModifiers()};
    }
    return std::nullopt;
}

const std::vector<std::pair<std::int64_t, std::string_view>>& cmdCritical() {
    static const std::vector<std::pair<std::int64_t, std::string_view>> table = {
        {Keys::c, "\u2318C"}, {Keys::v, "\u2318V"}, {Keys::x, "\u2318X"},
        {Keys::z, "\u2318Z"}, {Keys::a, "\u2318A"}, {Keys::s, "\u2318S"},
        {Keys::q, "\u2318Q"}, {Keys::w, "\u2318W"}, {Keys::tab, "\u2318Tab"},
        {Keys::n, "\u2318N"}, {Keys::o, "\u2318O"}, {Keys::p, "\u2318P"},
        {Keys::f, "\u2318F"}, {Keys::h, "\u2318H"}, {Keys::m, "\u2318M"},
        {Keys::r, "\u2318R"}, {Keys::d, "\u2318D"}, {Keys::deleteKey, "\u2318\u232b"}};
    return table;
}

Verdict verdict(std::int64_t keyCode, std::uint64_t mods) {
    QV_ASSERT_MAIN();
    // The block comes first: ⌘Tab is answered as blocked with its label, and the system's table is
    // not asked.
    if (auto label = rejection(keyCode, mods)) return Verdict::blocked(std::move(*label));
    if (auto name = SystemHotkeys::takenBy(keyCode, mods)) return Verdict::warn(std::move(*name));
    return Verdict::ok();
}

// The mask must equal Command exactly, so ⌘⇧C passes here while ⌘C does not. ⌘T is refused too: it
// is not in the table and gets the general label.
std::optional<std::string> rejection(std::int64_t keyCode, std::uint64_t mods) {
    // Every plain Command combination belongs to all applications; the table only names the usual.
    if (mods != Flags::command) return std::nullopt;
    const auto& table = cmdCritical();
    auto it =
        std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == keyCode; });
    return std::string(it != table.end() ? it->second : otherCommandLabel);
}

std::string busyMessage(const std::string& label) { return L10n::tf("hkrec.warn.busy", {label}); }
std::string needsModifierMessage() { return L10n::t("hkrec.warn.bare"); }
std::string conflictMessage(const std::string& name) { return L10n::tf("hkrec.warn.system", {name}); }

void busyAlert(const std::string& name) {
    QV_ASSERT_MAIN();
    platform::ui::Alert alert;
    alert.messageText = L10n::t("is.busy.title");
    alert.informativeText = L10n::tf("is.busy.body", {name});
    alert.addButton("OK");
    alert.runModal();
}

bool graveIsOneKey(Slot a, Slot b) { return a != Slot::instant && b != Slot::instant; }

bool sameTrigger(const Trigger& a, const Trigger& b, bool graveAlias) {
    // Double taps are settled before the modes are compared, since a double tap and a lone
    // modifier key can clash although their modes differ.
    if (a.mode == "doubletap" || b.mode == "doubletap") {
        const Trigger& tap = a.mode == "doubletap" ? a : b;
        const Trigger& other = a.mode == "doubletap" ? b : a;
        if (other.mode == "doubletap") return tap.mods == other.mods;
        // A double tap of Option clashes with either Option key pressed alone.
        if (other.mode == "modkey") return maskCovers(other.keyCode, tap.mods);
        return false;
    }
    const Trigger x = comparable(a);
    const Trigger y = comparable(b);
    if (x.mode != y.mode) return false;
    // The masks are left out: the left and right keys share a modifier bit, and the key code
    // already tells them apart.
    if (x.mode == "modkey") return x.keyCode == y.keyCode;
    const bool keys = graveAlias ? sameKey(x.keyCode, y.keyCode) : x.keyCode == y.keyCode;
    // Masks must match in full, so ⌃⌥J and ⌃⌥⇧J are two different shortcuts.
    return keys && x.mods == y.mods;
}

std::optional<std::string> ourBusy(const std::string& mode, std::int64_t keyCode, std::uint64_t mods,
                                   Slot excluding) {
    QV_ASSERT_MAIN();
    const Trigger candidate{mode, keyCode, mods};
    for (Slot slot : Slots::allCases) {
        // Without this, recording a slot's present shortcut again would report the slot as its own
        // rival.
        if (slot == excluding) continue;
        const std::optional<Trigger> other = trigger(slot);
        if (other && sameTrigger(candidate, *other, graveIsOneKey(slot, excluding))) return name(slot);
    }
    return std::nullopt;
}

std::vector<std::pair<Slot, Slot>> activeClashes() {
    QV_ASSERT_MAIN();
    std::array<std::optional<Trigger>, Slots::allCases.size()> triggers;
    for (std::size_t i = 0; i < triggers.size(); ++i) triggers[i] = trigger(Slots::allCases[i]);
    std::vector<std::pair<Slot, Slot>> clashes;
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        if (!triggers[i]) continue;
        // Starting at i + 1 keeps a slot from being paired with itself and lists a pair once, the
        // earlier slot first. Three slots on the same key and mask give three pairs.
        for (std::size_t j = i + 1; j < triggers.size(); ++j) {
            const Slot a = Slots::allCases[i];
            const Slot b = Slots::allCases[j];
            if (triggers[j] && sameTrigger(*triggers[i], *triggers[j], graveIsOneKey(a, b)))
                clashes.emplace_back(a, b);
        }
    }
    return clashes;
}

} // namespace HotkeyGuard

namespace HotkeyKeys {
bool modifiersSufficient(std::int64_t /*keyCode*/, std::uint64_t mods) {
    return (mods & platform::events::Flags::shortcutModifiers) != 0;
}
} // namespace HotkeyKeys

} // namespace quorvel
