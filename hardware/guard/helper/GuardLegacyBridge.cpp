/*
 * Runs a helper started with the Globe flag alone as a single pass: checks, a wait, a restore.
 * runLegacyGlobeIfRequested first proves that its parent is a running application of the same
 * executable, then watches it, resets the signal policy and takes the global lock.
 * legacyBridgeWaitForParent blocks until the parent's end is seen, and the restore is then tried
 * until it succeeds or its window closes. A failure before the lock is held just returns, while
 * each return after that goes through legacyBridgeReleaseLock.
 */
#include "hardware/guard/helper/GuardLegacyBridge.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include "hardware/guard/helper/GuardParentWatcher.hpp"
#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardIdentity.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardCrash.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "settings/Log.hpp"

namespace quorvel::PersistentResourceGuard {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view legacyBridgeV2Flag = "--resource-guard-v2";
constexpr double legacyBridgeRestoreWindow = 2.0;
constexpr double legacyBridgePause = 0.2;
// A failed wait is tried again this often before the bridge gives up with the record untouched.
constexpr int legacyBridgeWaitRetries = 3;

bool legacyBridgeHas(const std::vector<std::string>& arguments, std::string_view flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

bool legacyBridgeIsHelperLine(const std::vector<std::string>& arguments) {
    return legacyBridgeHas(arguments, GlobeGuard::flag) ||
           legacyBridgeHas(arguments, PersistentResourceGuard::flag) ||
           legacyBridgeHas(arguments, legacyBridgeV2Flag);
}

// Absolute, every link resolved, standardised; none when the file isn't there (a replaced binary).
std::optional<fs::path> legacyBridgeResolved(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved.lexically_normal();
}

void legacyBridgeReleaseLock(int fd) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// Blocks until the parent's end is seen; false when the wait failed for good.
bool legacyBridgeWaitForParent(PersistentGuardParentWatcher& watcher, const LegacyBridgeSystem& system) {
    // Only failed waits and wakes without an end are counted; an interrupted poll starts again for
    // free. With 3 retries allowed, the first three failures each pause 0.2 s, and the fourth
    // finds retries at 3, logs 4 failures and gives up.
    for (int retries = 0;;) {
        // This check has to come before the poll: once the end is seen the descriptor is -1, which
        // poll ignores, so a wait without a limit would not wake again.
        if (watcher.noteExitIfArrived()) return true;
        pollfd entry{watcher.descriptor(), POLLIN | POLLERR | POLLHUP, 0};
        errno = 0;
        const int rc = system.poll(entry);
        const int error = errno;
        if (rc < 0 && error == EINTR) continue;
        if (rc > 0 && watcher.noteExitIfArrived()) return true;
        // A failure, or a wake without the end, which a wait without a time limit shouldn't give.
        const std::string why =
            rc < 0 ? "errno=" + std::to_string(error) : "revents=" + std::to_string(entry.revents);
        if (retries == legacyBridgeWaitRetries) {
            const int failures = retries + 1;
            qvLog("legacy globe bridge: poll failed ({}) {} раза подряд — receipt не трогаю, flock отпускаю",
                  why, failures);
            return false;
        }
        ++retries;
        qvLog("legacy globe bridge: poll failed ({}), повтор {}/{}", why, retries, legacyBridgeWaitRetries);
        platform::dispatch::sleepFor(legacyBridgePause);
    }
}

} // namespace

std::int32_t LegacyBridgeSystem::ownParent() { return static_cast<std::int32_t>(::getppid()); }

int LegacyBridgeSystem::pollWithoutLimit(pollfd& entry) { return ::poll(&entry, 1, -1); }

// One loop sets each action and collects the same signals in a set, which is unblocked afterwards.
// The default action is in place before the unblocking, so a signal that was already pending ends
// the process at that point.
void resetLegacySignalPolicy() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigset_t terminating;
    sigemptyset(&terminating);
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signo, &action, nullptr);
        sigaddset(&terminating, signo);
    }
    // A default action does nothing while the signal stays blocked, as it may be when inherited.
    ::pthread_sigmask(SIG_UNBLOCK, &terminating, nullptr);
    (void)platform::system::ignoreBrokenPipeSignal();
}

