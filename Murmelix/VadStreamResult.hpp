#pragma once
// One step of a voice-activity stream: its new state, the event it found if any, and the chunk's
// probability.

#include <optional>

#include "Murmelix/VadStreamEvent.hpp"
#include "Murmelix/VadStreamState.hpp"

namespace murmelix {

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;

    friend bool operator==(const VadStreamResult&, const VadStreamResult&) = default;
};

} // namespace murmelix
