/*
 * Scales vectors to unit length and sums exponentials in the log domain, using the platform's
 * vector routines.
 */
#include "Murmelix/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dsp/Dsp.hpp"

namespace murmelix::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& values) {
    if (values.empty()) return values;
    // The dot product with itself is the squared length: {3, 4} gives 25, norm 5, scale 0.2 and
    // result {0.6, 0.8}.
    const float norm = std::sqrt(platform::dsp::dot(values, values));
    // The floor keeps a zero vector zero instead of dividing by zero.
    const float scale = 1.0f / std::max(norm, 1e-12f);
    std::vector<float> result(values.size());
    platform::dsp::scale(values, scale, result);
    return result;
}

float logSumExp(const std::vector<float>& values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    float maximum = values[0];
    for (float v : values)
        if (v > maximum) maximum = v;
    std::vector<float> shifted(values.size());
    // Shifting by the maximum keeps the exponentials at or below 1. For {1000, 1000} they are 1
    // and 1, giving 1000 + ln 2, where exp(1000) would overflow a float.
    platform::dsp::fill(shifted, -maximum);
    platform::dsp::add(values, shifted, shifted);
    platform::dsp::exp(shifted, shifted);
    return maximum + std::log(platform::dsp::sum(shifted));
}

} // namespace murmelix::VDSPOperations
