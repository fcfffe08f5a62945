/*
 * Translates between the languages, their codes and their English names through one constexpr
 * table. Lookups from a language index the table directly, while lookups from text scan it from
 * the top. Free-form text is lower-cased and tried as a code before it is compared with the names.
 */
#include "Murmelix/Qwen3AsrConfig.hpp"

#include <string>

#include "platform/text/Text.hpp"

namespace murmelix::Qwen3AsrConfig {

namespace {

// The views point at string literals, so what rawValue() and englishName() return stays valid for
// the whole run.
struct Qwen3LanguageRow {
    Language language;
    std::string_view rawValue;
    std::string_view englishName;
};

// In declaration order, so a language's row is at its own index.
constexpr std::array<Qwen3LanguageRow, languageCount> qwen3LanguageRows{{
    {Language::chinese, "zh", "Chinese"},
    {Language::english, "en", "English"},
    {Language::cantonese, "yue", "Cantonese"},
    {Language::arabic, "ar", "Arabic"},
    {Language::german, "de", "German"},
    {Language::french, "fr", "French"},
    {Language::spanish, "es", "Spanish"},
    {Language::portuguese, "pt", "Portuguese"},
    {Language::indonesian, "id", "Indonesian"},
    {Language::italian, "it", "Italian"},
    {Language::korean, "ko", "Korean"},
    {Language::russian, "ru", "Russian"},
    {Language::thai, "th", "Thai"},
    {Language::vietnamese, "vi", "Vietnamese"},
    {Language::japanese, "ja", "Japanese"},
    {Language::turkish, "tr", "Turkish"},
    {Language::hindi, "hi", "Hindi"},
    {Language::malay, "ms", "Malay"},
    {Language::dutch, "nl", "Dutch"},
    {Language::swedish, "sv", "Swedish"},
    {Language::danish, "da", "Danish"},
    {Language::finnish, "fi", "Finnish"},
    {Language::polish, "pl", "Polish"},
    {Language::czech, "cs", "Czech"},
    {Language::filipino, "fil", "Filipino"},
    {Language::persian, "fa", "Persian"},
    {Language::greek, "el", "Greek"},
    {Language::hungarian, "hu", "Hungarian"},
    {Language::macedonian, "mk", "Macedonian"},
    {Language::romanian, "ro", "Romanian"},
}};

} // namespace

const std::array<Language, languageCount>& allLanguages() {
    // Filled once, on the first call; the language makes that initialisation thread-safe, and
    // later calls return the same array.
    static const std::array<Language, languageCount> languages = [] {
        std::array<Language, languageCount> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = qwen3LanguageRows[i].language;
        return all;
    }();
    return languages;
}

std::string_view rawValue(Language language) {
    // The enumerator's number is the row index: cantonese is 2 and gives "yue". A language added
    // or moved in the enumeration needs the same change in the table, and the argument must be a
    // declared enumerator.
    return qwen3LanguageRows[static_cast<std::size_t>(language)].rawValue;
}

std::string_view englishName(Language language) {
    return qwen3LanguageRows[static_cast<std::size_t>(language)].englishName;
}

std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto& row : qwen3LanguageRows)
        if (row.rawValue == code) return row.language;
    return std::nullopt;
}

std::optional<Language> languageFrom(std::string_view text) {
    const std::string lowered = platform::text::lowercased(text);
    // "YUE" becomes "yue" and matches here; "German" becomes "german", which is no code, and is
    // found by name below.
    if (auto language = languageFromRawValue(lowered)) return language;
    for (const auto& row : qwen3LanguageRows)
        if (platform::text::lowercased(row.englishName) == lowered) return row.language;
    return std::nullopt;
}

} // namespace murmelix::Qwen3AsrConfig
