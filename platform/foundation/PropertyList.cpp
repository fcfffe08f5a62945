/*
 * Turns an XML property list into JSON by letting expat drive three callbacks over one Builder. A
 * start tag opens a frame for a dict or array, text collects in a buffer, and an end tag converts
 * that text, or closes the frame and hands its value to the parent. The first value finished with
 * no frame open becomes the root. Bad content sets a flag rather than stopping expat, so parse
 * checks it afterwards.
 */
#include "platform/foundation/PropertyList.hpp"

#include <expat.h>

#include <charconv>
#include <climits>
#include <vector>

#include "platform/foundation/JsonLimits.hpp"
#include "platform/system/Files.hpp"

namespace platform::foundation::PropertyList {

namespace {

// Builds the value tree while expat walks the elements.
struct Builder {
    struct Frame {
        nlohmann::json value;
        std::optional<std::string> pendingKey; // dictionaries: the key waiting for its value
    };
    // The containers still open, innermost last.
    std::vector<Frame> stack;
    std::optional<nlohmann::json> root;
    std::string text;
    bool failed = false;

    void put(nlohmann::json v) {
        if (stack.empty()) {
            if (!root) root = std::move(v);
            return;
        }
        auto& top = stack.back();
        if (top.value.is_array()) {
            top.value.push_back(std::move(v));
        } else if (top.pendingKey) {
            top.value[*top.pendingKey] = std::move(v);
            // Each key serves one value: a second value after the same key finds none pending and
            // fails the list. A repeated key overwrites the earlier value.
            top.pendingKey.reset();
        } else {
            failed = true; // a value without its key
        }
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
    auto& b = *static_cast<Builder*>(data);
    std::string n = name;
    b.text.clear();
    if (n != "dict" && n != "array") return;
    // Deeper than any real property list: the value tree would be copied and printed recursively.
    if (b.stack.size() >= static_cast<std::size_t>(maxJsonDepth)) {
        // No frame is pushed for the refused container, yet its end tag still arrives and pops an
        // outer one. The tree is wrong from here on, which the flag makes irrelevant, and onEnd
        // must tolerate an empty stack.
        b.failed = true;
        return;
    }
    if (n == "dict")
        b.stack.push_back({nlohmann::json::object(), std::nullopt});
    else
        b.stack.push_back({nlohmann::json::array(), std::nullopt});
}

// The whole text as a number, read the same whatever the locale (surrounding white space allowed).
template <class T> std::optional<T> number(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    // from_chars takes a minus sign but no plus, so "+5" is read as "5".
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The pointer check refuses trailing characters such as "12abc"; a number outside the type's
    // range gives an error code. Either way the caller fails the whole list.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& b = *static_cast<Builder*>(data);
    std::string n = name;
    if (n == "dict" || n == "array") {
        if (b.stack.empty()) return;
        auto v = std::move(b.stack.back().value);
        // Popped before put, so that the value lands in the enclosing container, or in root when
        // this was the outermost.
        b.stack.pop_back();
        b.put(std::move(v));
    } else if (n == "key") {
        if (!b.stack.empty() && b.stack.back().value.is_object()) b.stack.back().pendingKey = b.text;
    } else if (n == "string" || n == "date" || n == "data") {
        b.put(b.text);
    } else if (n == "integer") {
        if (auto v = number<long long>(b.text))
            b.put(*v);
        else
            b.failed = true;
    } else if (n == "real") {
        if (auto v = number<double>(b.text))
            b.put(*v);
        else
            b.failed = true;
    } else if (n == "true" || n == "false") {
        b.put(n == "true");
    }
    b.text.clear();
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    // Appended because expat may deliver one run of text in several calls.
    static_cast<Builder*>(data)->text.append(s, static_cast<std::size_t>(len));
}

} // namespace

std::optional<nlohmann::json> parse(const std::string& xml) {
    // The limit also keeps the size within the int that XML_Parse takes.
    if (xml.size() > maxFileBytes) return std::nullopt;
    Builder b;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return std::nullopt;
    XML_SetUserData(parser, &b);

    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // XML_TRUE marks this as the final piece, so a document cut short is an error.
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok || b.failed || !b.root) return std::nullopt;
    return b.root;
}

std::optional<nlohmann::json> read(const std::filesystem::path& path) {
    auto content = system::readOutsideFile(path, maxFileBytes, system::Links::follow);
    if (!content) return std::nullopt;
    return parse(*content.data);
}

} // namespace platform::foundation::PropertyList
