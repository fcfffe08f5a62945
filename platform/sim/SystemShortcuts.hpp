#pragma once
// The system's keyboard shortcuts as System Settings keeps them: the "AppleSymbolicHotKeys" table of
// the preference domain "com.apple.symbolichotkeys", an id as text -> {"enabled": Boolean, "value":
// {"parameters": [character, key code, modifier mask], "type": "standard"}}. What System Settings
// changes lands in that table at once; the simulated system does not act on the shortcuts itself.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::sim::SystemShortcuts {

inline constexpr const char* domain = "com.apple.symbolichotkeys";
inline constexpr const char* tableKey = "AppleSymbolicHotKeys";
// The character of a shortcut whose key types none (arrows, function keys).
inline constexpr std::int64_t noCharacter = 65535;

// One entry as it is stored; -1 where the entry holds no number.
struct Entry {
    std::string id;
    bool enabled = false;
    std::int64_t character = -1;
    std::int64_t keyCode = -1;
    std::int64_t mask = -1;
};

// A fresh machine's table: the input-source switches, Spotlight, the Finder search, Mission Control
// and the application windows, enabled on their usual keys, and one disabled entry without a key.
// The desktop writes it when it is made or reset.
void publishFreshTable();
// Whether the domain stores a table at all (a machine that is not new).
bool hasTable();

// The entries as stored, in the table's order; empty when there is no table.
std::vector<Entry> entries();

// System Settings puts shortcut `id` on the key with the mask, enabled; an id not in the table yet is
// added.
void setShortcut(int id, std::int64_t keyCode, std::int64_t mask, std::int64_t character = noCharacter);
// Enables or disables a shortcut; false when the table has no such id.
bool setEnabled(int id, bool enabled);

} // namespace platform::sim::SystemShortcuts
