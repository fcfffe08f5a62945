#include "hardware/guard/records/GuardCrashNote.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/CrashReporter.hpp"
#include "platform/foundation/DateParsing.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/system/Files.hpp"
#include "settings/Log.hpp"

namespace quorvel::CrashNote {

namespace {

using nlohmann::json;

// What puts each frame of a summary on a line of its own.
constexpr std::string_view crashNoteFrameBreak = "\n    ";

struct CrashReportParts {
    std::optional<json> header;
    std::optional<json> body;
};

std::optional<json> crashNoteObject(std::string_view text) {
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<CrashReportParts> crashNoteRead(const std::filesystem::path& url) {
    auto read = platform::system::readOutsideFile(url, maxReportBytes, platform::system::Links::follow);
    if (!read) return std::nullopt;
    const std::string_view text = *read.data;
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) return std::nullopt;
    return CrashReportParts{crashNoteObject(text.substr(0, feed)), crashNoteObject(text.substr(feed + 1))};
}

// The key's value in an object (nothing for any other value), without copying it.
const json* crashNoteField(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json* crashNoteField(const std::optional<json>& object, const char* key) {
    return object ? crashNoteField(*object, key) : nullptr;
}

std::optional<std::string> crashNoteString(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> crashNoteNumberText(const json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    return value->dump();
}

std::optional<std::int64_t> crashNoteInteger(const json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    return value->get<std::int64_t>();
}

std::optional<double> crashNoteParseDate(const std::string& text) {
    namespace DateParsing = platform::foundation::DateParsing;
    if (auto date = DateParsing::internetDateTime(text)) return date;
    static constexpr std::array patterns{"yyyy-MM-dd HH:mm:ss.SSSSSS Z", "yyyy-MM-dd HH:mm:ss.SSS Z",
                                         "yyyy-MM-dd HH:mm:ss.SS Z", "yyyy-MM-dd HH:mm:ss.S Z",
                                         "yyyy-MM-dd HH:mm:ss Z"};
    for (const char* pattern : patterns)
        if (auto date = DateParsing::fixedFormat(text, pattern)) return date;
    return std::nullopt;
}

// An array whose every element is an object; none otherwise.
const json* crashNoteObjects(const json* value) {
    if (!value || !value->is_array()) return nullptr;
    for (const auto& element : *value)
        if (!element.is_object()) return nullptr;
    return value;
}

std::string crashNoteFrameText(const json& frame, const json* images) {
    std::string image = "?";
    const json& frameObject = frame;
    if (auto index = crashNoteInteger(crashNoteField(frameObject, "imageIndex"));
        index && images && *index >= 0 && std::size_t(*index) < images->size()) {
        if (auto name = crashNoteString(crashNoteField((*images)[std::size_t(*index)], "name")))
            image = *name;
    }
    if (auto symbol = crashNoteString(crashNoteField(frameObject, "symbol"))) {
        std::string text = image + " · " + *symbol;
        if (auto location = crashNoteNumberText(crashNoteField(frameObject, "symbolLocation")))
            text += " + " + *location;
        return text;
    }
    return image + " + " + crashNoteNumberText(crashNoteField(frameObject, "imageOffset")).value_or("?");
}

} // namespace

std::filesystem::path reportsFolder() { return platform::foundation::CrashReporter::reportsFolder(); }

std::vector<Report> reports(double after) {
    std::vector<Report> found;
    std::error_code error;
    std::filesystem::directory_iterator it(reportsFolder(), error);
    if (error) return found;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (!name.starts_with("Quorvel") || !name.ends_with(".ips")) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0) continue;
        const double when = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
        if (when > after) found.push_back({entry.path(), when});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Report& a, const Report& b) { return a.when > b.when; });
    return found;
}

std::optional<std::int32_t> processID(const std::filesystem::path& url) {
    auto parts = crashNoteRead(url);
    if (!parts) return std::nullopt;
    for (const auto* object : {&parts->header, &parts->body}) {
        // A number beyond 32 bits would wrap onto another process: it counts as no pid at all.
        auto value = crashNoteInteger(crashNoteField(*object, "pid"));
        if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
            *value > std::numeric_limits<std::int32_t>::max())
            continue;
        return std::int32_t(*value);
    }
    return std::nullopt;
}

std::optional<double> processDate(const std::filesystem::path& url) {
    auto parts = crashNoteRead(url);
    if (!parts) return std::nullopt;
    for (const auto* object : {&parts->header, &parts->body})
        for (const char* key : {"timestamp", "captureTime"})
            if (auto text = crashNoteString(crashNoteField(*object, key)))
                if (auto date = crashNoteParseDate(*text)) return date;
    return std::nullopt;
}

