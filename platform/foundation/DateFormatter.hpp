#pragma once
// Dates written by a fixed pattern in a fixed locale (the system's date formatter with a date
// format), in the machine's time zone. Dates are seconds since 2001-01-01 00:00:00 UTC.

#include <string>

namespace platform::foundation {

class DateFormatter {
  public:
    // An ICU date pattern ("d MMM, HH:mm") and a locale identifier ("ru_RU", "en_US_POSIX").
    DateFormatter(std::string pattern, std::string locale);
    const std::string& dateFormat() const { return pattern_; }
    const std::string& locale() const { return locale_; }
    // Empty when the pattern or the locale cannot format.
    std::string string(double secondsSince2001) const;

  private:
    std::string pattern_;
    std::string locale_;
};

} // namespace platform::foundation
