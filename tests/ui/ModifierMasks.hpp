#pragma once
// The four shortcut modifiers' bits, and Caps Lock's and Fn's, short for the tables of these tests.

#include <cstdint>

namespace quorvel::test::masks {
inline constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
inline constexpr std::uint64_t capsLock = 0x10000, fn = 0x800000;
} // namespace quorvel::test::masks
