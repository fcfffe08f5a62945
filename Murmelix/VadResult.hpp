#pragma once
// One chunk's voice-activity verdict with the state for the next chunk.

#include "Murmelix/VadState.hpp"

namespace murmelix {

struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    // Seconds spent in the chunk call.
    double processingTime = 0;
    VadState outputState;

    friend bool operator==(const VadResult&, const VadResult&) = default;
};

} // namespace murmelix
