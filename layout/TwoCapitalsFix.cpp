/*
 * Accepts a word that opens with two capitals and a lower-case letter and rebuilds it with the
 * second capital lowered.
 */
#include "layout/TwoCapitalsFix.hpp"

#include <vector>

#include "layout/Keymap.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::TwoCapitalsFix {

namespace text = platform::text;

std::optional<std::string> fixedForm(const std::string& word) {
    std::vector<std::string> chars = text::characters(word);
    if (chars.size() < 3) return std::nullopt;
    for (const auto& c : chars)
        if (!text::characterIsLetter(c)) return std::nullopt;
    if (!text::characterIsUppercase(chars[0]) || !text::characterIsUppercase(chars[1]) ||
        !text::characterIsLowercase(chars[2]))
        return std::nullopt;
    // Equal answers mean both scripts or neither, and both cases are refused.
    if (platform::text::hasCyrillic(word) == hasLatinLetter(word)) return std::nullopt;
    std::string fixed = chars[0];
    fixed += text::lowercased(chars[1]);
    // Sizes are in bytes: in UTF-8 the tail of ПРивет starts at byte 4.
    fixed.append(word, chars[0].size() + chars[1].size(), std::string::npos);
    if (fixed == word) return std::nullopt;
    return fixed;
}

} // namespace quorvel::TwoCapitalsFix