bool runLegacyGlobeIfRequested(std::int32_t parentPID, const LegacyBridgeSystem& system) {
    namespace Clock = platform::dispatch::Clock;
    const auto arguments = system.arguments();
    if (!legacyBridgeHas(arguments, GlobeGuard::flag) ||
        legacyBridgeHas(arguments, PersistentResourceGuard::flag) ||
        legacyBridgeHas(arguments, legacyBridgeV2Flag))
        return false;

    // A parent that has already ended fails here too, since the system gives its child a new
    // parent and the PPID no longer matches.
    if (parentPID < 2 || system.parentProcessID() != parentPID) {
        qvLog("legacy globe bridge: parent PID/PPID authorization failed");
        return true;
    }
    // The PID alone could be reused by a later process. The birth identity is what the watcher and
    // the restore are given, so both mean this one process.
    const auto parent = persistentGuardProcessIdentity(parentPID);
    if (!parent) {
        qvLog("legacy globe bridge: parent birth identity unavailable");
        return true;
    }
    const auto parentArguments = persistentGuardArguments(parentPID);
    if (!parentArguments) {
        qvLog("legacy globe bridge: parent argv unavailable");
        return true;
    }
    if (legacyBridgeIsHelperLine(*parentArguments)) {
        qvLog("legacy globe bridge: parent argv is another helper");
        return true;
    }
    const auto parentExecutable = persistentGuardExecutablePath(parentPID);
    const auto theirs = parentExecutable ? legacyBridgeResolved(*parentExecutable) : std::nullopt;
    const auto ours = legacyBridgeResolved(platform::foundation::Bundle::main().executablePath());
    // Both paths must resolve before they are compared; two missing results don't count as a
    // match.
    if (!theirs || !ours || *theirs != *ours) {
        qvLog("legacy globe bridge: parent executable mismatch");
        return true;
    }
    const auto bootID = persistentGuardBootSessionID();
    if (!bootID) {
        qvLog("legacy globe bridge: boot identity unavailable");
        return true;
    }
    // The parent may end between the checks above and this call. The watcher then reports it as
    // already exited, so the wait below returns at once and the restore still runs.
    auto watcher = PersistentGuardParentWatcher::make(*parent);
    if (!watcher) {
        qvLog("legacy globe bridge: NOTE_EXIT registration failed");
        return true;
    }
    resetLegacySignalPolicy();

    // Once acquired, the lock is held through the wait, the restore and the crash hand-over. When
    // it can't be had, the bridge leaves at once and waits neither for the lock nor for the
    // parent.
    const auto lock = persistentGuardAcquireLock(GlobeKey::globeLockURL());
    switch (lock.kind) {
    case PersistentGuardLockAcquisition::Kind::acquired: break;
    case PersistentGuardLockAcquisition::Kind::contended:
        qvLog("legacy globe bridge: global flock занят — receipt не трогаю");
        return true;
    case PersistentGuardLockAcquisition::Kind::unavailable:
        qvLog("legacy globe bridge: global flock I/O failure — receipt не трогаю");
        return true;
    }
    const double livedSince = parent->startedAt();

    if (!legacyBridgeWaitForParent(*watcher, system)) {
        legacyBridgeReleaseLock(lock.fd);
        return true;
    }

    // Read right after the wait, because the restore below may take about 2 s and would otherwise
    // shift the time of death.
    const double diedAt = Clock::secondsSince1970();
    const double deadline = Clock::uptime() + legacyBridgeRestoreWindow;
    bool restored = false;
    // Quick attempts 0.2 s apart give about ten tries in the 2.0 s window. The deadline is checked
    // only between attempts, so one already running is not cut short.
    while (Clock::uptime() < deadline) {
        if (GlobeKey::releaseLegacyV1(*parent, *bootID)) {
            restored = true;
            break;
        }
        platform::dispatch::sleepFor(legacyBridgePause);
    }
    // Only a successful restore leads to the crash hand-over; if the window closes without one,
    // the death isn't passed on.
    if (restored)
        GlobeGuard::handleCrash(parentPID, livedSince, diedAt);
    else
        qvLog("legacy globe bridge: restore не доказан; receipt/raw сохранены, flock отпускаю");

    platform::dispatch::sleepFor(legacyBridgePause);
    legacyBridgeReleaseLock(lock.fd);
    return true;
}

} // namespace quorvel::PersistentResourceGuard
