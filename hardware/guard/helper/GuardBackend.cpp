/*
 * Connects the helper's backend interface to the real Globe key and accelerometer code. Each
 * method passes its call on and returns the result unchanged, so deciding the order of calls and
 * reacting to failures stay with the caller. For the sensor, the handle from
 * copyAccelerometerDriver feeds the other driver calls until releaseDriver ends its use.
 */
#include "hardware/guard/helper/GuardBackend.hpp"

#include <type_traits>

#include "hardware/guard/records/GuardGlobeOwnership.hpp"

namespace quorvel {

// The interface passes handles as std::uint32_t; if the driver's type changed, this stops the
// build instead of letting a conversion cut a handle short.
static_assert(std::is_same_v<SlapSPUDriver::Handle, std::uint32_t>,
              "driver handles are 32-bit registry handles");

PersistentGlobeArmResult LivePersistentResourceGuardBackend::armGlobe() {
    return GlobeKey::armFromPersistentHelper();
}

bool LivePersistentResourceGuardBackend::restoreGlobe() { return GlobeKey::release(); }

bool LivePersistentResourceGuardBackend::repairLegacyGlobe(std::int64_t previous) {
    return GlobeKey::repairLegacyFromPersistentHelper(previous);
}

bool LivePersistentResourceGuardBackend::hasGlobeReceipt() { return GlobeKey::hasGuardReceipt(); }

PersistentGlobeReceiptAdoption LivePersistentResourceGuardBackend::adoptGlobeReceipt() {
    return GlobeKey::adoptReceiptForPersistentHelper();
}

std::optional<std::uint32_t> LivePersistentResourceGuardBackend::copyAccelerometerDriver() {
    return SlapSPUDriver::copyExactAccelerometerDriver();
}

std::optional<std::uint64_t> LivePersistentResourceGuardBackend::deviceIdentity(std::uint32_t driver) {
    return SlapSPUDriver::serviceIdentity(driver);
}

std::optional<SlapSPUEventCounterCursor> LivePersistentResourceGuardBackend::proveIdle(std::uint32_t driver) {
    return SlapSPUDriver::proveIdle(driver, idleProofWindow, idleProofWindows);
}

bool LivePersistentResourceGuardBackend::activate(std::uint32_t driver) {
    return SlapSPUDriver::activate(driver);
}

bool LivePersistentResourceGuardBackend::waitForGrowth(std::uint32_t driver,
                                                       const SlapSPUEventCounterCursor& after) {
    // Growth is measured from `after`, so the caller needs a baseline taken before activation,
    // such as proveIdle's result.
    return SlapSPUDriver::waitForEventGrowth(driver, after, growthTimeout);
}

bool LivePersistentResourceGuardBackend::shutDownAndProve(std::uint32_t driver) {
    // Asks for a single attempt per call, which leaves any repetition to the caller.
    return SlapSPUDriver::shutDownAndProve(driver, shutdownAttempts);
}

void LivePersistentResourceGuardBackend::releaseDriver(std::uint32_t driver) {
    SlapSPUDriver::release(driver);
}

} // namespace quorvel
