#pragma once
// Virtual key codes (the positions of the US keyboard, as the system numbers them) and the modifier
// bits of an event's flags.

#include <cstdint>
#include <string>

namespace platform::events {

namespace Keys {
inline constexpr std::int64_t a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9,
                              section = 10, b = 11, q = 12, w = 13, e = 14, r = 15, y = 16, t = 17, one = 18,
                              two = 19, three = 20, four = 21, six = 22, five = 23, equal = 24, nine = 25,
                              seven = 26, minus = 27, eight = 28, zero = 29, rightBracket = 30, o = 31,
                              u = 32, leftBracket = 33, i = 34, p = 35, returnKey = 36, l = 37, j = 38,
                              quote = 39, k = 40, semicolon = 41, backslash = 42, comma = 43, slash = 44,
                              n = 45, m = 46, period = 47, tab = 48, space = 49, grave = 50, deleteKey = 51,
                              escape = 53, rightCommand = 54, command = 55, shift = 56, capsLock = 57,
                              option = 58, control = 59, rightShift = 60, rightOption = 61, rightControl = 62,
                              function = 63;
// The keypad block, from its decimal point to its 9.
inline constexpr std::int64_t keypadFirst = 65, keypadEnter = 76, keypadLast = 92;
inline constexpr std::int64_t f5 = 96, f6 = 97, f7 = 98, f3 = 99, f8 = 100, f9 = 101, f11 = 103, f10 = 109,
                              f12 = 111, f4 = 118, f2 = 120, f1 = 122, f18 = 79;
inline constexpr std::int64_t lang1 = 104, help = 114, home = 115, pageUp = 116, forwardDelete = 117,
                              end = 119, pageDown = 121, leftArrow = 123, rightArrow = 124, downArrow = 125,
                              upArrow = 126;
} // namespace Keys

using EventFlags = std::uint64_t;
namespace Flags {
inline constexpr EventFlags alphaShift = 0x10000; // Caps Lock
inline constexpr EventFlags shift = 0x20000;
inline constexpr EventFlags control = 0x40000;
inline constexpr EventFlags alternate = 0x80000; // Option
inline constexpr EventFlags command = 0x100000;
inline constexpr EventFlags numericPad = 0x200000;
inline constexpr EventFlags help = 0x400000;
inline constexpr EventFlags secondaryFn = 0x800000; // Fn / Globe
inline constexpr EventFlags nonCoalesced = 0x100;
// The four keys a shortcut is made of, and those of them that make a keystroke a command.
inline constexpr EventFlags shortcutModifiers = shift | control | alternate | command;
inline constexpr EventFlags commandLike = control | alternate | command;
// Device-dependent bits telling the left and right modifier keys apart.
inline constexpr EventFlags deviceLeftControl = 0x1;
inline constexpr EventFlags deviceLeftShift = 0x2;
inline constexpr EventFlags deviceRightShift = 0x4;
inline constexpr EventFlags deviceLeftCommand = 0x8;
inline constexpr EventFlags deviceRightCommand = 0x10;
inline constexpr EventFlags deviceLeftAlternate = 0x20;
inline constexpr EventFlags deviceRightAlternate = 0x40;
inline constexpr EventFlags deviceRightControl = 0x2000;
} // namespace Flags

// The glyphs of the mask's Control, Option, Shift and Command, always in that order.
inline std::string modifierGlyphs(EventFlags mask) {
    std::string out;
    if (mask & Flags::control) out += "\u2303";
    if (mask & Flags::alternate) out += "\u2325";
    if (mask & Flags::shift) out += "\u21e7";
    if (mask & Flags::command) out += "\u2318";
    return out;
}

// The flag a modifier key holds down, either side; 0 for any other key.
constexpr EventFlags modifierFlag(std::int64_t keyCode) {
    switch (keyCode) {
    case Keys::shift:
    case Keys::rightShift: return Flags::shift;
    case Keys::control:
    case Keys::rightControl: return Flags::control;
    case Keys::option:
    case Keys::rightOption: return Flags::alternate;
    case Keys::command:
    case Keys::rightCommand: return Flags::command;
    case Keys::function: return Flags::secondaryFn;
    case Keys::capsLock: return Flags::alphaShift;
    default: return 0;
    }
}

} // namespace platform::events
