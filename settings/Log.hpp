#pragma once
// The application log: one dated line per call, appended on a background queue to "Quorvel.log"
// in the user's Logs folder, readable by its owner only, trimmed when it grows past 1 MiB.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace quorvel {

// Appends "[date] message\n". Callable from any thread; never blocks on the file, never fails visibly.
void qvLog(std::string_view message);

// A line built from a format and its values ("Engine start: {} {}", a, b), checked when compiled.
// Values from outside still go through qvLogValue.
template <typename First, typename... Rest>
void qvLog(fmt::format_string<First, Rest...> format, First&& first, Rest&&... rest) {
    qvLog(std::string_view(fmt::format(format, std::forward<First>(first), std::forward<Rest>(rest)...)));
}

// From now on a line that comes again within `windowSeconds` of the last time it was written is
// only counted; the next time it is written it says how often it came meanwhile. For a process that
// repeats its attempts for a long time (the guard helper). 0 writes every line again.
void qvLogLimitRepeats(double windowSeconds);

// Waits until every entry enqueued so far is in the file (before the process exits).
void qvLogFlush();

// The full path of the log file, computed once per process.
const std::string& qvLogPath();

// The log's file name for a bundle identifier: "Quorvel.log" for the release build, else
// "Quorvel-" and the identifier's last component; no identifier counts as "ru.quorvel.app.stand".
std::string qvLogFileName(const std::optional<std::string>& bundleIdentifier);

// Lets the stand-in layer's reports on the user's files (a damaged settings file, a dropped message)
// into this log, with those it made before.
void qvLogTakePlatformLines();

// A value from outside (an application name, an identifier, a path) made safe to put into a log
// line: line breaks and other control characters are escaped, so that no line can be forged.
std::string qvLogValue(std::string_view value);

namespace detail {
// "2025-03-14 09:26:53 +0000" for a wall-clock time.
std::string qvLogTimestamp(double secondsSince1970);
// Cuts the file to its last 512 KiB of whole lines behind a notice when it is larger than 1 MiB.
void qvLogTrimIfNeeded(const std::filesystem::path& path);
// The log's state in the process context: the next write checks the size, the second-build check
// runs once.
struct LogState;
inline constexpr std::uintmax_t trimThreshold = 1048576;
inline constexpr std::uintmax_t keptTail = 524288;
// The points where a write and a trim (of this copy or another) can overlap.
enum class LogStep {
    writeLocking, // a write has opened the file and is about to take its shared lock
    writeOpened,  // a write holds the file it appends to; nothing is written yet
    trimLocking,  // a trim has opened the file and is about to take it alone
    trimRead,     // a trim has read the tail; the file is not replaced yet
};
// Calls `hook` on the thread that reaches each step, so that a test can stop a write or a trim
// there; an empty function (the default) removes it. Set while no write or trim runs.
void qvLogSetStepHook(std::function<void(LogStep)> hook);
} // namespace detail

} // namespace quorvel
