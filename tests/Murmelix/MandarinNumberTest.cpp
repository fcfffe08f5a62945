// Numbers of Mandarin text read out as hanzi: dates, times, currencies, percentages, fractions,
// decimals and integers, by rules that run in order over ICU regular expressions.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/MandarinNumberNormalizer.hpp"
#include "platform/context/ProcessContext.hpp"

namespace murmelix {
namespace {

TEST(MandarinNumberTest, NormalizeReadsEveryKindOfNumber) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024-03-05。", "二零二四年三月五日。"},
        // A Han character is a word character for ICU's \b, so this is no date.
        {"2024-03-05日", "二千零二十四-三-五日"},
        {"2024年12月", "二零二四年十二月"},
        {"1999年", "一九九九年"},
        {"12:30:45", "十二点三十分四十五秒"},
        {"9:05", "九点五分"},
        {"12:00", "十二点零分"},
        {"¥100", "一百元"},
        {"￥100", "一百元"},
        {"$3.50", "三点五美元"},
        {"€20", "二十欧元"},
        {"£7", "七英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"10", "十"},
        {"15", "十五"},
        {"20", "二十"},
        {"100", "一百"},
        {"110", "一百一十"},
        {"10000", "一万"},
        {"10001", "一万零一"},
        {"100000005", "一亿零五"},
        {"12345", "一万二千三百四十五"},
        {"1000000000000", "一兆"},
        {"100010", "十万零一十"},
        {"1010", "一千零一十"},
        {"305", "三百零五"},
        {"2", "二"},
        {"007", "七"},
        {"0", "零"},
        {"3.14", "三点一四"},
        {"2.50", "二点五"},
        {"2.0", "二"},
        {"0.5", "零点五"},
        {"9999999999999999", "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"12345678901234567890", "12345678901234567890"}, // beyond 64 bits
        {"-5", "-五"},
        // Full-width digits are digits to every rule, but only the digit-by-digit readings read them.
        {"１２", "１２"},
        {"２０２４年", "二零二四年"},
        {"３.１４", "三点一四"},
        {"会议在2024年3月5日9:05开始，门票¥100，打8折或减50%，共3人",
         "会议在二零二四年三月五日九点五分开始，门票一百元，打八折或减百分之五十，共三人"},
        {"你好，世界", "你好，世界"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MandarinNumberNormalizer::normalize(c.in), c.out);
    }
}

// The compiled rules are made on first use and then shared: threads that start together on a fresh
// process all read with them.
TEST(MandarinNumberTest, ThreadsReadAtOnce) {
    platform::ProcessContext::current().reset();
    const std::string text = "2024年3月5日9:05，¥100，12.5%，3/4，3.14，12345";
    const std::string expected =
        "二零二四年三月五日九点五分，一百元，百分之十二点五，四分之三，三点一四，一万二千三百四十五";
    std::vector<std::string> read(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < read.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) read[t] = MandarinNumberNormalizer::normalize(text);
        });
    for (auto& thread : threads) thread.join();
    for (const auto& r : read) EXPECT_EQ(r, expected);
}

TEST(MandarinNumberTest, TheLowestValueReadsThroughItsMagnitude) {
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(std::numeric_limits<std::int64_t>::min()),
              "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(-12345), "负一万二千三百四十五");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(std::numeric_limits<std::int64_t>::max()),
              "九二二三三七二零三六八五四七七五八零七");
}

TEST(MandarinNumberTest, DecimalAndDigitStringOutsideTheRules) {
    struct Case {
        std::string (*read)(std::string_view);
        const char* in;
        const char* out;
    };
    const auto decimal = &MandarinNumberNormalizer::decimal;
    const auto digits = &MandarinNumberNormalizer::digitString;
    const Case cases[] = {
        {decimal, "-3.5", "负三点五"},
        {decimal, "+3", "三"},
        {decimal, "3.", "三"},
        {decimal, ".5", "点五"},
        {decimal, "1.0500", "一点零五"},
        {decimal, "1.000", "一"},
        {decimal, "１.５", "一点五"},
        {decimal, "99999999999999999999.5", "九九九九九九九九九九九九九九九九九九九九点五"},
        {decimal, "", ""},
        {digits, "２", "二"},
        {digits, "٣", "三"},
        {digits, "-1.5", "负一点五"},
        {digits, "a1b", "一"},
        {digits, "十½", ""}, // whole-number values above 9, and fractions, are dropped
        {digits, "1\u0301", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.read(c.in), c.out);
    }
}

} // namespace
} // namespace murmelix
