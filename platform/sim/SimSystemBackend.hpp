#pragma once
// The simulated machine behind the system facade.

#include "platform/system/SystemBackend.hpp"

namespace platform::sim {

system::Backend& systemBackend();

} // namespace platform::sim
