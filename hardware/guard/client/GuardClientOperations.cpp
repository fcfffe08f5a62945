/*
 * Turns the application's wishes for the Globe key and the accelerometer into single requests to
 * the guard helper. A call enters through the GlobeGuard facade or GlobeKey's main-thread
 * functions and reaches a PersistentResourceGuard operation, which takes the client lock, sends
 * one message and reduces the reply to true or false. Only an ok reply counts as success. By
 * default GlobeKey::reconcile also follows a reconnect that made the helper ready, so a Globe
 * request that failed earlier is made again from the current wish.
 */
#include "hardware/guard/client/GuardClientOperations.hpp"

#include <mutex>

#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "hardware/guard/records/GuardCrash.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace PersistentResourceGuard {

namespace {

// Records the older-generation helper on the connection only when it is exactly ours; a failed
// check records nothing.
void guardOperationsRecordLegacy(PersistentGuardConnection& connection,
                                 std::optional<std::int32_t> legacyPID) {
    // The first pid recorded on a connection stays; later calls cannot replace it. Values below 2
    // are turned away before any process lookup.
    if (connection.legacyPID || !legacyPID || *legacyPID < 2) return;
    if (*legacyPID == connection.helperIdentity.pid) return;
    // Both checks must pass before either field is written, so this function never leaves a pid
    // without the identity that pins it to one process.
    const auto identity = persistentGuardProcessIdentity(*legacyPID);
    if (!identity || !connection.mayBeOurLegacyHelper(*legacyPID)) return;
    connection.legacyPID = *legacyPID;
    connection.legacyIdentity = *identity;
}

} // namespace

bool ensureGlobe(std::optional<std::int32_t> legacyPID, std::optional<std::int64_t> /*previous*/) {
    if (isHelperProcess()) return false;
    auto& client = state();
    std::lock_guard lock(client.lock);
    client.shouldRun = true;
    if (!startLocked()) return false;
    // Comes before the request because the older helper is retired once the lease is accepted, and
    // by then it must be on record.
    if (client.connection) guardOperationsRecordLegacy(*client.connection, legacyPID);
    const auto reply = sendLocked(ResourceGuardMessage::addGlobe);
    // An empty reply compares unequal to ok, so silence is handled like a refusal.
    if (reply != ResourceGuardMessage::ok) {
        qvLog("resource-сторож: не принял аренду 🌐 — системную роль не меняю");
        return false;
    }
    return true;
}

bool dropGlobe(std::optional<std::int64_t> /*repairPrevious*/) {
    if (isHelperProcess()) return false;
    auto& client = state();
    std::lock_guard lock(client.lock);
    client.shouldRun = true;
    // Unlike ensureGlobe, a failure here asks for a reconnect, since the lease may still be held
    // by the helper.
    if (!startLocked()) {
        scheduleReconnectLocked();
        return false;
    }
    if (sendLocked(ResourceGuardMessage::dropGlobe) != ResourceGuardMessage::ok) {
        qvLog("resource-сторож: не подтвердил снятие аренды 🌐");
        scheduleReconnectLocked();
        return false;
    }
    return true;
}

// The value travels in an unsigned field, so a negative one wraps modulo 2^64: -2 is sent as
// 18446744073709551614.
bool repairGlobeSystem(std::int64_t previous) {
    if (isHelperProcess()) return false;
    auto& client = state();
    std::lock_guard lock(client.lock);
    client.shouldRun = true;
    // Stored before the connection is looked up, so each failing return below leaves the repair
    // pending; a newer call replaces the value.
    client.pendingLegacyGlobeRepair = previous;
    const auto connection = connectionLocked();
    if (!connection || connection->transportBroken) {
        scheduleReconnectLocked();
        return false;
    }
    // Sent whether or not the helper has been greeted; no reply here never breaks the transport.
    if (connection->exchange(ResourceGuardMessage::repairLegacyGlobe, static_cast<std::uint64_t>(previous)) !=
        ResourceGuardMessage::ok) {
        scheduleReconnectLocked();
        return false;
    }
    client.pendingLegacyGlobeRepair.reset();
    return true;
}

