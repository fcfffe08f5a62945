#pragma once
// The simulated desktop behind the ui facades.

#include <cstdint>

#include "platform/ui/UiBackend.hpp"

namespace platform::sim {

// Lives for the process; every call goes to the current desktop.
ui::Backend& uiBackend();

// How often this process read its own entry among the running applications from the bundle: once,
// then only after the bundle's information or its folders changed (tests).
std::uint64_t ownEntryReads();

} // namespace platform::sim
