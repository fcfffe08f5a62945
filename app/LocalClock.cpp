/*
 * Formats a Unix time as local hours and minutes, keeping no state.
 */
#include "app/LocalClock.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvel::LocalClock {

std::string hourMinute(double secondsSince1970) {
    // Rounds down before 1970 too: -0.5 becomes -1, where a plain cast would give 0.
    auto t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100);
    return text;
}

} // namespace quorvel::LocalClock
