/*
 * Rewrites the numbers in a text as Chinese readings. A table of patterns is applied in order,
 * each to the whole result of the one before, running from dates and times through currencies,
 * percentages and fractions to bare decimals and integers. Each pattern's transform builds its
 * reading from three primitives: a cardinal, a digit-by-digit reading, and a decimal that combines
 * the two. Cardinals are split into groups of four digits, as Chinese units step by ten thousand.
 */
#include "Murmelix/MandarinNumberNormalizer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

namespace murmelix::MandarinNumberNormalizer {

namespace {

namespace text = platform::text;

// Indexed by the digit's value, so an index must be from 0 to 9.
constexpr std::array<std::string_view, 10> digits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// The units of the four-digit groups, lowest first.
constexpr std::array<std::string_view, 4> groupUnits{"", "万", "亿", "兆"};

bool isAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A signed 64-bit integer: an optional "+" or "-", then ASCII digits only, without overflow.
std::optional<std::int64_t> parsedInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Compares bytes, so a full-width digit, which takes several bytes in UTF-8, is refused.
    for (const char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto highest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: -9223372036854775808 is accepted,
    // 9223372036854775808 is not.
    if (magnitude > highest + (negative ? 1 : 0)) return std::nullopt;
    // The lowest value is returned directly, because its magnitude does not fit the signed type
    // and could not be negated there.
    if (negative)
        return magnitude == highest + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Leading zeros vanish with the parse, so "08" reads 八 and "00" reads 零. Text that is not a 64-bit
// integer comes back unchanged, unlike in decimal, which falls back to single digits.
std::string intToHanzi(std::string_view s) {
    if (s.empty()) return {};
    if (const auto value = parsedInteger(s)) return cardinal(*value);
    return std::string(s);
}

// Reads one group, with n at most 9999 so that thousands stays a valid index. isHighest marks the
// leading group of the number, where 10 to 19 drop their 一: 12 reads 十二, but 20012 reads 二万零一十二.
std::string fourDigitChunk(std::uint64_t n, bool isHighest) {
    if (n == 0) return {};
    const auto thousands = n / 1000, hundreds = n / 100 % 10, tens = n / 10 % 10, ones = n % 10;
    std::string out;
    const auto tensAndOnes = [&] {
        out += digits[tens];
        out += "十";
        if (ones != 0) out += digits[ones];
    };
    const auto zeroAndOnes = [&] {
        if (ones == 0) return;
        out += "零";
        out += digits[ones];
    };
    if (thousands != 0) {
        out += digits[thousands];
        out += "千";
        // One 零 covers a gap however wide: 1005 reads 一千零五 and 1050 reads 一千零五十. For 1000 the
        // helper adds nothing, leaving 一千.
        if (hundreds == 0) {
            if (tens == 0) {
                zeroAndOnes();
                return out;
            }
            out += "零";
            tensAndOnes();
            return out;
        }
    }
    if (hundreds != 0) {
        out += digits[hundreds];
        out += "百";
        // After a hundred the ten keeps its 一, so 110 reads 一百一十, while 205 reads 二百零五.
        if (tens == 0)
            zeroAndOnes();
        else
            tensAndOnes();
        return out;
    }
    // Only values from 1 to 99 get here, so ones is not zero when tens is.
    if (tens == 0) {
        out += digits[ones];
    } else if (tens == 1 && isHighest) {
        out += "十";
        if (ones != 0) out += digits[ones];
    } else {
        tensAndOnes();
    }
    return out;
}

// Through the magnitude, so that the lowest 64-bit value, whose negation does not fit, reads too.
std::string cardinalOfMagnitude(std::uint64_t value) {
    // Zero would produce no groups below and so an empty reading.
    if (value == 0) return std::string(digits[0]);
    // More than four groups: read digit by digit.
    if (value >= 10000000000000000ULL) return digitString(std::to_string(value));
    // The limit just above keeps the number of groups within this array and within groupUnits.
    std::array<std::uint64_t, 4> groups{};
    std::size_t count = 0;
    for (std::uint64_t rest = value; rest != 0; rest /= 10000) groups[count++] = rest % 10000;
    std::string out;
    bool first = true;
    for (std::size_t g = count; g-- > 0;) {
        // An empty group adds neither digits nor its unit: 100000005 reads 一亿零五, without 万.
        if (groups[g] == 0) continue;
        // A lower group under 1000 has a leading zero that must be heard: 10500 splits into 1 and
        // 500 and reads 一万零五百.
        if (!first && groups[g] < 1000) out += "零";
        out += fourDigitChunk(groups[g], first);
        out += groupUnits[g];
        first = false;
    }
    return out;
}

using Groups = std::vector<std::string>;
using Transform = std::string (*)(const Groups&);

// Temporary strings passed as pieces live until the full expression ends, so the views remain
// valid throughout the call.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (const std::string_view piece : pieces) out += piece;
    return out;
}

// The year is read digit by digit, the month and day as numbers: 2024-03-15 becomes 二零二四年三月十五日. A
// closing 号 also comes out as 日.
std::string readDate(const Groups& g) {
    return joined({digitString(g[1]), "年", intToHanzi(g[2]), "月", intToHanzi(g[3]), "日"});
}

// A pattern with the function that turns its groups into a reading; group 0 is the whole match.
// The lambdas in the table capture nothing, which is what lets them convert to plain function
// pointers.
struct NumberRule {
    std::string_view pattern;
    Transform transform;
};

// Earlier rules win: each runs over what the ones before it left.
constexpr std::array<NumberRule, 14> numberRules{{
    {R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", readDate},
    {R"((\d{4})年(\d{1,2})月)",
     [](const Groups& g) {
         return joined({digitString(g[1]), "年", intToHanzi(g[2]), "月"});
     }},
    {R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", readDate},
    {R"((\d{4})年)",
     [](const Groups& g) {
         // Without this rule the final integer rule would read 2024年 as a cardinal, 二千零二十四年.
         return joined({digitString(g[1]), "年"});
     }},
    {R"((\d{1,2}):(\d{2}):(\d{2}))",
     [](const Groups& g) {
         // Must precede the two-part rule, which would otherwise take 12:30 out of 12:30:45 and
         // leave the seconds behind.
         return joined({intToHanzi(g[1]), "点", intToHanzi(g[2]), "分", intToHanzi(g[3]), "秒"});
     }},
    {R"((\d{1,2}):(\d{2}))",
     [](const Groups& g) {
         return joined({intToHanzi(g[1]), "点", intToHanzi(g[2]), "分"});
     }},
    {R"([¥￥](\d+(?:\.\d+)?))",
     [](const Groups& g) {
         // The sign stands before the amount but its name is spoken after it: ¥12.50 becomes
         // 十二点五元.
         return joined({decimal(g[1]), "元"});
     }},
    {R"(\$(\d+(?:\.\d+)?))",
     [](const Groups& g) {
         return joined({decimal(g[1]), "美元"});
     }},
    {R"(€(\d+(?:\.\d+)?))",
     [](const Groups& g) {
         return joined({decimal(g[1]), "欧元"});
     }},
    {R"(£(\d+(?:\.\d+)?))",
     [](const Groups& g) {
         return joined({decimal(g[1]), "英镑"});
     }},
    {R"((\d+(?:\.\d+)?)%)",
     [](const Groups& g) {
         // Here the order turns the other way, with the percent words first: 50% becomes 百分之五十.
         return joined({"百分之", decimal(g[1])});
     }},
    // The denominator is read first: 3/4 is 四分之三.
    {R"((\d+)/(\d+))",
     [](const Groups& g) {
         return joined({intToHanzi(g[2]), "分之", intToHanzi(g[1])});
     }},
    {R"(\d+\.\d+)", [](const Groups& g) { return decimal(g[0]); }},
    {R"(\d+)", [](const Groups& g) { return intToHanzi(g[0]); }},
}};

// The rules compiled once for the process. A built-in pattern that does not compile is a fault of
// the program, not of its input.
struct CompiledNumberRules {
    struct Rule {
        text::Regex regex;
        Transform transform;
    };
    // In the order of numberRules, on which the precedence of the rules rests.
    std::vector<Rule> rules;

    CompiledNumberRules() {
        rules.reserve(numberRules.size());
        for (const NumberRule& rule : numberRules) {
            auto regex = text::Regex::compile(rule.pattern);
            if (!regex) {
                // The pattern is a view, so its length is passed along rather than relying on a
                // terminator.
                std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %.*s\n",
                             static_cast<int>(rule.pattern.size()), rule.pattern.data());
                std::abort();
            }
            rules.push_back({std::move(*regex), rule.transform});
        }
    }
};

const CompiledNumberRules& compiledRules() {
    return platform::ProcessContext::current().get<CompiledNumberRules>();
}

// Appends the reading of one character, or nothing when it has none, so other characters drop out
// of a digit string.
void appendDigitOf(std::string_view character, std::string& out) {
    if (character == "-") {
        out += "负";
    } else if (character == ".") {
        out += "点";
    } else {
        // Only a character of one scalar has a whole-number value.
        std::size_t i = 0;
        // decodeScalar moves i past the first scalar; if bytes remain, the character has further
        // scalars and is skipped.
        const char32_t scalar = text::decodeScalar(character, i);
        if (i != character.size()) return;
        // Values such as 0.5 or 10 have no single digit and are left out by the test below.
        const auto value = text::numericValue(scalar);
        if (value && *value >= 0 && *value <= 9 && std::floor(*value) == *value)
            out += digits[static_cast<std::size_t>(*value)];
    }
}

} // namespace

std::string normalize(std::string_view input) {
    std::string out(input);
    // Each rule sees the earlier replacements: in "2024-3-5 3.5%" the date is rewritten first, and
    // the percent rule later turns the rest into 百分之三点五.
    for (const auto& rule : compiledRules().rules) out = rule.regex.replacingMatches(out, rule.transform);
    return out;
}

std::string cardinal(std::int64_t value) {
    // Subtracting in unsigned arithmetic gives the magnitude without signed overflow, also for the
    // lowest value. Thus -15 becomes 负 followed by 十五.
    if (value < 0) return joined({"负", cardinalOfMagnitude(0 - static_cast<std::uint64_t>(value))});
    return cardinalOfMagnitude(static_cast<std::uint64_t>(value));
}

std::string digitString(std::string_view s) {
    std::string out;
    // In ASCII text each byte can be taken as a character; other text is split into user-perceived
    // characters so that multi-byte ones stay whole.
    if (isAscii(s)) {
        for (const char c : s) appendDigitOf(std::string_view(&c, 1), out);
        return out;
    }
    for (const std::string_view character : text::CharacterViews(s)) appendDigitOf(character, out);
    return out;
}

std::string decimal(std::string_view number) {
    const std::size_t stop = number.find('.');
    // Without a point, stop is npos and this takes the whole number.
    const std::string_view integerPart = number.substr(0, stop);
    std::string reading;
    if (!integerPart.empty()) {
        const auto value = parsedInteger(integerPart);
        // An integer part too large for 64 bits is read digit by digit instead of being left as
        // figures.
        reading = value ? cardinal(*value) : digitString(integerPart);
    }
    if (stop == std::string_view::npos) return reading;
    // Trailing zeros are dropped down to one digit: 3.50 reads 三点五, and 3.00 is left with "0",
    // which the next test treats as no fraction.
    std::string_view fraction = number.substr(stop + 1);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
    if (fraction.empty() || fraction == "0") return reading;
    // The fraction is read digit by digit, keeping its inner zeros: 0.05 reads 零点零五. With no
    // integer part, ".5" reads 点五.
    return joined({reading, "点", digitString(fraction)});
}

} // namespace murmelix::MandarinNumberNormalizer
