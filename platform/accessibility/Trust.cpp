/*
 * Both calls read trust from the backend; the prompt is raised only for an untrusted process and
 * leaves the answer unchanged.
 */
#include "platform/accessibility/Trust.hpp"

#include "platform/accessibility/AccessibilityBackend.hpp"

namespace platform::accessibility {

bool isProcessTrusted() { return backend().trusted(); }

bool isProcessTrustedWithOptions(bool prompt) {
    auto& machine = backend();
    bool trusted = machine.trusted();
    if (prompt && !trusted) machine.notePrompt();
    return trusted;
}

} // namespace platform::accessibility
