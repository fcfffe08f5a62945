/*
 * Runs the three searches of SequenceMatcher over small hand-made sequences: suffix against
 * prefix, a bounded run search, and the longest common subsequence. A match is written as start in
 * the first sequence, start in the second, and length. The searches take equality as a predicate,
 * which lets the tests count comparisons, mix element types or refuse every pair.
 */
#include "Murmelix/SequenceMatcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::sequence_matcher_test {
namespace {

using Tokens = std::vector<int>;

// Counts every comparison, so a search that compares outside its bounds shows.
struct CountingEquality {
    // A pointer, so that copies of the predicate still add to the one counter of the test, which
    // must outlive the search.
    int* calls;
    bool operator()(int left, int right) const {
        ++*calls;
        return left == right;
    }
};

struct RunCase {
    std::string name;
    // Chooses the search: true for the bounded substring search, false for suffix against prefix,
    // which is not given the boundary.
    bool bounded;
    Tokens previous;
    Tokens current;
    std::size_t limit; // maximum overlap, or maximum search length
    std::size_t boundary;
    // Empty when no run of at least two elements is found, since a single shared element does not
    // count.
    std::optional<SequenceMatch> expected;
};

TEST(SequenceMatcherTest, RunSearchesFindTheLongestThenEarliestRun) {
    // For {1, 2, 3, 4} against {3, 4, 3, 4}, lengths 4 and 3 fail and length 2 matches at 2 in
    // previous. With a maximum of 2, {2, 3, 4, 9} is compared only with the suffix {3, 4}, so its
    // real overlap of three is not found.
    const std::vector<RunCase> cases = {
        {"overlap of two", false, {1, 2, 3}, {2, 3, 4}, 12, 0, SequenceMatch{1, 0, 2}},
        {"longer overlaps fail first", false, {1, 2, 3, 4}, {3, 4, 3, 4}, 12, 0, SequenceMatch{2, 0, 2}},
        {"whole sequences overlap", false, {5, 6, 7}, {5, 6, 7}, 12, 0, SequenceMatch{0, 0, 3}},
        {"overlap capped by the maximum", false, {1, 2, 3, 4}, {2, 3, 4, 9}, 2, 0, std::nullopt},
        {"maximum overlap of one", false, {1, 2, 3}, {3, 4}, 1, 0, std::nullopt},
        {"one-element previous", false, {3}, {3, 4}, 12, 0, std::nullopt},
        {"one-element current", false, {2, 3}, {3}, 12, 0, std::nullopt},
        {"a single shared element is no overlap", false, {1, 2, 3}, {3, 4, 5}, 12, 0, std::nullopt},
        {"run of three inside", true, {9, 1, 2, 3}, {7, 1, 2, 3, 8}, 4, 20, SequenceMatch{1, 1, 3}},
        {"boundary of one tries only position 0", true, {9, 1, 2, 3}, {7, 1, 2, 3, 8}, 4, 1, std::nullopt},
        {"earliest start in previous wins", true, {4, 5, 0, 4, 5}, {4, 5}, 5, 20, SequenceMatch{0, 0, 2}},
        {"only the last elements of previous are searched",
         true,
         {4, 5, 0, 0, 0},
         {4, 5},
         3,
         20,
         std::nullopt},
        {"previous shorter than the run", true, {1, 2}, {1, 2, 3}, 3, 20, SequenceMatch{0, 0, 2}},
        {"one-element sequences", true, {1}, {1, 2}, 4, 20, std::nullopt},
    };
    for (const RunCase& test : cases) {
        SCOPED_TRACE(test.name);
        int calls = 0;
        const auto found =
            test.bounded ? SequenceMatcher::findBoundedSubstringMatch(test.previous, test.current, test.limit,
                                                                      test.boundary, CountingEquality{&calls})
                         : SequenceMatcher::findSuffixPrefixMatch(test.previous, test.current, test.limit,
                                                                  CountingEquality{&calls});
        EXPECT_EQ(found, test.expected);
    }
}

TEST(SequenceMatcherTest, CommonSubsequenceGivesOrderedPairsAndStepsRightAtATie) {
    struct Case {
        std::string left;
        std::string right;
        std::vector<SequenceMatch> expected;
    };
    // Each pair is a match of length 1, even where neighbours such as (3, 0) and (4, 1) could be
    // joined. For "ab" and "ba" both a at (0, 1) and b at (1, 0) are longest; the expected pair
    // fixes which one a tie gives.
    const std::vector<Case> cases = {
        {"abc", "ac", {{0, 0, 1}, {2, 1, 1}}},
        {"ab", "ba", {{1, 0, 1}}},
        {"abc", "xyz", {}},
        {"abcbdab", "bdcaba", {{3, 0, 1}, {4, 1, 1}, {5, 3, 1}, {6, 4, 1}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.left + " / " + test.right);
        EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(test.left, test.right,
                                                                [](char a, char b) { return a == b; }),
                  test.expected);
    }
}

TEST(SequenceMatcherTest, ThePredicateIsTheOnlyEquality) {
    // Timed tokens against plain ids, equal by id alone.
    struct Timed {
        int id;
        double start;
    };
    const std::vector<Timed> previous = {{1, 0.0}, {2, 0.1}, {3, 0.2}};
    const std::vector<int> current = {2, 3, 4};
    const auto byId = [](const Timed& left, int right) { return left.id == right; };
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, current, 12, byId), (SequenceMatch{1, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(previous, current, byId),
              (std::vector<SequenceMatch>{{1, 0, 1}, {2, 1, 1}}));
    // The ids share the run 2, 3, so only a search that relies on this predicate finds nothing.
    const auto never = [](const Timed&, int) { return false; };
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(previous, current, 3, 20, never));
}

TEST(SequenceMatcherTest, BoundedSearchStaysWithinItsWindow) {
    // Long sequences with nothing in common: every comparison must lie inside the last M of
    // previous and the first B starts of current, whatever the lengths.
    Tokens previous(1000, 1);
    Tokens current(1000, 2);
    int calls = 0;
    EXPECT_FALSE(
        SequenceMatcher::findBoundedSubstringMatch(previous, current, 4, 3, CountingEquality{&calls}));
    // Lengths 4, 3, 2: (4 - n + 1) starts in previous x 3 starts in current, one failed comparison each.
    EXPECT_EQ(calls, (1 + 2 + 3) * 3);
}

} // namespace
} // namespace murmelix::sequence_matcher_test
