#pragma once
// What the accessibility area asks of the machine; the simulated machine implements it.

#include "platform/accessibility/AXUIElement.hpp"
#include "platform/context/ProcessContext.hpp"

namespace platform::accessibility {

class Backend {
  public:
    virtual ~Backend() = default;
    virtual ElementRef systemWideElement() = 0;
    // Whether the process is on the Accessibility list.
    virtual bool trusted() = 0;
    // The system shows its prompt to add the process to the list.
    virtual void notePrompt() = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the accessibility backend"); }

} // namespace platform::accessibility
