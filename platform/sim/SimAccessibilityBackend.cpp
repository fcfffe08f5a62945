/*
 * Answers the accessibility facade from the simulated desktop. Every call asks for the current
 * desktop afresh, so the single static backend keeps no state of its own and follows a change of
 * desktop.
 */
#include "platform/sim/SimAccessibilityBackend.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/TextElement.hpp"

namespace platform::sim {

namespace {

class SimAccessibilityBackend final : public accessibility::Backend {
  public:
    accessibility::ElementRef systemWideElement() override { return Desktop::current().systemWideElement(); }
    bool trusted() override { return Desktop::current().accessibilityTrusted(); }
    void notePrompt() override { Desktop::current().noteAccessibilityPrompt(); }
};

} // namespace

accessibility::Backend& accessibilityBackend() {
    static SimAccessibilityBackend backend;
    return backend;
}

} // namespace platform::sim
