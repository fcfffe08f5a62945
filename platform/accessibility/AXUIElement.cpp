#include "platform/accessibility/AXUIElement.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/TextElement.hpp"

namespace platform::accessibility {

ElementRef Element::systemWide() { return sim::Desktop::current().systemWideElement(); }

AXError Element::setMessagingTimeout(float seconds) {
    if (!(seconds >= 0)) return AXError::illegalArgument;
    timeout_ = seconds;
    return AXError::success;
}

} // namespace platform::accessibility
