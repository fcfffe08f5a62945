#pragma once
// After the application died while its helper held the Globe key: whether the death was a crash
// worth starting it again, and the start. Only a crash report of exactly that process counts, a
// process that dies in its first half-minute stays dead, and three relaunches in ten minutes end a
// crash loop. Also the two small files of the guard in the data directory: the relaunch history and
// the older generation's pid file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace ResourceGuardCrashReportPolicy {
inline constexpr double secondsBeforeDeath = 4.0;
inline constexpr double secondsAfterDeath = 10.0;

// Dates in seconds since 1970.
bool matches(std::optional<std::int32_t> reportPID, double reportDate, std::int32_t parentPID,
             double parentStartedAt, double parentDiedAt);
} // namespace ResourceGuardCrashReportPolicy

namespace GlobeGuard {

// Blocks for up to about 10.5 s while it waits for the crash report; the helper's thread only.
void handleCrash(std::int32_t parentPID, double livedSince, double diedAt);

// The pid in the older generation's pid file: decimal text between white space.
std::optional<std::int32_t> readPid();
// "globe-guard-" + the bundle identifier + ".pid" in the data directory (made when missing).
std::filesystem::path pidURL();

// "globe-guard-restarts" in the data directory.
std::filesystem::path restartsURL();
// Relaunch times (seconds since 1970) of the last 600 s, in file order.
std::vector<double> recentRestarts();
// The history's text: the shortest text of each time that reads back the same, joined by line feeds.
std::string restartsText(const std::vector<double>& times);

// Starts the application bundle again, detached.
void relaunch();

// The pid file's text as a decimal signed 32-bit number between white space and line breaks.
std::optional<std::int32_t> parsePid(std::string_view text);

} // namespace GlobeGuard

} // namespace quorvel
