#pragma once
// How a timeline measures a segment's activity from its frames' probabilities.

namespace murmelix {

enum class DiarizerActivityType {
    sigmoids, // the probability itself
    logits,   // the log-odds of the probability, clamped to [1e-6, 0.999999]
};

using DiarizerActivityFunction = float (*)(float probability);

float diarizerSigmoidActivity(float probability);
float diarizerLogitActivity(float probability);
DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

} // namespace murmelix
