#pragma once
// The guard helper's state, and its accelerometer receipts: before the helper switches the
// accelerometer on it writes a receipt naming the device, the boot, itself and its application, and
// the receipt stays on disk for as long as the device may be on. Any later helper that finds one
// knows that a device may have been left running and cleans up before it takes the device itself.
// Older generations' files are recognised and cleaned up the same way; a file that can't be
// understood blocks every accelerometer change instead of being guessed at.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hardware/guard/helper/GuardBackend.hpp"
#include "hardware/guard/helper/GuardParentWatcher.hpp"
#include "hardware/guard/protocol/GuardCapability.hpp"
#include "hardware/guard/protocol/GuardIdentity.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "hardware/guard/records/GuardSlapPaths.hpp"
#include "hardware/slap/SlapSPUDriver.hpp"

namespace quorvel {

// The current accelerometer receipt.
struct PersistentSPUReceipt {
    std::int64_t version = 3;
    std::string bootID;
    std::uint64_t deviceRegistryID = 0;
    ResourceGuardProcessIdentity helper;
    ResourceGuardProcessIdentity parent;
    std::string session;
    double createdAt = 0; // seconds since 1970

    bool isValid() const;
    friend bool operator==(const PersistentSPUReceipt&, const PersistentSPUReceipt&) = default;
};

// Written compactly with the keys in field order; reading needs all seven keys, in any order, and
// reads "deviceRegistryID" as an exact unsigned integer.
void to_json(nlohmann::ordered_json& j, const PersistentSPUReceipt& receipt);
void from_json(const nlohmann::json& j, PersistentSPUReceipt& receipt);

// An older generation's receipt, recognised by "version" 2, "helperPID" and "parentPID" above 1, a
// non-empty "session" and a positive finite "createdAt"; nothing else of it is used.
bool isRecognizedLegacySPUReceipt(const nlohmann::json& j);

// One receipt file as classified on disk.
struct PersistentSPUReceiptFile {
    std::filesystem::path url;
    std::optional<PersistentSPUReceipt> receipt; // decoded as a current receipt
    std::optional<std::int64_t> declaredVersion; // the object's numeric "version"
    bool isJSONEnvelope = false;                 // an object or array; also a file that couldn't be read
    bool isRecognizedLegacy = false;

    friend bool operator==(const PersistentSPUReceiptFile&, const PersistentSPUReceiptFile&) = default;
};

// The accelerometer lease: the locked "resource-guard-spu.lock" and what is known of the device.
// A lease that is dropped without finishSlapCleanup still gives its lock back.
class PersistentSPULease {
  public:
    explicit PersistentSPULease(std::int32_t lockDescriptor) : lockFD(lockDescriptor) {}
    ~PersistentSPULease();
    PersistentSPULease(const PersistentSPULease&) = delete;
    PersistentSPULease& operator=(const PersistentSPULease&) = delete;

    std::int32_t lockFD = -1; // -1 once given back
    std::optional<std::uint32_t> driver;
    std::optional<std::uint64_t> deviceID;
    std::optional<SlapSPUEventCounterCursor> baseline;
    bool activationComplete = false;
    bool growthProven = false;
    bool cleanupPending = false;
    bool identityReceiptReady = false; // a receipt naming this helper and this device is on disk
    bool stoppedProven = false;
};

// One per helper process. Run on the helper's single thread only.
class PersistentGuardServer {
  public:
    static constexpr double initialRetryDelay = 0.1;

    PersistentGuardServer(ResourceGuardProcessIdentity parent, ResourceGuardProcessIdentity helper,
                          std::string verifiedBootID, std::string guardSession,
                          std::shared_ptr<PersistentResourceGuardBackend> resourceBackend);
    ~PersistentGuardServer();
    PersistentGuardServer(const PersistentGuardServer&) = delete;
    PersistentGuardServer& operator=(const PersistentGuardServer&) = delete;