// Leaves shouldRun alone and schedules no reconnect itself: a failed acquisition is simply
// reported to the caller.
bool acquireSlap() {
    if (isHelperProcess()) return false;
    auto& client = state();
    std::lock_guard lock(client.lock);
    if (!startLocked()) return false;
    // The reply only selects the log text once it is not ok; no reply ends in the last, general
    // message.
    const auto reply = sendLocked(ResourceGuardMessage::acquireSlap);
    if (reply == ResourceGuardMessage::ok) return true;
    if (reply == ResourceGuardMessage::busy)
        qvLog("шлепок: датчик занят другой сборкой Quorvel");
    else if (reply == ResourceGuardMessage::idleChanged)
        qvLog("шлепок: обнаружен уже активный поток — не вмешиваюсь");
    else if (reply == ResourceGuardMessage::staleState)
        qvLog("шлепок: сторож продолжает безопасную остановку старого потока");
    else
        qvLog("шлепок: сторож не смог включить датчик");
    return false;
}

// Belongs after a successful acquireSlap, and so does not call startLocked itself.
bool confirmSlapGrowth() {
    if (isHelperProcess()) return false;
    auto& client = state();
    std::lock_guard lock(client.lock);
    return sendLocked(ResourceGuardMessage::confirmSlapGrowth) == ResourceGuardMessage::ok;
}

// False means the stop is unproven, also when no reply came, so the caller must not take the
// sensor as released.
bool releaseSlap() {
    if (isHelperProcess()) return false;
    auto& client = state();
    std::lock_guard lock(client.lock);
    if (sendLocked(ResourceGuardMessage::releaseSlap) == ResourceGuardMessage::ok) return true;
    qvLog("шлепок: OFF ещё не доказан; сторож удерживает lock/receipt и повторяет");
    return false;
}

} // namespace PersistentResourceGuard

namespace GlobeGuard {

// The pid read here is only a candidate; guardOperationsRecordLegacy decides whether it is
// recorded.
bool ensure() { return PersistentResourceGuard::ensureGlobe(readPid(), std::nullopt); }
bool stop() { return PersistentResourceGuard::dropGlobe(std::nullopt); }
bool acquireSlap() { return PersistentResourceGuard::acquireSlap(); }
bool confirmSlapGrowth() { return PersistentResourceGuard::confirmSlapGrowth(); }
bool releaseSlap() { return PersistentResourceGuard::releaseSlap(); }
void finishNormally() { PersistentResourceGuard::finishNormally(); }

SlapGuardLease slapLease() {
    return {[] { return acquireSlap(); }, [] { return confirmSlapGrowth(); }, [] { return releaseSlap(); }};
}

} // namespace GlobeGuard

// Must run without the client lock held: reconcile ends in ensureGlobe or dropGlobe, which lock
// that non-recursive mutex themselves.
void PersistentResourceGuard::ClientCollaborators::reconcileGlobeKey() { GlobeKey::reconcile(); }

namespace GlobeKey {

void reconcile() {
    QV_ASSERT_MAIN();
    if (wanted()) {
        if (!GlobeGuard::ensure())
            qvLog("globe: helper не завершил arm — системную роль не считаю захваченной");
    } else if (!GlobeGuard::stop()) {
        qvLog("globe: helper ещё не завершил restore — receipt+flock сохранены");
    }
}

void restoreSystemAction() {
    QV_ASSERT_MAIN();
    // Passes absentMarker, not a remembered earlier value.
    if (!PersistentResourceGuard::repairGlobeSystem(absentMarker))
        qvLog("globe: явный restore ещё не подтверждён helper; он продолжает retry");
}

} // namespace GlobeKey

} // namespace quorvel
