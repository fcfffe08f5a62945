/*
 * Runs one table of strings through the signed 32-bit, signed 64-bit and unsigned 64-bit parsers
 * and compares the results.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/foundation/IntegerText.hpp"

namespace {

using namespace platform::foundation;

TEST(IntegerText, SignDigitsAndTheTypesRange) {
    struct Case {
        const char* text;
        // In all three columns nullopt means refused, whether the text is malformed or out of that
        // type's range. "2147483648" is one past the int32 maximum, so only the 64-bit parsers
        // accept it.
        std::optional<std::int32_t> int32;
        std::optional<std::int64_t> int64;
        std::optional<std::uint64_t> uint64;
    } cases[] = {
        {"812", 812, 812, 812},
        {"+7", 7, 7, 7},
        {"-0", 0, 0, 0},
        {"-5", -5, -5, std::nullopt},
        {"2147483647", 2147483647, 2147483647, 2147483647u},
        {"2147483648", std::nullopt, 2147483648, 2147483648u},
        {"-2147483648", -2147483647 - 1, -2147483648LL, std::nullopt},
        {"-2147483649", std::nullopt, -2147483649LL, std::nullopt},
        {"9223372036854775807", std::nullopt, 9223372036854775807LL, 9223372036854775807ULL},
        {"-9223372036854775808", std::nullopt, -9223372036854775807LL - 1, std::nullopt},
        {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt, std::nullopt},
        {"1a", std::nullopt, std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt, std::nullopt},
    };
    // A minus sign alone does not make parseUInt64 refuse: "-0" gives 0, "-5" gives nullopt. Each
    // message quotes the text, so the empty string and " 1" stay readable in a failure.
    for (const auto& c : cases) {
        EXPECT_EQ(parseInt32(c.text), c.int32) << '"' << c.text << '"';
        EXPECT_EQ(parseInt64(c.text), c.int64) << '"' << c.text << '"';
        EXPECT_EQ(parseUInt64(c.text), c.uint64) << '"' << c.text << '"';
    }
}

} // namespace
