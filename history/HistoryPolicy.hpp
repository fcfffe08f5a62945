#pragma once
// The history's limits and retention choices, and the pure functions that cap, search and pick from
// a list of entries (oldest first, newest last).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/HistoryEntry.hpp"

namespace quorvel::HistoryPolicy {

inline constexpr std::int64_t maxDictation = 3000;
inline constexpr std::int64_t maxClipboard = 100;
inline constexpr std::int64_t maxImported = 20; // and as many calls
inline constexpr std::array<std::int64_t, 6> retentionChoices{30, 60, 480, 10080, 43200, 0};

struct Capped {
    std::vector<HistoryEntry> kept;
    std::vector<HistoryEntry> dropped;
};

// The newest entries of each kind within its limit survive; both sides keep the input order.
Capped capped(const std::vector<HistoryEntry>& entries,
              std::int64_t maxDictation = HistoryPolicy::maxDictation,
              std::int64_t maxClipboard = HistoryPolicy::maxClipboard,
              std::int64_t maxImported = HistoryPolicy::maxImported);
// The choices, or with a current value that is not one of them: the positive ones and it sorted,
// then 0.
std::vector<std::int64_t> retentionMenu(std::int64_t current);
const HistoryEntry* lastDictation(const std::vector<HistoryEntry>& entries);
std::optional<std::string> lastClipboardText(const std::vector<HistoryEntry>& entries);
// The query trimmed of spaces and tabs and lower-cased, found in the lower-cased text or app
// (canonically equivalent sequences are equal); an empty query matches every entry.
bool matches(const HistoryEntry& entry, const std::string& query);
// The same with the query prepared once, for a list searched entry by entry.
class Matcher {
  public:
    explicit Matcher(const std::string& query);
    bool operator()(const HistoryEntry& entry) const;

  private:
    bool contains(std::string_view text) const;
    std::string needle_;
    bool everything_ = false;
    bool asciiNeedle_ = true;
    mutable std::string scratch_;
};

} // namespace quorvel::HistoryPolicy
