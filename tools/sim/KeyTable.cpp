#include "tools/sim/KeyTable.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "platform/inputsources/InputSources.hpp"
#include "platform/inputsources/Layouts.hpp"

namespace quorvel::scenario::KeyTable {

namespace {

namespace is = platform::inputsources;

constexpr std::uint32_t kShiftState = 0x02;

// The keypad repeats the digits and operators of the main keys; a person types those.
bool isKeypad(std::uint16_t keyCode) {
    return keyCode >= 65 && keyCode <= 92;
}

// Read from the ABC layout's own tables, so typing follows whatever the simulated layout gives.
std::map<char16_t, KeyStroke> buildCharacterTable() {
    std::map<char16_t, KeyStroke> table;
    auto layout = is::Layouts::layoutData(is::Layouts::kABC);
    if (!layout) return table;
    for (bool shift : {false, true}) {
        for (std::uint16_t key = 0; key < 128; ++key) {
            if (isKeypad(key)) continue;
            std::uint32_t dead = 0;
            std::u16string out;
            if (is::keyTranslate(*layout, key, is::kKeyActionDown, shift ? kShiftState : 0, is::kKeyboardANSI,
                                 is::kTranslateNoDeadKeysMask, dead, 4, out) != 0)
                continue;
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
        {"space", 49},
        {"return", 36},
        {"enter", 36},
        {"tab", 48},
        {"backspace", 51},
        {"delete", 51},
        {"escape", 53},
        {"esc", 53},
        {"left", 123},
        {"right", 124},
        {"down", 125},
        {"up", 126},
        {"home", 115},
        {"end", 119},
        {"pageup", 116},
        {"pagedown", 121},
        {"forwarddelete", 117},
        {"help", 114},
        {"capslock", 57},
        {"keypadenter", 76},
        {"f1", 122},
        {"f2", 120},
        {"f3", 99},
        {"f4", 118},
        {"f5", 96},
        {"f6", 97},
        {"f7", 98},
        {"f8", 100},
        {"f9", 101},
        {"f10", 109},
        {"f11", 103},
        {"f12", 111},
        {"shift", shiftKey},
        {"rightshift", 60},
        {"ctrl", controlKey},
        {"control", controlKey},
        {"rightctrl", 62},
        {"opt", optionKey},
        {"option", optionKey},
        {"rightopt", 61},
        {"cmd", commandKey},
        {"command", commandKey},
        {"rightcmd", 54},
        {"fn", fnKey},
        {"globe", fnKey},
    };
    return keys;
}

} // namespace

std::optional<KeyStroke> keyFor(char32_t c) {
    if (c > 0xFFFF) return std::nullopt;
    const auto& table = characterTable();
    auto it = table.find(static_cast<char16_t>(c));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<KeyStroke> keyNamed(std::string_view name) {
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        if (!std::isgraph(c)) return std::nullopt;
        return keyFor(c);
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (auto it = namedKeys().find(lower); it != namedKeys().end()) return KeyStroke{it->second, false};
    return std::nullopt;
}

} // namespace quorvel::scenario::KeyTable
