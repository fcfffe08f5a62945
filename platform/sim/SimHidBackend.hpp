#pragma once
// The simulated machine behind the HID facade.

#include "platform/hid/HidBackend.hpp"

namespace platform::sim {

hid::Backend& hidBackend();

} // namespace platform::sim
