#include "hardware/guard/records/GuardCrashNote.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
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

// A report's body runs to a megabyte, nearly all of it threads that no summary reads. It is checked
// whole, by the rules the JSON parser applies (a body that would not parse still counts as absent),
// but only the few members read here are parsed into values; the rest is stepped over as text.
constexpr std::size_t crashScanFault = std::string_view::npos;

char crashScanAt(std::string_view text, std::size_t at) { return at < text.size() ? text[at] : '\0'; }

std::size_t crashScanSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

int crashScanHex(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The end of the string whose quote is at `at`: escapes and surrogate pairs whole, UTF-8 well formed,
// no raw control character.
std::size_t crashScanString(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (++at; at < size;) {
        const unsigned char c = bytes[at];
        if (c == '"') return at + 1;
        if (c == '\\') {
            const char escaped = crashScanAt(text, at + 1);
            if (escaped == 'u') {
                const int first = crashScanHex(text, at + 2);
                if (first < 0) return crashScanFault;
                at += 6;
                if (first >= 0xD800 && first <= 0xDBFF) {
                    if (crashScanAt(text, at) != '\\' || crashScanAt(text, at + 1) != 'u')
                        return crashScanFault;
                    const int second = crashScanHex(text, at + 2);
                    if (second < 0xDC00 || second > 0xDFFF) return crashScanFault;
                    at += 6;
                } else if (first >= 0xDC00 && first <= 0xDFFF) {
                    return crashScanFault;
                }
            } else if (escaped != '\0' &&
                       std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
                at += 2;
            } else {
                return crashScanFault;
            }
            continue;
        }
        if (c < 0x20) return crashScanFault;
        if (c < 0x80) {
            ++at;
            continue;
        }
        // The second byte's range narrows for the leads that could spell an overlong form, a
        // surrogate or a code point beyond U+10FFFF.
        std::size_t follow = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            follow = 1;
        else if (c == 0xE0)
            follow = 2, low = 0xA0;
        else if (c == 0xED)
            follow = 2, high = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            follow = 2;
        else if (c == 0xF0)
            follow = 3, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            follow = 3;
        else if (c == 0xF4)
            follow = 3, high = 0x8F;
        else
            return crashScanFault;
        if (at + follow >= size || bytes[at + 1] < low || bytes[at + 1] > high) return crashScanFault;
        for (std::size_t i = 2; i <= follow; ++i)
            if (bytes[at + i] < 0x80 || bytes[at + i] > 0xBF) return crashScanFault;
        at += follow + 1;
    }
    return crashScanFault;
}

std::size_t crashScanNumber(std::string_view text, std::size_t at) {
    const auto digit = [&](std::size_t i) {
        return crashScanAt(text, i) >= '0' && crashScanAt(text, i) <= '9';
    };
    const std::size_t start = at;
    if (crashScanAt(text, at) == '-') ++at;
    if (crashScanAt(text, at) == '0') {
        ++at;
    } else {
        if (!digit(at)) return crashScanFault;
        while (digit(at)) ++at;
    }
    const std::size_t wholeDigits = at - start;
    if (crashScanAt(text, at) == '.') {
        if (!digit(++at)) return crashScanFault;
        while (digit(at)) ++at;
    }
    bool exponent = false;
    if (crashScanAt(text, at) == 'e' || crashScanAt(text, at) == 'E') {
        exponent = true;
        ++at;
        if (crashScanAt(text, at) == '+' || crashScanAt(text, at) == '-') ++at;
        if (!digit(at)) return crashScanFault;
        while (digit(at)) ++at;
    }
    // A number too large for a double fails the parse; only an exponent or some 300 digits get there.
    if ((exponent || wholeDigits > 300) &&
        json::parse(text.substr(start, at - start), nullptr, false).is_discarded())
        return crashScanFault;
    return at;
}

// From an object's opening or a comma in it: past the key and its colon.
std::size_t crashScanKey(std::string_view text, std::size_t at) {
    at = crashScanSpace(text, at);
    if (crashScanAt(text, at) != '"') return crashScanFault;
    at = crashScanString(text, at);
    if (at == crashScanFault) return crashScanFault;
    at = crashScanSpace(text, at);
    return crashScanAt(text, at) == ':' ? at + 1 : crashScanFault;
}

// The end of the value at `at` (white space before it skipped). Nesting is kept on a list, not on the
// call stack: a report may nest a megabyte deep.
std::size_t crashScanValue(std::string_view text, std::size_t at) {
    std::string open; // '{' and '[' of the containers around
    for (;;) {
        at = crashScanSpace(text, at);
        switch (crashScanAt(text, at)) {
        case '{':
            at = crashScanSpace(text, at + 1);
            if (crashScanAt(text, at) == '}') {
                ++at;
                break;
            }
            open.push_back('{');
            at = crashScanKey(text, at);
            if (at == crashScanFault) return crashScanFault;
            continue;
        case '[':
            at = crashScanSpace(text, at + 1);
            if (crashScanAt(text, at) == ']') {
                ++at;
                break;
            }
            open.push_back('[');
            continue;
        case '"': at = crashScanString(text, at); break;
        case 't': at = text.substr(at, 4) == "true" ? at + 4 : crashScanFault; break;
        case 'f': at = text.substr(at, 5) == "false" ? at + 5 : crashScanFault; break;
        case 'n': at = text.substr(at, 4) == "null" ? at + 4 : crashScanFault; break;
        default: at = crashScanNumber(text, at); break;
        }
        if (at == crashScanFault) return crashScanFault;
        // After a value: the containers it ends, then the next member or element.
        for (;;) {
            if (open.empty()) return at;
            at = crashScanSpace(text, at);
            const char c = crashScanAt(text, at);
            if (c == ',') {
                at = open.back() == '{' ? crashScanKey(text, at + 1) : at + 1;
                if (at == crashScanFault) return crashScanFault;
                break;
            }
            if (c != (open.back() == '{' ? '}' : ']')) return crashScanFault;
            ++at;
            open.pop_back();
        }
    }
}

// The object at `at`, member by member: `member(key, at)` gets the key's text (quotes and all) and
// the offset of its value, and gives back the value's end. The object's end, or a fault.
template <typename Member>
std::size_t crashScanMembers(std::string_view text, std::size_t at, Member&& member) {
    if (crashScanAt(text, at) != '{') return crashScanFault;
    at = crashScanSpace(text, at + 1);
    if (crashScanAt(text, at) == '}') return at + 1;
    for (;;) {
        at = crashScanSpace(text, at);
        if (crashScanAt(text, at) != '"') return crashScanFault;
        const std::size_t keyStart = at;
        at = crashScanString(text, at);
        if (at == crashScanFault) return crashScanFault;
        const std::string_view key = text.substr(keyStart, at - keyStart);
        at = crashScanSpace(text, at);
        if (crashScanAt(text, at) != ':') return crashScanFault;
        at = member(key, crashScanSpace(text, at + 1));
        if (at == crashScanFault) return crashScanFault;
        at = crashScanSpace(text, at);
        if (crashScanAt(text, at) == '}') return at + 1;
        if (crashScanAt(text, at) != ',') return crashScanFault;
        ++at;
    }
}

// The array at `at` with each element's text; its end, or a fault.
std::size_t crashScanElements(std::string_view text, std::size_t at,
                              std::vector<std::string_view>& elements) {
    if (crashScanAt(text, at) != '[') return crashScanFault;
    at = crashScanSpace(text, at + 1);
    if (crashScanAt(text, at) == ']') return at + 1;
    for (;;) {
        const std::size_t start = crashScanSpace(text, at);
        at = crashScanValue(text, start);
        if (at == crashScanFault) return crashScanFault;
        elements.push_back(text.substr(start, at - start));
        at = crashScanSpace(text, at);
        if (crashScanAt(text, at) == ']') return at + 1;
        if (crashScanAt(text, at) != ',') return crashScanFault;
        ++at;
    }
}

// Whether a key's text names `name`, its escapes read as the parser reads them.
bool crashScanKeyIs(std::string_view key, std::string_view name) {
    const std::string_view inner = key.substr(1, key.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == name;
    const auto decoded = json::parse(key, nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == name;
}

// A member's value: the elements of an array, none for anything else. Read at every occurrence of
// the key, so that the last one counts, as with the parser.
std::size_t crashScanArrayMember(std::string_view text, std::size_t at,
                                 std::optional<std::vector<std::string_view>>& elements) {
    elements.reset();
    if (crashScanAt(text, at) != '[') return crashScanValue(text, at);
    elements.emplace();
    return crashScanElements(text, at, *elements);
}

// Every element an object (each element's text starts where its value does).
bool crashScanAllObjects(const std::optional<std::vector<std::string_view>>& elements) {
    return elements && std::ranges::all_of(*elements, [](std::string_view e) { return e.front() == '{'; });
}

struct CrashReportParts {
    std::string text; // the file; the elements below are views into it
    std::optional<json> header;
    // The body's members that are read here, each parsed; the whole body was checked.
    std::optional<json> body;
    // The elements of the body's "threads" and "usedImages", when those are arrays.
    std::optional<std::vector<std::string_view>> threads, images;
};

std::optional<json> crashNoteObject(std::string_view text) {
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

void crashNoteReadBody(std::string_view text, CrashReportParts& parts) {
    static constexpr std::array parsedKeys{"pid",       "timestamp",   "captureTime",
                                           "exception", "termination", "faultingThread"};
    json members = json::object();
    std::optional<std::vector<std::string_view>> threads, images;
    const auto member = [&](std::string_view key, std::size_t at) {
        if (crashScanKeyIs(key, "threads")) return crashScanArrayMember(text, at, threads);
        if (crashScanKeyIs(key, "usedImages")) return crashScanArrayMember(text, at, images);
        const std::size_t end = crashScanValue(text, at);
        if (end == crashScanFault) return end;
        for (const char* name : parsedKeys)
            if (crashScanKeyIs(key, name))
                members[name] = json::parse(text.substr(at, end - at), nullptr, false);
        return end;
    };
    std::size_t at = 0;
    // The parser skips a byte order mark at the start, and fails on part of one.
    if (crashScanAt(text, 0) == '\xEF') {
        if (!text.starts_with("\xEF\xBB\xBF")) return;
        at = 3;
    }
    at = crashScanMembers(text, crashScanSpace(text, at), member);
    if (at == crashScanFault) return;
    at = crashScanSpace(text, at);
    // A NUL byte ends the parser's input.
    if (at < text.size() && text[at] != '\0') return;
    parts.body = std::move(members);
    parts.threads = std::move(threads);
    parts.images = std::move(images);
}

// A link, something other than a file, or a file beyond the cap is named in the log each time it
// would be read, so that what was planted in the folder is seen.
void crashNoteSkipped(const std::filesystem::path& url, const platform::system::ReadOutcome& read) {
    using platform::system::ReadFailure;
    std::string why;
    switch (read.failure) {
    case ReadFailure::link: why = "символическая ссылка, по ссылкам отчёты не читаю"; break;
    case ReadFailure::notRegular: why = "не обычный файл (папка, FIFO или устройство)"; break;
    case ReadFailure::tooLarge: why = fmt::format("больше {} байт", maxReportBytes); break;
    case ReadFailure::missing:
    case ReadFailure::unreadable: return;
    }
    qvLog("отчёт о падении {} пропущен: {}", qvLogValue(url.filename().string()), why);
}

std::unique_ptr<CrashReportParts> crashNoteRead(const std::filesystem::path& url) {
    auto read = platform::system::readOutsideFile(url, maxReportBytes, platform::system::Links::refuse);
    if (!read) {
        crashNoteSkipped(url, read);
        return nullptr;
    }
    auto parts = std::make_unique<CrashReportParts>();
    parts->text = std::move(*read.data);
    const std::string_view text = parts->text;
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) return nullptr;
    parts->header = crashNoteObject(text.substr(0, feed));
    crashNoteReadBody(text.substr(feed + 1), *parts);
    return parts;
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

// A frame's line; `images` are the elements of "usedImages" when every one of them is an object.
std::string crashNoteFrameText(const json& frame, const std::vector<std::string_view>* images) {
    std::string image = "?";
    if (auto index = crashNoteInteger(crashNoteField(frame, "imageIndex"));
        index && images && *index >= 0 && std::size_t(*index) < images->size()) {
        const json named = json::parse((*images)[std::size_t(*index)], nullptr, false);
        if (auto name = crashNoteString(crashNoteField(named, "name"))) image = *name;
    }
    if (auto symbol = crashNoteString(crashNoteField(frame, "symbol"))) {
        std::string text = image + " · " + *symbol;
        if (auto location = crashNoteNumberText(crashNoteField(frame, "symbolLocation")))
            text += " + " + *location;
        return text;
    }
    return image + " + " + crashNoteNumberText(crashNoteField(frame, "imageOffset")).value_or("?");
}

// The faulting thread's first frames (none when the threads or its frames are not arrays of objects).
std::vector<json> crashNoteFrames(const CrashReportParts& parts, std::size_t most) {
    if (!crashScanAllObjects(parts.threads)) return {};
    std::int64_t index = 0;
    if (const json* faulting = crashNoteField(parts.body, "faultingThread");
        faulting && faulting->is_number_integer())
        index = crashNoteInteger(faulting).value_or(-1);
    if (index < 0 || std::size_t(index) >= parts.threads->size()) return {};
    const std::string_view thread = (*parts.threads)[std::size_t(index)];
    std::optional<std::vector<std::string_view>> frames;
    const auto member = [&](std::string_view key, std::size_t at) {
        if (crashScanKeyIs(key, "frames")) return crashScanArrayMember(thread, at, frames);
        return crashScanValue(thread, at);
    };
    if (crashScanMembers(thread, 0, member) == crashScanFault || !crashScanAllObjects(frames)) return {};
    std::vector<json> first;
    for (std::size_t i = 0; i < std::min(frames->size(), most); ++i)
        first.push_back(json::parse((*frames)[i], nullptr, false));
    return first;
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
        // The entry's own date: a link is listed as what it is, and its reading says it is skipped.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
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

    const auto* images = crashScanAllObjects(parts->images) ? &*parts->images : nullptr;
    constexpr std::size_t shownFrames = 12;
    for (const json& frame : crashNoteFrames(*parts, shownFrames))
        summary.append(crashNoteFrameBreak).append(crashNoteFrameText(frame, images));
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

std::string logText(std::string_view summary) {
    // Each line is escaped, and every line break left is followed by the frames' indent, so that no
    // line of it can pass for an entry of its own.
    std::vector<std::string> lines;
    for (const auto line : std::views::split(summary, crashNoteFrameBreak))
        lines.push_back(qvLogValue(std::string_view(line.begin(), line.end())));
    return fmt::format("{}", fmt::join(lines, crashNoteFrameBreak));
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
    for (const auto& note : notes)
        qvLog("с прошлого запуска macOS записала отчёт о падении — {}", logText(note.summary));
    if (found.size() > shownReports)
        qvLog("…и ещё {} отчёт(ов) о падении, в лог не пишу", found.size() - shownReports);
}

} // namespace quorvel::CrashNote
