// The guard helper's loop and its handling of each request: one thread, one poll over the parent's
// exit and the requests, and clean-up passes retried with a growing delay until everything taken is
// given back.

#include "hardware/guard/helper/GuardServer.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardCrash.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

constexpr double guardServerReadLimit = 1.5;
// After each failed pass the delay is multiplied by this: 0.1 s, 0.17, 0.289, 0.491, 0.835, 1.42,
// and then 2.0, because 2.41 is above the longest retry.
constexpr double guardServerRetryGrowth = 1.7;
constexpr double guardServerLongestRetry = 2.0;
constexpr int guardServerShortestWaitMs = 10;
constexpr int guardServerLongestWaitMs = 2000;

double guardServerUptime() { return platform::dispatch::Clock::uptime(); }

void guardServerCloseLock(int fd) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// Accepts -2, 1, 2 and 3. Zero and -1 are refused, as is anything above 3.
bool guardServerIsRepairValue(std::int64_t value) { return value == -2 || (value >= 1 && value <= 3); }

} // namespace

bool PersistentGuardServer::holds(ResourceGuardCapability capability) const {
    return state.capabilities.contains(capability);
}

// The field is cleared only when it names the descriptor just closed. A closed number left in
// globeLockFD could later be reused by the system for another file, and would then be unlocked and
// closed by mistake.
void PersistentGuardServer::closeGlobeLock(int fd) {
    guardServerCloseLock(fd);
    if (globeLockFD == fd) globeLockFD.reset();
}

// Decides whether the loop wakes by itself: when false, poll waits without a limit. A lease whose
// accelerometer is simply running does not count, since only cleanupPending makes it work to do.
bool PersistentGuardServer::anythingPending() const {
    return startupRecoveryBlocked || startupGlobeBlocked || (slapLease && slapLease->cleanupPending) ||
           globeCleanupPending || legacyRepairPrevious.has_value();
}

// While there is a lease its flag alone decides, because a running accelerometer has a receipt on
// disk by design. Without a lease, any receipt is a leftover and counts as outstanding.
bool PersistentGuardServer::slapCleanupOutstanding() {
    if (slapLease) return slapLease->cleanupPending;
    return startupRecoveryBlocked || hasAnyReceipt();
}

// ---------------------------------------------------------------------------------------------
// The loop

void PersistentGuardServer::run() {
    // Records of an earlier helper are claimed before the first request is read, so that request
    // already meets the blocked flags.
    prepareGlobeRecoveryIfNeeded();
    prepareStartupRecoveryIfNeeded();
    for (;;) {
        if (watcher && !watcher->alreadyExited()) watcher->noteExitIfArrived();
        // Runs once, since beginParentExit sets parentExitedAt. It comes before the clean-up call
        // so that the same round already starts giving things back.
        if (watcher && watcher->alreadyExited() && !parentExitedAt) beginParentExit();
        retryCleanupIfDue(false);
        if (mayExitNow()) {
            finishCrashAnalysisIfNeeded();
            return;
        }
        if (givesUpAfterParentExit()) return;

        int timeout = -1;
        if (anythingPending()) {
            const double due = nextRetryAt - guardServerUptime();
            // A pass due in 0.17 s gives 170 ms. One that is overdue, or has nextRetryAt at 0,
            // gives 10 ms rather than 0, so that work still pending after the pass above doesn't
            // spin the loop.
            timeout = due <= 0.01 ? guardServerShortestWaitMs
                                  : int(std::min(due * 1000.0, double(guardServerLongestWaitMs)));
        }
        // poll ignores an entry whose descriptor is -1 and leaves its revents at 0. The request
        // entry stays that way once the transport is detached; otherwise a closed pipe would
        // report a hang-up at once in each round.
        pollfd waits[2] = {{watcher ? watcher->descriptor() : -1, POLLIN | POLLERR | POLLHUP, 0},
                           {-1, POLLIN | POLLERR | POLLHUP, 0}};
        const bool readsRequests = !transportDetached && !parentExitedAt;
        if (readsRequests) waits[1].fd = input;
        const int ready = ::poll(waits, 2, timeout);
        if (ready < 0) {
            // A signal only restarts the round. Any other failure stops the reading of requests,
            // but not the helper: losing the transport is no reason to exit, and mayExitNow still
            // waits for a normal exit or the parent's end.
            if (errno != EINTR) transportDetached = true;
            continue;
        }
        // Waking for the parent's exit alone goes back to the top, where the exit is noted. If a
        // request arrived together with it, that request is served first.
        if (ready == 0 || !readsRequests || waits[1].revents == 0) continue;
        serveOneRequest();
    }
}

