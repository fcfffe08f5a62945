#include "keyboard/KeyLabels.hpp"

#include <unordered_map>

#include "platform/inputsources/InputSources.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::KeyLabels {

namespace is = platform::inputsources;

namespace {

const std::unordered_map<std::int64_t, std::string>& special() {
    static const std::unordered_map<std::int64_t, std::string> table = {
        {49, "Space"}, {36, "⏎"},  {48, "⇥"},  {51, "⌫"},  {53, "⎋"},  {123, "←"}, {124, "→"},
        {125, "↓"},    {126, "↑"}, {117, "⌦"}, {115, "↖"}, {119, "↘"}, {116, "⇞"}, {121, "⇟"},
        {122, "F1"},   {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"},
        {100, "F8"},   {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
    };
    return table;
}

} // namespace

std::optional<std::string> asciiChar(std::uint16_t keyCode) {
    auto source = is::copyCurrentASCIICapableKeyboardLayoutInputSource();
    if (!source || !source->unicodeKeyLayoutData()) return std::nullopt;
    std::uint32_t dead = 0;
    std::u16string out;
    is::keyTranslate(*source->unicodeKeyLayoutData(), keyCode, is::kKeyActionDown, 0, is::getKbdType(), 0, dead, 8, out);
    if (out.empty()) return std::nullopt;
    return platform::text::fromUtf16(out);
}

std::string symbol(std::int64_t keyCode) {
    if (keyCode < 0 || keyCode > 0xFFFF) return {};
    if (auto it = special().find(keyCode); it != special().end()) return it->second;
    auto c = asciiChar(static_cast<std::uint16_t>(keyCode));
    if (!c || c->empty()) return {};
    return platform::text::uppercased(*c);
}

} // namespace quorvel::KeyLabels
