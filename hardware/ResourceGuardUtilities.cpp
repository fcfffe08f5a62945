/*
 * Turns the platform's answers about processes and lock files into the guard's own types, mostly
 * by passing them on; the wait for an exit also takes care to mean one exact process.
 */
#include "hardware/ResourceGuardUtilities.hpp"

#include "platform/system/ProcessIdentity.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

std::optional<std::string> persistentGuardExecutablePath(std::int32_t pid) {
    const auto path = platform::system::processExecutablePath(pid);
    if (!path) return std::nullopt;
    return platform::text::repairedUtf8(*path);
}

std::optional<std::vector<std::string>> persistentGuardArguments(std::int32_t pid) {
    return platform::system::processArguments(pid);
}

bool persistentGuardWaitForExit(const ResourceGuardProcessIdentity& identity, double timeoutSeconds) {
    // Asked first, so that a process already gone gives true without a wait. The start time goes
    // along with the pid below, so the wait is for this process and not for a later holder of the
    // number.
    if (persistentGuardProcessLookup(identity.pid, identity).kind == PersistentGuardProcessLookup::Kind::gone)
        return true;
    return platform::system::waitForProcessExit(
        identity.pid, {identity.startSeconds, identity.startMicroseconds}, timeoutSeconds);
}

PersistentGuardLockAcquisition persistentGuardAcquireLock(const std::filesystem::path& path) {
    const auto lock = platform::system::acquireLockFile(path);
    switch (lock.kind) {
    case platform::system::LockFileAcquisition::Kind::acquired:
        return PersistentGuardLockAcquisition::acquired(lock.fd);
    case platform::system::LockFileAcquisition::Kind::contended:
        return PersistentGuardLockAcquisition::contended();
    case platform::system::LockFileAcquisition::Kind::unavailable: break;
    }
    return PersistentGuardLockAcquisition::unavailable();
}

} // namespace quorvel
