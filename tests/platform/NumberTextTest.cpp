/*
 * Checks the text that describe gives for doubles and the form and uniqueness of fresh UUID
 * strings. The two tests share no state: one compares against a table of exact strings, the other
 * runs a predicate over many generated values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "platform/foundation/NumberText.hpp"
#include "platform/foundation/UUID.hpp"

using platform::foundation::describe;
using platform::foundation::UUID;

TEST(NumberText, PrintsDoublesAsTheSystemDoes) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {48000.0, "48000.0"},
        {16000.0, "16000.0"},
        {0.0, "0.0"},
        {-2.0, "-2.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {2.75625, "2.75625"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e-05, "1e-05"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(c.value), c.text);
    }
}

TEST(UUID, IsUpperCaseVersionFourAndFresh) {
    auto canonical = [](const std::string& t) {
        // The size test comes first so that indexes 14 and 19 are in range. Index 14 is the
        // version digit; index 19 is the variant digit, whose top two bits 10 leave 8, 9, A or B.
        if (t.size() != 36 || t[14] != '4' || std::string("89AB").find(t[19]) == std::string::npos)
            return false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? t[i] != '-' : std::string("0123456789ABCDEF").find(t[i]) == std::string::npos)
                return false;
        }
        return true;
    };
    // A set drops duplicates, so 64 entries at the end mean 64 different strings.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto text = UUID().uuidString();
        EXPECT_TRUE(canonical(text)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}
