#pragma once
// The simulated machine behind the foundation facade.

#include "platform/foundation/FoundationBackend.hpp"

namespace platform::sim {

foundation::Backend& foundationBackend();

} // namespace platform::sim
