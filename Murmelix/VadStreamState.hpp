#pragma once
// Where a chunk-by-chunk voice-activity stream stands: the model's state, whether a speech is open,
// the sample where its current pause began and how many samples it has taken.

#include <cstdint>
#include <optional>

#include "Murmelix/VadState.hpp"

namespace murmelix {

struct VadStreamState {
    VadState modelState;
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;

    // The zero model state, no speech open, nothing taken.
    static VadStreamState initial();

    friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

} // namespace murmelix
