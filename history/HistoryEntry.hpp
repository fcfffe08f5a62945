#pragma once
// One text the history keeps (a dictation, a clipboard copy, an imported file's or a call's
// transcript), its kind, and its JSON form inside the history file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

enum class HistoryKind { dictation, clipboard, imported, call };

std::string_view rawValue(HistoryKind kind);
template <class E> std::optional<E> fromRaw(std::string_view raw);
template <> std::optional<HistoryKind> fromRaw<HistoryKind>(std::string_view raw);

struct HistoryEntry {
    double date = 0; // seconds since 2001-01-01 00:00:00 UTC
    std::string text;
    std::optional<std::string> audio;              // the sealed clip's id
    std::optional<std::vector<std::uint8_t>> wave; // the clip's levels, for drawing
    std::optional<HistoryKind> kind;               // absent reads as a dictation
    std::optional<std::string> app; // clipboard: the front application; imported: the file; call: its title

    HistoryKind resolvedKind() const { return kind.value_or(HistoryKind::dictation); }
    bool isClipboard() const { return kind == HistoryKind::clipboard; }
    bool isImported() const { return kind == HistoryKind::imported || kind == HistoryKind::call; }

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// "date" and "text" always; the optional keys only when present. Reading: a "kind" that is no raw
// value (or no string) reads as absent; any other fault throws nlohmann::json::exception, and so
// fails the whole array.
void to_json(nlohmann::json& json, const HistoryEntry& entry);
void from_json(const nlohmann::json& json, HistoryEntry& entry);

// The history file's text once opened: a JSON array of records, every one of which must read.
// Throws std::exception (the JSON library's, or std::invalid_argument when the top is no array).
std::vector<HistoryEntry> historyEntriesFromText(std::string_view text);
// The text the history file seals: the records as a JSON array. Throws nlohmann::json::exception for
// a string that is not UTF-8.
std::string historyText(const std::vector<HistoryEntry>& entries);

} // namespace quorvel
