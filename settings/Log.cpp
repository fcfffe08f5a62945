#include "settings/Log.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Escape.hpp"
#include "platform/ui/Workspace.hpp"

namespace quorvel {

namespace fs = std::filesystem;
namespace files = platform::system;

// Held by the process context.
struct detail::LogState {
    // Touched on the log queue only; the first write of a process checks the size.
    int writesSinceCheck = 128;
    std::mutex warningMutex;
    bool warningDone = false;

    struct Repeat {
        double writtenAt = 0; // uptime
        std::uint64_t held = 0;
    };
    std::mutex repeatMutex;
    double repeatWindow = 0;
    std::unordered_map<std::string, Repeat> repeats;

    std::function<void(detail::LogStep)> stepHook; // a test's; none in the app
};

namespace {

constexpr mode_t kLogMode = 0600;

platform::dispatch::Queue& logQueue() {
    static auto& q =
        platform::dispatch::Queue::makeLastingSerial("ru.quorvel.log", platform::dispatch::QoS::defaultQoS);
    return q;
}

detail::LogState& logState() { return platform::ProcessContext::current().get<detail::LogState>(); }

// Without a test's hook, one load and one test.
void reach(detail::LogStep step) {
    if (const auto& hook = logState().stepHook) hook(step);
}

// The log opened without following a link (created with owner-only permissions when `create` and
// it is missing), a regular file, locked with `lock`, and still the file at the path: a trim in
// another process may have replaced it while we waited. -1 when it cannot be used.
int openLockedLog(const fs::path& path, int access, bool create, int lock) {
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK; // a FIFO in its place never blocks us
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), access | flags);
        if (fd < 0 && errno == ENOENT && create) {
            fd = ::open(path.c_str(), access | flags | O_CREAT | O_EXCL, kLogMode);
            if (fd < 0 && errno == EEXIST) continue; // another writer created it meanwhile
            if (fd >= 0) ::fchmod(fd, kLogMode);     // the umask may have narrowed it
        }
        if (fd < 0) return -1;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return -1;
        }
        reach(lock == LOCK_EX ? detail::LogStep::trimLocking : detail::LogStep::writeLocking);
        int locked;
        while ((locked = ::flock(fd, lock)) != 0 && errno == EINTR) {
        }
        struct stat current {};
        if (locked == 0 && ::lstat(path.c_str(), &current) == 0 && current.st_dev == opened.st_dev &&
            current.st_ino == opened.st_ino)
            return fd;
        ::close(fd);
        if (locked != 0) return -1;
    }
    return -1;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends to the log, or creates it with owner-only permissions when it is missing. Appends share
// the lock; a trim takes it alone, so no line lands in a file that is being replaced.
void appendOrCreate(const fs::path& path, std::string_view bytes) {
    int fd = openLockedLog(path, O_WRONLY | O_APPEND, true, LOCK_SH);
    if (fd < 0) return; // the entry is lost; the file stays as it is
    reach(detail::LogStep::writeOpened);
    writeAll(fd, bytes);
    ::close(fd);
}

void secondBuildWarning(const fs::path& path) {
    std::string own = platform::foundation::Bundle::main().bundleIdentifier().value_or("");
    std::string other = own.ends_with(".dev") ? "ru.quorvel.app" : "ru.quorvel.app.dev";
    if (platform::ui::Workspace::shared().runningApplications(other).empty()) return;
    std::string entry =
        std::string("[").append(detail::qvLogTimestamp(platform::dispatch::Clock::secondsSince1970())) +
        "] ⚠️ ПАРАЛЛЕЛЬНО РАБОТАЕТ ВТОРАЯ СБОРКА (" + other +
        ") — обе слушают хоткеи и микрофон; диагностика будет врать. Оставь одну.\n";
    appendOrCreate(path, entry);
}

} // namespace

std::string qvLogFileName(const std::optional<std::string>& bundleIdentifier) {
    std::string id = bundleIdentifier.value_or("ru.quorvel.app.stand");
    if (id == "ru.quorvel.app") return "Quorvel.log";
    // The last non-empty point-separated component; none gives "x".
    std::string last = "x";
    std::size_t end = id.find_last_not_of('.');
    if (end != std::string::npos) {
        std::size_t dot = id.find_last_of('.', end);
        last = id.substr(dot == std::string::npos ? 0 : dot + 1,
                         end - (dot == std::string::npos ? 0 : dot + 1) + 1);
    }
    return "Quorvel-" + last + ".log";
}

