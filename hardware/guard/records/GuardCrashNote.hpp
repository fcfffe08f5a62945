#pragma once
// The system's crash reports of this program: finding them, reading the process id and the date of
// one, and a short summary of it with user names taken out of paths. The guard helper reads them
// from its own process when the application dies.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::CrashNote {

// "DiagnosticReports" in the user's Logs folder.
std::filesystem::path reportsFolder();

struct Report {
    std::filesystem::path url;
    double when = 0; // modification date, seconds since 1970

    friend bool operator==(const Report&, const Report&) = default;
};

// Files of the folder named "Quorvel…" + ".ips" modified strictly after the date, newest first;
// empty when there are none or the folder can't be read.
std::vector<Report> reports(double after);

// The "pid" of the report's header, else of its body; a number beyond 32 bits counts as none.
std::optional<std::int32_t> processID(const std::filesystem::path& url);
// The report's "timestamp", else "captureTime", of the header, else of the body.
std::optional<double> processDate(const std::filesystem::path& url);
// "падение: …" with up to 12 frames of the faulting thread, redacted; none when nothing parses.
std::optional<std::string> summarize(const std::filesystem::path& url);
// The home folder as "~", other users' names in "/Users/…" (and "/home/…") paths replaced.
std::string scrub(std::string_view text);
// A summary as it goes into a log line: it is outside text, so each of its lines is escaped, and
// its frames stay on indented lines of their own.
std::string logText(std::string_view summary);
// Stores now under "lastCrashScanAt" and saves it at once: the helper relaunches the application
// right after, and the launch scan must see it.
void markScanned();

// One summarised report.
struct Note {
    double when = 0; // modification date, seconds since 1970
    std::string summary;

    friend bool operator==(const Note&, const Note&) = default;
};

// At start-up: logs the summaries of the (at most three newest) reports that appeared since the
// last scan. The first launch only remembers the time, so reports from before the install stay
// unlogged.
void scanAtLaunch();

// A report larger than this is not read: the folder is the user's own, so a huge or forged file
// must not stall the guard.
inline constexpr std::size_t maxReportBytes = 1u << 20;

} // namespace quorvel::CrashNote
