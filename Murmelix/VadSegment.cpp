/*
 * Turns seconds into a sample position, with the range checks ahead of the cast because casting
 * NaN or an out-of-range double to an integer is undefined.
 */
#include "Murmelix/VadSegment.hpp"

#include <cmath>

namespace murmelix {

std::int64_t vadSamplesOfSeconds(double seconds, double sampleRate) {
    constexpr double limit = 9007199254740992.0; // 2^53
    const double product = seconds * sampleRate;
    if (std::isnan(product)) return 0;
    if (product >= limit) return static_cast<std::int64_t>(limit);
    if (product <= -limit) return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(product);
}

} // namespace murmelix