    const ResourceGuardProcessIdentity parentIdentity;
    const ResourceGuardProcessIdentity helperIdentity;
    const std::int32_t parentPID;
    const std::string bootID;
    const std::string session;
    const std::shared_ptr<PersistentResourceGuardBackend> backend;
    ResourceGuardRequestValidator validator;
    ResourceGuardCapabilityState state;
    std::optional<std::int32_t> globeLockFD;
    bool globeCleanupPending = false;
    bool startupGlobeBlocked = false;
    bool globeOwnedElsewhere = false;
    bool protectedLegacyOnly = false;
    std::optional<std::int64_t> legacyRepairPrevious;
    std::shared_ptr<PersistentSPULease> slapLease;
    bool startupRecoveryBlocked = false;
    bool transportDetached = false;
    bool normalExitRequested = false;
    std::optional<double> parentExitedAt; // seconds since 1970
    bool analyzeCrashAfterCleanup = false;
    double nextRetryAt = 0; // system uptime; 0 is now
    double retryDelay = initialRetryDelay;

    // How long the clean-up is retried after the application's end before the helper gives up,
    // leaving the records to the next helper or the repair run.
    static constexpr double cleanupLimitAfterParentExit = 600;

    std::optional<PersistentGuardParentWatcher> watcher; // none: the parent is never seen to end
    int input = 0;                                       // requests
    int output = 1;                                      // replies
    std::optional<double> parentExitUptime;              // when parentExitedAt was set, on the uptime

    // Serves until the helper may exit.
    void run();
    // One accepted request; the reply message.
    ResourceGuardMessage handle(const ResourceGuardFrame& frame);
    // Everything is given back and nothing is left on disk, after a normal exit or the parent's end.
    bool mayExitNow();
    // One clean-up pass, when due (always when forced): the accelerometer, the Globe key, then an
    // older generation's repair; a failed pass waits longer before the next.
    void retryCleanupIfDue(bool force);
    // The application ended long enough ago: what is still held is logged and left on disk.
    bool givesUpAfterParentExit();
    void beginParentExit();
    void prepareGlobeRecoveryIfNeeded();
    void applyGlobeAdoption(int globeLockDescriptor);
    bool repairLegacyGlobeOnce();
    void prepareStartupRecoveryIfNeeded();
    ResourceGuardMessage acquireSlap();
    bool cleanupSlapOnce();
    void releaseGlobeLockAndState();
    void finishCrashAnalysisIfNeeded();

    // The full scan, unless the backend forbids listing: then only the known paths, incomplete.
    PersistentGuardReceiptPathScan receiptPathScan();
    // One entry per existing path, in scan order.
    std::vector<PersistentSPUReceiptFile> receiptFiles(const PersistentGuardReceiptPathScan& scan);
    // A receipt may be on disk; true whenever that can't be ruled out.
    bool hasAnyReceipt();
    // Through a 0600 temporary file, synchronised and renamed onto the current receipt; true only
    // when the folder was synchronised too.
    bool writeReceipt(const PersistentSPUReceipt& receipt);
    // True when no receipt is left.
    bool removeAllReceipts();
    // For a lease that holds the lock: ends it when there is nothing to clean, gives it the device
    // and identityReceiptReady when the clean-up may run, or leaves it blocked for the next pass.
    void prepareReceiptRecovery(std::shared_ptr<PersistentSPULease> lease);
    // Releases the lease's driver and lock and drops it when it is the current one.
    void finishSlapCleanup(std::shared_ptr<PersistentSPULease> lease);

  private:
    void serveOneRequest();
    // The Globe lock for a request; the reply when it can't be taken.
    std::optional<ResourceGuardMessage> takeGlobeLockForRequest();
    ResourceGuardMessage addGlobe();
    ResourceGuardMessage dropGlobe();
    ResourceGuardMessage repairLegacyGlobe(std::optional<std::uint64_t> value);
    ResourceGuardMessage confirmSlapGrowth();
    bool holds(ResourceGuardCapability capability) const;
    void closeGlobeLock(int fd);
    bool anythingPending() const;
    bool slapCleanupOutstanding();
    // What is still held or on disk, for the line of a helper that gives up.
    std::string stillHeld();
};

} // namespace quorvel
