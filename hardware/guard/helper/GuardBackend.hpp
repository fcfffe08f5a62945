#pragma once
// The guard helper changes the Globe key's system action and the accelerometer only through this
// interface, so that its request handling, crash clean-up and retries can run against a substitute.
// The live implementation forwards every call with the helper's fixed arguments and keeps no state.

#include <cstdint>
#include <optional>

#include "hardware/guard/protocol/GuardPolicies.hpp"
#include "hardware/slap/SlapSPUDriver.hpp"

namespace quorvel {

class PersistentResourceGuardBackend {
  public:
    virtual ~PersistentResourceGuardBackend() = default;

    // The Globe key's system action.
    virtual PersistentGlobeArmResult armGlobe() = 0;
    // True when the previous action is back and the Globe record cleared.
    virtual bool restoreGlobe() = 0;
    // Undoes an older generation's take-over with the Fn-usage value it replaced.
    virtual bool repairLegacyGlobe(std::int64_t previous) = 0;
    virtual bool hasGlobeReceipt() = 0;
    virtual PersistentGlobeReceiptAdoption adoptGlobeReceipt() = 0;

    // The accelerometer. A handle from copyAccelerometerDriver() is owned by the caller until
    // releaseDriver(); none when there is not exactly one driver.
    virtual std::optional<std::uint32_t> copyAccelerometerDriver() = 0;
    // The driver's registry entry id.
    virtual std::optional<std::uint64_t> deviceIdentity(std::uint32_t driver) = 0;
    // The counter baseline when nobody else is streaming from the sensor.
    virtual std::optional<SlapSPUEventCounterCursor> proveIdle(std::uint32_t driver) = 0;
    // Powered and reporting.
    virtual bool activate(std::uint32_t driver) = 0;
    // The event counter grew past the baseline: samples flow.
    virtual bool waitForGrowth(std::uint32_t driver, const SlapSPUEventCounterCursor& after) = 0;
    // Reporting off, powered down, and the stop proven.
    virtual bool shutDownAndProve(std::uint32_t driver) = 0;
    virtual void releaseDriver(std::uint32_t driver) = 0;

    // Asked before accelerometer receipt files are written, removed or looked for.
    virtual bool allowReceiptWrite() = 0;
    virtual bool allowReceiptRemoval() = 0;
    virtual bool allowReceiptDirectoryScan() = 0;
};

class LivePersistentResourceGuardBackend final : public PersistentResourceGuardBackend {
  public:
    // What the helper asks of the driver.
    static constexpr double idleProofWindow = 0.25;
    static constexpr int idleProofWindows = 6;
    static constexpr double growthTimeout = 0.8;
    static constexpr int shutdownAttempts = 1;

    PersistentGlobeArmResult armGlobe() override;
    bool restoreGlobe() override;
    bool repairLegacyGlobe(std::int64_t previous) override;
    bool hasGlobeReceipt() override;
    PersistentGlobeReceiptAdoption adoptGlobeReceipt() override;

    std::optional<std::uint32_t> copyAccelerometerDriver() override;
    std::optional<std::uint64_t> deviceIdentity(std::uint32_t driver) override;
    std::optional<SlapSPUEventCounterCursor> proveIdle(std::uint32_t driver) override;
    bool activate(std::uint32_t driver) override;
    bool waitForGrowth(std::uint32_t driver, const SlapSPUEventCounterCursor& after) override;
    bool shutDownAndProve(std::uint32_t driver) override;
    void releaseDriver(std::uint32_t driver) override;

    bool allowReceiptWrite() override { return true; }
    bool allowReceiptRemoval() override { return true; }
    bool allowReceiptDirectoryScan() override { return true; }
};

} // namespace quorvel
