#pragma once
// A metric tree of vocabulary terms keyed by their lower-cased text: finds every term within k
// edits of a word while visiting only the subtrees the triangle inequality leaves possible.
// Immutable after construction; duplicate keys are all kept. Searches may run on several threads
// at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/CustomVocabularyTerm.hpp"

namespace murmelix {

class BKTree {
  public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText; // the term's lower-cased text
        std::int64_t distance;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term whose key lies within maxDistance edits of the lower-cased query, in the order the
    // depth-first walk finds them (callers that need an order sort). A negative distance finds none.
    std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;

    std::int64_t count() const { return termCount_; }
    bool isEmpty() const { return !nodes_; }

  private:
    // The nodes in flat arrays, the root first, so that neither a deep tree (a long run of one
    // duplicated key) nor its destruction recurses. Absent when built from no terms; shared by
    // copies, as it never changes.
    struct Nodes;
    std::shared_ptr<const Nodes> nodes_;
    std::int64_t termCount_ = 0;
};

} // namespace murmelix
