/*
 * Reads and edits the stored table of system shortcuts through the preferences domain. No copy is
 * kept here: each edit loads the whole table, changes one entry and stores the whole table back,
 * and reading tolerates entries of an unexpected form.
 */
#include "platform/sim/SystemShortcuts.hpp"

#include <string>

#include "platform/foundation/UserDefaults.hpp"

namespace platform::sim::SystemShortcuts {

namespace {

using foundation::Value;

// The array order is character, key code, mask, whereas setShortcut takes the character last.
Value shortcutEntry(bool enabled, std::int64_t character, std::int64_t keyCode, std::int64_t mask) {
    return Value{
        {"enabled", enabled},
        {"value", Value{{"parameters", Value::array({character, keyCode, mask})}, {"type", "standard"}}}};
}

// A stored value that isn't an object counts as an empty table, so the next setShortcut replaces
// it.
Value storedTable() {
    auto table = foundation::UserDefaults::domain(domain).persistentObject(tableKey);
    return table && table->is_object() ? std::move(*table) : Value::object();
}

void storeTable(Value table) { foundation::UserDefaults::domain(domain).set(tableKey, std::move(table)); }

// Fractions are cut off, so 49.9 becomes 49; text, booleans and null give -1.
std::int64_t storedNumber(const Value& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    return -1;
}

} // namespace

// Replaces the whole table, so entries added earlier are gone afterwards.
void publishFreshTable() {
    constexpr std::int64_t space = 49, up = 126, down = 125;
    constexpr std::int64_t control = 0x40000, option = 0x80000, command = 0x100000, fn = 0x800000;
    Value table = Value::object();
    // The system stores arrow keys with the Fn bit.
    table["32"] = shortcutEntry(true, noCharacter, up, control | fn);
    // control | fn is 0x840000, stored as the decimal number 8650752.
    table["33"] = shortcutEntry(true, noCharacter, down, control | fn);
    table["60"] = shortcutEntry(true, 32, space, control);
    table["61"] = shortcutEntry(true, 32, space, control | option);
    table["64"] = shortcutEntry(true, 32, space, command);
    table["65"] = shortcutEntry(true, 32, space, option | command);
    // The key code is noCharacter as well, since this entry has no key.
    table["79"] = shortcutEntry(false, noCharacter, noCharacter, 0);
    storeTable(std::move(table));
}

// True for a stored value of any type, even one that entries() would treat as empty.
bool hasTable() { return foundation::UserDefaults::domain(domain).persistentObject(tableKey).has_value(); }

std::vector<Entry> entries() {
    std::vector<Entry> out;
    const auto table = storedTable();
    for (const auto& [id, stored] : table.items()) {
        // Each id yields an entry; a part that is missing or malformed keeps its default and the
        // rest is still read.
        Entry e;
        e.id = id;
        if (stored.is_object()) {
            const auto enabled = stored.find("enabled");
            // Only a real boolean counts: a stored number 1 reads as disabled.
            e.enabled = enabled != stored.end() && enabled->is_boolean() && enabled->get<bool>();
            const auto value = stored.find("value");
            if (value != stored.end() && value->is_object()) {
                const auto parameters = value->find("parameters");
                if (parameters != value->end() && parameters->is_array()) {
                    const auto& p = *parameters;
                    // A shorter array leaves the later fields at -1.
                    if (p.size() > 0) e.character = storedNumber(p[0]);
                    if (p.size() > 1) e.keyCode = storedNumber(p[1]);
                    if (p.size() > 2) e.mask = storedNumber(p[2]);
                }
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Writes a complete new entry, so a disabled shortcut becomes enabled and other keys in its old
// entry are lost.
void setShortcut(int id, std::int64_t keyCode, std::int64_t mask, std::int64_t character) {
    auto table = storedTable();
    table[std::to_string(id)] = shortcutEntry(true, character, keyCode, mask);
    storeTable(std::move(table));
}

bool setEnabled(int id, bool enabled) {
    auto table = storedTable();
    const auto it = table.find(std::to_string(id));
    // Returns before storing, so a missing id or an entry that isn't an object leaves the table as
    // it was. Otherwise only the flag changes, and the key and mask survive disabling.
    if (it == table.end() || !it->is_object()) return false;
    (*it)["enabled"] = enabled;
    storeTable(std::move(table));
    return true;
}

} // namespace platform::sim::SystemShortcuts
