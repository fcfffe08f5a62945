#pragma once
// A word typed with Caps Lock left on while Shift was held for its first letter comes out inverted
// (hELLO). Gives the word with normal capitals, or the customary spelling of a brand (mACOS → macOS).

#include <map>
#include <optional>
#include <string>

#include "layout/ExceptionStore.hpp"

namespace quorvel::CapsLockWordFix {

// A lower-case word to its customary spelling (macos → macOS), 15 entries.
const std::map<std::string, std::string>& brandSpelling();

// None unless the word is an inverted-Caps word of one script, at least 5 letters long, whose lower
// case the user has not listed as an exception, and the fixed form differs from it.
std::optional<std::string> fixedForm(const std::string& word,
                                     const ExceptionStore& exceptions = ExceptionStore::shared());

} // namespace quorvel::CapsLockWordFix
