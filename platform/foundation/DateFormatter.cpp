/*
 * Formats a date with ICU's SimpleDateFormat, built anew from the stored pattern and locale on
 * each call, so the object itself holds only two strings.
 */
#include "platform/foundation/DateFormatter.hpp"

#include <memory>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

namespace platform::foundation {

namespace {
constexpr double dateFormatterEpochOffset = 978307200; // 1970 to 2001, seconds
}

DateFormatter::DateFormatter(std::string pattern, std::string locale)
    : pattern_(std::move(pattern)), locale_(std::move(locale)) {}

std::string DateFormatter::string(double secondsSince2001) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern_), icu::Locale(locale_.c_str()),
                                 status);
    // One status covers both pattern and locale; it must be checked before the formatter is used.
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    // ICU counts milliseconds since 1970, so an input of 0 becomes 978307200000.
    format.format((secondsSince2001 + dateFormatterEpochOffset) * 1000.0, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

} // namespace platform::foundation
