#pragma once
// The segmentation stage of the streaming diarization pipeline: one chunk of 16 kHz samples through
// the local segmentation model, its per-frame powerset scores turned into the activity of three
// local speaker slots. Holds no per-chunk state; copies share the memory optimizer.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Murmelix/ANEMemoryOptimizer.hpp"
#include "Murmelix/AppLogger.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

struct SegmentationProcessor {
    // The model's classes; each is a set of at most two of the three local speakers.
    static constexpr int powersetClasses = 7;
    static constexpr int localSpeakers = 3;
    static constexpr std::array<std::array<bool, localSpeakers>, powersetClasses> powerset{{
        {false, false, false},
        {true, false, false},
        {false, true, false},
        {false, false, true},
        {true, true, false},
        {true, false, true},
        {false, true, true},
    }};

    struct Result {
        // [1][frames][3], each value exactly 0 or 1.
        std::vector<std::vector<std::vector<float>>> segments;
        // The model's own outputs, to hand on to the next model without a copy.
        std::shared_ptr<platform::ml::FeatureProvider> featureProvider;
    };

    SegmentationProcessor();

    // Runs the model on the first chunkSize samples of the slice ("audio" [1, 1, chunkSize], zero
    // padded). Throws DiarizerError: memoryAllocationFailed when the input cannot be allocated
    // (nothing is run), processingFailed when "segments" is missing, not an array, not float32 or
    // not of shape [1, frames, 7] (it may have any strides); the model's own errors pass unchanged.
    Result getSegments(std::span<const float> audioChunk, const platform::ml::Model& segmentationModel,
                       int chunkSize) const;

    AppLogger logger{"Segmentation"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;

  private:
    std::vector<std::vector<std::vector<float>>>
    processSegmentsOptimized(const platform::ml::MultiArray& output) const;
    std::vector<std::vector<std::vector<float>>>
    powersetConversionOptimized(const std::vector<std::vector<std::vector<float>>>& scores) const;
    static std::vector<std::vector<std::vector<float>>>
    powersetConversionFallback(const std::vector<std::vector<std::vector<float>>>& scores);
};

} // namespace murmelix
