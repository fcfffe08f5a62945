#pragma once
// The decoding of one chunk.

#include <optional>
#include <vector>

#include "Murmelix/TdtDecoderState.hpp"

namespace murmelix {

struct TdtHypothesis {
    float score = 0;                         // sum of the recorded tokens' confidences
    std::vector<int> ySequence;              // recorded token ids, in emission order
    std::optional<TdtDecoderState> decState; // the call's working state, none when it made none
    std::vector<int> timestamps;             // global encoder frame per recorded token
    std::vector<int> tokenDurations;         // frames per recorded token
    std::vector<float> tokenConfidences;     // in [0, 1]
    std::optional<int> lastToken;            // last token emitted in the call, recorded or not
};

} // namespace murmelix
