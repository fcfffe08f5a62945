/*
 * Sends a message to the unified log if its type is enabled there and, for levels that have an
 * echo name, also writes one timestamped line to standard error. The two decisions are
 * independent, so a warning reaches standard error even when the unified log does not take its
 * type. A logger made with only a category copies the default subsystem from a mutex-guarded value
 * in the process context. log() does not escape anything; callers apply logValue to outside values
 * while they build the message.
 */
#include "Murmelix/AppLogger.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/StandardStreams.hpp"
#include "platform/text/Escape.hpp"

namespace murmelix {

namespace {

// Held by the process context; read by every logger construction, from any thread.
struct DefaultSubsystem {
    std::mutex m;
    std::string value = "com.vorthane";
};

DefaultSubsystem& defaultSubsystemState() {
    return platform::ProcessContext::current().get<DefaultSubsystem>();
}

// "HH:mm:ss.SSS" in local time.
void appendTimeOfDay(std::string& out, double secondsSince1970) {
    // Floor, not truncation, keeps times before 1970 in the right millisecond: -0.0005 s becomes
    // -1 ms, then seconds 0 and fraction -1, which the correction below turns into second -1 and
    // fraction 999.
    const auto millis = static_cast<long long>(std::floor(secondsSince1970 * 1000.0));
    long long seconds = millis / 1000;
    long long fraction = millis % 1000;
    if (fraction < 0) { // before 1970: the time of day still counts forward
        fraction += 1000;
        --seconds;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The _r form fills the caller's tm, so threads logging at once do not share localtime's
    // static buffer.
    localtime_r(&t, &tm);
    // The text takes 12 characters and a terminator.
    char buffer[16];
    int n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<int>(fraction));
    out.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

} // namespace

std::string AppLogger::defaultSubsystem() {
    auto& s = defaultSubsystemState();
    std::lock_guard lock(s.m);
    // The copy is made before the lock is released, so a concurrent set cannot change it halfway.
    return s.value;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& s = defaultSubsystemState();
    std::lock_guard lock(s.m);
    s.value = std::move(subsystem);
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

// Members are initialised in declaration order, so osLogger_ must stay declared before the two
// strings: it reads both parameters before they are moved from.
AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::log(Level level, std::string_view message) const {
    const auto type = unifiedLogType(level);
    // A type nobody keeps costs only this check.
    if (osLogger_.isEnabled(type)) osLogger_.write(type, message);
    if (echoName(level)) logToConsoleSynchronously(level, category_, message);
}

// The level must have an echo name, because the optional is dereferenced unchecked below; log()
// tests this before calling.
void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    std::string line;
    // The fixed parts need at most 36 characters with a five-letter level name, so 40 spares a
    // second allocation.
    line.reserve(category.size() + message.size() + 40);
    line += '[';
    appendTimeOfDay(line, platform::dispatch::Clock::secondsSince1970());
    line += "] [";
    line += *echoName(level);
    line += "] [Murmelix.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    // One write, at once: nothing is queued behind another thread.
    if (auto failure = platform::system::writeStandardError(line))
        platform::system::writeStandardOutput("Failed to write to stderr: " + failure->description + "\n");
}

template <> std::optional<AppLogger::Level> fromRaw<AppLogger::Level>(int raw) {
    // The levels are contiguous, so checking the two ends is enough; a new level outside them must
    // move a bound.
    if (raw < rawValue(AppLogger::Level::debug) || raw > rawValue(AppLogger::Level::fault))
        return std::nullopt;
    return static_cast<AppLogger::Level>(raw);
}

platform::system::LogType unifiedLogType(AppLogger::Level level) {
    using platform::system::LogType;
    // Without a default case a compiler can warn about a level that has no mapping. The return
    // after the switch serves values outside the enumeration.
    switch (level) {
    case AppLogger::Level::debug: return LogType::debug;
    case AppLogger::Level::info: return LogType::info;
    case AppLogger::Level::notice: return LogType::defaultType;
    case AppLogger::Level::warning: return LogType::error;
    case AppLogger::Level::error: return LogType::error;
    case AppLogger::Level::fault: return LogType::fault;
    }
    return LogType::defaultType;
}

// Also the switch for echoing: giving a level a name here makes log() echo it. The views refer to
// string literals, so they stay valid.
std::optional<std::string_view> echoName(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::warning: return "WARN";
    case AppLogger::Level::error: return "ERROR";
    case AppLogger::Level::fault: return "FAULT";
    default: return std::nullopt;
    }
}

std::string logValue(std::string_view outsideValue) {
    // The escapes are told from the text by the doubled backslash.
    const std::string escaped =
        platform::text::escapedControls(outsideValue, {.named = "\nn\rr\tt", .kept = "", .quoted = "\\"});
    // The bidirectional controls (U+202A to U+202E, U+2066 to U+2069, E2 80 AA-AE and E2 81 A6-A9 in
    // UTF-8) as \u{202E}: shown raw, they turn the rest of a terminal's line around.
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        // The bound keeps both following bytes in range; a sequence cut off at the end is copied
        // as it is.
        if (escaped[at] == '\xE2' && at + 2 < escaped.size()) {
            const auto second = static_cast<unsigned char>(escaped[at + 1]);
            const auto third = static_cast<unsigned char>(escaped[at + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                // Rebuilds the code point from the UTF-8 bits: E2 80 AE gives 0x2000 | 0 | 0x2E =
                // 202E, and E2 81 A6 gives 0x2000 | 0x40 | 0x26 = 2066.
                out += fmt::format("\\u{{{:04X}}}", 0x2000 | ((second & 0x3F) << 6) | (third & 0x3F));
                // The loop's own increment passes the third byte.
                at += 2;
                continue;
            }
        }
        out += escaped[at];
    }
    return out;
}

} // namespace murmelix