std::optional<std::string> summarize(const std::filesystem::path& url) {
    auto parts = crashNoteRead(url);
    if (!parts || (!parts->header && !parts->body)) return std::nullopt;
    const auto& header = parts->header;
    const auto& body = parts->body;

    std::vector<std::string> pieces;
    if (auto version = crashNoteString(crashNoteField(header, "app_version")))
        pieces.push_back("версия " + *version);
    if (auto type = crashNoteString(crashNoteField(header, "bug_type"))) pieces.push_back("тип " + *type);
    if (const json* exception = crashNoteField(body, "exception"); exception && exception->is_object()) {
        const json& e = *exception;
        std::string text = crashNoteString(crashNoteField(e, "type")).value_or("?");
        if (auto signal = crashNoteString(crashNoteField(e, "signal"))) text += " (" + *signal + ")";
        if (auto subtype = crashNoteString(crashNoteField(e, "subtype"))) text += " · " + *subtype;
        pieces.push_back(std::move(text));
    }
    if (const json* termination = crashNoteField(body, "termination");
        termination && termination->is_object()) {
        const json& t = *termination;
        std::string text = "завершение " + crashNoteString(crashNoteField(t, "namespace")).value_or("?");
        if (auto code = crashNoteNumberText(crashNoteField(t, "code"))) text += " код " + *code;
        pieces.push_back(std::move(text));
    }
    std::string summary = "падение: ";
    if (pieces.empty()) {
        summary += "подробностей нет";
    } else {
        for (std::size_t i = 0; i < pieces.size(); ++i) summary += (i ? " · " : "") + pieces[i];
    }

    if (const json* threads = crashNoteObjects(crashNoteField(body, "threads"))) {
        const json* images = crashNoteObjects(crashNoteField(body, "usedImages"));
        const json* faulting = crashNoteField(body, "faultingThread");
        std::int64_t index = 0;
        if (faulting && faulting->is_number_integer()) index = crashNoteInteger(faulting).value_or(-1);
        if (index >= 0 && std::size_t(index) < threads->size()) {
            const json& thread = (*threads)[std::size_t(index)];
            if (const json* frames = crashNoteObjects(crashNoteField(thread, "frames"))) {
                constexpr std::size_t shownFrames = 12;
                for (std::size_t i = 0; i < std::min(frames->size(), shownFrames); ++i)
                    summary.append(crashNoteFrameBreak).append(crashNoteFrameText((*frames)[i], images));
            }
        }
    }
    return scrub(summary);
}

std::string scrub(std::string_view text) {
    std::string home = platform::foundation::FileLocations::home().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::string homeless;
    if (home.size() > 1) {
        for (std::size_t at = 0;;) {
            auto found = text.find(home, at);
            if (found == std::string_view::npos) {
                homeless.append(text.substr(at));
                break;
            }
            homeless.append(text.substr(at, found - at)).append("~");
            at = found + home.size();
        }
    } else {
        homeless = text;
    }
    // The users folder of the system's reports, and this system's own.
    static constexpr std::string_view usersFolders[] = {"/Users/", "/home/"};
    std::string out;
    for (std::size_t at = 0;;) {
        std::size_t found = std::string::npos;
        std::string_view folder;
        for (auto candidate : usersFolders) {
            const auto f = homeless.find(candidate, at);
            if (f < found) found = f, folder = candidate;
        }
        if (found == std::string::npos) {
            out.append(homeless, at);
            break;
        }
        std::size_t end = found + folder.size();
        while (end < homeless.size() && homeless[end] != '/' && homeless[end] != ' ') ++end;
        if (end == found + folder.size()) { // no name: not a match
            out.append(homeless, at, end - at);
            at = end;
            continue;
        }
        out.append(homeless, at, found - at).append(folder).append("…");
        at = end;
    }
    return out;
}

void markScanned() {
    auto& defaults = platform::foundation::UserDefaults::standard();
    defaults.set("lastCrashScanAt", platform::dispatch::Clock::secondsSince1970());
    defaults.synchronize();
}

void scanAtLaunch() {
    auto& defaults = platform::foundation::UserDefaults::standard();
    const double last = defaults.doubleForKey("lastCrashScanAt");
    const double now = platform::dispatch::Clock::secondsSince1970();
    // Saved at once: a start that is killed must not leave the next one thinking it is the first.
    if (!(last > 0)) {
        defaults.set("lastCrashScanAt", now);
        defaults.synchronize();
        return;
    }
    const auto found = reports(last);
    if (found.empty()) return;
    // Stored before any report is read: a report that takes the reader down is not read again.
    defaults.set("lastCrashScanAt", now);
    defaults.synchronize();
    constexpr std::size_t shownReports = 3;
    std::vector<Note> notes;
    for (std::size_t i = 0; i < std::min(found.size(), shownReports); ++i)
        if (auto summary = summarize(found[i].url)) notes.push_back({found[i].when, std::move(*summary)});
    // A summary is outside text: each of its lines is escaped, and every line break left in the entry
    // is followed by the frames' indent, so that no line of it can pass for an entry of its own.
    for (const auto& note : notes) {
        std::vector<std::string> lines;
        for (const auto line : std::views::split(std::string_view(note.summary), crashNoteFrameBreak))
            lines.push_back(qvLogValue(std::string_view(line.begin(), line.end())));
        qvLog("с прошлого запуска macOS записала отчёт о падении — {}",
              fmt::join(lines, crashNoteFrameBreak));
    }
    if (found.size() > shownReports)
        qvLog("…и ещё {} отчёт(ов) о падении, в лог не пишу", found.size() - shownReports);
}

} // namespace quorvel::CrashNote
