#pragma once
// Integers read from text as the language's integer initialisers read them: an optional sign, then
// one or more ASCII digits and nothing else; a value out of the type's range is none, never wrapped.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::foundation {

std::optional<std::int32_t> parseInt32(std::string_view text);
std::optional<std::int64_t> parseInt64(std::string_view text);
// A "-" is accepted only before zero.
std::optional<std::uint64_t> parseUInt64(std::string_view text);

} // namespace platform::foundation
