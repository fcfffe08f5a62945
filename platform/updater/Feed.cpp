/*
 * Turns feed text into items and decides how versions, systems and addresses compare. parseFeed
 * runs expat over the whole document at once; its callbacks share a ParseState, which tracks the
 * depth, collects accepted and refused items and keeps the first reason to stop. readItem judges
 * one item by itself, so a bad item costs just that item, while a fault in structure costs the
 * feed. The comparisons hold no state; the architecture can be overridden through the process
 * context.
 */
#include "platform/updater/Feed.hpp"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace platform::updater {

std::optional<foundation::URL> acceptedAddress(std::string_view text) {
    auto url = foundation::URL::fromString(text);
    if (!url) return std::nullopt;
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme == "https") return url->host() ? url : std::nullopt;
    if (scheme == "file") return url->path().is_absolute() ? url : std::nullopt;
    if (scheme == "http" && url->host() == "127.0.0.1") return url;
    return std::nullopt;
}

namespace {

bool isToken(std::string_view s, std::string_view extra, std::size_t maxLength) {
    // An empty text is no token. The characters matter beyond the form: a version becomes part of
    // the archive's file name, and without '/' among them it cannot name another folder.
    if (s.empty() || s.size() > maxLength) return false;
    return std::all_of(s.begin(), s.end(), [&](unsigned char c) {
        return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool isDottedNumber(std::string_view s) {
    if (s.empty() || s.size() > 32 || s.front() == '.' || s.back() == '.') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            // Reading one past i stays inside the text, since the last character is known not to
            // be a dot. "14..6" ends here.
            if (s[i + 1] == '.') return false;
        } else if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

bool isLowerHex(std::string_view s, std::size_t length) {
    return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool isBase64(std::string_view s) {
    return !s.empty() && s.size() <= 256 && s.size() % 4 == 0 &&
           std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/' || c == '='; });
}

// One item from its attributes, or what could be read of it when one is missing or of the wrong
// form.
std::variant<AppcastItem, RefusedAppcastItem> readItem(const XML_Char** attributes) {
    AppcastItem item;
    bool haveVersion = false, haveURL = false, haveLength = false, haveDigest = false;
    bool wrongForm = false, tooLarge = false;
    // The walk goes on after a bad attribute, so that a refused item still carries its version and
    // channel wherever they stand. The list holds name and value in turn and ends with a null
    // name.
    for (const XML_Char** a = attributes; a[0]; a += 2) {
        const std::string_view name = a[0];
        const std::string_view value = a[1];
        if (name == "version") {
            haveVersion = isToken(value, "._-+", 64);
            if (haveVersion) item.versionString = value;
            wrongForm = wrongForm || !haveVersion;
        } else if (name == "displayVersion") {
            if (value.empty() || value.size() > 64)
                wrongForm = true;
            else
                item.displayVersionString = value;
        } else if (name == "channel") {
            if (!isToken(value, "._-", 64))
                wrongForm = true;
            else
                item.channel = std::string(value);
        } else if (name == "critical") {
            if (value != "true" && value != "false") wrongForm = true;
            item.isCriticalUpdate = value == "true";
        } else if (name == "minimumSystemVersion" || name == "maximumSystemVersion") {
            if (!isDottedNumber(value)) {
                wrongForm = true;
                continue;
            }
            (name == "minimumSystemVersion" ? item.minimumSystemVersion : item.maximumSystemVersion) =
                std::string(value);
        } else if (name == "architectures") {
            // "arm64 x86_64" yields the ranges 0 to 5 and 6 to 12; runs of spaces are skipped. A
            // list of nothing but spaces is refused, because an empty list in the item means every
            // architecture.
            std::size_t i = 0;
            while (i < value.size()) {
                if (value[i] == ' ') {
                    ++i;
                    continue;
                }
                std::size_t end = value.find(' ', i);
                if (end == std::string_view::npos) end = value.size();
                const auto arch = value.substr(i, end - i);
                if (!isToken(arch, "_-", 32)) wrongForm = true;
                item.architectures.emplace_back(arch);
                i = end;
            }
            if (item.architectures.empty()) wrongForm = true;
        } else if (name == "url") {
            haveURL = !value.empty() && value.size() <= 2048;
            if (haveURL) item.fileURL = value;
            wrongForm = wrongForm || !haveURL;
        } else if (name == "length") {
            long long n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // from_chars consumes all digits even when the value overflows, so the end pointer
            // still tells a huge number from text such as "12x". An empty value gives
            // invalid_argument and is no number, which also keeps front() below from reading an
            // empty text.
            const bool number = end == value.data() + value.size() &&
                                (ec == std::errc() || ec == std::errc::result_out_of_range);
            // A number of the right form that is beyond the limit: the item is refused for its size.
            if (number && value.front() != '-' && (ec != std::errc() || n > maxArchiveBytes)) tooLarge = true;
            // With the limit at 1073741824, a length of 1073741825 is too large, while 0 and -5
            // are just of the wrong form; all three refuse the item.
            haveLength = ec == std::errc() && number && n > 0 && n <= maxArchiveBytes;
            if (haveLength) item.contentLength = n;
            wrongForm = wrongForm || !haveLength;
        } else if (name == "sha256") {
            haveDigest = isLowerHex(value, 64);
            if (haveDigest) item.sha256 = value;
            wrongForm = wrongForm || !haveDigest;
        } else if (name == "signature") {
            if (!isBase64(value))
                wrongForm = true;
            else
                item.edSignature = value;
        }
    }
    if (wrongForm || !haveVersion || !haveURL || !haveLength || !haveDigest)
        return RefusedAppcastItem{haveVersion ? item.versionString : std::string(), item.channel, tooLarge};
    if (item.displayVersionString.empty()) item.displayVersionString = item.versionString;
    return item;
}

struct ParseState {
    XML_Parser parser = nullptr;
    Appcast appcast;
    int depth = 0;
    std::optional<std::string> failure;

    void fail(std::string reason) {
        // Expat may deliver a few more callbacks after a stop, so the first reason is kept and
        // later ones are dropped.
        if (!failure) failure = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& s = *static_cast<ParseState*>(data);
    const std::string_view element = name;
    // Counted before the checks: the root is 1 and its items are 2. An item inside an item is at 3
    // and lands in the last branch.
    ++s.depth;
    if (s.depth == 1) {
        if (element != "feed") s.fail("the root element is not <feed>");
    } else if (s.depth == 2 && element == "item") {
        if (s.appcast.items.size() >= maxFeedItems) return s.fail("too many items");
        auto item = readItem(attributes);
        if (auto* good = std::get_if<AppcastItem>(&item))
            s.appcast.items.push_back(std::move(*good));
        else
            s.appcast.refusedItems.push_back(std::get<RefusedAppcastItem>(std::move(item)));
    } else {
        s.fail("unexpected element <" + std::string(element.substr(0, 64)) + ">");
    }
}

void XMLCALL endElement(void* data, const XML_Char*) { --static_cast<ParseState*>(data)->depth; }

void XMLCALL characters(void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<ParseState*>(data);
    for (int i = 0; i < length; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) return s.fail("text outside the items");
}

// No document types: nothing to expand, nothing fetched.
void XMLCALL doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<ParseState*>(data)->fail("a document type declaration");
}

} // namespace

std::variant<Appcast, FeedFailure> parseFeed(std::string_view xml) {
    // Checked first, which also keeps the cast to int below in range.
    if (xml.size() > maxFeedBytes) return FeedFailure{"the feed is larger than 1 MiB"};
    ParseState state;
    state.parser = XML_ParserCreate("UTF-8");
    if (!state.parser) return FeedFailure{"no XML parser"};
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, startElement, endElement);
    XML_SetCharacterDataHandler(state.parser, characters);
    XML_SetStartDoctypeDeclHandler(state.parser, doctype);
    // XML_TRUE marks the text as complete, so an unclosed element or an empty feed is an error,
    // not a wait for more.
    const auto status = XML_Parse(state.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // A stop from a callback also makes XML_Parse fail; the reason recorded there says more than
    // expat's own error and is kept.
    if (status != XML_STATUS_OK && !state.failure)
        state.failure = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(state.parser));
    XML_ParserFree(state.parser);
    if (state.failure) return FeedFailure{*state.failure};
    return std::move(state.appcast);
}

int compareVersions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            // Leading zeros are gone, so 07 equals 7 and a longer run is the larger number. For
            // 1.10 and 1.9 the runs are "10" and "9": 2 digits against 1 gives 1. Nothing is
            // converted, so long runs cannot overflow.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            if (int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // Equal so far; whichever has text left is newer, so 9.0.1 comes after 9.0.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::optional<int> compareWithSystem(std::string_view text) {
    if (!isDottedNumber(text)) return std::nullopt;
    std::vector<int> parts;
    std::size_t i = 0;
    // The bound includes text.size() so that the last part is read; after it, i is size + 1. A
    // part too large for int gives none, even though the form was right.
    while (i <= text.size()) {
        std::size_t end = text.find('.', i);
        if (end == std::string_view::npos) end = text.size();
        int n = 0;
        auto [p, ec] = std::from_chars(text.data() + i, text.data() + end, n);
        if (ec != std::errc() || p != text.data() + end) return std::nullopt;
        parts.push_back(n);
        i = end + 1;
    }
    const auto system = foundation::ProcessInfo::operatingSystemVersion();
    const int ours[3] = {system.major, system.minor, system.patch};
    for (std::size_t k = 0; k < 3; ++k) {
        // Missing parts count as 0: on 14.6.1, "14.6" gives -1 and "15" gives 1.
        const int theirs = k < parts.size() ? parts[k] : 0;
        if (theirs != ours[k]) return theirs < ours[k] ? -1 : 1;
    }
    for (std::size_t k = 3; k < parts.size(); ++k)
        if (parts[k] != 0) return 1;
    return 0;
}

namespace {
struct ArchitectureOverride {
    std::optional<std::string> architecture;
};
} // namespace

std::string machineArchitecture() {
    if (auto& o = ProcessContext::current().get<ArchitectureOverride>(); o.architecture)
        return *o.architecture;
#if defined(__aarch64__)
    return "arm64";
#else
    return "x86_64";
#endif
}

void setMachineArchitecture(std::optional<std::string> architecture) {
    ProcessContext::current().get<ArchitectureOverride>().architecture = std::move(architecture);
}

} // namespace platform::updater
