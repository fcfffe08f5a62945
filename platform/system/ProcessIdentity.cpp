/*
 * Tells a process from a later one with the same id by its start time, and adds work done on ids:
 * parent, path, arguments, probing and waiting for an exit, besides lock files and detached
 * launches. A start time is the boot's epoch plus the ticks in the process's stat record. The
 * epoch comes from memory, then from a record per boot that processes share in the runtime folder,
 * then from /proc/stat. One mutex guards the context's state but is released while files are read;
 * the generation shows whether the sources changed meanwhile.
 */
#include "platform/system/ProcessIdentity.hpp"
#include "platform/system/SpawnAttributes.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

extern char** environ;

namespace platform::system {

namespace {

constexpr const char* processIdentityBootIDPath = "/proc/sys/kernel/random/boot_id";
constexpr const char* processIdentityStatPath = "/proc/stat";

// Held by the process context, so a test's reset goes back to the real files and forgets the epochs.
struct ProcessIdentityState {
    std::mutex m;
    // Null means the real files.
    std::shared_ptr<const ProcessIdentitySources::FileReader> reader;
    // Empty means the default runtime folder, looked up when a record is needed.
    std::filesystem::path runtimeFolder;
    std::map<std::string, std::uint64_t, std::less<>> epochs; // boot id → boot time in seconds
    std::uint64_t generation = 0;                             // bumped when the sources change
    // A process never outlives its boot: the real id is read once.
    std::optional<std::string> liveBootID;
};

ProcessIdentityState& processIdentityState() { return ProcessContext::current().get<ProcessIdentityState>(); }

// A small generated file read into `buffer`; its length, or none when it can't be read whole.
std::optional<std::size_t> processIdentityReadSmall(const char* path, char* buffer, std::size_t capacity) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::size_t used = 0;
    bool ok = true;
    for (;;) {
        // The end shows only as a read of 0 bytes, which needs room left, so a file of exactly
        // `capacity` bytes is refused too: a 128-byte buffer takes at most 127.
        if (used == capacity) {
            ok = false; // larger than any such record can be
            break;
        }
        ssize_t n = ::read(fd, buffer + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return used;
}

std::string_view processIdentityTrimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The whole text must be digits within 64 bits: blanks, signs, trailing characters and overflow
// all give none.
std::optional<std::uint64_t> processIdentityDecimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A null reader means the real file; when a given reader answers none, the real file is not tried
// in its place.
std::optional<std::string> processIdentityBootID(const ProcessIdentitySources::FileReader* reader) {
    std::string text;
    if (reader) {
        auto read = (*reader)(processIdentityBootIDPath);
        if (!read) return std::nullopt;
        text = std::move(*read);
    } else {
        char buffer[128];
        const auto length = processIdentityReadSmall(processIdentityBootIDPath, buffer, sizeof buffer);
        if (!length) return std::nullopt;
        text.assign(buffer, *length);
    }
    const auto id = processIdentityTrimmed(text);
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

// The boot time /proc/stat reports now: it moves with every step of the wall clock.
std::optional<std::uint64_t> processIdentityLiveBootTime(const ProcessIdentitySources::FileReader* reader) {
    std::optional<std::string> text;
    if (reader) {
        text = (*reader)(processIdentityStatPath);
    } else {
        // One line per processor and interrupt: large on a big machine, but read once per boot.
        text = readOutsideFile(processIdentityStatPath, 16u << 20, Links::follow).data;
    }
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The space in the prefix makes it match the whole key, and 6 is its length: "btime
        // 1700000000" gives 1700000000. A malformed number ends the search with none.
        if (line.starts_with("btime ")) return processIdentityDecimal(processIdentityTrimmed(line.substr(6)));
    }
    return std::nullopt;
}

// A boot id names a file only when it is a plain token (the kernel's is a UUID).
bool processIdentityUsableAsFileName(std::string_view id) {
    // Neither '.' nor '/' passes, so the id stays a single name inside the records folder and
    // cannot equal a temporary file's, which starts with a dot.
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return true;
}

// Only `missing` lets the caller write a record; `unusable` leaves what is there untouched.
enum class ProcessIdentityRecord { value, missing, unusable };

ProcessIdentityRecord processIdentityReadRecord(const std::filesystem::path& file, std::uint64_t& value) {
    // The longest valid record is 21 bytes, 20 digits and a newline, so 64 is ample.
    const auto read = readOutsideFile(file, 64, Links::refuse);
    if (!read)
        return read.failure == ReadFailure::missing ? ProcessIdentityRecord::missing
                                                    : ProcessIdentityRecord::unusable;
    std::string_view text = *read.data;
    // Drops the one newline the writer adds; other blanks make the record unusable.
    if (text.ends_with('\n')) text.remove_suffix(1);
    const auto parsed = processIdentityDecimal(text);
    if (!parsed) return ProcessIdentityRecord::unusable;
    value = *parsed;
    return ProcessIdentityRecord::value;
}

// The boot's recorded epoch; the first process of the boot records what it reads live. A record that
// can't be used leaves every process on the live value, which only differs after a clock step.
std::optional<std::uint64_t> processIdentityRecordedEpoch(const std::optional<std::string>& bootID,
                                                          std::filesystem::path folder,
                                                          const ProcessIdentitySources::FileReader* reader) {
    auto live = [&] { return processIdentityLiveBootTime(reader); };
    if (!bootID || !processIdentityUsableAsFileName(*bootID)) return live();
    if (folder.empty()) folder = foundation::FileLocations::runtime();
    if (folder.empty()) return live();
    const auto records = folder / ProcessIdentitySources::bootEpochFolder;
    if (!ensurePrivateFolder(records)) return live();
    const auto file = records / *bootID;

    std::uint64_t recorded = 0;
    switch (processIdentityReadRecord(file, recorded)) {
    case ProcessIdentityRecord::value: return recorded;
    case ProcessIdentityRecord::unusable: return live();
    case ProcessIdentityRecord::missing: break;
    }
    const auto now = live();
    if (!now) return std::nullopt;
    // Written aside and linked in without replacing: of two first processes, one record wins and
    // both use it.
    static std::atomic<unsigned> attempt{0};
    // The process id separates processes and the counter separates threads and repeated attempts
    // in one process.
    const auto temporary = records / ("." + *bootID + ".tmp-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(attempt.fetch_add(1)));
    // The text is written under the temporary name, so a reader of the final name does not meet a
    // half-written record.
    if (!createFileExclusively(temporary, std::to_string(*now) + "\n", 0600)) return now;
    // link fails when the target exists, where a plain rename would replace the other process's
    // record.
    bool placed = ::link(temporary.c_str(), file.c_str()) == 0;
    // For file systems without hard links, a rename that also refuses to replace. EEXIST needs no
    // second try: another process has already won. The unlink below removes the spare name after a
    // link or a loss; after a rename it finds nothing.
    if (!placed && errno != EEXIST)
        placed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0;
    ::unlink(temporary.c_str());
    if (placed) return now;
    // Another record got there first, so its value is taken over this process's own reading, and
    // both processes compute equal start times.
    if (processIdentityReadRecord(file, recorded) == ProcessIdentityRecord::value) return recorded;
    return now;
}

// Looks in memory first, then reads the boot id and looks again, and only then goes to the record
// on disk. No lock is held during the reads, so two threads may do the same work, but they end
// with one cached value.
std::optional<std::uint64_t> processIdentityBootEpoch() {
    auto& state = processIdentityState();
    std::shared_ptr<const ProcessIdentitySources::FileReader> reader;
    std::filesystem::path folder;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.m);
        // The short path needs no file at all: with the real files in use and the id known, the
        // epoch is a map lookup.
        if (!state.reader && state.liveBootID) {
            if (const auto at = state.epochs.find(*state.liveBootID); at != state.epochs.end())
                return at->second;
        }
        reader = state.reader;
        folder = state.runtimeFolder;
        generation = state.generation;
    }
    const auto bootID = processIdentityBootID(reader.get());
    // Without a boot id the epoch is cached under an empty key. The view points into bootID, which
    // must stay unchanged until the last use.
    const std::string_view key = bootID ? std::string_view(*bootID) : std::string_view();
    {
        std::lock_guard lock(state.m);
        // A changed generation means a setter cleared the cache during the read; what was read
        // belongs to the former sources and must not be stored.
        if (state.generation == generation) {
            if (!reader && bootID) state.liveBootID = bootID;
            if (const auto at = state.epochs.find(key); at != state.epochs.end()) return at->second;
        }
    }
    const auto epoch = processIdentityRecordedEpoch(bootID, folder, reader.get());
    if (!epoch) return std::nullopt;
    std::lock_guard lock(state.m);
    // emplace keeps an entry another thread stored first and returns that one, so callers agree.
    // After a change of sources the value is still returned, but not cached.
    if (state.generation == generation) return state.epochs.emplace(std::string(key), *epoch).first->second;
    return epoch;
}

// Fields 4 (ppid) and 22 (starttime) of a whole /proc/<pid>/stat record. The name in parentheses
// may hold spaces and parentheses itself, so the fields start after the last ')'.
struct ProcessIdentityStatFields {
    std::int64_t parent = 0;
    std::uint64_t startTicks = 0;
};
std::optional<ProcessIdentityStatFields> processIdentityStatFields(std::string_view record, int pid) {
    char prefix[16];
    const int prefixLength = std::snprintf(prefix, sizeof prefix, "%d (", pid);
    // The record must open with the very id asked for, followed by the name's parenthesis.
    if (prefixLength <= 0 || !record.starts_with(std::string_view(prefix, std::size_t(prefixLength))))
        return std::nullopt;
    // In "42 (a) b) S 1 ..." the name is "a) b", so searching from the front would cut it short.
    const auto close = record.rfind(')');
    if (close == std::string_view::npos || close < std::size_t(prefixLength)) return std::nullopt;
    std::string_view rest = record.substr(close + 1);
    if (!rest.ends_with('\n')) return std::nullopt; // not the whole record
    rest.remove_suffix(1);

    constexpr int parentField = 4;
    constexpr int startField = 22;
    // Counted up before each token is examined: the first token after the name is field 3, the
    // state letter, and the next is field 4, the parent.
    int field = 2; // the name
    std::optional<std::uint64_t> ticks, parent;
    while (!rest.empty()) {
        // Exactly one space precedes each field; a second one produces an empty token, which fails
        // the checks below.
        if (rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        // The last token has no space after it: find gives npos and min turns that into the
        // remaining length.
        const auto end = std::min(rest.find(' '), rest.size());
        std::string_view token = rest.substr(0, end);
        rest.remove_prefix(end);
        ++field;
        if (field == 3) {
            if (token.size() != 1) return std::nullopt; // the state letter
            continue;
        }
        if (field == startField) {
            ticks = processIdentityDecimal(token);
            if (!ticks) return std::nullopt;
            continue;
        }
        if (field == parentField) {
            parent = processIdentityDecimal(token);
            // The bound lets parentProcessID narrow the value to int without loss; 0 is accepted,
            // for a process with no parent.
            if (!parent || *parent > std::uint64_t(INT32_MAX)) return std::nullopt;
            continue;
        }
        // The other fields are checked but not kept. A minus is allowed because some, such as the
        // priority, can be negative.
        if (token.starts_with('-')) token.remove_prefix(1);
        if (!processIdentityDecimal(token)) return std::nullopt;
    }
    // A record that stops before field 22 ends up here without ticks.
    if (!ticks || !parent) return std::nullopt;
    return ProcessIdentityStatFields{std::int64_t(*parent), *ticks};
}

std::optional<ProcessIdentityStatFields> processIdentityReadStat(int pid) {
    if (pid <= 0) return std::nullopt;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    char record[4096];
    const auto length = processIdentityReadSmall(path, record, sizeof record);
    if (!length) return std::nullopt;
    return processIdentityStatFields(std::string_view(record, *length), pid);
}

// 0 means the rate is unknown; callers must test for it before dividing.
std::uint64_t processIdentityClockTicks() {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? std::uint64_t(ticks) : 0;
}

// The monotonic clock does not jump when the wall clock is set, so a deadline built on it holds.
double processIdentityMonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

std::optional<ProcessStartTime> processStartTime(int pid) {
    const auto fields = processIdentityReadStat(pid);
    const auto hertz = processIdentityClockTicks();
    if (!fields || hertz == 0) return std::nullopt;
    const auto ticks = std::optional<std::uint64_t>(fields->startTicks);
    const auto epoch = processIdentityBootEpoch();
    if (!epoch) return std::nullopt;
    // With 100 ticks a second, 12345 ticks are 123 whole seconds and 45 ticks over, which the last
    // line turns into 450000 microseconds. An epoch of 1700000000 then gives 1700000123 seconds.
    const std::uint64_t sinceBoot = *ticks / hertz;
    // Tested by subtraction, so the sum below cannot wrap.
    if (sinceBoot > UINT64_MAX - *epoch) return std::nullopt;
    return ProcessStartTime{*epoch + sinceBoot, (*ticks % hertz) * 1'000'000 / hertz};
}

std::optional<int> parentProcessID(int pid) {
    const auto fields = processIdentityReadStat(pid);
    if (!fields) return std::nullopt;
    return static_cast<int>(fields->parent);
}

int probeProcess(int pid) {
    // 0 and negative ids would probe a whole process group, or every process.
    if (pid <= 0) return ESRCH;
    // Signal 0 delivers nothing and only runs the checks. EPERM therefore means the process exists
    // but may not be signalled, while ESRCH means there is none.
    return ::kill(pid, 0) == 0 ? 0 : errno;
}

std::optional<std::string> bootSessionID() {
    auto& state = processIdentityState();
    std::shared_ptr<const ProcessIdentitySources::FileReader> reader;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.m);
        // The cached id serves only the real files; an installed reader is asked on each call. The
        // setters leave the id in place, since the boot stays the same.
        if (!state.reader && state.liveBootID) return state.liveBootID;
        reader = state.reader;
        generation = state.generation;
    }
    auto bootID = processIdentityBootID(reader.get());
    if (!reader && bootID) {
        std::lock_guard lock(state.m);
        if (state.generation == generation) state.liveBootID = bootID;
    }
    return bootID;
}

std::optional<std::string> processExecutablePath(int pid) {
    if (pid <= 0) return std::nullopt;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(path, target, sizeof target);
    // readlink adds no NUL and cuts a long target without an error, so a result that fills the
    // buffer may be incomplete and is refused.
    if (n <= 0 || std::size_t(n) >= sizeof target) return std::nullopt;
    const std::string_view text(target, std::size_t(n));
    // The kernel marks an executable that was unlinked; that path names nothing, or another file.
    if (text.ends_with(" (deleted)")) return std::nullopt;
    return std::string(text);
}

std::optional<std::vector<std::string>> processArguments(int pid) {
    if (pid <= 0) return std::nullopt;
    const auto read =
        readOutsideFile("/proc/" + std::to_string(pid) + "/cmdline", maximumArgumentAreaBytes, Links::follow);
    // The file can be read yet be empty, as for a kernel thread; parseArgumentArea then gives
    // none.
    if (!read) return std::nullopt;
    return parseArgumentArea(*read.data);
}

std::optional<std::vector<std::string>> parseArgumentArea(std::string_view area) {
    if (area.empty() || area.size() > maximumArgumentAreaBytes) return std::nullopt;
    // Only the last argument's own terminator goes: "ls\0-l\0" becomes "ls" and "-l".
    if (area.back() == '\0') area.remove_suffix(1);
    std::vector<std::string> arguments;
    for (;;) {
        const auto end = area.find('\0');
        const std::string_view argument = area.substr(0, end);
        // One empty or non-UTF-8 argument refuses the whole list, so callers do not get a list
        // with entries left out or altered.
        if (argument.empty() || !text::isValidUtf8(argument)) return std::nullopt;
        // Tested before adding, so exactly maximumArgumentCount arguments still pass.
        if (arguments.size() == maximumArgumentCount) return std::nullopt;
        arguments.emplace_back(argument);
        if (end == std::string_view::npos) break;
        area.remove_prefix(end + 1);
    }
    return arguments;
}

// Opens a descriptor for the process, confirms it is the expected one, then polls the descriptor
// until it exits or time runs out. True means the expected process has ended; false means it has
// not, or that this could not be established.
bool waitForProcessExit(int pid, const ProcessStartTime& expected, double timeoutSeconds) {
    if (pid <= 0) return true;
    // A timeout that is zero, negative, infinite or not a number counts as 0, which still polls
    // once. The cap of 1e9 seconds keeps the sum well within range.
    const double deadline =
        processIdentityMonotonicNow() +
        (std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0.0);
    // Whether the expected process is gone now; a process that can't be read may still be it.
    auto goneNow = [&] {
        // A different start time means the id was reused, so the expected process is gone. When
        // nothing can be read, only ESRCH counts as gone.
        if (const auto start = processStartTime(pid)) return !(*start == expected);
        return probeProcess(pid) == ESRCH;
    };
    // Opened before the identity check: the descriptor stays with one process, whereas after a
    // check the id could pass to another before the open. When it cannot be opened there is
    // nothing to wait on, so the present state is the answer and the timeout goes unused.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return goneNow();
    // The id may name a later process by now: then the expected one is gone, and this is not it.
    if (goneNow()) {
        ::close(fd);
        return true;
    }
    bool ended = false;
    for (;;) {
        // Worked out afresh on each pass, so signals that interrupt poll do not lengthen the wait.
        const double remaining = deadline - processIdentityMonotonicNow();
        // Rounded up, so the last 0.4 ms become a 1 ms wait instead of a poll that returns too
        // early. The bound keeps the conversion to int in range.
        const int milliseconds =
            remaining <= 0 ? 0 : int(std::min(std::ceil(remaining * 1000.0), double(INT_MAX)));
        pollfd entry{fd, POLLIN, 0};
        const int rc = ::poll(&entry, 1, milliseconds);
        if (rc < 0 && errno == EINTR) continue;
        // A process descriptor becomes readable when its process ends, even before the parent
        // reaps it. A timeout gives rc 0 and so false.
        ended = rc > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
        break;
    }
    ::close(fd);
    return ended;
}

// On success the caller owns the descriptor, and the lock lasts while it stays open. flock ties
// the lock to this one open of the file, so a second call in the same process is contended as
// well.
LockFileAcquisition acquireLockFile(const std::filesystem::path& path) {
    using Kind = LockFileAcquisition::Kind;
    // O_NOFOLLOW refuses a symbolic link in the last part of the path, so the mode change below
    // cannot reach a link's target.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {Kind::unavailable, -1};
    // The mode given to open counts only for a new file and is narrowed by the umask; this sets it
    // on an existing file too.
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return {Kind::unavailable, -1};
    }
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return {Kind::acquired, fd};
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return {error == EWOULDBLOCK ? Kind::contended : Kind::unavailable, -1};
}

