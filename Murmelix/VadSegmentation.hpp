#pragma once
// Speech segments from per-chunk voice probabilities: probability i stands for the 4096 samples
// from i·4096 (16 kHz). Speech opens at a probability at or above the upper threshold and a pause
// at one below the lower threshold; a pause of the minimum silence ends the speech, a speech longer
// than the maximum is split at its best pause, and the padding is shared in gaps too short for
// both sides. Pure functions of their inputs: no model, no state.

#include <cstdint>
#include <span>
#include <vector>

#include "Murmelix/VadResult.hpp"
#include "Murmelix/VadSegment.hpp"
#include "Murmelix/VadSegmentationConfig.hpp"

namespace murmelix {

struct VadSampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0; // exclusive

    friend bool operator==(const VadSampleRange&, const VadSampleRange&) = default;
};

struct VadSegmentation {
    VadSegmentation() = delete;

    // The upper threshold for a configuration: the manager's threshold unless the configuration
    // sets negativeThreshold, then negativeThreshold + negativeThresholdOffset capped at 1.
    static float upperThreshold(const VadSegmentationConfig& config, float managerThreshold);

    // The speech ranges, padded and clamped to [0, audioLengthSamples], in time order.
    static std::vector<VadSampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                                std::int64_t audioLengthSamples,
                                                                float threshold,
                                                                const VadSegmentationConfig& config);

    // The segments of a recording of totalSamples samples from its chunk results in order;
    // managerThreshold is the manager's VadConfig::defaultThreshold. None for no results or no
    // samples.
    static std::vector<VadSegment> segmentSpeech(std::span<const VadResult> results,
                                                 std::int64_t totalSamples,
                                                 const VadSegmentationConfig& config, float managerThreshold);

    // Each segment's samples, in segment order, its times truncated to 16 kHz sample positions and
    // clamped to the samples given.
    static std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                              std::span<const VadSegment> segments);
};

} // namespace murmelix
