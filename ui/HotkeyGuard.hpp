#pragma once
// The check of a shortcut before it is stored: against the Command combinations every application
// uses, the system's own shortcuts and the program's eight shortcut slots. Nothing here keeps
// state: every answer comes from the settings and the system's table at the moment of the call.
// Main queue only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keyboard/HotkeyMatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "ui/UiServices.hpp"

namespace quorvel {

namespace HotkeyGuard {

// What a new shortcut meets: blocked (the payload is its label), warn (the system function that
// holds it) or ok.
struct Verdict {
    enum class Kind { blocked, warn, ok };
    Kind kind = Kind::ok;
    std::string text;

    static Verdict blocked(std::string label) { return {Kind::blocked, std::move(label)}; }
    static Verdict warn(std::string name) { return {Kind::warn, std::move(name)}; }
    static Verdict ok() { return {}; }
    bool operator==(const Verdict&) const = default;
};

// (mode, key code, modifier mask); the modes are "key", "combo", "modkey", "doubletap" and "globe".
struct Trigger {
    std::string mode;
    std::int64_t keyCode = -1;
    std::uint64_t mods = 0;
    bool operator==(const Trigger&) const = default;
};

enum class Slot { convert, voice, translate, instant, snippet, plainPaste, caseChange, pasteDictation };
namespace Slots {
inline constexpr std::array<Slot, 8> allCases = {Slot::convert,    Slot::voice,         Slot::translate,
                                                 Slot::instant,    Slot::snippet,       Slot::plainPaste,
                                                 Slot::caseChange, Slot::pasteDictation};
}
std::string_view rawValue(Slot slot);
// In the interface language.
std::string name(Slot slot);
SettingsSection settingsSection(Slot slot);
// Read from the settings afresh; none while the slot is switched off.
std::optional<Trigger> trigger(Slot slot);

// The Command combinations every application uses, by key code, with their labels.
const std::vector<std::pair<std::int64_t, std::string_view>>& cmdCritical();
inline constexpr std::string_view otherCommandLabel = "\u2318 + клавиша";

// Each modifier of a shortcut with the keys that hold it down.
struct ModifierKeys {
    platform::events::EventFlags flag;
    std::array<std::int64_t, 2> keyCodes;
};
inline constexpr std::array<ModifierKeys, 4> modifierKeys = {{
    {platform::events::Flags::shift, {platform::events::Keys::shift, platform::events::Keys::rightShift}},
    {platform::events::Flags::alternate,
     {platform::events::Keys::option, platform::events::Keys::rightOption}},
    {platform::events::Flags::command,
     {platform::events::Keys::command, platform::events::Keys::rightCommand}},
    {platform::events::Flags::control,
     {platform::events::Keys::control, platform::events::Keys::rightControl}},
}};

// Callers pass the event's mask reduced to Shift, Control, Option and Command.
Verdict verdict(std::int64_t keyCode, std::uint64_t mods);
// The label verdict gives as blocked, else none.
std::optional<std::string> rejection(std::int64_t keyCode, std::uint64_t mods);

std::string busyMessage(const std::string& label);
std::string needsModifierMessage();
std::string conflictMessage(const std::string& name);
// A modal alert naming the own function that already holds the shortcut; returns once dismissed.
void busyAlert(const std::string& name);

// The ISO section key and the grave accent key count as one, except for the instant switch.
bool graveIsOneKey(Slot a, Slot b);
bool sameTrigger(const Trigger& a, const Trigger& b, bool graveAlias = true);
// The name of the first own slot other than `excluding` on the same trigger, else none.
std::optional<std::string> ourBusy(const std::string& mode, std::int64_t keyCode, std::uint64_t mods,
                                   Slot excluding);
// Every pair of slots on one trigger, in slot order.
std::vector<std::pair<Slot, Slot>> activeClashes();

} // namespace HotkeyGuard

namespace HotkeyKeys {
// At least one of Shift, Control, Option and Command; the key is not consulted.
bool modifiersSufficient(std::int64_t keyCode, std::uint64_t mods);
} // namespace HotkeyKeys

} // namespace quorvel
