#pragma once
// One stretch of speech, in seconds from the start of the recording.

#include <cstdint>

#include "Murmelix/VadConstants.hpp"

namespace murmelix {

// seconds × sampleRate truncated toward zero; a product beyond ±2^53 samples is held there and
// one that is not a number gives 0, so no duration can overflow the sample arithmetic.
std::int64_t vadSamplesOfSeconds(double seconds, double sampleRate);

struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    std::int64_t startSample(int sampleRate = VadConstants::sampleRate) const {
        return vadSamplesOfSeconds(startTime, sampleRate);
    }
    std::int64_t endSample(int sampleRate = VadConstants::sampleRate) const {
        return vadSamplesOfSeconds(endTime, sampleRate);
    }
    std::int64_t sampleCount(int sampleRate = VadConstants::sampleRate) const {
        return endSample(sampleRate) - startSample(sampleRate);
    }

    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

} // namespace murmelix
