#pragma once
// One update of the streaming Sortformer diarizer: frame-major speaker probabilities that no later
// chunk changes (confirmed) and those that later chunks may still revise (tentative).

#include <cstdint>
#include <vector>

namespace murmelix {

struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;

    // Whole frames (integer division). Without a positive speaker count no frame can be told apart:
    // 0, where a plain division would trap.
    std::int64_t confirmedFrameCount() const;
    std::int64_t tentativeFrameCount() const;
};

} // namespace murmelix
