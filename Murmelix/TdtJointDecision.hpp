#pragma once
// What one joint run decided.

#include <optional>
#include <vector>

namespace murmelix {

struct TdtJointDecision {
    int token = 0;                                // best token id
    float probability = 0;                        // its probability
    int durationBin = 0;                          // duration class, mapped to frames by the decoder
    std::optional<std::vector<int>> topKIds;      // when asked for and present
    std::optional<std::vector<float>> topKLogits; // same length as topKIds
};

} // namespace murmelix
