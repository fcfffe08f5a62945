/*
 * Turns a key code into the text a shortcut display shows. A fixed table answers first for keys
 * such as Return or F5; other keys are translated through the ASCII-capable layout, without
 * modifiers, and upper-cased.
 */
#include "keyboard/KeyLabels.hpp"

#include <unordered_map>

#include "platform/events/KeyCodes.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::KeyLabels {

namespace is = platform::inputsources;
namespace Keys = platform::events::Keys;

namespace {

const std::unordered_map<std::int64_t, std::string>& special() {
    static const std::unordered_map<std::int64_t, std::string> table = {
        {Keys::space, "Space"}, {Keys::returnKey, "⏎"},     {Keys::tab, "⇥"},        {Keys::deleteKey, "⌫"},
        {Keys::escape, "⎋"},    {Keys::leftArrow, "←"},     {Keys::rightArrow, "→"}, {Keys::downArrow, "↓"},
        {Keys::upArrow, "↑"},   {Keys::forwardDelete, "⌦"}, {Keys::home, "↖"},       {Keys::end, "↘"},
        {Keys::pageUp, "⇞"},    {Keys::pageDown, "⇟"},      {Keys::f1, "F1"},        {Keys::f2, "F2"},
        {Keys::f3, "F3"},       {Keys::f4, "F4"},           {Keys::f5, "F5"},        {Keys::f6, "F6"},
        {Keys::f7, "F7"},       {Keys::f8, "F8"},           {Keys::f9, "F9"},        {Keys::f10, "F10"},
        {Keys::f11, "F11"},     {Keys::f12, "F12"},
    };
    return table;
}

} // namespace

std::optional<std::string> asciiChar(std::uint16_t keyCode) {
    auto source = is::copyCurrentASCIICapableKeyboardLayoutInputSource();
    if (!source || !source->unicodeKeyLayoutData()) return std::nullopt;
    // The dead-key state starts at zero and is dropped afterwards, so one label cannot affect the
    // next. A key that yields no text, such as a dead key, ends as nullopt.
    std::uint32_t dead = 0;
    std::u16string out;
    is::keyTranslate(*source->unicodeKeyLayoutData(), keyCode, is::kKeyActionDown, 0, is::getKbdType(), 0,
                     dead, 8, out);
    if (out.empty()) return std::nullopt;
    return platform::text::fromUtf16(out);
}

std::string symbol(std::int64_t keyCode) {
    // The range check must come before the cast to 16 bits: 65537 would otherwise become 1 and get
    // another key's label.
    if (keyCode < 0 || keyCode > 0xFFFF) return {};
    // The table goes first because Return, Tab or Escape would translate to unprintable control
    // characters.
    if (auto it = special().find(keyCode); it != special().end()) return it->second;
    auto c = asciiChar(static_cast<std::uint16_t>(keyCode));
    if (!c || c->empty()) return {};
    return platform::text::uppercased(*c);
}

} // namespace quorvel::KeyLabels
