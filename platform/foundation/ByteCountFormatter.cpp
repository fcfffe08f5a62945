/*
 * Formats a byte count as whole kilobytes or as megabytes with up to one decimal, through ICU's
 * number formatter in the given or preferred language, with a plain English form when ICU fails.
 */
#include "platform/foundation/ByteCountFormatter.hpp"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include "platform/foundation/ProcessInfo.hpp"

namespace platform::foundation::ByteCountFormatter {

std::string kilobytesOrMegabytes(std::uint64_t bytes, const std::string& locale) {
    std::string tag = locale;
    if (tag.empty()) {
        auto languages = ProcessInfo::preferredLanguages();
        tag = languages.empty() ? "en-US" : languages.front();
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale icuLocale = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status)) {
        // ICU calls do nothing when handed a failed status, so it is cleared before the formatter
        // uses it.
        status = U_ZERO_ERROR;
        icuLocale = icu::Locale("en", "US");
    }

    // A count that rounds to a thousand kilobytes is written as a megabyte.
    const double kilobytes = static_cast<double>(bytes) / 1000.0;
    // 999,499 bytes round to 999 and stay kilobytes; 999,500 round to 1000, so 0.9995 is formatted
    // as 1 megabyte.
    const bool inKilobytes = std::round(kilobytes) < 1000.0;
    const double value = inKilobytes ? kilobytes : kilobytes / 1000.0;
    auto formatter =
        icu::number::NumberFormatter::withLocale(icuLocale)
            .unit(inKilobytes ? icu::MeasureUnit::getKilobyte() : icu::MeasureUnit::getMegabyte())
            .unitWidth(UNUM_UNIT_WIDTH_SHORT)
            .roundingMode(UNUM_ROUND_HALFUP)
            .precision(inKilobytes ? icu::number::Precision::integer()
                                   : icu::number::Precision::maxFraction(1));
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    // A failure in either formatting or conversion ends here; this form rounds to a whole number,
    // so 1.6 gives "2 MB".
    if (U_FAILURE(status)) return std::to_string(std::llround(value)) + (inKilobytes ? " kB" : " MB");
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace platform::foundation::ByteCountFormatter
