#pragma once
// Parsing the date texts the system writes into its own files: the ISO 8601 internet date and time
// (as the system's ISO 8601 parser reads it with its default options) and fixed patterns in the
// "en_US_POSIX" locale. Results are seconds since 1970-01-01 00:00:00 UTC.

#include <optional>
#include <string_view>

namespace platform::foundation::DateParsing {

// "2025-03-14T09:26:53Z" or with an offset ("+01:00", "+0100"); no fractional seconds, as with the
// parser's default options.
std::optional<double> internetDateTime(std::string_view text);

// A fixed pattern of the fields yyyy, MM, dd, HH, mm, ss, S… (exactly that many fraction digits)
// and Z (an RFC 822 offset such as "+0100" or "-0800"); any other pattern character stands for
// itself. The whole text must match.
std::optional<double> fixedFormat(std::string_view text, std::string_view pattern);

} // namespace platform::foundation::DateParsing
