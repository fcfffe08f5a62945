#pragma once
// The recurrent state one voice-activity chunk hands to the next: a plain value the caller owns.

#include <cstddef>
#include <vector>

#include "Murmelix/VadConstants.hpp"

namespace murmelix {

struct VadState {
    static constexpr std::size_t contextLength = VadConstants::contextLength;
    static constexpr std::size_t stateSize = VadConstants::stateSize;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    // The last samples of the previous chunk.
    std::vector<float> context;

    // 128 zero hidden values, 128 zero cell values and 64 zero context samples.
    static VadState initial();

    friend bool operator==(const VadState&, const VadState&) = default;
};

} // namespace murmelix
