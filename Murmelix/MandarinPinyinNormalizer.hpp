#pragma once
// Pinyin strings to syllables: tone-mark pinyin ("zhōng") and tone-digit pinyin ("zhong1"). The
// letter v stands for ü in every base spelling.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix::MandarinPinyinNormalizer {

// One Mandarin syllable.
struct Syllable {
    // The spelling without tone marks.
    std::string base;
    // 1 to 4 for the four tones, 5 for the neutral tone.
    std::int64_t tone = 5;
    // r-coloured: an er syllable was merged into it.
    bool erhua = false;

    bool operator==(const Syllable&) const = default;
};

// Tone marks become plain letters (ü becomes v) and set the tone, a later mark over an earlier one;
// without a mark the tone is 5. Any other character, upper-case marked letters among them, stays
// in the base as it is. Marked letters are recognised in precomposed and decomposed form alike.
Syllable normalize(std::string_view pinyin);

// A tone digit 1 to 5 as the last character after at least one letter a to z or ü (matched after
// lower-casing, ü kept as v); none for anything else.
std::optional<Syllable> parseDigitForm(std::string_view pinyin);

} // namespace murmelix::MandarinPinyinNormalizer
