/*
 * Turns seconds into clock text and extrapolates the time left from the speed so far; both
 * functions are stateless.
 */
#include "calls/ImportProgressFormat.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quorvel::ImportProgressFormat {

// Rounding comes before the split into fields, so 3599.6 becomes 3600 and reads 1:00:00 rather
// than 59:60.
std::string clock(double seconds) {
    const double rounded = std::round(seconds);
    // Callers pass finite values; anything else reads 0:00 rather than overflowing the conversion.
    const auto whole =
        std::isfinite(rounded) && rounded > 0 ? static_cast<std::int64_t>(std::fmin(rounded, 1e15)) : 0;
    const auto hours = whole / 3600, minutes = whole % 3600 / 60, secs = whole % 60;
    char text[48];
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(secs));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(secs));
    return text;
}

std::optional<double> remaining(double processed, double total, double elapsed) {
    // 30 of 120 s done in 10 s leaves 90 * 10 / 30 = 30 s. The lower bound also keeps the division
    // away from zero.
    if (processed >= 5 && processed < total && elapsed > 0) return (total - processed) * elapsed / processed;
    return std::nullopt;
}

} // namespace quorvel::ImportProgressFormat
