/*
 * Checks that Language values, their two-letter codes and their scripts agree. Literal tables pin
 * chosen codes and scripts, and a walk over Languages::allCases covers the round trip for the
 * whole list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Murmelix/Language.hpp"

namespace murmelix {
namespace {

struct CodeCase {
    std::string_view code;
    std::optional<Language> language;
};

TEST(LanguageTest, CodesAreWholeTwoLetterCodesWithTheirCase) {
    // Matching is exact: other case, extra length, a leading space or a trailing NUL gives no
    // language. The NUL row states its length of 3, since a view made from the literal alone would
    // stop after "ru".
    const CodeCase cases[] = {
        {"en", Language::english},
        {"bs", Language::bosnian},
        {"sr", Language::serbian},
        {"el", Language::greek},
        {"EN", std::nullopt},
        {"Sr", std::nullopt},
        {"eng", std::nullopt},
        {"e", std::nullopt},
        {"", std::nullopt},
        {" ru", std::nullopt},
        {std::string_view("ru\0", 3), std::nullopt},
        {"gr", std::nullopt},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(std::string(c.code));
        EXPECT_EQ(Languages::fromRaw(c.code), c.language);
    }
}

TEST(LanguageTest, ScriptsOfTheLanguagesAtTheTableEdges) {
    const std::pair<Language, Script> cases[] = {
        {Language::english, Script::latin},    {Language::bosnian, Script::latin},
        {Language::polish, Script::latin},     {Language::russian, Script::cyrillic},
        {Language::serbian, Script::cyrillic}, {Language::greek, Script::greek},
    };
    for (const auto& [language, expected] : cases) {
        SCOPED_TRACE(std::string(rawValue(language)));
        EXPECT_EQ(script(language), expected);
    }
}

TEST(LanguageTest, EveryCaseRoundTripsThroughItsDistinctCode) {
    ASSERT_EQ(Languages::allCases.size(), 28u);
    std::set<std::string_view> codes;
    for (std::size_t i = 0; i < Languages::allCases.size(); ++i) {
        const Language language = Languages::allCases[i];
        SCOPED_TRACE(std::string(rawValue(language)));
        // The values run from 0 to 27 without a gap, so moving a case in the enum means moving it
        // in allCases too.
        EXPECT_EQ(static_cast<std::size_t>(language), i); // declaration order
        EXPECT_EQ(rawValue(language).size(), 2u);
        EXPECT_EQ(Languages::fromRaw(rawValue(language)), language);
        codes.insert(rawValue(language));
    }
    // The set drops duplicates, so two languages sharing a code would leave 27.
    EXPECT_EQ(codes.size(), 28u);
}

} // namespace
} // namespace murmelix
