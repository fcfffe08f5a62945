#pragma once
// The small enumerations that settings store, and the build switches of this release.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Parses an enumeration from its raw string; exact matches only.
template <class E> std::optional<E> fromRaw(std::string_view raw);

// What a right click on the menu-bar icon or a slap does.
enum class QuickAction { copyVoice, pause, dictate, history, settings, manualSwitchOrUndo };

namespace QuickActions {
inline constexpr std::array<QuickAction, 6> allCases = {
    QuickAction::copyVoice, QuickAction::pause,    QuickAction::dictate,
    QuickAction::history,   QuickAction::settings, QuickAction::manualSwitchOrUndo};
inline constexpr std::array<QuickAction, 5> rightClickOptions = {QuickAction::copyVoice, QuickAction::pause,
                                                                 QuickAction::dictate, QuickAction::history,
                                                                 QuickAction::settings};
inline constexpr std::array<QuickAction, 5> slapOptions = {QuickAction::manualSwitchOrUndo,
                                                           QuickAction::dictate, QuickAction::pause,
                                                           QuickAction::history, QuickAction::settings};
} // namespace QuickActions

std::string_view rawValue(QuickAction a);
template <> std::optional<QuickAction> fromRaw<QuickAction>(std::string_view raw);
std::string l10nKey(QuickAction a); // "quick." + raw value

enum class SlapSound { meow, ouch, ouchMale, ouchFemale };
namespace SlapSounds {
inline constexpr std::array<SlapSound, 4> allCases = {SlapSound::meow, SlapSound::ouch, SlapSound::ouchMale,
                                                      SlapSound::ouchFemale};
// The one sound a slap plays in this release.
inline constexpr std::array<SlapSound, 1> available = {SlapSound::meow};
} // namespace SlapSounds
std::string_view rawValue(SlapSound s);
template <> std::optional<SlapSound> fromRaw<SlapSound>(std::string_view raw);

enum class SlapSensitivity { balanced, high };
namespace SlapSensitivities {
inline constexpr std::array<SlapSensitivity, 2> allCases = {SlapSensitivity::balanced, SlapSensitivity::high};
// `high` only for exactly "high"; anything else, absence included, is `balanced`.
SlapSensitivity restored(const std::optional<std::string>& raw);
} // namespace SlapSensitivities
std::string_view rawValue(SlapSensitivity s);
template <> std::optional<SlapSensitivity> fromRaw<SlapSensitivity>(std::string_view raw);
std::string l10nKey(SlapSensitivity s); // "quick.sensitivity." + raw value

// How the main layout switch is pressed: a chord of modifiers alone, one modifier key pressed and
// released, a modifier tapped twice, or a key with modifiers.
enum class HotkeyMode { combo, modkey, doubletap, key };
namespace HotkeyModes {
inline constexpr std::array<HotkeyMode, 4> allCases = {HotkeyMode::combo, HotkeyMode::modkey,
                                                       HotkeyMode::doubletap, HotkeyMode::key};
}
std::string_view rawValue(HotkeyMode m);
template <> std::optional<HotkeyMode> fromRaw<HotkeyMode>(std::string_view raw);

// How the instant switch is pressed: the Globe key, a modifier key, or a key with modifiers.
enum class InstantSwitchMode { globe, modkey, key };
namespace InstantSwitchModes {
inline constexpr std::array<InstantSwitchMode, 3> allCases = {
    InstantSwitchMode::globe, InstantSwitchMode::modkey, InstantSwitchMode::key};
}
std::string_view rawValue(InstantSwitchMode m);
template <> std::optional<InstantSwitchMode> fromRaw<InstantSwitchMode>(std::string_view raw);

// How dictation's shortcut is pressed: a modifier key, a chord of modifiers, or a key with modifiers.
enum class VoiceHotkeyMode { modkey, combo, key };
namespace VoiceHotkeyModes {
inline constexpr std::array<VoiceHotkeyMode, 3> allCases = {VoiceHotkeyMode::modkey, VoiceHotkeyMode::combo,
                                                            VoiceHotkeyMode::key};
}
std::string_view rawValue(VoiceHotkeyMode m);
template <> std::optional<VoiceHotkeyMode> fromRaw<VoiceHotkeyMode>(std::string_view raw);

// Whether dictation lasts while its shortcut is held, or each press starts or stops it.
enum class VoiceHoldMode { hold, toggle };
namespace VoiceHoldModes {
inline constexpr std::array<VoiceHoldMode, 2> allCases = {VoiceHoldMode::hold, VoiceHoldMode::toggle};
// `toggle` only for exactly "toggle"; anything else, absence included, is `hold`.
VoiceHoldMode restored(std::string_view raw);
} // namespace VoiceHoldModes
std::string_view rawValue(VoiceHoldMode m);
template <> std::optional<VoiceHoldMode> fromRaw<VoiceHoldMode>(std::string_view raw);

// Which recogniser dictation prefers: the Parakeet transducer or a Whisper model.
enum class VoiceEngine { parakeet, whisper };
namespace VoiceEngines {
inline constexpr std::array<VoiceEngine, 2> allCases = {VoiceEngine::parakeet, VoiceEngine::whisper};
}
std::string_view rawValue(VoiceEngine e);
template <> std::optional<VoiceEngine> fromRaw<VoiceEngine>(std::string_view raw);

// The accelerometer behind the slap gesture; kept in memory only.
enum class SlapDetectorAvailability { off, checking, unavailable, ready };

// Build-time switches.
namespace ReleaseFeatures {
inline constexpr bool slap = false;
}

// A window appearance chosen by the user; none follows the system.
enum class Appearance { aqua, darkAqua };

// What the menu-bar item shows: the brand mark, the keyboard symbol, the layout's flag, or no image.
enum class MenuBarStyle { brand, keyboard, flag, hidden };
namespace MenuBarStyles {
inline constexpr std::array<MenuBarStyle, 4> allCases = {MenuBarStyle::brand, MenuBarStyle::keyboard,
                                                         MenuBarStyle::flag, MenuBarStyle::hidden};
}
std::string_view rawValue(MenuBarStyle s);
template <> std::optional<MenuBarStyle> fromRaw<MenuBarStyle>(std::string_view raw);

} // namespace quorvel
