/*
 * Asks the backend for the system-wide element and keeps each element's messaging time-out.
 */
#include "platform/accessibility/AXUIElement.hpp"

#include "platform/accessibility/AccessibilityBackend.hpp"

namespace platform::accessibility {

ElementRef Element::systemWide() { return backend().systemWideElement(); }

AXError Element::setMessagingTimeout(float seconds) {
    // Negated so that NaN is refused along with negative values.
    if (!(seconds >= 0)) return AXError::illegalArgument;
    timeout_ = seconds;
    return AXError::success;
}

} // namespace platform::accessibility