// Serves one frame per round, so exit checks and due clean-ups run between requests. Anything but
// a complete frame that the validator accepts ends the conversation for good and gets no reply. A
// reply that can't be written detaches too, but what the request changed stays in force until
// clean-up.
void PersistentGuardServer::serveOneRequest() {
    const auto read = ResourceGuardProtocolIO::read(input, guardServerReadLimit);
    if (read.kind != ResourceGuardProtocolIO::ReadResult::Kind::frame || !validator.accepts(*read.frame)) {
        transportDetached = true;
        return;
    }
    const auto reply = handle(*read.frame);
    if (!ResourceGuardProtocolIO::write(ResourceGuardFrame(read.frame->requestID, session, reply), output))
        transportDetached = true;
}

// Measured on the uptime, so changing the wall clock can't shorten or extend the limit. With the
// exit noted at uptime 1000, this turns true at 1600. The loop asks mayExitNow first, so a
// clean-up that finishes in that round still ends normally, with its crash analysis.
bool PersistentGuardServer::givesUpAfterParentExit() {
    if (!parentExitUptime || guardServerUptime() - *parentExitUptime < cleanupLimitAfterParentExit)
        return false;
    qvLog("resource-сторож: за 10 мин после выхода приложения не всё возвращено ({}); записи оставлены "
          "следующему helper",
          stillHeld());
    return true;
}

// Needs a reason to leave first, then nothing blocked, pending, leased or held. The receipt check
// stays even when no lease exists, because a file on disk may stand for a device that is still on.
bool PersistentGuardServer::mayExitNow() {
    if (!normalExitRequested && !parentExitedAt) return false;
    if (startupRecoveryBlocked || startupGlobeBlocked || globeCleanupPending || legacyRepairPrevious)
        return false;
    if (slapLease || globeLockFD) return false;
    if (holds(ResourceGuardCapability::slap) || holds(ResourceGuardCapability::globe)) return false;
    return !hasAnyReceipt();
}

