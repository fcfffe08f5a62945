#pragma once
// The simulated machine behind the login facade.

#include "platform/login/LoginBackend.hpp"

namespace platform::sim {

login::Backend& loginBackend();

} // namespace platform::sim
