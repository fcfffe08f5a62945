/*
 * Reads the focused element with its selected range, and the screen bounds of a range within an
 * element. An answer counts only when the call succeeds and the value has the expected type;
 * otherwise the result is none.
 */
#include "keyboard/AXFocus.hpp"

#include <cmath>

namespace quorvel::AXFocus {

namespace ax = platform::accessibility;

std::optional<Focused> focusedRange(float timeout, bool onElementToo) {
    auto system = ax::Element::systemWide();
    system->setMessagingTimeout(timeout);
    ax::AXValue v;
    if (system->copyAttributeValue("AXFocusedUIElement", v) != ax::AXError::success) return std::nullopt;
    auto* element = std::get_if<ax::ElementRef>(&v);
    if (!element || !*element) return std::nullopt;
    // Set before the range is read, so that the limit already applies to that request.
    if (onElementToo) (*element)->setMessagingTimeout(0.05f);
    ax::AXValue r;
    if ((*element)->copyAttributeValue("AXSelectedTextRange", r) != ax::AXError::success) return std::nullopt;
    auto* range = std::get_if<ax::Range>(&r);
    if (!range) return std::nullopt;
    return Focused{*element, *range};
}

std::optional<ax::Rect> boundsOf(const ax::ElementRef& element, std::int64_t location, std::int64_t length) {
    if (location < 0) return std::nullopt;
    ax::AXValue out;
    if (element->copyParameterizedAttributeValue("AXBoundsForRange", ax::Range{location, length}, out) !=
        ax::AXError::success)
        return std::nullopt;
    auto* r = std::get_if<ax::Rect>(&out);
    if (!r) return std::nullopt;
    // A NaN height would slip past the last test, since comparisons with NaN are false. Zero width
    // is let through, as a caret may have none.
    if (!std::isfinite(r->x) || !std::isfinite(r->y) || !std::isfinite(r->width) ||
        !std::isfinite(r->height) || r->height <= 0)
        return std::nullopt;
    return *r;
}

} // namespace quorvel::AXFocus
