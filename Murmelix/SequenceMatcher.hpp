#pragma once
// Searches for repeated runs between overlapping decodes, so they can be joined without doubled
// text. The caller's predicate is the only notion of equality; elements are never compared
// otherwise.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ranges>
#include <vector>

#include "Murmelix/SequenceMatch.hpp"

namespace murmelix {

// Works on any random-access sequences (vectors, spans, arrays) of any element types.
struct SequenceMatcher {
    // The longest overlap of the end of `previous` with the start of `current`, at least two
    // elements and at most `maxOverlap`.
    template <std::ranges::random_access_range Left, std::ranges::random_access_range Right, typename Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const Left& previous, const Right& current,
                                                              std::size_t maxOverlap, Matcher&& matcher) {
        const std::size_t p = std::ranges::size(previous);
        const std::size_t c = std::ranges::size(current);
        if (std::min(p, maxOverlap) < 2 || std::min(c, maxOverlap) < 2) {
            return std::nullopt;
        }
        for (std::size_t n = std::min({p, c, maxOverlap}); n >= 2; --n) {
            if (runsMatch(previous, p - n, current, 0, n, matcher)) {
                return SequenceMatch{p - n, 0, n};
            }
        }
        return std::nullopt;
    }

    // The first repeated run of two or more elements: longest first, then the earliest start in
    // `previous` (only its last `maxSearchLength` elements), then the earliest start in `current`
    // (only its first `boundarySearchFrames` positions), so the work stays bounded.
    template <std::ranges::random_access_range Left, std::ranges::random_access_range Right, typename Matcher>
    static std::optional<SequenceMatch>
    findBoundedSubstringMatch(const Left& previous, const Right& current, std::size_t maxSearchLength,
                              std::size_t boundarySearchFrames, Matcher&& matcher) {
        const std::size_t p = std::ranges::size(previous);
        const std::size_t c = std::ranges::size(current);
        if (p < 2 || c < 2) {
            return std::nullopt;
        }
        const std::size_t firstLeft = p > maxSearchLength ? p - maxSearchLength : 0;
        for (std::size_t n = std::min(c, maxSearchLength); n >= 2; --n) {
            if (n > p) {
                continue;
            }
            const std::size_t rightStarts = std::min(c - n + 1, boundarySearchFrames);
            for (std::size_t s = firstLeft; s + n <= p; ++s) {
                for (std::size_t t = 0; t < rightStarts; ++t) {
                    if (runsMatch(previous, s, current, t, n, matcher)) {
                        return SequenceMatch{s, t, n};
                    }
                }
            }
        }
        return std::nullopt;
    }

    // The matched pairs of a longest common subsequence, in increasing order, each of length 1. At
    // a tie the walk back steps in `right` first.
    template <std::ranges::random_access_range Left, std::ranges::random_access_range Right, typename Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const Left& left, const Right& right,
                                                                   Matcher&& matcher) {
        const std::size_t n = std::ranges::size(left);
        const std::size_t m = std::ranges::size(right);
        const std::size_t width = m + 1;
        std::vector<std::size_t> table((n + 1) * width, 0);
        auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * width + j]; };
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = 1; j <= m; ++j) {
                at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1
                                                              : std::max(at(i - 1, j), at(i, j - 1));
            }
        }
        std::vector<SequenceMatch> pairs;
        pairs.reserve(std::min(n, m));
        std::size_t i = n;
        std::size_t j = m;
        while (i >= 1 && j >= 1) {
            if (matcher(left[i - 1], right[j - 1])) {
                pairs.push_back(SequenceMatch{i - 1, j - 1, 1});
                --i;
                --j;
            } else if (at(i - 1, j) > at(i, j - 1)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(pairs.begin(), pairs.end());
        return pairs;
    }

  private:
    template <std::ranges::random_access_range Left, std::ranges::random_access_range Right, typename Matcher>
    static bool runsMatch(const Left& left, std::size_t leftStart, const Right& right, std::size_t rightStart,
                          std::size_t length, Matcher& matcher) {
        for (std::size_t k = 0; k < length; ++k) {
            if (!matcher(left[leftStart + k], right[rightStart + k])) {
                return false;
            }
        }
        return true;
    }
};

} // namespace murmelix
