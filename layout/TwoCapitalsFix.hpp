#pragma once
// A word whose first two letters came out in capitals because Shift was released a key too late
// (ПРивет). Gives the word with only its first capital.

#include <optional>
#include <string>

namespace quorvel::TwoCapitalsFix {

// None unless the word has at least 3 characters, all letters of one script (Cyrillic or Latin), the
// first two upper case and the third lower case; none when the fix would not change it.
std::optional<std::string> fixedForm(const std::string& word);

} // namespace quorvel::TwoCapitalsFix
