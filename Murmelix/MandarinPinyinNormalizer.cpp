/*
 * Reads one pinyin syllable into a base spelling and a tone, from either of two notations. Both
 * functions walk user-perceived characters, not bytes, so a letter and its combining mark are
 * judged together. normalize looks characters up in a constant table and keeps what it does not
 * find, while parseDigitForm gives up at the first character it cannot use. Neither sets erhua.
 */
#include "Murmelix/MandarinPinyinNormalizer.hpp"

#include <array>

#include "platform/text/Text.hpp"

namespace murmelix::MandarinPinyinNormalizer {

namespace {

namespace text = platform::text;

struct ToneMark {
    std::string_view letter; // NFC, lower case
    char plain;
    std::int64_t tone; // 0: the row gives no tone
};

// Constant data: nothing to make at first use and nothing destroyed at exit.
constexpr std::array<ToneMark, 29> toneMarks{{
    {"ā", 'a', 1}, {"á", 'a', 2}, {"ǎ", 'a', 3}, {"à", 'a', 4}, //
    {"ē", 'e', 1}, {"é", 'e', 2}, {"ě", 'e', 3}, {"è", 'e', 4}, //
    {"ī", 'i', 1}, {"í", 'i', 2}, {"ǐ", 'i', 3}, {"ì", 'i', 4}, //
    {"ō", 'o', 1}, {"ó", 'o', 2}, {"ǒ", 'o', 3}, {"ò", 'o', 4}, //
    {"ū", 'u', 1}, {"ú", 'u', 2}, {"ǔ", 'u', 3}, {"ù", 'u', 4}, //
    {"ǖ", 'v', 1}, {"ǘ", 'v', 2}, {"ǚ", 'v', 3}, {"ǜ", 'v', 4}, //
    {"ü", 'v', 0}, {"ń", 'n', 2}, {"ň", 'n', 3}, {"ǹ", 'n', 4}, //
    {"ḿ", 'm', 2},
}};

// The row of a character under canonical equivalence; none for ASCII, which no row holds.
const ToneMark* toneMarkOf(std::string_view character) {
    // One byte is ASCII in UTF-8, so plain letters skip both the normalization and the table scan.
    if (character.size() == 1) return nullptr;
    const std::string composed = text::nfc(character);
    for (const ToneMark& row : toneMarks)
        if (row.letter == composed) return &row;
    return nullptr;
}

} // namespace

Syllable normalize(std::string_view pinyin) {
    Syllable syllable;
    const text::CharacterViews characters(pinyin);
    syllable.base.reserve(characters.size());
    for (const std::string_view character : characters) {
        if (const ToneMark* row = toneMarkOf(character)) {
            syllable.base += row->plain;
            // The ü row has tone 0 and must not touch the tone: in "lüè" ü adds v, then è sets 4,
            // giving "lve" with tone 4.
            if (row->tone != 0) syllable.tone = row->tone;
        } else {
            syllable.base += character;
        }
    }
    return syllable;
}

std::optional<Syllable> parseDigitForm(std::string_view pinyin) {
    if (pinyin.empty()) return std::nullopt;
    const text::CharacterViews characters(pinyin);
    const std::string_view last = characters.back();
    // The size test comes first, so a full-width digit is refused by its length and not judged by
    // its first byte.
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    const std::string rest = text::lowercased(characters.slice(0, characters.size() - 1));
    if (rest.empty()) return std::nullopt;
    Syllable syllable;
    syllable.tone = last[0] - '0';
    // "LÜ4" arrives here as "lü" and gives "lv"; "ma34" still holds a 3 and gives none.
    for (const std::string_view character : text::CharacterViews(rest)) {
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z')
            syllable.base += character[0];
        else if (character.size() > 1 && text::nfc(character) == "ü")
            syllable.base += 'v';
        else
            return std::nullopt;
    }
    return syllable;
}

} // namespace murmelix::MandarinPinyinNormalizer
