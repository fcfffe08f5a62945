#pragma once
// What the guard's two processes need to know of other processes on Linux: when a process started
// (so that a later process with the same id is told apart), whether it still exists, the boot it
// runs in, its executable and its argument vector; waiting a bounded time for one to end, exclusive
// lock files, and starting a program that runs on without us.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

struct ProcessStartTime {
    std::uint64_t seconds = 0;      // since 1970-01-01 00:00:00 UTC
    std::uint64_t microseconds = 0; // 0 to 999,999

    friend bool operator==(const ProcessStartTime&, const ProcessStartTime&) = default;
};

// The start of a process: the kernel's tick count since boot (/proc/<pid>/stat) on the boot's one
// epoch. The epoch is the boot time the first of our processes read in this boot, recorded in the
// runtime folder under the boot id, so that every process turns a tick count into the same time,
// even after the wall clock was stepped. None unless the whole record was read and parsed.
std::optional<ProcessStartTime> processStartTime(int pid);

// The parent process id in the kernel's record of the process; none unless the whole record was read.
std::optional<int> parentProcessID(int pid);

// kill(pid, 0): 0 when it succeeded, else the errno it failed with (ESRCH for an id below 1).
int probeProcess(int pid);

// /proc/sys/kernel/random/boot_id, trimmed; none when it can't be read or is empty.
std::optional<std::string> bootSessionID();

// The executable of a process (/proc/<pid>/exe); none when it can't be read and when the file was
// deleted since the process started it.
std::optional<std::string> processExecutablePath(int pid);

// The argument vector a process was started with, program name first, from /proc/<pid>/cmdline;
// none rather than a part of it when it can't be read whole.
std::optional<std::vector<std::string>> processArguments(int pid);

inline constexpr std::size_t maximumArgumentAreaBytes = 1'048'576;
inline constexpr std::size_t maximumArgumentCount = 255;
// The argument vector in an argument area (NUL-separated, the last NUL optional): none when the area
// is empty or larger than the maximum, holds more than the maximum count of arguments, an empty one
// or one that isn't UTF-8.
std::optional<std::vector<std::string>> parseArgumentArea(std::string_view area);

// Waits at most `timeoutSeconds` for the process with this id and start to end. True when it ended
// (or had already ended, or the id now names a later process); false when the time ran out or it
// can't be waited on.
bool waitForProcessExit(int pid, const ProcessStartTime& expected, double timeoutSeconds);

// An exclusive, non-blocking lock on a lock file of ours: opened without following a link as its
// last component, mode 0600 whatever it had. The lock belongs to the open file, so a second
// acquisition inside the same process is contended too.
struct LockFileAcquisition {
    enum class Kind {
        acquired,    // `fd` is open and holds the lock; unlock and close it, or exit, to release
        contended,   // another open file holds the lock
        unavailable, // it could not be opened, protected or locked
    };
    Kind kind = Kind::unavailable;
    int fd = -1;

    friend bool operator==(const LockFileAcquisition&, const LockFileAcquisition&) = default;
};
LockFileAcquisition acquireLockFile(const std::filesystem::path& path);

// Starts a program with its arguments (no shell) in a session of its own: no signal blocked or
// ignored, standard streams on the null device, no other descriptor of ours, this environment. It is
// not our child, so nobody waits for it and it never stays a zombie of ours. Empty when it started,
// else what went wrong (the system's text of the error).
std::string launchDetached(const std::string& path, const std::vector<std::string>& arguments);

// Where the boot's facts come from, for tests: a reader of "/proc/stat" and
// "/proc/sys/kernel/random/boot_id" (an empty function reads the real files) and the folder whose
// private subfolder `bootEpochFolder` records each boot's epoch in a file named by the boot id
// (empty: the user's runtime folder). Either change forgets the epochs this process has cached, as a
// process started now would not know them.
namespace ProcessIdentitySources {
inline constexpr std::string_view bootEpochFolder = "quorvel-boot-epoch";
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
void setFileReader(FileReader reader);
void setRuntimeFolder(std::filesystem::path folder);
} // namespace ProcessIdentitySources

} // namespace platform::system
