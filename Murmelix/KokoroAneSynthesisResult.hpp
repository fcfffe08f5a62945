#pragma once
// What one Kokoro synthesis produced: the samples, their rate, the sizes it ran at, its stage times.

#include <cstdint>
#include <vector>

#include "Murmelix/KokoroAneStageTimings.hpp"

namespace murmelix {

struct KokoroAneSynthesisResult {
    std::vector<float> samples;
    std::int64_t sampleRate = 0; // samples per second
    std::int64_t encoderTokens = 0;
    std::int64_t acousticFrames = 0;
    KokoroAneStageTimings timings;

    // Samples divided by the rate (infinite or NaN at a rate of 0, as the division gives).
    double durationSeconds() const;
};

} // namespace murmelix
