#pragma once
// The simulated desktop behind the ui facades.

#include "platform/ui/UiBackend.hpp"

namespace platform::sim {

// Lives for the process; every call goes to the current desktop.
ui::Backend& uiBackend();

} // namespace platform::sim