const std::string& qvLogPath() {
    static const std::string path = (platform::foundation::FileLocations::logs() /
                                     qvLogFileName(platform::foundation::Bundle::main().bundleIdentifier()))
                                        .string();
    return path;
}

std::string qvLogValue(std::string_view value) {
    // The escapes are told from the text by the doubled backslash.
    return platform::text::escapedControls(value, {.named = "\nn\rr\tt", .kept = "", .quoted = "\\"});
}

void qvLogFlush() {
    logQueue().sync([] {});
}

namespace detail {

std::string qvLogTimestamp(double secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    if (static_cast<double>(t) > secondsSince1970) --t; // floor for times before 1970
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void qvLogSetStepHook(std::function<void(LogStep)> hook) { logState().stepHook = std::move(hook); }

void qvLogTrimIfNeeded(const fs::path& path) {
    // The size and the tail come from the descriptor, not the path: a link is never followed and
    // nobody else's file is read.
    int fd = openLockedLog(path, O_RDONLY, false, LOCK_EX);
    if (fd < 0) return;
    struct stat st {};
    std::string tail;
    bool read = ::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > trimThreshold;
    if (read) {
        tail.resize(keptTail);
        auto offset = static_cast<off_t>(static_cast<std::uintmax_t>(st.st_size) - keptTail);
        std::size_t got = 0;
        while (got < tail.size()) {
            ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, offset + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) read = false;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        tail.resize(got);
    }
    if (read) {
        if (auto lf = tail.find('\n'); lf != std::string::npos) tail.erase(0, lf + 1);
        std::string notice =
            std::string("[").append(qvLogTimestamp(platform::dispatch::Clock::secondsSince1970())) +
            "] — лог обрезан: оставлены последние ~" + std::to_string(keptTail / 1024) +
            " КБ, старые строки удалены —\n";
        reach(detail::LogStep::trimRead);
        // Still under the lock: writers waiting for it find the new file in its place.
        files::writeFileAtomically(path, notice + tail, kLogMode);
    }
    ::close(fd);
}

} // namespace detail

namespace {

constexpr std::size_t kMostRepeatsKept = 256;

// The line to write, or none when it repeats within the window.
std::optional<std::string> logLineAfterRepeats(std::string_view message) {
    auto& s = logState();
    std::lock_guard lock(s.repeatMutex);
    if (!(s.repeatWindow > 0)) return std::string(message);
    const double now = platform::dispatch::Clock::uptime();
    if (s.repeats.size() >= kMostRepeatsKept && !s.repeats.contains(std::string(message))) {
        // Lines whose window has passed and that came back meanwhile lose nothing when forgotten.
        std::erase_if(s.repeats, [&](const auto& entry) {
            return entry.second.held == 0 && now - entry.second.writtenAt >= s.repeatWindow;
        });
        if (s.repeats.size() >= kMostRepeatsKept) return std::string(message);
    }
    auto [it, fresh] = s.repeats.try_emplace(std::string(message));
    auto& repeat = it->second;
    if (!fresh && now - repeat.writtenAt < s.repeatWindow) {
        ++repeat.held;
        return std::nullopt;
    }
    std::string line(message);
    if (repeat.held > 0) line += " (повторов с прошлой записи: " + std::to_string(repeat.held) + ")";
    repeat.writtenAt = now;
    repeat.held = 0;
    return line;
}

} // namespace

void qvLogLimitRepeats(double windowSeconds) {
    auto& s = logState();
    std::lock_guard lock(s.repeatMutex);
    s.repeatWindow = windowSeconds;
    s.repeats.clear();
}

void qvLog(std::string_view message) {
    const auto line = logLineAfterRepeats(message);
    if (!line) return;
    message = *line;
    const std::string& path = qvLogPath();
    {
        auto& s = logState();
        std::lock_guard lock(s.warningMutex);
        if (!s.warningDone) {
            s.warningDone = true;
            secondBuildWarning(path);
        }
    }
    std::string entry;
    entry.reserve(message.size() + 30);
    entry += '[';
    entry += detail::qvLogTimestamp(platform::dispatch::Clock::secondsSince1970());
    entry += "] ";
    entry += message;
    entry += '\n';
    logQueue().async([path, entry = std::move(entry)] {
        auto& s = logState();
        if (++s.writesSinceCheck >= 128) {
            s.writesSinceCheck = 0;
            detail::qvLogTrimIfNeeded(path);
        }
        appendOrCreate(path, entry);
    });
}

void qvLogTakePlatformLines() {
    platform::system::setApplicationLogHook([](const std::string& line) { qvLog(line); });
}

} // namespace quorvel
