/*
 * Converts the settings enums to their raw strings and back. Each rawValue overload is the one
 * place where an enum's strings are spelled; fromRaw searches the enum's allCases list for the
 * value whose rawValue equals the text, so the two directions cannot drift apart. A new enumerator
 * therefore needs both its string and a place in allCases. Unknown text gives none from fromRaw,
 * while the restored functions fall back to a fixed value.
 */
#include "settings/SettingsTypes.hpp"

namespace quorvel {

namespace {
// Compares exactly, case included: "pause" finds QuickAction::pause, "Pause" finds nothing. An
// enumerator left out of the list is never found, even if rawValue has a string for it.
template <class E, std::size_t N>
std::optional<E> parse(std::string_view raw, const std::array<E, N>& cases) {
    for (E e : cases)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}
} // namespace

std::string_view rawValue(QuickAction a) {
    switch (a) {
    case QuickAction::copyVoice: return "copyVoice";
    case QuickAction::pause: return "pause";
    case QuickAction::dictate: return "dictate";
    case QuickAction::history: return "history";
    case QuickAction::settings: return "settings";
    case QuickAction::manualSwitchOrUndo: return "manualSwitchOrUndo";
    }
    // Reached only by a value outside the enumerators above, such as one cast from an integer.
    return "";
}

template <> std::optional<QuickAction> fromRaw<QuickAction>(std::string_view raw) {
    return parse(raw, QuickActions::allCases);
}

// QuickAction::pause gives "quick.pause", so changing a raw string changes this key too.
std::string l10nKey(QuickAction a) { return "quick." + std::string(rawValue(a)); }

std::string_view rawValue(SlapSound s) {
    switch (s) {
    case SlapSound::meow: return "meow";
    case SlapSound::ouch: return "ouch";
    case SlapSound::ouchMale: return "ouchMale";
    case SlapSound::ouchFemale: return "ouchFemale";
    }
    return "";
}

template <> std::optional<SlapSound> fromRaw<SlapSound>(std::string_view raw) {
    return parse(raw, SlapSounds::allCases);
}

// Whatever is not high reads as "balanced". A further enumerator would take that string silently,
// since there is no switch for the compiler to check.
std::string_view rawValue(SlapSensitivity s) { return s == SlapSensitivity::high ? "high" : "balanced"; }

template <> std::optional<SlapSensitivity> fromRaw<SlapSensitivity>(std::string_view raw) {
    return parse(raw, SlapSensitivities::allCases);
}

// Unlike fromRaw, this always yields a value: absent or unknown text becomes balanced.
SlapSensitivity SlapSensitivities::restored(const std::optional<std::string>& raw) {
    return raw && *raw == "high" ? SlapSensitivity::high : SlapSensitivity::balanced;
}

std::string l10nKey(SlapSensitivity s) { return "quick.sensitivity." + std::string(rawValue(s)); }

std::string_view rawValue(HotkeyMode m) {
    switch (m) {
    case HotkeyMode::combo: return "combo";
    case HotkeyMode::modkey: return "modkey";
    case HotkeyMode::doubletap: return "doubletap";
    case HotkeyMode::key: return "key";
    }
    return "";
}

// Several mode enums share strings such as "modkey" and "key", so the template argument decides
// the meaning. "doubletap" parses here but gives none for VoiceHotkeyMode.
template <> std::optional<HotkeyMode> fromRaw<HotkeyMode>(std::string_view raw) {
    return parse(raw, HotkeyModes::allCases);
}

std::string_view rawValue(InstantSwitchMode m) {
    switch (m) {
    case InstantSwitchMode::globe: return "globe";
    case InstantSwitchMode::modkey: return "modkey";
    case InstantSwitchMode::key: return "key";
    }
    return "";
}

template <> std::optional<InstantSwitchMode> fromRaw<InstantSwitchMode>(std::string_view raw) {
    return parse(raw, InstantSwitchModes::allCases);
}

std::string_view rawValue(VoiceHotkeyMode m) {
    switch (m) {
    case VoiceHotkeyMode::modkey: return "modkey";
    case VoiceHotkeyMode::combo: return "combo";
    case VoiceHotkeyMode::key: return "key";
    }
    return "";
}

template <> std::optional<VoiceHotkeyMode> fromRaw<VoiceHotkeyMode>(std::string_view raw) {
    return parse(raw, VoiceHotkeyModes::allCases);
}

std::string_view rawValue(VoiceHoldMode m) { return m == VoiceHoldMode::toggle ? "toggle" : "hold"; }

template <> std::optional<VoiceHoldMode> fromRaw<VoiceHoldMode>(std::string_view raw) {
    return parse(raw, VoiceHoldModes::allCases);
}

std::string_view rawValue(VoiceEngine e) { return e == VoiceEngine::whisper ? "whisper" : "parakeet"; }

template <> std::optional<VoiceEngine> fromRaw<VoiceEngine>(std::string_view raw) {
    return parse(raw, VoiceEngines::allCases);
}

// Only the exact text "toggle" selects toggle; empty or unknown text gives hold, so the caller has
// no missing case to handle.
VoiceHoldMode VoiceHoldModes::restored(std::string_view raw) {
    return raw == "toggle" ? VoiceHoldMode::toggle : VoiceHoldMode::hold;
}

std::string_view rawValue(MenuBarStyle s) {
    switch (s) {
    case MenuBarStyle::brand: return "brand";
    case MenuBarStyle::keyboard: return "keyboard";
    case MenuBarStyle::flag: return "flag";
    case MenuBarStyle::hidden: return "hidden";
    }
    return "";
}

// There is no fallback here: for an unknown style the caller gets none and has to choose one
// itself.
template <> std::optional<MenuBarStyle> fromRaw<MenuBarStyle>(std::string_view raw) {
    return parse(raw, MenuBarStyles::allCases);
}

} // namespace quorvel
