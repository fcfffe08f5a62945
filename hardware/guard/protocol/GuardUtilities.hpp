#pragma once
// Small services on processes and files that the guard client and the guard helper share: the
// executable and argument vector of another process, a bounded wait for a process to end, the
// exclusive lock on a guard lock file, and the bounded read of a small guard file. None keeps state
// or throws; a failure is a none, a false or `unavailable`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hardware/guard/protocol/GuardIdentity.hpp"

namespace quorvel {

struct PersistentGuardLockAcquisition {
    enum class Kind {
        acquired,    // `fd` holds the exclusive lock; unlock and close it (or exit) to release it
        contended,   // another open file, in this or another process, holds the lock
        unavailable, // the file could not be opened, protected or locked
    };
    Kind kind = Kind::unavailable;
    std::int32_t fd = -1; // only when acquired

    static PersistentGuardLockAcquisition acquired(std::int32_t descriptor) {
        return {Kind::acquired, descriptor};
    }
    static PersistentGuardLockAcquisition contended() { return {Kind::contended, -1}; }
    static PersistentGuardLockAcquisition unavailable() { return {Kind::unavailable, -1}; }

    friend bool operator==(const PersistentGuardLockAcquisition&,
                           const PersistentGuardLockAcquisition&) = default;
};

// The path of a process's executable file, invalid UTF-8 replaced; none when it can't be read.
std::optional<std::string> persistentGuardExecutablePath(std::int32_t pid);

// The argument vector a process was started with, program name first; none unless it was read whole.
std::optional<std::vector<std::string>> persistentGuardArguments(std::int32_t pid);

// True when exactly that process has ended within the timeout (at once when it is already gone).
bool persistentGuardWaitForExit(const ResourceGuardProcessIdentity& identity, double timeoutSeconds);

// The small guard files in the data directory (the older generation's pid file, the relaunch
// history, the hand-off record) hold a few hundred bytes at most.
inline constexpr std::size_t persistentGuardFileMaximumBytes = 4096;

// The whole text of such a file, read only as a regular file, never through a link and never past
// the cap, so that nothing put in its place can stall the caller. None when it is missing; none and
// a log line naming the file when anything else stands there or it can't be read.
std::optional<std::string> persistentGuardReadFile(const std::filesystem::path& path);

// Opens the lock file (never through a link), makes it 0600 and takes its exclusive lock without
// waiting.
PersistentGuardLockAcquisition persistentGuardAcquireLock(const std::filesystem::path& path);

} // namespace quorvel
