#include "hardware/HardwareWiring.hpp"

#include "hardware/GuardClientOperations.hpp"
#include "hardware/GuardProcessEntry.hpp"
#include "hardware/HardwareServices.hpp"
#include "platform/context/ProcessContext.hpp"

namespace quorvel {

namespace {

// The Globe key through the guard; the Caps Lock light and remap are not here yet.
class HardwareWiringKeys final : public KeyResources {
  public:
    void reconcileCapsRemap() override {}
    void reconcileGlobeKey() override { GlobeKey::reconcile(); }
    void reconcileCapsLED() override {}
    void removeCapsRemapIfOurs() override {}
    void shutdownCapsLED(bool) override {}
};

struct HardwareWiring {
    LiveGuardHelper guard;
    HardwareWiringKeys keys;
};

} // namespace

void installHardwareServices() {
    auto& wiring = platform::ProcessContext::current().get<HardwareWiring>();
    auto& services = HardwareServices::shared();
    if (!services.guard) services.guard = &wiring.guard;
    if (!services.keys) services.keys = &wiring.keys;
}

} // namespace quorvel
