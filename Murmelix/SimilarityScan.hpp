#pragma once
// The one similarity of vocabulary matching (VocabularyRescorer::stringSimilarity), many times
// over one rescoring pass: every text is lower-cased and turned into character ids once, and a
// comparison gives its exact value only when it reaches the scan's cutoff (the passes apply no
// threshold below it). Texts are kept column by column, so that one query runs over all of them
// in a tight loop in which most pairs are refused by their lengths or by the characters one has
// more often than the other (counted up to three), before any table is filled. Not thread-safe:
// one scan per pass.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Murmelix/StringUtils.hpp"

namespace murmelix {

class SimilarityScan {
  public:
    // What a comparison below the cutoff gives.
    static constexpr float below = -1.0f;

    // Texts compared as keys, by index.
    class Texts {
      public:
        std::size_t size() const { return lengths_.size(); }
        std::span<const StringUtils::CharacterId> ids(std::size_t k) const {
            return {ids_.data() + begins_[k], static_cast<std::size_t>(lengths_[k])};
        }

      private:
        friend class SimilarityScan;
        std::vector<std::int64_t> lengths_;
        // Which character buckets occur at least once, twice and three times.
        struct Buckets {
            std::uint64_t once = 0, twice = 0, thrice = 0;
        };
        std::vector<Buckets> characters_;

        std::vector<std::size_t> begins_;
        std::vector<StringUtils::CharacterId> ids_;
        // The keys by length, made on the first comparison after an addition: byLength_ holds
        // indices, and the keys of length L are byLength_[lengthStarts_[L] ... lengthStarts_[L + 1]).
        mutable std::vector<std::size_t> byLength_;
        mutable std::vector<std::size_t> lengthStarts_;
        mutable std::vector<Buckets> sortedCharacters_; // characters_ in the order of byLength_
        mutable bool sorted_ = false;
        void sortByLength() const;
    };

    explicit SimilarityScan(float cutoff);

    // Appends a text; returns its index.
    std::size_t add(Texts& texts, std::string_view text);

    // For every key k: best[k] = max(best[k], the similarity of `query` (a text of `queries`) and
    // key k when it reaches the cutoff).
    void raise(const Texts& queries, std::size_t query, const Texts& keys, std::span<float> best);

  private:
    // The scan itself, built twice: once for processors with a population-count instruction, once
    // for any; raise picks one when first called. Chosen by hand, since compilers name the copies
    // of a cloned function differently.
    void raiseKeys(const Texts& queries, std::size_t query, const Texts& keys, std::span<float> best);
    [[gnu::target("popcnt")]] void raiseWithPopcount(const Texts& queries, std::size_t query,
                                                     const Texts& keys, std::span<float> best);
    void raisePortably(const Texts& queries, std::size_t query, const Texts& keys, std::span<float> best);
    // The most edits that keep a similarity over `length` characters at the cutoff (-1: none do).
    std::int64_t limitFor(std::int64_t length) const {
        const auto at = static_cast<std::size_t>(length);
        return at < limits_.size() ? limits_[at] : limitBeyondTable(length);
    }
    std::int64_t limitBeyondTable(std::int64_t length) const;

    float cutoff_;
    std::unordered_map<std::string, StringUtils::CharacterId> others_;
    std::vector<std::int64_t> limits_;
    std::vector<std::size_t> survivors_;
};

} // namespace murmelix
