#pragma once
// The fail-closed decisions of the Globe key and the guard: retiring an older helper's Globe record,
// repairing the Globe action without undoing the user's own choice, taking over or adopting, and
// which recorded previous value counts. Fn-usage values: 0 nothing, 1 input source, 2 emoji,
// 3 dictation; -2 marks a setting that did not exist.

#include <cstdint>
#include <optional>

#include "hardware/HardwareServices.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"

namespace quorvel {

// What repairing the Globe action does with the value it finds.
class ResourceGuardGlobeRepairResolution {
  public:
    enum class Kind {
        preserveUserOverride, // the user chose another action meanwhile: keep it
        applyTarget,          // write the recorded value back
        alreadyMatches,       // nothing to do
        blocked,              // change nothing and report
    };

    static ResourceGuardGlobeRepairResolution preserveUserOverride(std::int64_t live) {
        return {Kind::preserveUserOverride, live};
    }
    static ResourceGuardGlobeRepairResolution applyTarget() { return {Kind::applyTarget, std::nullopt}; }
    static ResourceGuardGlobeRepairResolution alreadyMatches() {
        return {Kind::alreadyMatches, std::nullopt};
    }
    static ResourceGuardGlobeRepairResolution blocked() { return {Kind::blocked, std::nullopt}; }

    Kind kind() const { return kind_; }
    // The user's value, for `preserveUserOverride` only.
    std::optional<std::int64_t> userValue() const { return userValue_; }

    friend bool operator==(const ResourceGuardGlobeRepairResolution&,
                           const ResourceGuardGlobeRepairResolution&) = default;

  private:
    ResourceGuardGlobeRepairResolution(Kind kind, std::optional<std::int64_t> userValue)
        : kind_(kind), userValue_(userValue) {}

    Kind kind_;
    std::optional<std::int64_t> userValue_;
};

// Whether a reconcile takes the Globe action over, adopts an existing record, or leaves it alone.
class ResourceGuardGlobeReconcilePlan {
  public:
    enum class Kind {
        take,      // take over now, remembering `previous` for the give-back
        adopt,     // the action is already `nothing` under a record: keep that record's previous value
        noMutation // change nothing
    };

    static ResourceGuardGlobeReconcilePlan take(std::int64_t previous) { return {Kind::take, previous}; }
    static ResourceGuardGlobeReconcilePlan adopt(std::int64_t previous) { return {Kind::adopt, previous}; }
    static ResourceGuardGlobeReconcilePlan noMutation() { return {Kind::noMutation, std::nullopt}; }

    // An action that is already `nothing` without a record is never taken over: the value to give
    // back would be our own.
    static ResourceGuardGlobeReconcilePlan make(bool currentIsNothing, std::int64_t takePrevious,
                                                std::optional<std::int64_t> receiptPrevious);

    Kind kind() const { return kind_; }
    // For `take` and `adopt` only.
    std::optional<std::int64_t> previous() const { return previous_; }

    friend bool operator==(const ResourceGuardGlobeReconcilePlan&,
                           const ResourceGuardGlobeReconcilePlan&) = default;

  private:
    ResourceGuardGlobeReconcilePlan(Kind kind, std::optional<std::int64_t> previous)
        : kind_(kind), previous_(previous) {}

    Kind kind_;
    std::optional<std::int64_t> previous_;
};

// Adopting an existing Globe record for the helper.
enum class PersistentGlobeReceiptAdoption {
    none,
    adopted,
    recovering,
    protectedLegacy,
    ownedElsewhere,
    blocked
};

// Taking the Globe action over for the helper.
enum class PersistentGlobeArmResult { active, noMutation, ownedElsewhere, blocked };

namespace ResourceGuardLegacyRetirementPolicy {
// Only an exactly matching record whose restore was verified may be retired.
bool mayWriteMarker(bool exactFingerprint, bool restoreVerified);
// An existing marker counts when it is ours, or when its owner is proven gone; an owner that may
// still run keeps its claim.
bool accepts(bool exactFingerprint, bool ownerIsOurs, ResourceGuardOwnerLiveness ownerLiveness);
} // namespace ResourceGuardLegacyRetirementPolicy

namespace ResourceGuardGlobeRepairPolicy {
// `target` is the recorded value to restore, `live` the system's current one (none when the
// setting is absent or unreadable).
ResourceGuardGlobeRepairResolution resolve(std::optional<std::int64_t> live, std::int64_t target);
} // namespace ResourceGuardGlobeRepairPolicy

namespace ResourceGuardGlobePreviousAuthority {
// The system's value, or -2 when the setting does not exist.
std::int64_t forNewTake(std::optional<std::int64_t> systemRaw);
// The shared record's value, else that of a durable clear still pending.
std::optional<std::int64_t> forRelease(std::optional<std::int64_t> sharedReceipt,
                                       std::optional<std::int64_t> pendingDurableClear);
} // namespace ResourceGuardGlobePreviousAuthority

} // namespace quorvel
