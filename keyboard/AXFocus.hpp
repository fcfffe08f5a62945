#pragma once
// The focused element and its selected range, as the probes and the selection reader read them.

#include <cstdint>
#include <optional>

#include "platform/accessibility/AXUIElement.hpp"

namespace quorvel::AXFocus {

struct Focused {
    platform::accessibility::ElementRef element;
    platform::accessibility::Range range;
};

// The system-wide element gets `timeout`; with `onElementToo` the focused element gets 0.05 s as well.
std::optional<Focused> focusedRange(float timeout, bool onElementToo);
// "AXBoundsForRange", none unless finite with a height above 0.
std::optional<platform::accessibility::Rect> boundsOf(const platform::accessibility::ElementRef& element,
                                                      std::int64_t location, std::int64_t length);

} // namespace quorvel::AXFocus
