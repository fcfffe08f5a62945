/*
 * Turns the stored shortcuts into display text built from modifier glyphs, key symbols and
 * translated names. Where a shortcut has a mode, the mode is tested first, since it decides
 * whether the key code means a typed key or a modifier pressed alone. An unrecognised mode is not
 * an error: it falls through to the last, general form.
 */
#include "ui/HotkeyLabels.hpp"

#include <optional>

#include "keyboard/KeyLabels.hpp"
#include "platform/events/KeyCodes.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"

namespace quorvel {

namespace {

using platform::events::modifierGlyphs;
namespace Flags = platform::events::Flags;
namespace Keys = platform::events::Keys;

constexpr const char* middleDot = "\u00b7";

// The name of a modifier key pressed alone; the main shortcut names only some of them.
std::string modifierKeyName(std::int64_t keyCode, bool mainShortcut) {
    // Stays null for a key without a name here, and for left Shift and left Control of the main
    // shortcut; those get the general "hk.key" text.
    const char* key = nullptr;
    switch (keyCode) {
    case Keys::rightCommand: key = "hk.rCmd"; break;
    case Keys::command: key = "hk.lCmd"; break;
    case Keys::shift: key = mainShortcut ? nullptr : "hk.lShift"; break;
    case Keys::option: key = "hk.lOpt"; break;
    case Keys::control: key = mainShortcut ? nullptr : "hk.lCtrl"; break;
    case Keys::rightShift: key = "hk.rShift"; break;
    case Keys::rightOption: key = "hk.rOpt"; break;
    case Keys::rightControl: key = "hk.rCtrl"; break;
    default: break;
    }
    return L10n::t(key ? key : "hk.key");
}

std::string keyName(std::int64_t keyCode) {
    std::string name = KeyLabels::symbol(keyCode);
    return name.empty() ? middleDot : name;
}

} // namespace

std::string modsPlusKey(std::uint64_t mods, std::int64_t keyCode) {
    return modifierGlyphs(mods) + keyName(keyCode);
}

std::string hotkeyDisplayString() {
    const AppSettings& s = AppSettings::shared();
    const std::optional<HotkeyMode> mode = s.parsedHotkeyMode();
    const std::uint64_t mods = s.hotkeyModifiers();
    if (mode == HotkeyMode::doubletap) {
        // The first modifier that matches names the tap; a tap of Control has no glyph of its own.
        if (mods & Flags::shift) return "2\u00d7 \u21e7";
        if (mods & Flags::command) return "2\u00d7 \u2318";
        if (mods & Flags::alternate) return "2\u00d7 \u2325";
        return L10n::t("hk.dblMod");
    }
    // Named by key code, as the glyphs cannot tell the left key from the right one.
    if (mode == HotkeyMode::modkey) return modifierKeyName(s.hotkeyKeyCode(), true);
    std::string label = modifierGlyphs(mods);
    // A combo has modifiers and no key, so its label is the glyphs alone; the dash below appears
    // when nothing was added at all.
    if (mode == HotkeyMode::key && s.hotkeyKeyCode() >= 0) label += keyName(s.hotkeyKeyCode());
    return label.empty() ? "\u2014" : label;
}

std::string voiceHotkeyDisplayString() {
    const AppSettings& s = AppSettings::shared();
    // Unlike the main shortcut, dictation names left Shift and left Control too.
    if (s.parsedVoiceHotkeyMode() == VoiceHotkeyMode::modkey)
        return modifierKeyName(s.voiceHotkeyKeyCode(), false);
    return modsPlusKey(s.voiceHotkeyModifiers(), s.voiceHotkeyKeyCode());
}

std::string translateHotkeyDisplayString() {
    const AppSettings& s = AppSettings::shared();
    return modsPlusKey(s.translateHotkeyModifiers(), s.translateHotkeyKeyCode());
}

std::string instantSwitchDisplayString() {
    const AppSettings& s = AppSettings::shared();
    const std::optional<InstantSwitchMode> mode = s.parsedInstantSwitchMode();
    if (mode == InstantSwitchMode::globe) return "\U0001f310";
    // Except for Caps Lock, -1 is passed in place of the key code, so the label does not say which
    // side the modifier key is on.
    if (mode == InstantSwitchMode::modkey)
        return s.instantSwitchKeyCode() == Keys::capsLock ? "\u21ea" : modsPlusKey(s.instantSwitchMods(), -1);
    return modsPlusKey(s.instantSwitchMods(), s.instantSwitchKeyCode());
}

} // namespace quorvel
