/*
 * Runs a table of cases through rewrittenTail, which turns two spaces typed quickly after a word
 * into a period and a space. The tail, the word before it, the setting, the measured gap and the
 * longest allowed gap are all passed in. If a condition fails, the tail comes back as it was.
 */
#include "layout/DoubleSpacePeriodRule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quorvel::DoubleSpacePeriodRule::rewrittenTail;

// Used where the limit is not the point; the cases at the limit write 0.45 out to show both
// numbers side by side.
constexpr double kMax = 0.45;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Comparisons such as less or greater are false for this value, so a lone "gap > maximum" test
// would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TailCase {
    const char* name;
    std::string tail, word;
    bool enabled;
    // Empty means that no gap was measured and forbids the rewrite, unlike 0.0, which allows it.
    std::optional<double> gap;
    double maximum;
    std::string expected;
};

// Only the first two characters of the tail are replaced: three spaces and "a" become a period,
// two spaces and "a". What follows the pair is kept, even a line break.
TEST(DoubleSpacePeriodRuleTest, Cases) {
    const TailCase cases[] = {
        {"two spaces", "  ", "привет", true, 0.2, kMax, ". "},
        {"only the first two spaces", "   a", "привет", true, 0.2, kMax, ".  a"},
        {"latin word", "  ", "hello", true, 0.1, kMax, ". "},
        {"gap equal to the maximum", "  ", "привет", true, 0.45, 0.45, ". "},
        {"gap over the maximum", "  ", "привет", true, 0.46, 0.45, "  "},
        {"gap zero", "  ", "привет", true, 0.0, kMax, ". "},
        {"no gap measured", "  ", "привет", true, std::nullopt, kMax, "  "},
        {"negative gap", "  ", "привет", true, -0.1, kMax, "  "},
        {"infinite gap", "  ", "привет", true, kInf, kMax, "  "},
        {"gap not a number", "  ", "привет", true, kNaN, kMax, "  "},
        {"infinite maximum", "  ", "привет", true, 0.2, kInf, "  "},
        {"maximum not a number", "  ", "привет", true, 0.2, kNaN, "  "},
        {"negative maximum", "  ", "привет", true, 0.0, -0.1, "  "},
        {"word ends in a digit", "  ", "2024", true, 0.2, kMax, ". "},
        {"word ends in another number", "  ", "x²", true, 0.2, kMax, ". "},
        {"word ends in punctuation", "  ", "привет!", true, 0.2, kMax, "  "},
        {"word ends in a symbol", "  ", "100$", true, 0.2, kMax, "  "},
        {"empty word", "  ", "", true, 0.2, kMax, "  "},
        // The last character is "е" with a combining diaeresis: a letter.
        {"decomposed last letter", "  ", "все\u0308", true, 0.2, kMax, ". "},
        {"setting off", "  ", "привет", false, 0.2, kMax, "  "},
        {"one space", " a", "привет", true, 0.2, kMax, " a"},
        {"empty tail", "", "привет", true, 0.2, kMax, ""},
        {"no-break space second", " \u00a0", "привет", true, 0.2, kMax, " \u00a0"},
        {"tab after the space", " \t", "привет", true, 0.2, kMax, " \t"},
        // A combining mark on the second space makes it another character.
        {"mark on the second space", "  \u0301", "привет", true, 0.2, kMax, "  \u0301"},
        {"line break after", "  \n", "привет", true, 0.2, kMax, ". \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrittenTail(c.tail, c.word, c.enabled, c.gap, c.maximum), c.expected) << c.name;
}

} // namespace
