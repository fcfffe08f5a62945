#pragma once
// The direction of a translation, chosen from the text itself.

#include <string>
#include <string_view>

namespace quorvel {

// A pair of language identifiers, source first.
struct LanguagePair {
    std::string from;
    std::string to;
    bool operator==(const LanguagePair&) const = default;
};

namespace TranslateDirection {
// ("ru", "en") when some scalar of the text lies in U+0400...U+04FF, else ("en", "ru").
LanguagePair of(std::string_view text);
} // namespace TranslateDirection

} // namespace quorvel
