/*
 * Pins the language table and the ten-id prompt against literal values, so a changed id or a
 * reordered list fails here. One table holds a row for each language, and each row is checked
 * through the lookups in both directions and through the prompt built from it.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "Murmelix/CohereAsrConfig.hpp"

namespace Cohere = murmelix::CohereAsrConfig;
using Cohere::Language;

namespace {

TEST(CohereAsrConfig, EnglishPrompt) {
    EXPECT_EQ(Cohere::promptSequence(Language::english),
              (std::array<int, 10>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
}

TEST(CohereAsrConfig, EveryLanguageHasItsTagTwiceInTheFixedPrompt) {
    struct Row {
        Language language;
        const char* code;
        const char* name;
        int token;
    };
    const Row rows[] = {{Language::english, "en", "English", 62},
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
                        {Language::korean, "ko", "Korean", 110}};
    // Sizes must agree before the loop indexes both by the same i; a language added to the list
    // without a row here stops the test.
    ASSERT_EQ(Cohere::allLanguages().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.code);
        // The order of the list is part of what is checked, not just its contents.
        EXPECT_EQ(Cohere::allLanguages()[i], r.language);
        EXPECT_EQ(Cohere::rawValue(r.language), r.code);
        EXPECT_EQ(Cohere::englishName(r.language), r.name);
        EXPECT_EQ(Cohere::tokenId(r.language), r.token);
        EXPECT_EQ(Cohere::languageFromRawValue(r.code), r.language);
        EXPECT_EQ(Cohere::promptSequence(r.language),
                  (std::array<int, 10>{13764, 7, 4, 16, r.token, r.token, 5, 9, 11, 13}));
    }
}

TEST(CohereAsrConfig, RawValueMatchIsExact) {
    EXPECT_EQ(Cohere::languageFromRawValue("en"), Language::english);
    // Matching does no trimming, case folding, prefix search or lookup by English name; each of
    // these texts gives an empty optional.
    for (const std::string text : {"EN", "english", "English", " en", "en ", "", "e"})
        EXPECT_FALSE(Cohere::languageFromRawValue(text).has_value()) << '"' << text << '"';
}

} // namespace