std::string PersistentGuardServer::stillHeld() {
    std::vector<std::string> parts;
    if (holds(ResourceGuardCapability::globe) || globeCleanupPending) parts.emplace_back("🌐 не возвращена");
    if (startupGlobeBlocked || legacyRepairPrevious) parts.emplace_back("🌐 recovery заблокирован");
    if (globeLockFD) parts.emplace_back("globe lock");
    if (holds(ResourceGuardCapability::slap) || slapLease) parts.emplace_back("акселерометр не остановлен");
    if (startupRecoveryBlocked || hasAnyReceipt()) parts.emplace_back("SPU receipt на диске");
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

void PersistentGuardServer::beginParentExit() {
    // Adopting a Globe receipt now, before heldGlobe is read, lets a key taken over only at this
    // point count for the crash analysis.
    prepareGlobeRecoveryIfNeeded();
    const bool heldGlobe = holds(ResourceGuardCapability::globe);
    parentExitedAt = platform::dispatch::Clock::secondsSince1970();
    parentExitUptime = guardServerUptime();
    // An exit announced through normalExit is no crash, and without the Globe key held there is
    // nothing to analyse. The flag is also dropped later if the receipt turns out to be owned
    // elsewhere.
    analyzeCrashAfterCleanup = heldGlobe && !normalExitRequested;
    transportDetached = true;
    prepareStartupRecoveryIfNeeded();
    if (slapLease) slapLease->cleanupPending = true;
    if (holds(ResourceGuardCapability::globe)) globeCleanupPending = true;
    // Makes the pass due at once, whatever delay earlier failures had built up.
    nextRetryAt = 0;
}

// One pass in a fixed order, each step depending on the one before: the Globe key is not restored
// while the accelerometer is uncleaned, and a legacy repair waits for both. The two prepare calls
// come first because they may adopt leftovers and so create the work that the later steps do.
void PersistentGuardServer::retryCleanupIfDue(bool force) {
    if (!force && (!anythingPending() || nextRetryAt > guardServerUptime())) return;
    prepareGlobeRecoveryIfNeeded();
    bool ok = !startupGlobeBlocked;
    prepareStartupRecoveryIfNeeded();

    // The accelerometer first, then the Globe key, then an older generation's repair.
    bool slapDone = true;
    if (slapCleanupOutstanding()) {
        slapDone = cleanupSlapOnce();
        ok = ok && slapDone;
    }
    // With no Globe clean-up pending, this part is done if the earlier ones were. Otherwise it
    // starts false and becomes true only after a restore or when the key proves to be another's.
    bool globeDone = ok && !globeCleanupPending;
    if (slapDone && globeCleanupPending) {
        // The receipt is checked again right before restoring. If it is owned elsewhere, this
        // helper lets go of its lock and state without calling restoreGlobe, so the other owner's
        // setting stays untouched.
        switch (backend->adoptGlobeReceipt()) {
        case PersistentGlobeReceiptAdoption::none:
        case PersistentGlobeReceiptAdoption::adopted:
        case PersistentGlobeReceiptAdoption::recovering:
            if (backend->restoreGlobe()) {
                releaseGlobeLockAndState();
                globeDone = ok;
            } else {
                globeDone = false;
            }
            break;
        case PersistentGlobeReceiptAdoption::ownedElsewhere:
            analyzeCrashAfterCleanup = false;
            releaseGlobeLockAndState();
            globeDone = ok;
            break;
        case PersistentGlobeReceiptAdoption::protectedLegacy:
        case PersistentGlobeReceiptAdoption::blocked: globeDone = false; break;
        }
    }
    // The repair is called before globeDone is looked at, and that order matters:
    // startupGlobeBlocked is set while a repair is waiting, so globeDone is already false, and
    // testing it first would keep the repair from running at all.
    const bool success = legacyRepairPrevious
                             ? slapDone && !globeCleanupPending && repairLegacyGlobeOnce() && globeDone
                             : globeDone;
    if (success) {
        retryDelay = initialRetryDelay;
        nextRetryAt = 0;
    } else {
        // The present delay is used first and grown afterwards, so the first failure waits 0.1 s
        // and the second 0.17 s. A successful pass sets it back to 0.1.
        nextRetryAt = guardServerUptime() + retryDelay;
        retryDelay = std::min(retryDelay * guardServerRetryGrowth, guardServerLongestRetry);
    }
}

void PersistentGuardServer::finishCrashAnalysisIfNeeded() {
    if (analyzeCrashAfterCleanup && parentExitedAt)
        GlobeGuard::handleCrash(parentPID, parentIdentity.startedAt(), *parentExitedAt);
}

// ---------------------------------------------------------------------------------------------
// Requests

ResourceGuardMessage PersistentGuardServer::handle(const ResourceGuardFrame& frame) {
    using M = ResourceGuardMessage;
    // The greeting forces a pass even if a retry isn't due, so "ready" is answered only once no
    // leftover blocks the helper.
    if (frame.message == M::hello) {
        retryCleanupIfDue(true);
        return startupRecoveryBlocked || startupGlobeBlocked ? M::staleState : M::ready;
    }
    const bool servedWhileBlocked = frame.message == M::releaseSlap || frame.message == M::recoverSlap ||
                                    frame.message == M::repairLegacyGlobe || frame.message == M::normalExit;
    // While leftovers block the helper, only requests that help to clear them or to leave are
    // served. The others, dropGlobe included, get staleState before they touch anything.
    if ((startupRecoveryBlocked || startupGlobeBlocked) && !servedWhileBlocked) return M::staleState;

    switch (frame.message) {
    case M::addGlobe: return addGlobe();
    case M::dropGlobe: return dropGlobe();
    case M::repairLegacyGlobe: return repairLegacyGlobe(frame.value);
    case M::acquireSlap: return acquireSlap();
    case M::confirmSlapGrowth: return confirmSlapGrowth();
    case M::releaseSlap:
    case M::recoverSlap: {
        prepareStartupRecoveryIfNeeded();
        // Must be set before the call: cleanupSlapOnce refuses a lease that is still marked as
        // running. With neither lease nor receipt the answer is ok, so releasing twice does no
        // harm.
        if (slapLease) slapLease->cleanupPending = true;
        const bool cleaned = cleanupSlapOnce();
        return !cleaned || hasAnyReceipt() ? M::staleState : M::ok;
    }
    case M::normalExit:
        // Set before the pass because applyGlobeAdoption reads it: a receipt adopted during the
        // pass is then marked for restoring at once. It stays set after a staleState reply, so the
        // loop keeps retrying and exits when everything is back.
        normalExitRequested = true;
        prepareStartupRecoveryIfNeeded();
        if (slapLease) slapLease->cleanupPending = true;
        if (holds(ResourceGuardCapability::globe)) globeCleanupPending = true;
        retryCleanupIfDue(true);
        return mayExitNow() ? M::ok : M::staleState;
    default: return M::failed; // replies and "ready" are no requests
    }
}

// No value means that globeLockFD is set, which the callers rely on when they dereference it. A
// lock held by someone else becomes busy, one that can't be taken for another reason becomes
// failed.
std::optional<ResourceGuardMessage> PersistentGuardServer::takeGlobeLockForRequest() {
    // A lock this helper already holds is its own, not another's.
    if (globeLockFD) return std::nullopt;
    const auto lock = persistentGuardAcquireLock(GlobeKey::globeLockURL());
    if (lock.kind == PersistentGuardLockAcquisition::Kind::contended) return ResourceGuardMessage::busy;
    if (lock.kind == PersistentGuardLockAcquisition::Kind::unavailable) return ResourceGuardMessage::failed;
    globeLockFD = lock.fd;
    return std::nullopt;
}

ResourceGuardMessage PersistentGuardServer::addGlobe() {
    using M = ResourceGuardMessage;
    prepareGlobeRecoveryIfNeeded();
    // For a key already held, arming again may change the outcome: noMutation still answers ok but
    // gives up the lock and the capability, and blocked hands the key to the retried clean-up.
    if (holds(ResourceGuardCapability::globe)) {
        switch (backend->armGlobe()) {
        case PersistentGlobeArmResult::active: return M::ok;
        case PersistentGlobeArmResult::noMutation: releaseGlobeLockAndState(); return M::ok;
        case PersistentGlobeArmResult::ownedElsewhere:
            analyzeCrashAfterCleanup = false;
            releaseGlobeLockAndState();
            globeOwnedElsewhere = true;
            return M::busy;
        case PersistentGlobeArmResult::blocked:
            globeCleanupPending = true;
            nextRetryAt = 0;
            return M::staleState;
        }
        return M::failed;
    }
    if (startupGlobeBlocked) return M::staleState;
    // Not a lasting refusal: prepareGlobeRecoveryIfNeeded above works this flag out anew, for
    // example clearing it once no receipt is left.
    if (globeOwnedElsewhere) return M::busy;
    if (const auto refusal = takeGlobeLockForRequest()) return *refusal;
    switch (backend->armGlobe()) {
    case PersistentGlobeArmResult::active: state.acquired(ResourceGuardCapability::globe); return M::ok;
    case PersistentGlobeArmResult::noMutation: closeGlobeLock(*globeLockFD); return M::ok;
    case PersistentGlobeArmResult::ownedElsewhere:
        closeGlobeLock(*globeLockFD);
        globeOwnedElsewhere = true;
        return M::busy;
    case PersistentGlobeArmResult::blocked:
        // A receipt on disk means there may be something to restore, so the capability is recorded
        // and clean-up takes over with the lock kept. Without one there is nothing to undo, and
        // the lock goes back.
        if (backend->hasGlobeReceipt()) {
            state.acquired(ResourceGuardCapability::globe);
            globeCleanupPending = true;
            nextRetryAt = 0;
            return M::staleState;
        }
        closeGlobeLock(*globeLockFD);
        return M::failed;
    }
    return M::failed;
}

ResourceGuardMessage PersistentGuardServer::dropGlobe() {
    using M = ResourceGuardMessage;
    prepareGlobeRecoveryIfNeeded();
    if (globeOwnedElsewhere) return M::ok;
    if (startupGlobeBlocked) return M::staleState;
    if (!holds(ResourceGuardCapability::globe)) return M::ok;
    // Set before any attempt, so that each staleState below leaves the work to the loop's next
    // pass.
    globeCleanupPending = true;
    nextRetryAt = 0;
    // The Globe key comes back only after the accelerometer is cleaned up.
    if (slapCleanupOutstanding()) {
        retryCleanupIfDue(true);
        return globeCleanupPending ? M::staleState : M::ok;
    }
    switch (backend->adoptGlobeReceipt()) {
    case PersistentGlobeReceiptAdoption::none:
    case PersistentGlobeReceiptAdoption::adopted:
    case PersistentGlobeReceiptAdoption::recovering:
        if (!backend->restoreGlobe()) return M::staleState;
        releaseGlobeLockAndState();
        return M::ok;
    case PersistentGlobeReceiptAdoption::protectedLegacy:
    case PersistentGlobeReceiptAdoption::blocked: return M::staleState;
    case PersistentGlobeReceiptAdoption::ownedElsewhere:
        analyzeCrashAfterCleanup = false;
        releaseGlobeLockAndState();
        return M::ok;
    }
    return M::staleState;
}

ResourceGuardMessage PersistentGuardServer::repairLegacyGlobe(std::optional<std::uint64_t> raw) {
    using M = ResourceGuardMessage;
    // The value travels as the bit pattern of a signed integer.
    if (!raw || !guardServerIsRepairValue(static_cast<std::int64_t>(*raw))) return M::failed;
    // For example, 18446744073709551614 arrives for -2, and the cast gives -2 back.
    const auto previous = static_cast<std::int64_t>(*raw);
    // A key this helper holds has to be restored first; the pass starts the repair only when
    // globeCleanupPending is false.
    if (holds(ResourceGuardCapability::globe)) {
        globeCleanupPending = true;
        nextRetryAt = 0;
    }
    if (globeOwnedElsewhere) return M::busy;
    if (const auto refusal = takeGlobeLockForRequest()) return *refusal;
    // Recorded only once the lock is held. The value stays until the repair succeeds, so a failed
    // attempt is repeated by the loop with the same value, and ok is answered only when both it
    // and the block are gone.
    legacyRepairPrevious = previous;
    protectedLegacyOnly = false;
    startupGlobeBlocked = true;
    nextRetryAt = 0;
    retryCleanupIfDue(true);
    return !legacyRepairPrevious && !startupGlobeBlocked ? M::ok : M::staleState;
}

// ---------------------------------------------------------------------------------------------
// The Globe key

void PersistentGuardServer::prepareGlobeRecoveryIfNeeded() {
    // A waiting repair owns the Globe state: adopting here could clear startupGlobeBlocked and let
    // other requests in before the repair is done.
    if (legacyRepairPrevious) return;
    if (holds(ResourceGuardCapability::globe)) {
        // This lets a "recovering" receipt move on: adoption left the key held and blocked, and
        // the next pass lifts the block here, then restores.
        startupGlobeBlocked = false;
        globeOwnedElsewhere = false;
        return;
    }
    if (globeLockFD) {
        // The lock is kept over a blocked or protected receipt, and each later call asks the
        // backend again, so a changed answer is picked up without a restart.
        if (startupGlobeBlocked) applyGlobeAdoption(*globeLockFD);
        return;
    }
    if (!backend->hasGlobeReceipt()) {
        startupGlobeBlocked = false;
        globeOwnedElsewhere = false;
        return;
    }
    const auto lock = persistentGuardAcquireLock(GlobeKey::globeLockURL());
    switch (lock.kind) {
    case PersistentGuardLockAcquisition::Kind::contended:
        // Whoever holds the lock is taken to own the receipt, so this is not a block. A lock that
        // is unavailable tells nothing about the owner and does block.
        globeOwnedElsewhere = true;
        startupGlobeBlocked = false;
        return;
    case PersistentGuardLockAcquisition::Kind::unavailable:
        startupGlobeBlocked = true;
        globeOwnedElsewhere = false;
        return;
    case PersistentGuardLockAcquisition::Kind::acquired:
        globeLockFD = lock.fd;
        applyGlobeAdoption(lock.fd);
        return;
    }
}

void PersistentGuardServer::applyGlobeAdoption(int fd) {
    switch (backend->adoptGlobeReceipt()) {
    case PersistentGlobeReceiptAdoption::none:
        closeGlobeLock(fd);
        startupGlobeBlocked = false;
        globeOwnedElsewhere = false;
        return;
    case PersistentGlobeReceiptAdoption::adopted:
        state.acquired(ResourceGuardCapability::globe);
        protectedLegacyOnly = false;
        startupGlobeBlocked = false;
        globeOwnedElsewhere = false;
        // With an exit under way the adopted key is given back instead of being kept for use.
        if (normalExitRequested || parentExitedAt) globeCleanupPending = true;
        return;
    case PersistentGlobeReceiptAdoption::recovering:
        state.acquired(ResourceGuardCapability::globe);
        globeCleanupPending = true;
        startupGlobeBlocked = true;
        globeOwnedElsewhere = false;
        protectedLegacyOnly = false;
        nextRetryAt = 0;
        return;
    case PersistentGlobeReceiptAdoption::protectedLegacy:
        globeOwnedElsewhere = false;
        protectedLegacyOnly = true;
        // While the application runs, the lock is kept and requests are blocked, which leaves
        // repairLegacyGlobe as the way forward. Once it is leaving, the receipt is left as it is
        // and the block lifted, since otherwise mayExitNow would stay false.
        if (!parentExitedAt && !normalExitRequested) {
            startupGlobeBlocked = true;
            return;
        }
        closeGlobeLock(fd);
        startupGlobeBlocked = false;
        protectedLegacyOnly = false;
        qvLog("globe: protected legacy оставлен без изменений после выхода parent");
        return;
    case PersistentGlobeReceiptAdoption::ownedElsewhere:
        closeGlobeLock(fd);
        startupGlobeBlocked = false;
        globeOwnedElsewhere = true;
        return;
    case PersistentGlobeReceiptAdoption::blocked:
        startupGlobeBlocked = true;
        globeOwnedElsewhere = false;
        return;
    }
}

bool PersistentGuardServer::repairLegacyGlobeOnce() {
    if (!legacyRepairPrevious) return true;
    // The lock may be gone although repairLegacyGlobe took it: restoring a held key earlier in the
    // same pass closes it.
    if (!globeLockFD) {
        const auto lock = persistentGuardAcquireLock(GlobeKey::globeLockURL());
        if (lock.kind == PersistentGuardLockAcquisition::Kind::contended) {
            globeOwnedElsewhere = true;
            return false;
        }
        if (lock.kind == PersistentGuardLockAcquisition::Kind::unavailable) {
            startupGlobeBlocked = true;
            return false;
        }
        globeLockFD = lock.fd;
        startupGlobeBlocked = true;
    }
    if (!backend->repairLegacyGlobe(*legacyRepairPrevious)) {
        startupGlobeBlocked = true;
        return false;
    }
    // The value is dropped as soon as the backend reports success, so the repair isn't run twice.
    // The receipt is then classified afresh, because its state after the repair decides whether
    // the key is free, held or still blocked.
    legacyRepairPrevious.reset();
    globeOwnedElsewhere = false;
    protectedLegacyOnly = false;
    switch (backend->adoptGlobeReceipt()) {
    case PersistentGlobeReceiptAdoption::none:
        closeGlobeLock(*globeLockFD);
        startupGlobeBlocked = false;
        return true;
    case PersistentGlobeReceiptAdoption::adopted:
        state.acquired(ResourceGuardCapability::globe);
        startupGlobeBlocked = false;
        if (normalExitRequested || parentExitedAt) globeCleanupPending = true;
        // During an exit the adopted key still has to be restored, so the pass counts as
        // unfinished and another follows.
        return !globeCleanupPending;
    case PersistentGlobeReceiptAdoption::recovering:
        state.acquired(ResourceGuardCapability::globe);
        globeCleanupPending = true;
        startupGlobeBlocked = true;
        return false;
    case PersistentGlobeReceiptAdoption::ownedElsewhere:
        closeGlobeLock(*globeLockFD);
        startupGlobeBlocked = false;
        globeOwnedElsewhere = true;
        return true;
    case PersistentGlobeReceiptAdoption::protectedLegacy:
    case PersistentGlobeReceiptAdoption::blocked: startupGlobeBlocked = true; return false;
    }
    return false;
}

void PersistentGuardServer::releaseGlobeLockAndState() {
    state.released(ResourceGuardCapability::globe, true);
    if (globeLockFD) closeGlobeLock(*globeLockFD);
    globeCleanupPending = false;
}

// ---------------------------------------------------------------------------------------------
// The accelerometer

void PersistentGuardServer::prepareStartupRecoveryIfNeeded() {
    if (slapLease) return;
    if (!hasAnyReceipt()) {
        startupRecoveryBlocked = false;
        return;
    }
    const auto lock = persistentGuardAcquireLock(PersistentGuardPaths::slapLock());
    // Unlike the Globe key, a contended lock blocks here too: the receipt says that a device may
    // be on, and this helper can't clean it up without the lock.
    if (lock.kind != PersistentGuardLockAcquisition::Kind::acquired) {
        startupRecoveryBlocked = true;
        return;
    }
    auto lease = std::make_shared<PersistentSPULease>(lock.fd);
    lease->cleanupPending = true;
    // The lease is made current and the block set before the recovery call, because that call may
    // already end the lease; setting them afterwards would bring back a finished one.
    slapLease = lease;
    startupRecoveryBlocked = true;
    prepareReceiptRecovery(lease);
}

ResourceGuardMessage PersistentGuardServer::acquireSlap() {
    using M = ResourceGuardMessage;
    prepareStartupRecoveryIfNeeded();
    if (startupRecoveryBlocked || startupGlobeBlocked) return M::staleState;
    if (holds(ResourceGuardCapability::slap))
        return !slapLease || slapLease->cleanupPending ? M::staleState : M::ok;

    const auto lock = persistentGuardAcquireLock(PersistentGuardPaths::slapLock());
    if (lock.kind == PersistentGuardLockAcquisition::Kind::contended) return M::busy;
    if (lock.kind == PersistentGuardLockAcquisition::Kind::unavailable) return M::failed;
    // Looked at again under the lock, since another helper may have written a receipt after the
    // first check. The new lock then goes to a recovery lease instead of being given back.
    if (hasAnyReceipt()) {
        auto lease = std::make_shared<PersistentSPULease>(lock.fd);
        lease->cleanupPending = true;
        slapLease = lease;
        startupRecoveryBlocked = true;
        prepareReceiptRecovery(lease);
        return M::staleState;
    }
    const auto driver = backend->copyAccelerometerDriver();
    if (!driver) {
        guardServerCloseLock(lock.fd);
        return M::failed;
    }
    const auto device = backend->deviceIdentity(*driver);
    if (!device) {
        backend->releaseDriver(*driver);
        guardServerCloseLock(lock.fd);
        return M::failed;
    }
    // Idleness is proven before anything is written or switched on. The cursor it returns is kept
    // as the baseline against which confirmSlapGrowth later looks for new events.
    const auto baseline = backend->proveIdle(*driver);
    if (!baseline) {
        backend->releaseDriver(*driver);
        guardServerCloseLock(lock.fd);
        return M::idleChanged;
    }

    // The receipt is on disk before the device is touched.
    auto lease = std::make_shared<PersistentSPULease>(lock.fd);
    lease->driver = driver;
    lease->deviceID = device;
    lease->baseline = baseline;
    lease->cleanupPending = true;
    slapLease = lease;
    const PersistentSPUReceipt receipt{3,
                                       bootID,
                                       *device,
                                       helperIdentity,
                                       parentIdentity,
                                       session,
                                       platform::dispatch::Clock::secondsSince1970()};
    if (!writeReceipt(receipt)) {
        // A failed write may still have left a file, for instance when the rename worked but the
        // folder wasn't synchronised. So the disk decides between a plain failure and a clean-up.
        if (!hasAnyReceipt()) {
            backend->releaseDriver(*driver);
            lease->driver.reset();
            slapLease.reset(); // gives the lock back
            return M::failed;
        }
        // Something is on disk: the device was never switched on, but the receipt must go first.
        lease->identityReceiptReady = true;
        lease->stoppedProven = true;
        startupRecoveryBlocked = true;
        return M::staleState;
    }
    lease->identityReceiptReady = true;
    state.acquired(ResourceGuardCapability::slap);
    lease->cleanupPending = false;
    if (backend->activate(*driver)) {
        lease->activationComplete = true;
        return M::ok;
    }
    // A failed activation gets the full clean-up, as the device may have been partly switched on.
    // The reply is failed when everything was undone and staleState when a retry is needed.
    lease->cleanupPending = true;
    return cleanupSlapOnce() ? M::failed : M::staleState;
}

ResourceGuardMessage PersistentGuardServer::confirmSlapGrowth() {
    using M = ResourceGuardMessage;
    const auto lease = slapLease;
    if (!lease || lease->cleanupPending || !lease->activationComplete || !lease->driver || !lease->baseline)
        return M::staleState;
    if (lease->growthProven) return M::ok;
    // The identity is compared first, so that events of another device instance can't count as
    // growth. Once proven, the result is kept and later requests answer ok without waiting.
    if (lease->deviceID && backend->deviceIdentity(*lease->driver) == lease->deviceID &&
        backend->waitForGrowth(*lease->driver, *lease->baseline)) {
        lease->growthProven = true;
        return M::ok;
    }
    lease->cleanupPending = true;
    return cleanupSlapOnce() ? M::failed : M::staleState;
}

bool PersistentGuardServer::cleanupSlapOnce() {
    prepareStartupRecoveryIfNeeded();
    const auto lease = slapLease;
    if (!lease) {
        startupRecoveryBlocked = hasAnyReceipt();
        return !startupRecoveryBlocked;
    }
    // A running lease is left alone and reported as not cleaned; callers that want it stopped set
    // cleanupPending first.
    if (!lease->cleanupPending) return false;
    if (!lease->driver || !lease->identityReceiptReady) {
        prepareReceiptRecovery(lease);
        if (!lease->identityReceiptReady) return false;
    }
    if (!lease->driver) return false;
    // An identity that can't be read differs from the stored one too, so it also drops the driver.
    // Any earlier proof of stopping goes with it, as it belonged to that instance.
    if (lease->deviceID && backend->deviceIdentity(*lease->driver) != lease->deviceID) {
        // Another instance now: the next attempt finds the driver again.
        backend->releaseDriver(*lease->driver);
        lease->driver.reset();
        lease->stoppedProven = false;
        return false;
    }
    // The stop must be proven before the receipts are removed. If the helper died between the two
    // steps in the reverse order, a running device would have no record for the next helper to
    // find.
    if (!lease->stoppedProven) {
        if (!backend->shutDownAndProve(*lease->driver)) return false;
        lease->stoppedProven = true;
    }
    if (!removeAllReceipts()) {
        lease->stoppedProven = false; // proven again before the next removal
        return false;
    }
    state.released(ResourceGuardCapability::slap, true);
    finishSlapCleanup(lease);
    return true;
}

} // namespace quorvel
