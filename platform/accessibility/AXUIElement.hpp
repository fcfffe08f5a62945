#pragma once
// Accessibility elements: attributes, parameterised attributes, writable attributes, messaging time-outs
// and the owning process. The system-wide element answers "AXFocusedUIElement".

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace platform::accessibility {

enum class AXError : int {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    cannotComplete = -25204, // the application did not answer within the messaging time-out
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notImplemented = -25208,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
};

// Ranges count UTF-16 units. Rectangles of "AXBoundsForRange" have their origin at the top left of the
// primary display, y growing downwards.
struct Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const Range&) const = default;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

class Element;
using ElementRef = std::shared_ptr<Element>;

// An attribute's value: nothing, text, a range or a rectangle value, a number, a Boolean or an element.
using AXValue =
    std::variant<std::monostate, std::string, Range, Rect, std::int64_t, double, bool, ElementRef>;

// One element as the program sees it; the simulated desktop answers for it.
class Element {
  public:
    virtual ~Element() = default;
    static ElementRef systemWide();

    virtual AXError copyAttributeValue(const std::string& attribute, AXValue& out) = 0;
    virtual AXError setAttributeValue(const std::string& attribute, const AXValue& value) = 0;
    virtual AXError copyParameterizedAttributeValue(const std::string& attribute, const AXValue& parameter,
                                                    AXValue& out) = 0;
    // 0 restores the system's default (6 s).
    AXError setMessagingTimeout(float seconds);
    float messagingTimeout() const { return timeout_; }
    virtual AXError getPid(int& pid) = 0;

  protected:
    float timeout_ = 0;
};

} // namespace platform::accessibility
