/*
 * Answers which physical key types a character and which key a name stands for. It uses two tables
 * that are built on first use and kept for the life of the process. The character table comes from
 * running the key codes 0 to 127, the keypad left out, through the ABC layout without and then
 * with Shift; the name table is a fixed list. A one-character name goes through the character
 * table, a longer one through the name table in lower case. Both lookups give nothing for what
 * they do not know, so callers must test the result.
 */
#include "tools/sim/KeyTable.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "platform/events/KeyCodes.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/inputsources/Layouts.hpp"

namespace quorvel::scenario::KeyTable {

namespace {

namespace is = platform::inputsources;
namespace Keys = platform::events::Keys;

constexpr std::uint32_t kShiftState = 0x02;

// The keypad repeats the digits and operators of the main keys; a person types those.
bool isKeypad(std::uint16_t keyCode) { return keyCode >= Keys::keypadFirst && keyCode <= Keys::keypadLast; }

// Read from the ABC layout's own tables, so typing follows whatever the simulated layout gives.
std::map<char16_t, KeyStroke> buildCharacterTable() {
    std::map<char16_t, KeyStroke> table;
    auto layout = is::Layouts::layoutData(is::Layouts::kABC);
    // Without the layout's data the table is empty, and characterTable keeps it so: character
    // lookups then find nothing for the rest of the process.
    if (!layout) return table;
    for (bool shift : {false, true}) {
        for (std::uint16_t key = 0; key < 128; ++key) {
            if (isKeypad(key)) continue;
            std::uint32_t dead = 0;
            std::u16string out;
            if (is::keyTranslate(*layout, key, is::kKeyActionDown, shift ? kShiftState : 0, is::kKeyboardANSI,
                                 is::kTranslateNoDeadKeysMask, dead, 4, out) != 0)
                continue;
            // A stroke stands for one UTF-16 unit, so a key that gives nothing or a longer string
            // has no place in the table.
            if (out.size() != 1) continue;
            // The first key found wins: unshifted before shifted, main block before function keys.
            table.try_emplace(out[0], KeyStroke{key, shift});
        }
    }
    // A line break is typed with Return, which the layout gives as a carriage return.
    if (auto it = table.find(u'\r'); it != table.end()) table.try_emplace(u'\n', it->second);
    return table;
}

const std::map<char16_t, KeyStroke>& characterTable() {
    static const auto table = buildCharacterTable();
    return table;
}

const std::map<std::string, std::int64_t>& namedKeys() {
    static const std::map<std::string, std::int64_t> keys = {
        {"space", Keys::space},
        {"return", Keys::returnKey},
        {"enter", Keys::returnKey},
        {"tab", Keys::tab},
        {"backspace", Keys::deleteKey},
        {"delete", Keys::deleteKey},
        {"escape", Keys::escape},
        {"esc", Keys::escape},
        {"left", Keys::leftArrow},
        {"right", Keys::rightArrow},
        {"down", Keys::downArrow},
        {"up", Keys::upArrow},
        {"home", Keys::home},
        {"end", Keys::end},
        {"pageup", Keys::pageUp},
        {"pagedown", Keys::pageDown},
        {"forwarddelete", Keys::forwardDelete},
        {"help", Keys::help},
        {"capslock", Keys::capsLock},
        {"keypadenter", Keys::keypadEnter},
        {"f1", Keys::f1},
        {"f2", Keys::f2},
        {"f3", Keys::f3},
        {"f4", Keys::f4},
        {"f5", Keys::f5},
        {"f6", Keys::f6},
        {"f7", Keys::f7},
        {"f8", Keys::f8},
        {"f9", Keys::f9},
        {"f10", Keys::f10},
        {"f11", Keys::f11},
        {"f12", Keys::f12},
        {"shift", shiftKey},
        {"rightshift", Keys::rightShift},
        {"ctrl", controlKey},
        {"control", controlKey},
        {"rightctrl", Keys::rightControl},
        {"opt", optionKey},
        {"option", optionKey},
        {"rightopt", Keys::rightOption},
        {"cmd", commandKey},
        {"command", commandKey},
        {"rightcmd", Keys::rightCommand},
        {"fn", fnKey},
        {"globe", fnKey},
    };
    return keys;
}

} // namespace

std::optional<KeyStroke> keyFor(char32_t c) {
    // The table is keyed by single UTF-16 units. A character above U+FFFF is turned away before
    // the cast could cut it: U+1F600 would be looked up as U+F600.
    if (c > 0xFFFF) return std::nullopt;
    const auto& table = characterTable();
    auto it = table.find(static_cast<char16_t>(c));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<KeyStroke> keyNamed(std::string_view name) {
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        // A space or a control character is no name here; the space bar is asked for as "space".
        // "a" and "A" give the same key, the second with Shift.
        if (!std::isgraph(c)) return std::nullopt;
        return keyFor(c);
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // A named key comes without Shift: "F5" is lowered to "f5" and gives that key alone.
    if (auto it = namedKeys().find(lower); it != namedKeys().end()) return KeyStroke{it->second, false};
    return std::nullopt;
}

} // namespace quorvel::scenario::KeyTable
