#pragma once
// What the application asks of its guard helper: taking and giving back the Globe key's system
// action and the accelerometer, and restoring the Globe setting on the user's explicit repair; the
// facade through which the rest of the application reaches them; and the Globe key's reconcile.
// Each request holds the guard client's lock for its whole run, and does nothing (false) in a
// helper process.

#include <cstdint>
#include <optional>

#include "hardware/slap/SlapGuardLease.hpp"

namespace quorvel {

namespace PersistentResourceGuard {

// True when the helper accepted the Globe lease. An older-generation helper named by `legacyPID`
// is retired once the lease is accepted, when it is exactly our older helper. `previous` is unused.
bool ensureGlobe(std::optional<std::int32_t> legacyPID, std::optional<std::int64_t> previous);
// True when the helper confirmed giving the lease back. `repairPrevious` is unused.
bool dropGlobe(std::optional<std::int64_t> repairPrevious);
// True when the helper restored `previous` (-2: the setting removed). Until then the repair stays
// pending and goes out before every greeting.
bool repairGlobeSystem(std::int64_t previous);
bool acquireSlap();
bool confirmSlapGrowth();
bool releaseSlap();

} // namespace PersistentResourceGuard

namespace GlobeGuard {
bool ensure();
bool stop();
bool acquireSlap();
bool confirmSlapGrowth();
bool releaseSlap();
void finishNormally();
// The accelerometer's lease through the three requests above.
SlapGuardLease slapLease();
} // namespace GlobeGuard

namespace GlobeKey {
// Asks the guard to take or give back the Globe key's action according to wanted(); keeps no
// memory of earlier calls. The main thread.
void reconcile();
// The repair button: asks the helper to restore the system action.
void restoreSystemAction();
} // namespace GlobeKey

} // namespace quorvel
