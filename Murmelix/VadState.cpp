/*
 * Makes the state for a chunk with none before it: three zero-filled vectors.
 */
#include "Murmelix/VadState.hpp"

namespace murmelix {

VadState VadState::initial() {
    return VadState{std::vector<float>(stateSize, 0.0f), std::vector<float>(stateSize, 0.0f),
                    std::vector<float>(contextLength, 0.0f)};
}

} // namespace murmelix
