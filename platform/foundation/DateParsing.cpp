/*
 * Turns date text into seconds since 1970 in two steps. A parser walks a DateCursor over the text
 * from left to right and fills a DateFields; dateSeconds then checks the ranges and converts the
 * fields to UTC. Both parsers share the cursor, the offset reader and that last step, and differ
 * in where the layout comes from: fixed in internetDateTime, read from the pattern in fixedFormat.
 * A mismatch, an impossible date or text left over at the end gives no value.
 */
#include "platform/foundation/DateParsing.hpp"

#include <cstdint>
#include <ctime>

namespace platform::foundation::DateParsing {

namespace {

// The defaults stand for fields a pattern leaves out: "HH:mm" on "01:30" is read as 1970-01-01
// 01:30 UTC, or 5400.
struct DateFields {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    int offsetSeconds = 0;
};

class DateCursor {
  public:
    explicit DateCursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return at_ == text_.size(); }
    // Exactly `count` decimal digits.
    std::optional<int> digits(std::size_t count) {
        // at_ never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (text_.size() - at_ < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[at_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // The cursor moves only once all the digits have been read; a failed call leaves it where
        // it was.
        at_ += count;
        return value;
    }
    bool literal(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::optional<char> peek() const {
        if (atEnd()) return std::nullopt;
        return text_[at_];
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// "+hhmm", or "+hh:mm" when the colon is allowed.
std::optional<int> dateOffset(DateCursor& cursor, bool colonAllowed) {
    int sign = 0;
    if (cursor.literal('+'))
        sign = 1;
    else if (cursor.literal('-'))
        sign = -1;
    else
        return std::nullopt;
    auto hours = cursor.digits(2);
    if (!hours) return std::nullopt;
    // The result is ignored because the colon is optional: "+01:00" and "+0100" both give 3600.
    if (colonAllowed) cursor.literal(':');
    auto minutes = cursor.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    return sign * (*hours * 3600 + *minutes * 60);
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<double> dateSeconds(const DateFields& f) {
    static constexpr int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes daysIn below.
    if (f.month < 1 || f.month > 12 || f.day < 1) return std::nullopt;
    int last = daysIn[f.month - 1] + (f.month == 2 && leapYear(f.year) ? 1 : 0);
    // timegm would carry 30 February over into March instead of failing, so the day is checked
    // here. Second 60 is let through for leap seconds, and timegm turns 23:59:60 into the next
    // midnight. Negative values need no check, as the fields come from digits alone.
    if (f.day > last || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    const std::int64_t utc = ::timegm(&tm);
    // Local time is ahead of UTC by the offset, so it is subtracted: 10:00 at "+01:00" is 09:00
    // UTC.
    return double(utc - f.offsetSeconds) + f.fraction;
}

} // namespace

std::optional<double> internetDateTime(std::string_view text) {
    DateCursor c(text);
    DateFields f;
    auto year = c.digits(4);
    if (!year || !c.literal('-')) return std::nullopt;
    auto month = c.digits(2);
    if (!month || !c.literal('-')) return std::nullopt;
    auto day = c.digits(2);
    if (!day || !c.literal('T')) return std::nullopt;
    auto hour = c.digits(2);
    if (!hour || !c.literal(':')) return std::nullopt;
    auto minute = c.digits(2);
    if (!minute || !c.literal(':')) return std::nullopt;
    auto second = c.digits(2);
    if (!second) return std::nullopt;
    f.year = *year, f.month = *month, f.day = *day, f.hour = *hour, f.minute = *minute, f.second = *second;
    if (!c.literal('Z')) {
        auto offset = dateOffset(c, true);
        if (!offset) return std::nullopt;
        f.offsetSeconds = *offset;
    }
    if (!c.atEnd()) return std::nullopt;
    return dateSeconds(f);
}

std::optional<double> fixedFormat(std::string_view text, std::string_view pattern) {
    DateCursor c(text);
    DateFields f;
    for (std::size_t i = 0; i < pattern.size();) {
        const char symbol = pattern[i];
        // A run of the same character is handled as one field, so "yyyy" is a single step of width
        // 4 and "yy" fails.
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == symbol) ++run;
        auto field = [&](int& out, std::size_t width) {
            if (run != width) return false;
            auto v = c.digits(width);
            if (!v) return false;
            out = *v;
            return true;
        };
        bool ok = true;
        switch (symbol) {
        case 'y': ok = field(f.year, 4); break;
        case 'M': ok = field(f.month, 2); break;
        case 'd': ok = field(f.day, 2); break;
        case 'H': ok = field(f.hour, 2); break;
        case 'm': ok = field(f.minute, 2); break;
        case 's': ok = field(f.second, 2); break;
        case 'S': {
            int v = 0;
            // Nine digits at most, so that the value fits an int; -1 marks a failed read, which
            // digits itself cannot return.
            ok = (run <= 9) && (v = c.digits(run).value_or(-1)) >= 0;
            if (ok) {
                double scale = 1;
                for (std::size_t k = 0; k < run; ++k) scale *= 10;
                // "SSS" on "250" gives 250 / 1000 = 0.25.
                f.fraction = v / scale;
            }
            break;
        }
        case 'Z': {
            auto offset = run == 1 ? dateOffset(c, false) : std::nullopt;
            ok = offset.has_value();
            if (ok) f.offsetSeconds = *offset;
            break;
        }
        default:
            // Other characters must match one for one, as many times as the pattern repeats them.
            for (std::size_t k = 0; k < run && ok; ++k) ok = c.literal(symbol);
        }
        if (!ok) return std::nullopt;
        i += run;
    }
    if (!c.atEnd()) return std::nullopt;
    return dateSeconds(f);
}

} // namespace platform::foundation::DateParsing
