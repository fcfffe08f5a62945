/*
 * Keeps one compile-time table that ties each language to its code and script, and answers the
 * lookups from it. Going from a language to its code or script is a direct index by enumerator
 * value; going from a code to a language is a scan of the rows. The list of cases is built from
 * the same table, so it follows the same order.
 */
#include "Murmelix/Language.hpp"

#include <algorithm>

namespace murmelix {

namespace {

struct LanguageRow {
    Language language;
    std::string_view code;
    Script script;
};

// One row per case, in declaration order, so a case indexes its own row.
constexpr std::array<LanguageRow, 28> rows = {{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

// Row i must hold the enumerator of value i, which the index lookup relies on. French has value 2,
// so if its row were swapped with German's, index 2 would find 3 and the build would stop. If the
// array were made longer without a new row, the extra element would be zero-initialised to english
// and fail as well.
constexpr bool rowsInDeclarationOrder() {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (static_cast<std::size_t>(rows[i].language) != i) return false;
    return true;
}
static_assert(rowsInDeclarationOrder());

// The index is unchecked, so the argument must be a declared enumerator.
const LanguageRow& row(Language language) { return rows[static_cast<std::size_t>(language)]; }

} // namespace

namespace Languages {

// Constant-initialised, so other files' static initialisers may read it.
constinit const std::array<Language, 28> allCases = [] {
    std::array<Language, 28> cases{};
    std::transform(rows.begin(), rows.end(), cases.begin(), [](const LanguageRow& r) { return r.language; });
    return cases;
}();

std::optional<Language> fromRaw(std::string_view code) {
    for (const LanguageRow& r : rows)
        if (r.code == code) return r.language;
    return std::nullopt;
}

} // namespace Languages

// The view points at a string literal, so it stays valid for the whole run of the program.
std::string_view rawValue(Language language) { return row(language).code; }

Script script(Language language) { return row(language).script; }

} // namespace murmelix
