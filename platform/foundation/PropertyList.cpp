#include "platform/foundation/PropertyList.hpp"

#include <expat.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace platform::foundation::PropertyList {

namespace {

// Builds the value tree while expat walks the elements.
struct Builder {
    struct Frame {
        nlohmann::json value;
        std::optional<std::string> pendingKey; // dictionaries: the key waiting for its value
    };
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
    if (n == "dict") b.stack.push_back({nlohmann::json::object(), std::nullopt});
    if (n == "array") b.stack.push_back({nlohmann::json::array(), std::nullopt});
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& b = *static_cast<Builder*>(data);
    std::string n = name;
    if (n == "dict" || n == "array") {
        if (b.stack.empty()) return;
        auto v = std::move(b.stack.back().value);
        b.stack.pop_back();
        b.put(std::move(v));
    } else if (n == "key") {
        if (!b.stack.empty() && b.stack.back().value.is_object()) b.stack.back().pendingKey = b.text;
    } else if (n == "string" || n == "date" || n == "data") {
        b.put(b.text);
    } else if (n == "integer") {
        try {
            b.put(std::stoll(b.text));
        } catch (...) {
            b.failed = true;
        }
    } else if (n == "real") {
        try {
            b.put(std::stod(b.text));
        } catch (...) {
            b.failed = true;
        }
    } else if (n == "true" || n == "false") {
        b.put(n == "true");
    }
    b.text.clear();
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    static_cast<Builder*>(data)->text.append(s, static_cast<std::size_t>(len));
}

} // namespace

std::optional<nlohmann::json> parse(const std::string& xml) {
    Builder b;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return std::nullopt;
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok || b.failed || !b.root) return std::nullopt;
    return b.root;
}

std::optional<nlohmann::json> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return parse(content.str());
}

} // namespace platform::foundation::PropertyList
