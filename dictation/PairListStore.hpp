#pragma once
// An ordered store of string pairs that a pair-list editor works on: the dictation dictionary's
// (heard, written) pairs, the snippets' (abbreviation, text) pairs.

#include <string>
#include <utility>
#include <vector>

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

} // namespace quorvel
