/*
 * Decides what may be done with the Globe action and with older records, using only the values
 * passed in. Nothing here reads or writes a setting: callers supply the readings and carry out the
 * returned plan. forNewTake can supply the previous value for a take, and its -2 marker is a
 * target that resolve understands.
 */
#include "hardware/guard/protocol/GuardPolicies.hpp"

namespace quorvel {

namespace {

constexpr std::int64_t policiesAbsentSetting = -2;

bool policiesIsSystemAction(std::int64_t value) { return value >= 1 && value <= 3; }

} // namespace

ResourceGuardGlobeReconcilePlan
ResourceGuardGlobeReconcilePlan::make(bool currentIsNothing, std::int64_t takePrevious,
                                      std::optional<std::int64_t> receiptPrevious) {
    // A live action wins over an old record: (false, 2, 3) takes over with 2, while (true, 2, 3)
    // adopts 3.
    if (!currentIsNothing) return take(takePrevious);
    if (receiptPrevious) return adopt(*receiptPrevious);
    return noMutation();
}

bool ResourceGuardLegacyRetirementPolicy::mayWriteMarker(bool exactFingerprint, bool restoreVerified) {
    return exactFingerprint && restoreVerified;
}

bool ResourceGuardLegacyRetirementPolicy::accepts(bool exactFingerprint, bool ownerIsOurs,
                                                  ResourceGuardOwnerLiveness ownerLiveness) {
    // Even our own marker is refused when the fingerprint differs; an owner of unknown liveness is
    // not enough either.
    if (!exactFingerprint) return false;
    return ownerIsOurs || ownerLiveness == ResourceGuardOwnerLiveness::deadOrReused;
}

ResourceGuardGlobeRepairResolution ResourceGuardGlobeRepairPolicy::resolve(std::optional<std::int64_t> live,
                                                                           std::int64_t target) {
    using Resolution = ResourceGuardGlobeRepairResolution;
    // 0 is never a target: it is the value we set ourselves.
    if (target != policiesAbsentSetting && !policiesIsSystemAction(target)) return Resolution::blocked();
    // Our `nothing` is still in place.
    if (live == 0) return Resolution::applyTarget();
    if (target == policiesAbsentSetting) {
        if (!live || *live == policiesAbsentSetting) return Resolution::alreadyMatches();
    } else {
        // An unreadable setting is no proof that anything is in place.
        if (!live) return Resolution::blocked();
        if (*live == target) return Resolution::alreadyMatches();
    }
    // `live` holds a value here, since both branches above return when it is empty. With target 2,
    // a live 3 is kept as the user's choice and a live 7 is blocked.
    if (policiesIsSystemAction(*live)) return Resolution::preserveUserOverride(*live);
    return Resolution::blocked();
}

std::int64_t ResourceGuardGlobePreviousAuthority::forNewTake(std::optional<std::int64_t> systemRaw) {
    return systemRaw.value_or(policiesAbsentSetting);
}

std::optional<std::int64_t>
ResourceGuardGlobePreviousAuthority::forRelease(std::optional<std::int64_t> sharedReceipt,
                                                std::optional<std::int64_t> pendingDurableClear) {
    // The shared record wins even when the two differ: 1 and 2 give 1. With neither, the result is
    // empty.
    return sharedReceipt ? sharedReceipt : pendingDurableClear;
}

} // namespace quorvel
