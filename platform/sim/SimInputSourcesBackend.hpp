#pragma once
// The simulated machine behind the input sources facade.

#include "platform/inputsources/InputSourcesBackend.hpp"

namespace platform::sim {

inputsources::Backend& inputSourcesBackend();

} // namespace platform::sim
