#pragma once
// The four shortcut modifiers' bits, short for the tables of these tests.

#include <cstdint>

namespace quorvel::test::masks {
inline constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
}
