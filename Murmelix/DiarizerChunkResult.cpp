/*
 * Stores a chunk's two matrices by moving them in, and answers bounds-checked lookups in either
 * one through a single helper, so both follow the same layout and limits.
 */
#include "Murmelix/DiarizerChunkResult.hpp"

#include <utility>

namespace murmelix {

namespace {

float chunkValueAt(const std::vector<float>& values, std::int64_t frameCount, std::int64_t speaker,
                   std::int64_t frame, std::int64_t numSpeakers) {
    // A numSpeakers of zero or less rejects every slot here, so the division below cannot divide
    // by zero.
    if (speaker < 0 || frame < 0 || speaker >= numSpeakers || frame >= frameCount) return 0;
    // A frame count larger than the values is not trusted: read only what is there.
    const auto frames = static_cast<std::int64_t>(values.size()) / numSpeakers;
    if (frame >= frames) return 0;
    // With 4 slots, slot 2 of frame 3 is value 3 × 4 + 2 = 14. The division above rounds down, so
    // a partial last row is not read.
    return values[static_cast<std::size_t>(frame * numSpeakers + speaker)];
}

} // namespace

DiarizerChunkResult::DiarizerChunkResult(std::int64_t start, std::vector<float> finalized,
                                         std::int64_t finalizedCount, std::vector<float> tentative,
                                         std::int64_t tentativeCount)
    : finalizedPredictions(std::move(finalized)), finalizedFrameCount(finalizedCount), startFrame(start),
      tentativePredictions(std::move(tentative)), tentativeFrameCount(tentativeCount) {}

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame,
                                       std::int64_t numSpeakers) const {
    return chunkValueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return chunkValueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

} // namespace murmelix
