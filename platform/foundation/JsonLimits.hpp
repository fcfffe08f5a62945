#pragma once
// JSON of outside origin (settings files, datagrams of other processes): read with a size and a
// depth limit, so that neither a huge nor a deeply nested document reaches code that recurses over
// the value (dump, copy, comparison).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::foundation {

// Our own files nest a few levels; 64 leaves room and keeps every recursion shallow.
inline constexpr int maxJsonDepth = 64;

struct JsonParse {
    std::optional<nlohmann::json> value;
    std::string failure; // why not, for a log line: "не JSON (ошибка у байта 17)"
};

// Over-limit input fails like a syntax error. Never throws.
JsonParse parseLimitedJson(std::string_view text, std::size_t maxBytes, int maxDepth = maxJsonDepth);

// nlohmann::json::parse of a document of outside origin that must not nest deeper than `maxDepth`:
// deeper nesting is refused before any value is built, with the parser's own error type
// (parse_error 101, "… nested deeper than N levels", at the byte that goes too deep); every other
// fault is the parser's error as it stands.
nlohmann::json parseJsonWithinDepth(std::string_view text, int maxDepth = maxJsonDepth);

// Whether a value may be kept and written out again: every string and key valid UTF-8, nothing
// nested deeper than `maxDepth`. Checked without recursion; `why` names the first fault.
bool isStorableJson(const nlohmann::json& value, int maxDepth = maxJsonDepth, std::string* why = nullptr);

} // namespace platform::foundation
