/*
 * Checks two date parsers against tables of text and expected Unix seconds, where nullopt means
 * the text must be refused. One takes internet date-times, the other a pattern that the whole text
 * has to fit.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/foundation/DateParsing.hpp"

namespace {

namespace DateParsing = platform::foundation::DateParsing;

// 2024-12-12 10:40:00 UTC
constexpr double dateParsingNoon = 1734000000.0;

TEST(DateParsing, InternetDateTime) {
    // Offsets are subtracted to reach UTC: 12:40 at +02:00 and 07:10 at -0330 are both 10:40.
    struct Case {
        const char* text;
        std::optional<double> date;
    } cases[] = {
        {"2024-12-12T10:40:00Z", dateParsingNoon},
        {"2024-12-12T12:40:00+02:00", dateParsingNoon},
        {"2024-12-12T07:10:00-0330", dateParsingNoon},
        {"2024-12-12T10:40:00.5Z", std::nullopt}, // no fractions with the default options
        {"2024-12-12 10:40:00Z", std::nullopt},
        {"2024-12-12T10:40:00", std::nullopt},
        {"2024-02-30T10:40:00Z", std::nullopt},
        {"2024-12-12T10:40:00Zjunk", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DateParsing::internetDateTime(c.text), c.date) << c.text;
}

TEST(DateParsing, FixedFormatNeedsEveryFieldAtItsWidth) {
    // The run of S letters fixes the digit count: .250 fails against SS and passes against SSS.
    struct Case {
        const char* text;
        const char* pattern;
        std::optional<double> date;
    } cases[] = {
        {"2024-12-12 11:40:00.25 +0100", "yyyy-MM-dd HH:mm:ss.SS Z", dateParsingNoon + 0.25},
        {"2024-12-12 10:40:00.250 +0000", "yyyy-MM-dd HH:mm:ss.SS Z", std::nullopt},
        {"2024-12-12 10:40:00.250 +0000", "yyyy-MM-dd HH:mm:ss.SSS Z", dateParsingNoon + 0.25},
        {"2024-12-12 10:40:00 -0000", "yyyy-MM-dd HH:mm:ss Z", dateParsingNoon},
        {"2024-12-12 10:40:00 +01:00", "yyyy-MM-dd HH:mm:ss Z", std::nullopt},
        {"2024-12-12 10:40:00", "yyyy-MM-dd HH:mm:ss Z", std::nullopt},
        {"2024-13-12 10:40:00 +0000", "yyyy-MM-dd HH:mm:ss Z", std::nullopt},
        {"2024-02-29 00:00:00 +0000", "yyyy-MM-dd HH:mm:ss Z", 1709164800.0},
    };
    for (const auto& c : cases) {
        auto date = DateParsing::fixedFormat(c.text, c.pattern);
        // Asserted first, so that c.date holds a value whenever date does and can be dereferenced
        // below.
        ASSERT_EQ(date.has_value(), c.date.has_value()) << c.text;
        if (date) {
            // Doubles of this size lie about 2.4e-7 apart, so this tolerance amounts to equality.
            EXPECT_NEAR(*date, *c.date, 1e-9) << c.text;
        }
    }
}

} // namespace
