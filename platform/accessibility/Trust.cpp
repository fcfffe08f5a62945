#include "platform/accessibility/Trust.hpp"

#include "platform/sim/Desktop.hpp"

namespace platform::accessibility {

bool isProcessTrusted() { return sim::Desktop::current().accessibilityTrusted(); }

bool isProcessTrustedWithOptions(bool prompt) {
    auto& d = sim::Desktop::current();
    bool trusted = d.accessibilityTrusted();
    if (prompt && !trusted) d.noteAccessibilityPrompt();
    return trusted;
}

} // namespace platform::accessibility
