#pragma once
// One chunk of a streaming diarizer's output: frame-major probability matrices (frame f, slot s
// at f × slots + s) of the frames the model settled and of the frames it may still revise.

#include <cstdint>
#include <vector>

namespace murmelix {

struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t start, std::vector<float> finalized, std::int64_t finalizedCount,
                        std::vector<float> tentative, std::int64_t tentativeCount);

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // 0 outside the chunk's frames and slots (frames counted from the chunk's first finalized frame,
    // or from its first tentative frame).
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

} // namespace murmelix
