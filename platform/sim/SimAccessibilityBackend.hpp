#pragma once
// The simulated machine behind the accessibility facade.

#include "platform/accessibility/AccessibilityBackend.hpp"

namespace platform::sim {

accessibility::Backend& accessibilityBackend();

} // namespace platform::sim
