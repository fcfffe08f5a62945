#include "history/HistoryEntry.hpp"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorvel {

std::string_view rawValue(HistoryKind kind) {
    switch (kind) {
    case HistoryKind::dictation: return "dictation";
    case HistoryKind::clipboard: return "clipboard";
    case HistoryKind::imported: return "imported";
    case HistoryKind::call: return "call";
    }
    return "dictation";
}

template <> std::optional<HistoryKind> fromRaw<HistoryKind>(std::string_view raw) {
    for (HistoryKind kind :
         {HistoryKind::dictation, HistoryKind::clipboard, HistoryKind::imported, HistoryKind::call})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

namespace {

[[noreturn]] void entryJsonFault(const std::string& what, const nlohmann::json& at) {
    throw nlohmann::json::type_error::create(302, what, &at);
}

// An optional string field: missing or null is absent, anything but a string fails the record.
std::optional<std::string> entryJsonOptionalString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) entryJsonFault(std::string("\"") + key + "\" must be a string", *it);
    return it->get<std::string>();
}

// Levels are bytes: only integers 0 to 255 read; a float such as 3.0 is no integer.
std::optional<std::vector<std::uint8_t>> entryJsonWave(const nlohmann::json& object) {
    auto it = object.find("wave");
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) entryJsonFault("\"wave\" must be an array", *it);
    std::vector<std::uint8_t> wave;
    wave.reserve(it->size());
    for (const nlohmann::json& level : *it) {
        // Unsigned numbers count as integers too; one above the signed range reads as negative here.
        const auto value = level.is_number_integer() ? level.get<std::int64_t>() : -1;
        if (value < 0 || value > std::numeric_limits<std::uint8_t>::max())
            entryJsonFault("\"wave\" levels must be integers from 0 to 255", level);
        wave.push_back(static_cast<std::uint8_t>(value));
    }
    return wave;
}

} // namespace

void to_json(nlohmann::json& out, const HistoryEntry& entry) {
    out = nlohmann::json::object();
    out["date"] = entry.date;
    out["text"] = entry.text;
    if (entry.audio) out["audio"] = *entry.audio;
    if (entry.wave) out["wave"] = *entry.wave;
    if (entry.kind) out["kind"] = std::string(rawValue(*entry.kind));
    if (entry.app) out["app"] = *entry.app;
}

void from_json(const nlohmann::json& in, HistoryEntry& entry) {
    if (!in.is_object()) entryJsonFault("a history record must be an object", in);
    // Booleans convert to numbers in the library; a record's date is a number and nothing else.
    const nlohmann::json& date = in.at("date");
    if (!date.is_number()) entryJsonFault("\"date\" must be a number", date);
    const nlohmann::json& text = in.at("text");
    if (!text.is_string()) entryJsonFault("\"text\" must be a string", text);

    HistoryEntry read;
    read.date = date.get<double>();
    read.text = text.get<std::string>();
    read.audio = entryJsonOptionalString(in, "audio");
    read.wave = entryJsonWave(in);
    // A kind this version does not know (or no string at all) reads as a dictation.
    if (auto it = in.find("kind"); it != in.end() && it->is_string())
        read.kind = fromRaw<HistoryKind>(it->get_ref<const std::string&>());
    read.app = entryJsonOptionalString(in, "app");
    entry = std::move(read);
}

std::vector<HistoryEntry> historyEntriesFromText(std::string_view text) {
    const auto json = nlohmann::json::parse(text);
    if (!json.is_array()) throw std::invalid_argument("not a JSON array");
    return json.get<std::vector<HistoryEntry>>();
}

// Entries are made valid when they are added; should one slip past, it is written with U+FFFD rather
// than stopping every later save.
std::string historyText(const std::vector<HistoryEntry>& entries) {
    return nlohmann::json(entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quorvel
