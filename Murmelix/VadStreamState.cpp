/*
 * Makes a stream's starting point on top of the model's zero state.
 */
#include "Murmelix/VadStreamState.hpp"

namespace murmelix {

VadStreamState VadStreamState::initial() {
    return VadStreamState{VadState::initial(), false, std::nullopt, 0};
}

} // namespace murmelix
