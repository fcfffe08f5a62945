#pragma once
// An ordered store of string pairs that a pair-list editor works on: the dictation dictionary's
// (heard, written) pairs, the snippets' (abbreviation, text) pairs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform::foundation {
using Value = nlohmann::json; // as UserDefaults.hpp has it
}

namespace quorvel {

using StringPair = std::pair<std::string, std::string>;

class PairListStore {
  public:
    virtual ~PairListStore() = default;
    // The pairs in order.
    virtual std::vector<StringPair> pairs() const = 0;
    // Replaces them all.
    virtual void setAll(const std::vector<StringPair>& pairs) = 0;
};

// The stored form of such lists in the user defaults: an array with one [first, second] array per
// pair.
namespace PairListStorage {
// The pairs stored under `key`, read entry by entry; none only when nothing is stored there. An
// element that does not start with two strings is skipped, strings after the second are ignored, and
// a value that is not an array gives no pairs: each logged once, naming the key. Nothing is written.
std::optional<std::vector<StringPair>> pairsFrom(const std::optional<platform::foundation::Value>& stored,
                                                 std::string_view key);
platform::foundation::Value valueOf(const std::vector<StringPair>& pairs);
} // namespace PairListStorage

} // namespace quorvel
