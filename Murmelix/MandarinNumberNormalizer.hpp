#pragma once
// Digits of Mandarin text read out as hanzi before the pronunciation is looked up: full dates,
// year-month and year forms, clock times, amounts in four currencies, percentages, fractions,
// decimals and plain integers, by fourteen rules in that order, each over the text the previous
// ones left (a date is read as a date before its numbers could be read as integers).

#include <cstdint>
#include <string>
#include <string_view>

namespace murmelix::MandarinNumberNormalizer {

// The text with its numbers read out; never fails. Digits are any Unicode decimal digits; numbers
// the integer reading cannot take (digits that are not ASCII, values beyond 64 bits) stay as they
// are.
std::string normalize(std::string_view text);

// The reading of an integer: 10 is 十, 100010 is 十万零一十, 2 is 二 (never 两); values of 10^16 and
// above (in magnitude) are read digit by digit, a negative one after 负.
std::string cardinal(std::int64_t value);

// A number with at most one decimal point: the integer part as `cardinal` (digit by digit when it
// is no 64-bit integer), then 点 and the fraction digit by digit without its trailing zeros (2.50
// is 二点五, 2.0 is 二).
std::string decimal(std::string_view number);

// Each character with a whole-number value 0 to 9 as its digit ("２" reads 二), "-" as 负, "." as
// 点; every other character is dropped.
std::string digitString(std::string_view digits);

} // namespace murmelix::MandarinNumberNormalizer
