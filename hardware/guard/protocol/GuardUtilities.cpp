/*
 * Wraps the platform's process and file services for the guard, turning their results into the few
 * outcomes its callers act on. Process calls take a pid or a full identity, the file read folds
 * each failure into none, and the lock call carries the descriptor over to the caller.
 */
#include "hardware/guard/protocol/GuardUtilities.hpp"

#include <cstring>

#include "platform/system/Files.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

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
    // Only a lookup that says gone ends the call here; any other answer goes on to the wait. The
    // start time goes along with the pid there, since a pid alone could by then belong to a later
    // process.
    if (persistentGuardProcessLookup(identity.pid, identity).kind == PersistentGuardProcessLookup::Kind::gone)
        return true;
    return platform::system::waitForProcessExit(
        identity.pid, {identity.startSeconds, identity.startMicroseconds}, timeoutSeconds);
}

std::optional<std::string> persistentGuardReadFile(const std::filesystem::path& path) {
    using platform::system::ReadFailure;
    auto read = platform::system::readOutsideFile(path, persistentGuardFileMaximumBytes,
                                                  platform::system::Links::refuse);
    if (read) return std::move(read.data);
    std::string why;
    switch (read.failure) {
    // A missing file is an ordinary state, so it returns before the log line that the other
    // failures reach.
    case ReadFailure::missing: return std::nullopt;
    case ReadFailure::link: why = "символическая ссылка"; break;
    case ReadFailure::notRegular: why = "не обычный файл (папка, FIFO или устройство)"; break;
    case ReadFailure::tooLarge: why = fmt::format("больше {} байт", persistentGuardFileMaximumBytes); break;
    case ReadFailure::unreadable: why = std::string("не прочитан: ") + std::strerror(read.error); break;
    }
    // Logs only the file name, not the directory it is in.
    qvLog("resource-сторож: {} — {}, не читаю", qvLogValue(path.filename().string()), why);
    return std::nullopt;
}

PersistentGuardLockAcquisition persistentGuardAcquireLock(const std::filesystem::path& path) {
    const auto lock = platform::system::acquireLockFile(path);
    switch (lock.kind) {
    case platform::system::LockFileAcquisition::Kind::acquired:
        return PersistentGuardLockAcquisition::acquired(lock.fd);
    case platform::system::LockFileAcquisition::Kind::contended:
        return PersistentGuardLockAcquisition::contended();
    // Falls out to the return below, so a caller can tell a lock held elsewhere from one that
    // could not be tried.
    case platform::system::LockFileAcquisition::Kind::unavailable: break;
    }
    return PersistentGuardLockAcquisition::unavailable();
}

} // namespace quorvel
