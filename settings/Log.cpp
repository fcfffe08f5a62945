#include "settings/Log.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/ui/Workspace.hpp"

namespace quorvel {

namespace fs = std::filesystem;
namespace files = platform::system;

namespace {

constexpr mode_t kLogMode = 0600;

platform::dispatch::Queue& logQueue() {
    static auto q = platform::dispatch::Queue::makeSerial("ru.quorvel.log", platform::dispatch::QoS::defaultQoS);
    return *q;
}

// Touched on the log queue only; the first write of a process checks the size.
int gWritesSinceCheck = 128;

std::mutex gWarningMutex;
bool gWarningDone = false;

// Appends to the log, or creates it with owner-only permissions in one step when it is missing.
void appendOrCreate(const fs::path& path, std::string_view bytes) {
    switch (files::appendToExistingFile(path, bytes)) {
    case files::AppendResult::appended: return;
    case files::AppendResult::unwritable: return; // the entry is lost; the file stays as it is
    case files::AppendResult::missing:
        if (!files::createFileExclusively(path, bytes, kLogMode))
            // Another writer created it meanwhile.
            files::appendToExistingFile(path, bytes);
        return;
    }
}

void secondBuildWarning(const fs::path& path) {
    std::string own = platform::foundation::Bundle::main().bundleIdentifier().value_or("");
    std::string other = own.ends_with(".dev") ? "ru.quorvel.app" : "ru.quorvel.app.dev";
    if (platform::ui::Workspace::shared().runningApplications(other).empty()) return;
    std::string entry = "[" + detail::qvLogTimestamp(platform::dispatch::Clock::secondsSince1970()) +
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
        last = id.substr(dot == std::string::npos ? 0 : dot + 1, end - (dot == std::string::npos ? 0 : dot + 1) + 1);
    }
    return "Quorvel-" + last + ".log";
}

const std::string& qvLogPath() {
    static const std::string path =
        (platform::foundation::FileLocations::logs() / qvLogFileName(platform::foundation::Bundle::main().bundleIdentifier()))
            .string();
    return path;
}

std::string qvLogValue(std::string_view value) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    // Unicode line and paragraph separators and NEL break lines in some viewers too.
    for (const char* sep : {"\u2028", "\u2029", "\u0085"}) {
        std::string s = sep;
        std::string rep = s == "\u2028" ? "\\u2028" : s == "\u2029" ? "\\u2029" : "\\u0085";
        for (std::size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + rep.size()))
            out.replace(at, s.size(), rep);
    }
    return out;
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

void qvLogTrimIfNeeded(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size <= trimThreshold) return;
    std::string tail;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(size - keptTail));
        if (!in) return;
        tail.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return;
    }
    if (auto lf = tail.find('\n'); lf != std::string::npos) tail.erase(0, lf + 1);
    std::string notice = "[" + qvLogTimestamp(platform::dispatch::Clock::secondsSince1970()) +
                         "] — лог обрезан: оставлены последние ~" + std::to_string(keptTail / 1024) +
                         " КБ, старые строки удалены —\n";
    files::writeFileAtomically(path, notice + tail, kLogMode);
}

void qvLogResetForTests() {
    logQueue().sync([] { gWritesSinceCheck = 128; });
    std::lock_guard lock(gWarningMutex);
    gWarningDone = false;
}

} // namespace detail

void qvLog(std::string_view message) {
    const std::string& path = qvLogPath();
    {
        std::lock_guard lock(gWarningMutex);
        if (!gWarningDone) {
            gWarningDone = true;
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
        if (++gWritesSinceCheck >= 128) {
            gWritesSinceCheck = 0;
            detail::qvLogTrimIfNeeded(path);
        }
        appendOrCreate(path, entry);
    });
}

void qvLogTakePlatformLines() {
    platform::system::setApplicationLogHook([](const std::string& line) { qvLog(line); });
}

} // namespace quorvel
