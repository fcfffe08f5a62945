#pragma once
// A decimal number typed on the Russian layout: the full-stop key gives "ю" there, so 3.14 comes out
// as "3ю14". Proposes the number with its points back.

#include <optional>
#include <string>

namespace quorvel::NumericTypoRule {

// Every lower-case "ю" between two ASCII digits becomes "."; none when there is no such "ю".
std::optional<std::string> suggestion(const std::string& text);

} // namespace quorvel::NumericTypoRule
