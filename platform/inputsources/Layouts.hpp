#pragma once
// The input sources the simulated system has installed, with their key-layout tables.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inputsources/InputSources.hpp"

namespace platform::inputsources {

// How the system's preferences name a source.
enum class SourceKind { keyboardLayout, inputMode, nonKeyboardInputMethod };

struct InstalledSource {
    InputSourceProperties properties; // isEnabled is left unset: the desktop decides
    SourceKind kind = SourceKind::keyboardLayout;
    std::optional<int> keyboardLayoutID; // the layout's number in the preferences
};

namespace Layouts {

inline constexpr const char* kABC = "com.apple.keylayout.ABC";
inline constexpr const char* kUS = "com.apple.keylayout.US";
inline constexpr const char* kRussian = "com.apple.keylayout.Russian";
inline constexpr const char* kRussianPC = "com.apple.keylayout.RussianWin";
inline constexpr const char* kGerman = "com.apple.keylayout.German";
inline constexpr const char* kUkrainian = "com.apple.keylayout.Ukrainian";
inline constexpr const char* kGreek = "com.apple.keylayout.Greek";
inline constexpr const char* kUSInternationalPC = "com.apple.keylayout.USInternational-PC";
inline constexpr const char* kHiragana = "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese";
inline constexpr const char* kCharacterPalette = "com.apple.CharacterPaletteIM";

// Every installed source, in catalogue order.
const std::vector<InstalledSource>& installed();
// None for an ID that is not installed.
const InstalledSource* find(std::string_view inputSourceID);
// The source's key-layout data; null for an input method or an ID that is not installed.
std::shared_ptr<const KeyLayoutData> layoutData(std::string_view inputSourceID);

} // namespace Layouts

} // namespace platform::inputsources