std::string launchDetached(const std::string& path, const std::vector<std::string>& arguments) {
    // Everything that allocates is made before the fork: the intermediate process only spawns.
    std::vector<char*> argv;
    // Two more than the arguments: the path as argv[0] and the closing null.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The actions run in the order added: standard error copies standard output, which already
    // points at the null device, and only then is everything above it closed.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Whatever this process blocks or ignores for its own signal handling is not the program's.
    const CleanSignalSpawnAttributes attributes(POSIX_SPAWN_SETSID);
    auto release = [&] { posix_spawn_file_actions_destroy(&actions); };

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        release();
        return std::strerror(error);
    }
    // The program is the child of a short-lived intermediate, reaped here at once, so it belongs to
    // init and leaves no zombie behind.
    const pid_t intermediate = ::fork();
    // The forked child has only the calling thread, and locks that others held stay locked in it,
    // hence no allocation here. _exit skips the exit handlers and buffered output inherited from
    // the parent.
    if (intermediate == 0) {
        pid_t program = 0;
        // The result, 0 or an error number, goes through the pipe, since the parent cannot see the
        // intermediate's variables.
        int rc = ::posix_spawn(&program, path.c_str(), &actions, attributes.get(), argv.data(), environ);
        while (::write(report[1], &rc, sizeof rc) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    // Kept before close can change it. The parent's write end must be closed before the read
    // below, or an intermediate that died without reporting would leave that read waiting forever.
    const int forkError = errno;
    ::close(report[1]);
    if (intermediate < 0) {
        ::close(report[0]);
        release();
        return std::strerror(forkError);
    }
    int rc = 0;
    ssize_t got = 0;
    // A few bytes go through a pipe in one piece, so a single successful read holds the whole
    // number. Close-on-exec keeps the write end out of the program, so the read does not last as
    // long as the program runs.
    while ((got = ::read(report[0], &rc, sizeof rc)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    release();
    // End of file without a number: the intermediate ended before it could report.
    if (got != ssize_t(sizeof rc)) return "the program's launcher ended before it started the program";
    // An empty string means the program was started; any other text is the reason it was not.
    return rc == 0 ? std::string() : std::string(std::strerror(rc));
}

namespace ProcessIdentitySources {

// An empty function brings back the real files. Cached epochs came from the former source, so they
// go, and the new generation stops a lookup already under way from putting one back.
void setFileReader(FileReader reader) {
    auto& state = processIdentityState();
    std::lock_guard lock(state.m);
    state.reader = reader ? std::make_shared<const FileReader>(std::move(reader)) : nullptr;
    state.epochs.clear();
    ++state.generation;
}

// The folder decides which record is read, so changing it drops the cached epochs as well.
void setRuntimeFolder(std::filesystem::path folder) {
    auto& state = processIdentityState();
    std::lock_guard lock(state.m);
    state.runtimeFolder = std::move(folder);
    state.epochs.clear();
    ++state.generation;
}

} // namespace ProcessIdentitySources

} // namespace platform::system
