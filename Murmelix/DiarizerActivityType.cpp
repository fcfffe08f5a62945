/*
 * Turns a frame's probability into the activity that a segment averages, through a plain function
 * pointer chosen by the activity type.
 */
#include "Murmelix/DiarizerActivityType.hpp"

#include <cmath>

namespace murmelix {

float diarizerSigmoidActivity(float probability) { return probability; }

float diarizerLogitActivity(float probability) {
    constexpr float low = 1e-6f;
    constexpr float high = 0.999999f;
    // Without the clamp 0 and 1 would give infinities; NaN passes through.
    const float q = probability <= low ? low : probability > high ? high : probability;
    return std::log(q / (1.0f - q));
}

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
    return type == DiarizerActivityType::logits ? diarizerLogitActivity : diarizerSigmoidActivity;
}

} // namespace murmelix
