#pragma once
// Dictation on the terminal desktop of "--sim-terminal": the keys its Ctrl-R holds for the
// dictation shortcut, its dictation and call lines, and a recognition model that runs here (the
// tone set).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/TerminalFrontEnd.hpp"

namespace quorvel {

class AppSettings;

namespace TerminalDictation {

// The physical keys that hold the shortcut down, modifiers first (their left keys): the modifier
// key alone, the chord's modifiers, or the modifiers and the key. None for a mode not known.
std::vector<std::int64_t> shortcutKeys(const AppSettings& settings);

// What the terminal asks, answered from the settings, the menu bar's dictation state, the
// indicator and the call recorder; its Ctrl-P opens the settings through the menu bar, as the
// menu's row does.
platform::ui::TerminalDictationHooks hooks();

// Registers the terminal front end's models (the tone set) with the model runtime for the
// process's life and, when no Parakeet model is in the user's model folder and nothing else is
// there, installs the set there. Logs what it did.
void prepareModels();

} // namespace TerminalDictation

} // namespace quorvel
