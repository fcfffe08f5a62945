/*
 * Answers questions about the 14 languages from one constant table. A language's enum value is its
 * index in the table, so its code, name and tag id are read directly, while the way back from a
 * code scans the rows. The decoder's prompt is put together here too, from the fixed special
 * tokens and the tag id in the table.
 */
#include "Murmelix/CohereAsrConfig.hpp"

namespace murmelix::CohereAsrConfig {

namespace {

struct CohereLanguageRow {
    Language language;
    std::string_view rawValue;
    std::string_view englishName;
    int tokenId;
};

// In declaration order, so a language's row is at its own index.
constexpr std::array<CohereLanguageRow, 14> cohereLanguageRows{{
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
}};

// Takes declared enumerators only: the value is used as the index with no range check.
const CohereLanguageRow& cohereLanguageRow(Language language) {
    return cohereLanguageRows[static_cast<std::size_t>(language)];
}

} // namespace

const std::array<Language, 14>& allLanguages() {
    // Filled once, on the first call, which C++ makes thread-safe; later calls return the same
    // array.
    static const std::array<Language, 14> languages = [] {
        std::array<Language, 14> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = cohereLanguageRows[i].language;
        return all;
    }();
    return languages;
}

std::string_view rawValue(Language language) { return cohereLanguageRow(language).rawValue; }

std::string_view englishName(Language language) { return cohereLanguageRow(language).englishName; }

int tokenId(Language language) { return cohereLanguageRow(language).tokenId; }

std::array<int, promptLength> promptSequence(Language language) {
    using namespace SpecialTokens;
    // English gives 13764, 7, 4, 16, 62, 62, 5, 9, 11, 13.
    const int tag = tokenId(language);
    return {wordBoundary, startOfContext, startToken,  emoUndefined, tag, tag,
            pnc,          noitn,          notimestamp, nodiarize};
}

// Scans the table from the top; "EN" and "en-US" match no row and give nullopt.
std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto& row : cohereLanguageRows)
        if (row.rawValue == code) return row.language;
    return std::nullopt;
}

} // namespace murmelix::CohereAsrConfig
