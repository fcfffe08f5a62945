#pragma once
// What the shell uses of the Globe and Caps Lock keys, the guard helper and the accelerometer.
// Until they are installed no command line is a guard command line, nothing is pending for the
// Globe key, the guard can't be reached, and there is nothing to remap, light or give back.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/ProcessContext.hpp"

#include "settings/SettingsTypes.hpp"

namespace quorvel {

class GuardHelper {
  public:
    virtual ~GuardHelper() = default;
    // For a guard command line: runs the helper and gives the exit code the process must end with
    // (0 clean, 70 failed, 64 malformed or unsupported, after its log line). None for any other
    // command line.
    virtual std::optional<int> runIfRequested(const std::vector<std::string>& arguments) = 0;
    // Settles a Globe-key state left by the older helper generation; true when nothing was pending
    // or the helper confirmed.
    virtual bool prepareLegacyGlobeBeforeStart(bool explicitRepair) = 0;
    // Connects to the guard helper; true when it is ready.
    virtual bool start() = 0;
    // start() without holding up the main thread while a helper is started and greeted:
    // `whenStarted` gets start()'s answer on the main thread once the attempt is over. By default
    // the attempt is made at once and `whenStarted` runs before this returns.
    virtual void startThen(std::function<void(bool ready)> whenStarted) { whenStarted(start()); }
    // The application ends normally: the helper gives back the Globe key and the accelerometer.
    virtual void finishNormally() = 0;
};

class KeyResources {
  public:
    virtual ~KeyResources() = default;
    virtual void reconcileCapsRemap() = 0;
    virtual void reconcileGlobeKey() = 0;
    virtual void reconcileCapsLED() = 0;
    virtual void removeCapsRemapIfOurs() = 0;
    virtual void shutdownCapsLED(bool atExit) = 0;
};

struct SlapEvent {
    double timestamp = 0;
    double amplitude = 0; // g
    double intensity = 0;

    friend bool operator==(const SlapEvent&, const SlapEvent&) = default;
};

class SlapDetector {
  public:
    virtual ~SlapDetector() = default;
    // Delivered on the main queue.
    std::function<void(SlapDetectorAvailability)> onAvailabilityChange;
    virtual void setSensitivity(SlapSensitivity sensitivity) = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Stops detection synchronously.
    virtual void shutdown() = 0;
};

// Held by the process context.
struct HardwareServices {
    static HardwareServices& shared() { return platform::ProcessContext::current().get<HardwareServices>(); }

    GuardHelper* guard = nullptr;
    KeyResources* keys = nullptr;
    // Makes a detector over the built-in accelerometer; slaps are delivered on the main queue.
    std::function<std::unique_ptr<SlapDetector>(SlapSensitivity,
                                                std::function<void(const SlapEvent&)> onSlap)>
        makeSlapDetector;
};

// What a process that didn't get the single-instance lock does.
enum class ResourceGuardSingletonFailureAction { notifyPrimaryAndTerminate, exitRepairFailure };

namespace ResourceGuardSingletonFailurePolicy {
inline ResourceGuardSingletonFailureAction action(bool explicitGlobeRepair) {
    return explicitGlobeRepair ? ResourceGuardSingletonFailureAction::exitRepairFailure
                               : ResourceGuardSingletonFailureAction::notifyPrimaryAndTerminate;
}
} // namespace ResourceGuardSingletonFailurePolicy

} // namespace quorvel
