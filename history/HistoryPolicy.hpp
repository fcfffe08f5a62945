#pragma once
// The history's limits and retention choices, and the pure functions that cap, search and pick from
// a list of entries (oldest first, newest last).

#include <array>
#include <cstddef>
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
// The same choice as a mark per entry: true for the entries that survive.
std::vector<bool> keptWithinCaps(const std::vector<HistoryEntry>& entries,
                                 std::int64_t maxDictation = HistoryPolicy::maxDictation,
                                 std::int64_t maxClipboard = HistoryPolicy::maxClipboard,
                                 std::int64_t maxImported = HistoryPolicy::maxImported);
// The choices, or with a current value that is not one of them: the positive ones and it sorted,
// then 0.
std::vector<std::int64_t> retentionMenu(std::int64_t current);
const HistoryEntry* lastDictation(const std::vector<HistoryEntry>& entries);
std::optional<std::string> lastClipboardText(const std::vector<HistoryEntry>& entries);
// An entry's text and app as the search reads them: lower-cased, in one normal form. Made once when
// the entry comes into a list and kept beside it while the entry stays as it is, so a keystroke
// reads only these.
struct SearchForm {
    std::string text;
    std::optional<std::string> app;
    // The heap bytes the form holds (its strings' capacity beyond their own small buffers).
    std::size_t heapBytes() const;
};
SearchForm searchForm(const HistoryEntry& entry);

// The query trimmed of spaces and tabs and lower-cased, found in the lower-cased text or app
// (canonically equivalent sequences are equal); an empty query matches every entry.
bool matches(const HistoryEntry& entry, const std::string& query);
// The same with the query prepared once, for a list searched entry by entry: over the entries
// themselves, or over their kept search forms (the same answers, without lowering any text).
class Matcher {
  public:
    explicit Matcher(const std::string& query);
    bool operator()(const HistoryEntry& entry) const;
    bool operator()(const SearchForm& form) const;

  private:
    bool contains(std::string_view text) const;
    bool holds(std::string_view form) const;
    std::string needle_;
    std::size_t rareAt_ = 0; // the needle's least common byte, which the search looks for first
    bool everything_ = false;
    bool asciiNeedle_ = true;
    mutable std::string scratch_;
};

} // namespace quorvel::HistoryPolicy
