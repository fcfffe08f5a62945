#pragma once
// The symbol code the Mandarin voice reads: per syllable the symbol of its initial, the symbol of
// its final (a bopomofo letter or one CJK character standing for a compound final), ㄦ when
// r-coloured and the tone digit, with no separators. Also the punctuation the front end lets
// through. Every table is constant data, readable from any thread at any time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix::MandarinBopomofoMap {

struct SymbolRow {
    std::string_view spelling;
    std::string_view symbol;
};

// The initials in the order they are tried: the two-letter ones first, so that they win over z, c
// and s.
inline constexpr std::array<std::string_view, 21> initials{
    "zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
    "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s",
};

inline constexpr std::array<SymbolRow, 21> initialMap{{
    {"b", "ㄅ"},  {"p", "ㄆ"},  {"m", "ㄇ"},  {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
    {"l", "ㄌ"},  {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
    {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
}};

// Sixteen finals to their bopomofo letter, the two sibilant finals (ii after z c s, iii after zh
// ch sh r) to ㄭ and 十, and the compound finals to one CJK character each.
inline constexpr std::array<SymbolRow, 38> finalMap{{
    {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
    {"ao", "ㄠ"},  {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
    {"er", "ㄦ"},  {"i", "ㄧ"},    {"u", "ㄨ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},
    {"ve", "月"},  {"ia", "压"},   {"ian", "言"}, {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},
    {"ing", "应"}, {"iong", "用"}, {"iou", "又"}, {"ong", "中"},  {"ua", "穵"},   {"uai", "外"},
    {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},
    {"van", "元"}, {"vn", "云"},
}};

// The symbol of a spelling in one of the maps; none when the map has no such row.
std::optional<std::string_view> symbolOf(const auto& map, std::string_view spelling) {
    for (const SymbolRow& row : map)
        if (row.spelling == spelling) return row.symbol;
    return std::nullopt;
}

// The punctuation the pipeline passes through: ; : , . ! ? / — … " ( ) “ ” and the space.
inline constexpr std::array<std::string_view, 15> allowedPunctuation{
    ";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " ",
};
// Whether a character (a grapheme cluster) is one of them, under canonical equivalence (the Greek
// question mark U+037E is a semicolon).
bool isAllowedPunctuation(std::string_view character);

// The syllables written without an initial in their lookup spelling (yi → i, wu → u, yue → ve,
// ...); any other string unchanged.
std::string normalizePinyinForLookup(std::string_view syllable);

// The final i as the sibilant final: ii after z, c, s and iii after zh, ch, sh, r.
void sibilantIFix(std::string_view initial, std::string& final);

// The code of one syllable: base spelling (v for ü), tone (a digit only for 1 to 5) and
// r-colouring. None for the empty base and for a syllable whose initial or final has no symbol.
std::optional<std::string> encode(std::string_view syllable, std::int64_t tone, bool erhua);

} // namespace murmelix::MandarinBopomofoMap
