#include "hardware/HardwareWiring.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware/HardwareServices.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/client/GuardClientOperations.hpp"
#include "hardware/guard/helper/GuardProcessEntry.hpp"
#include "hardware/keys/CapsLED.hpp"
#include "hardware/keys/CapsLock.hpp"
#include "hardware/keys/CapsRemap.hpp"
#include "hardware/slap/SlapDetector.hpp"
#include "hardware/slap/SlapHIDSampleSource.hpp"
#include "keyboard/TapServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace quorvel {

namespace {

// The Globe key through the guard, the Caps Lock remap and the light.
class HardwareWiringKeys final : public KeyResources {
  public:
    void reconcileCapsRemap() override { CapsRemap::reconcile(); }
    void reconcileGlobeKey() override { GlobeKey::reconcile(); }
    void reconcileCapsLED() override { CapsLED::reconcile(); }
    void removeCapsRemapIfOurs() override { CapsRemap::removeIfOurs(); }
    void shutdownCapsLED(bool atExit) override { CapsLED::shutdown(atExit); }
};

// What the event tap and the layout manager ask of Caps Lock.
class HardwareWiringCapsLock final : public CapsLockControl {
  public:
    void toggleRealCapsLock() override { RealCapsLock::toggle(); }
    void reassertLight() override { CapsLED::reassert(); }
    void setLight(bool cyrillic, bool authoritative) override { CapsLED::set(cyrillic, authoritative); }
    void refreshLightSoon(double after) override { CapsLED::refreshSoon(after); }
};

// The live helper, started off the main thread: a helper's start and greeting take a process start
// on the machine, which the rest of the start-up need not wait for.
class HardwareWiringGuard final : public GuardHelper {
  public:
    std::optional<int> runIfRequested(const std::vector<std::string>& arguments) override {
        return live_.runIfRequested(arguments);
    }
    bool prepareLegacyGlobeBeforeStart(bool explicitRepair) override {
        return live_.prepareLegacyGlobeBeforeStart(explicitRepair);
    }
    bool start() override { return live_.start(); }
    void startThen(std::function<void(bool ready)> whenStarted) override {
        using platform::dispatch::Queue;
        // The client's state is the process's and takes its own lock, so the job needs nothing of
        // this object.
        Queue::global(platform::dispatch::QoS::userInitiated).async([whenStarted = std::move(whenStarted)] {
            const bool ready = PersistentResourceGuard::start();
            Queue::main().async([whenStarted, ready] { whenStarted(ready); });
        });
    }
    void finishNormally() override { live_.finishNormally(); }

  private:
    LiveGuardHelper live_;
};

struct HardwareWiring {
    HardwareWiringGuard guard;
    HardwareWiringKeys keys;
    HardwareWiringCapsLock capsLock;
};

} // namespace

void installHardwareServices() {
    auto& wiring = platform::ProcessContext::current().get<HardwareWiring>();
    auto& services = HardwareServices::shared();
    if (!services.guard) services.guard = &wiring.guard;
    if (!services.keys) services.keys = &wiring.keys;
    // Made only where the slap gesture is switched on (off in the release).
    if (!services.makeSlapDetector)
        services.makeSlapDetector = [](SlapSensitivity sensitivity,
                                       std::function<void(const SlapEvent&)> onSlap) {
            return std::unique_ptr<SlapDetector>(std::make_unique<SlapSourceDetector>(
                sensitivity,
                std::make_shared<SlapHIDSampleSource>(
                    SlapHIDSampleSource::Collaborators{GlobeGuard::slapLease(), {}}),
                std::move(onSlap)));
        };
    auto& tap = TapServices::shared();
    if (!tap.capsLock) tap.capsLock = &wiring.capsLock;
}

} // namespace quorvel
