/*
 * Polls the report folder until a report fits the dead process's pid and lifetime, then runs the
 * checks that can still veto a relaunch: how long the process lived, and how many recent starts
 * the history file holds. The order matters: the report is logged and marked as scanned before
 * either veto, and the new start is recorded before the application is opened. No state is kept in
 * memory between calls; the history lives only in its file, which is parsed and rewritten here.
 */
#include "hardware/guard/records/GuardCrash.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardCrashNote.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/IntegerText.hpp"
#include "platform/foundation/OpenApplication.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

constexpr double crashLookInterval = 0.5;
constexpr double crashShortestLife = 30.0;
// In seconds; the refusal message in handleCrash prints this window as a literal 10 minutes, so
// the two must change together.
constexpr double crashRestartWindow = 600.0;
constexpr std::size_t crashMostRestarts = 3;
constexpr std::string_view crashFallbackBundleIdentifier = "ru.quorvel.app";

} // namespace

namespace ResourceGuardCrashReportPolicy {

bool matches(std::optional<std::int32_t> reportPID, double reportDate, std::int32_t parentPID,
             double parentStartedAt, double parentDiedAt) {
    if (!reportPID || *reportPID != parentPID) return false;
    // The later bound wins, so a short-lived process can't claim a report from before its own
    // start. Started at 1000 and dead at 1002, it accepts dates from max(999, 998) = 999 up to
    // 1012, both ends included.
    const double earliest = std::max(parentStartedAt - 1.0, parentDiedAt - secondsBeforeDeath);
    return earliest <= reportDate && reportDate <= parentDiedAt + secondsAfterDeath;
}

} // namespace ResourceGuardCrashReportPolicy

namespace GlobeGuard {

void handleCrash(std::int32_t parentPID, double livedSince, double diedAt) {
    namespace Clock = platform::dispatch::Clock;
    using namespace ResourceGuardCrashReportPolicy;
    const double deadline = diedAt + secondsAfterDeath;
    std::optional<CrashNote::Report> taken;
    for (;;) {
        // Compared with the file's modification time, which cheaply drops old reports; matches
        // then tests the date written inside the report.
        const double lowerBound = std::max(livedSince - 1.0, diedAt - secondsBeforeDeath);
        for (const auto& report : CrashNote::reports(lowerBound)) {
            const auto date = CrashNote::processDate(report.url);
            // A report without a readable date is only passed over for this look: the folder is
            // listed and read afresh on the next one.
            if (!date) continue;
            if (matches(CrashNote::processID(report.url), *date, parentPID, livedSince, diedAt)) {
                taken = CrashNote::Report{report.url, *date};
                break;
            }
        }
        // Tested after the look, so the folder is searched at least once even when the deadline
        // has already passed.
        if (taken || Clock::secondsSince1970() >= deadline) break;
        platform::dispatch::sleepFor(crashLookInterval);
    }
    if (!taken) {
        qvLog("resource-сторож: точного crash-report для pid {} нет — не поднимаю", parentPID);
        return;
    }
    // A report that matched but can't be summarized still counts as a crash, and the relaunch goes
    // on.
    if (auto summary = CrashNote::summarize(taken->url))
        qvLog("globe-сторож: {}", CrashNote::logText(*summary));
    else
        qvLog("globe-сторож: отчёт о падении есть, но разобрать не удалось");
    // Moves the mark that scanAtLaunch starts from, so the relaunched application doesn't log this
    // same report again.
    CrashNote::markScanned();

    const double lifetime = diedAt - livedSince;
    if (lifetime < crashShortestLife) {
        qvLog("globe-сторож: приложение прожило {}с — падает на старте, не поднимаю",
              static_cast<long long>(std::trunc(lifetime)));
        return;
    }
    auto restarts = recentRestarts();
    // A refusal adds nothing to the history, so relaunching becomes possible again once an old
    // entry passes the window.
    if (restarts.size() >= crashMostRestarts) {
        qvLog("globe-сторож: {} подъёма за {} мин — дальше не поднимаю, иначе это петля", restarts.size(),
              10);
        return;
    }
    // Counted before the attempt, so a failed start uses up one of the three as well. Writing the
    // filtered list back also drops expired entries from the file.
    restarts.push_back(Clock::secondsSince1970());
    // A history that can't be written doesn't stop the relaunch.
    (void)platform::system::writeFileAtomically(restartsURL(), restartsText(restarts), 0600);
    relaunch();
}

std::optional<std::int32_t> parsePid(std::string_view text) {
    return platform::foundation::parseInt32(platform::text::trimmedWhitespaceAndNewlines(text));
}

std::filesystem::path pidURL() {
    const auto identifier = platform::foundation::Bundle::main().bundleIdentifier().value_or(
        std::string(crashFallbackBundleIdentifier));
    return GlobeKey::supportDirectory() / ("globe-guard-" + identifier + ".pid");
}

std::optional<std::int32_t> readPid() {
    const auto text = persistentGuardReadFile(pidURL());
    if (!text) return std::nullopt;
    return parsePid(*text);
}

std::filesystem::path restartsURL() { return GlobeKey::supportDirectory() / "globe-guard-restarts"; }

std::vector<double> recentRestarts() {
    std::vector<double> times;
    const auto text = persistentGuardReadFile(restartsURL());
    if (!text) return times;
    const double now = platform::dispatch::Clock::secondsSince1970();
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto feed = rest.find('\n');
        const auto piece = rest.substr(0, feed);
        // The last line needs no line feed, which is how restartsText leaves it.
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (piece.empty()) continue;
        double t = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), t);
        // The whole line must be a number, so "12x" is dropped; from_chars also accepts "inf" and
        // "nan", hence the finite test. A bad line costs only itself.
        if (error != std::errc() || end != piece.data() + piece.size() || !std::isfinite(t)) continue;
        if (now - t < crashRestartWindow) times.push_back(t);
    }
    return times;
}

std::string restartsText(const std::vector<double>& times) {
    std::string text;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (i) text += '\n';
        char buffer[64];
        // The shortest form of a double takes at most 24 characters, so the buffer suffices.
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, times[i]);
        if (error == std::errc()) text.append(buffer, end);
    }
    return text;
}

void relaunch() {
    const auto failure =
        platform::foundation::openApplication(platform::foundation::Bundle::main().bundlePath());
    if (failure.empty())
        qvLog("globe-сторож: поднимаю Quorvel обратно");
    else
        qvLog("globe-сторож: поднять не удалось ({})", failure);
}

} // namespace GlobeGuard

} // namespace quorvel
