#pragma once
// Small services on processes and files that the guard client and the guard helper share: the
// executable and argument vector of another process, a bounded wait for a process to end, and the
// exclusive lock on a guard lock file. None keeps state or throws; a failure is a none, a false or
// `unavailable`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hardware/ResourceGuardIdentity.hpp"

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

// Opens the lock file (never through a link), makes it 0600 and takes its exclusive lock without
// waiting.
PersistentGuardLockAcquisition persistentGuardAcquireLock(const std::filesystem::path& path);

} // namespace quorvel
