/*
 * Turns one pinyin syllable into its symbol code through constant tables. The encoder respells
 * syllables written with y or w, splits off the initial, rewrites the remaining final into the
 * spelling the final table uses, and joins the symbols, with the r-colouring and tone digit last.
 * The order of the rewrites matters, since each works on the result of the one before.
 */
#include "Murmelix/MandarinBopomofoMap.hpp"

#include "platform/text/Text.hpp"

namespace murmelix::MandarinBopomofoMap {

namespace {

// Whole syllables spelled with y or w to the spelling of their final.
constexpr std::array<SymbolRow, 23> wholeSyllables{{
    {"yi", "i"},      {"ya", "ia"},     {"ye", "ie"},    {"yao", "iao"},   {"you", "iou"}, {"yan", "ian"},
    {"yin", "in"},    {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},    {"wa", "ua"},
    {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},  {"wan", "uan"},   {"wen", "uen"}, {"wang", "uang"},
    {"weng", "ueng"}, {"yu", "v"},      {"yue", "ve"},   {"yuan", "van"},  {"yun", "vn"},
}};

} // namespace

// A single byte skips normalisation, as ASCII text is already in composed form.
bool isAllowedPunctuation(std::string_view character) {
    const std::string composed =
        character.size() == 1 ? std::string(character) : platform::text::nfc(character);
    for (const std::string_view mark : allowedPunctuation)
        if (mark == composed) return true;
    return false;
}

std::string normalizePinyinForLookup(std::string_view syllable) {
    if (const auto spelled = symbolOf(wholeSyllables, syllable)) return std::string(*spelled);
    return std::string(syllable);
}

// Only a bare i changes: zi ends in ii and zhi in iii, while ji keeps i and zhang is untouched.
void sibilantIFix(std::string_view initial, std::string& final) {
    if (final != "i") return;
    if (initial == "z" || initial == "c" || initial == "s")
        final = "ii";
    else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r")
        final = "iii";
}

std::optional<std::string> encode(std::string_view syllable, std::int64_t tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    const std::string spelled = normalizePinyinForLookup(syllable);
    // Stays empty when no initial matches, so the whole spelling becomes the final, as with yi
    // respelled to i.
    std::string_view initial;
    for (const std::string_view candidate : initials)
        if (spelled.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    std::string final = spelled.substr(initial.size());
    sibilantIFix(initial, final);
    std::string code;
    if (!initial.empty()) {
        // ju, jue, juan, jun are jv, jve, jvan, jvn.
        if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with('u')) final[0] = 'v';
        // The final table holds only the full forms of these contracted finals, so dun is looked
        // up as d and uen. Coming after the change from u to v, this leaves jun as vn; the other
        // way round it would become uen.
        if (final == "ui")
            final = "uei";
        else if (final == "un")
            final = "uen";
        else if (final == "iu")
            final = "iou";
        const auto symbol = symbolOf(initialMap, initial);
        if (!symbol) return std::nullopt;
        code += *symbol;
    }
    // A syllable that is only an initial, such as "m", skips this and yields the initial's symbol
    // alone.
    if (!final.empty()) {
        const auto symbol = symbolOf(finalMap, final);
        if (!symbol) return std::nullopt;
        code += *symbol;
    }
    if (erhua)
        if (const auto r = symbolOf(finalMap, "er")) code += *r;
    // For juan in tone 1 the final uan has become van, so the code is ㄐ元1. A tone outside the
    // range adds no digit, but the syllable is still encoded.
    if (tone >= 1 && tone <= 5) code += static_cast<char>('0' + tone);
    if (code.empty()) return std::nullopt;
    return code;
}

} // namespace murmelix::MandarinBopomofoMap
