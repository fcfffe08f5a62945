/*
 * Checks the CTC keyword search of CtcDPAlgorithm from several sides. Hand-made matrices with
 * known placements go through ctcWordSpotMultiple, and small random ones through fillDPTable,
 * whose best row is compared with a brute-force walk over the alignments. The tables then serve as
 * the reference for bestEnd and bestAlignment. Spans are half-open frame ranges throughout, and
 * row t of a table stands for the first t frames. The random tests use fixed seeds and end by
 * requiring a minimum number of useful trials, so they can't pass by skipping nearly everything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Murmelix/CtcDPAlgorithm.hpp"
#include "support/CaseNames.hpp"

namespace {

using murmelix::CtcLogProbMatrix;
namespace CtcDPAlgorithm = murmelix::CtcDPAlgorithm;
using CtcDPAlgorithm::Detection;

// Score of a table cell that no path reaches. The tables are expected to hold this finite value
// where a sum would otherwise be minus infinity.
constexpr float unreachable = CtcDPAlgorithm::unreachable;

// frames × columns, every cell `fill`, then the listed (frame, column, value) cells.
CtcLogProbMatrix makeMatrix(std::int64_t frames, std::int64_t columns, float fill,
                            const std::vector<std::tuple<std::int64_t, std::int64_t, float>>& cells) {
    // The listed cells are written without a bounds check, so each must lie inside frames ×
    // columns. If a cell is listed twice, the later value stays.
    CtcLogProbMatrix matrix(static_cast<std::size_t>(frames),
                            std::vector<float>(static_cast<std::size_t>(columns), fill));
    for (const auto& [frame, column, value] : cells)
        matrix[static_cast<std::size_t>(frame)][static_cast<std::size_t>(column)] = value;
    return matrix;
}

// Columns blank 0, token 1, token 2 over 31 frames: blanks at -0.5, tokens at -10 but where listed.
// With the keyword [1, -1, 2] each listed pair of tokens is one placement.
CtcLogProbMatrix twoPlacements(const std::vector<std::tuple<std::int64_t, std::int64_t, float>>& tokens) {
    CtcLogProbMatrix matrix = makeMatrix(31, 3, -10.0f, tokens);
    // Blanks are written after the tokens, so a listed cell in column 0 would be overwritten.
    // Frame 30 is left without a good token: a placement that ends on frame 29 loses 0.5 in the
    // row after it, which makes its own row a peak.
    for (std::size_t t = 0; t < matrix.size(); ++t) matrix[t][0] = -0.5f;
    return matrix;
}

struct SpotCase {
    std::string name;
    CtcLogProbMatrix logProbs;
    // Token ids in order, where -1 is a wildcard that matches frames at no cost.
    std::vector<std::int64_t> keyword;
    // May lie outside the row, in which case blank frames cost nothing.
    std::int64_t blankId;
    // Compared with the normalised score, the path's sum divided by the number of keyword entries
    // that aren't wildcards. A score equal to the minimum is kept.
    float minScore;
    // Joins detections whose spans overlap or touch.
    bool merge;
    std::vector<Detection> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the whole matrix.
void PrintTo(const SpotCase& c, std::ostream* out) { *out << c.name; }

class CtcDPSpotCases : public ::testing::TestWithParam<SpotCase> {};

TEST_P(CtcDPSpotCases, FindsThePlacements) {
    const SpotCase& c = GetParam();
    const std::vector<Detection> found =
        CtcDPAlgorithm::ctcWordSpotMultiple(c.logProbs, c.keyword, c.minScore, c.merge, c.blankId);
    // Stops the test here on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(found.size(), c.expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Scores go through float sums and a division, so they get a tolerance, while the frames
        // must match exactly.
        EXPECT_NEAR(found[i].score, c.expected[i].score, 1e-5f) << "detection " << i;
        EXPECT_EQ(found[i].startFrame, c.expected[i].startFrame) << "detection " << i;
        EXPECT_EQ(found[i].endFrame, c.expected[i].endFrame) << "detection " << i;
    }
}

// The first pair scores (-2 - 1) / 2 = -1.5 over frames 10 to 20, the second (-1 - 1) / 2 = -1
// over 18 to 30. The frames between the tokens go to the wildcard for free, and the divisor is 2
// because the wildcard isn't counted. Merged, the result takes the second pair's score and start.
const auto overlapping = twoPlacements({{10, 1, -2.0f}, {19, 2, -1.0f}, {18, 1, -1.0f}, {29, 2, -1.0f}});
// Both pairs sum to -3 and score -1.5, and the second starts on frame 20, exactly where the first
// ends. Merging keeps start 10 but takes the later end, 30.
const auto touchingEqual = twoPlacements({{10, 1, -2.0f}, {19, 2, -1.0f}, {20, 1, -1.0f}, {29, 2, -2.0f}});
// The second pair scores (-0.5 - 2) / 2 = -1.25 and beats the first pair's -1.5, so the merged
// span starts at 20.
const auto touchingHigher = twoPlacements({{10, 1, -2.0f}, {19, 2, -1.0f}, {20, 1, -0.5f}, {29, 2, -2.0f}});
// Frame 20 belongs to neither span, and this one-frame gap is enough to keep them from merging.
const auto apart = twoPlacements({{10, 1, -2.0f}, {19, 2, -1.0f}, {21, 1, -1.0f}, {29, 2, -2.0f}});
const std::vector<std::int64_t> tokenWildcardToken{1, -1, 2};
// As a minimum score this lets every real placement through, so an empty result means that no path
// exists, not that the score was too low.
const float ninf = -std::numeric_limits<float>::infinity();

// In "blank in the row costs", bridging frame 1 with a blank would sum to -1 - 10 - 1 = -12.
// Putting a token on frame 1 gives -11 both for frames 0 to 2 and for 1 to 3; the later row of
// that tie is reported, as -5.5 over 1 to 3. With a free blank the same matrix gives -2 / 2 = -1
// over 0 to 3. In "plateau gives its last row", rows 1 to 3 tie at -1 and yield one detection,
// whose end stays at 1 because trailing blanks don't extend a span.
INSTANTIATE_TEST_SUITE_P(
    CtcDP, CtcDPSpotCases,
    ::testing::Values(
        SpotCase{"empty keyword", makeMatrix(3, 3, -1.0f, {}), {}, 0, -15.0f, true, {}},
        SpotCase{"empty matrix", {}, {1}, 0, -15.0f, true, {}},
        SpotCase{"three tokens over two frames", makeMatrix(2, 4, -0.1f, {}), {1, 2, 3}, 0, -15.0f, true, {}},
        SpotCase{
            "wildcard only at minScore 0", makeMatrix(4, 3, -2.0f, {}), {-1}, 0, 0.0f, true, {{0.0f, 0, 4}}},
        SpotCase{"wildcard only at minScore -15",
                 makeMatrix(4, 3, -2.0f, {}),
                 {-1},
                 0,
                 -15.0f,
                 false,
                 {{0.0f, 0, 4}}},
        SpotCase{"wildcard only above 0", makeMatrix(4, 3, -2.0f, {}), {-1}, 0, 0.5f, true, {}},
        SpotCase{"repeated token needs a blank frame",
                 makeMatrix(2, 7, -10.0f, {{0, 5, -0.1f}, {1, 5, -0.1f}}),
                 {5, 5},
                 6,
                 -15.0f,
                 true,
                 {}},
        SpotCase{"repeated token at no minimum",
                 makeMatrix(2, 7, -10.0f, {{0, 5, -0.1f}, {1, 5, -0.1f}}),
                 {5, 5},
                 6,
                 ninf,
                 true,
                 {}},
        SpotCase{"two tokens over two frames",
                 makeMatrix(2, 7, -10.0f, {{0, 5, -0.1f}, {1, 6, -0.3f}}),
                 {5, 6},
                 0,
                 -15.0f,
                 true,
                 {{(-0.1f + -0.3f) / 2.0f, 0, 2}}},
        SpotCase{"token beyond the row", makeMatrix(4, 5, -0.5f, {}), {7}, 0, -15.0f, true, {}},
        SpotCase{"negative token id", makeMatrix(4, 5, -0.5f, {}), {2, -3}, 0, -15.0f, true, {}},
        SpotCase{"blank id beyond the row is free",
                 makeMatrix(3, 3, -10.0f, {{0, 1, -1.0f}, {2, 2, -1.0f}}),
                 {1, 2},
                 9,
                 -15.0f,
                 true,
                 {{-1.0f, 0, 3}}},
        SpotCase{"negative blank id is free",
                 makeMatrix(3, 3, -10.0f, {{0, 1, -1.0f}, {2, 2, -1.0f}}),
                 {1, 2},
                 -1,
                 -15.0f,
                 true,
                 {{-1.0f, 0, 3}}},
        SpotCase{"blank in the row costs",
                 makeMatrix(3, 3, -10.0f, {{0, 1, -1.0f}, {2, 2, -1.0f}}),
                 {1, 2},
                 0,
                 -15.0f,
                 true,
                 {{-5.5f, 1, 3}}},
        SpotCase{
            "plateau gives its last row",
            makeMatrix(
                4, 2, 0.0f,
                {{0, 0, -5.0f}, {0, 1, -1.0f}, {1, 1, -10.0f}, {2, 1, -10.0f}, {3, 0, -5.0f}, {3, 1, -5.0f}}),
            {1},
            0,
            -15.0f,
            true,
            {{-1.0f, 0, 1}}},
        SpotCase{"overlapping spans unmerged",
                 overlapping,
                 tokenWildcardToken,
                 0,
                 -3.0f,
                 false,
                 {{-1.5f, 10, 20}, {-1.0f, 18, 30}}},
        SpotCase{"overlapping spans keep the higher scorer's start",
                 overlapping,
                 tokenWildcardToken,
                 0,
                 -3.0f,
                 true,
                 {{-1.0f, 18, 30}}},
        SpotCase{
            "touching spans merge", touchingHigher, tokenWildcardToken, 0, -3.0f, true, {{-1.25f, 20, 30}}},
        SpotCase{"equal scores keep the earlier start",
                 touchingEqual,
                 tokenWildcardToken,
                 0,
                 -3.0f,
                 true,
                 {{-1.5f, 10, 30}}},
        SpotCase{"equal scores unmerged",
                 touchingEqual,
                 tokenWildcardToken,
                 0,
                 -3.0f,
                 false,
                 {{-1.5f, 10, 20}, {-1.5f, 20, 30}}},
        SpotCase{"spans a frame apart stay apart",
                 apart,
                 tokenWildcardToken,
                 0,
                 -3.0f,
                 true,
                 {{-1.5f, 10, 20}, {-1.5f, 21, 30}}}),
    quorvel::test::NamedCase{});

TEST(CtcDPTables, StartWithTheEmptyKeywordAndNeverHoldMinusInfinity) {
    const CtcLogProbMatrix matrix = makeMatrix(3, 3, -1.0f, {{1, 1, ninf}});
    const CtcDPAlgorithm::DPTables empty =
        CtcDPAlgorithm::fillDPTable(matrix, std::vector<std::int64_t>{}, 0);
    // One row more than there are frames, since row 0 stands for no frames at all, and one column
    // for the empty prefix of the keyword.
    EXPECT_EQ(empty.rows, 4);
    EXPECT_EQ(empty.columns, 1);
    EXPECT_EQ(empty.dp, std::vector<float>(4, 0.0f));

    // Token 1 is impossible in frame 1 and token 7 in every frame.
    const CtcDPAlgorithm::DPTables tables =
        CtcDPAlgorithm::fillDPTable(matrix, std::vector<std::int64_t>{1, 7}, 0);
    ASSERT_EQ(tables.rows, 4);
    ASSERT_EQ(tables.columns, 3);
    for (std::int64_t t = 0; t < tables.rows; ++t) {
        // Column 0 costs nothing in any row, which is what lets a keyword start at any frame
        // without paying for the frames before it.
        EXPECT_EQ(tables.dpAt(t, 0), 0.0f);
        EXPECT_EQ(tables.backtrackAt(t, 0), 0);
        // Token 7 lies past the three columns, so the whole keyword can't be completed in any row.
        EXPECT_EQ(tables.dpAt(t, 2), unreachable) << t;
        for (std::int64_t n = 0; n < tables.columns; ++n) EXPECT_FALSE(std::isinf(tables.dpAt(t, n)));
    }
    EXPECT_EQ(tables.dpAt(2, 1), -2.0f); // token 1 in frame 0, blank in frame 1
    EXPECT_EQ(tables.backtrackAt(2, 1), 0);
    // The match ends after frame 0. The blank in frame 1 adds to the score and the row but doesn't
    // move the end.
    EXPECT_EQ(tables.lastMatchAt(2, 1), 1);
}

// The best placement by brute force: every path through the keyword's CTC states over every frame
// span, the frames around the span free.
struct Placement {
    // Sum of the path's costs, not divided by the keyword length.
    float score = unreachable;
    std::int64_t start = 0;
    // One past the last frame that a keyword position covers, so trailing blanks are left out.
    std::int64_t end = 0;
    // Frames consumed including trailing blanks. A token in frame 0 followed by a blank in frame 1
    // has end 1 and row 2.
    std::int64_t row = 0;
    // Second-best sum, which tells whether the best path is clear enough for its frames to be
    // compared.
    float runnerUp = unreachable;
    bool found = false;
};

// Holds references, so the matrix and the keyword must outlive it. The number of paths grows
// exponentially with the frames, which is why its caller keeps both small.
struct Enumerator {
    const CtcLogProbMatrix& frames;
    const std::vector<std::int64_t>& keyword;
    std::int64_t blankId;
    Placement best;

    // State 2i + 1 is keyword position i, even states are blanks; state 0 (before the keyword) is left out.
    bool isBlank(std::int64_t state) const { return state % 2 == 0; }
    // Valid for odd states: state 3 gives (3 - 1) / 2 = 1, the second keyword entry.
    std::int64_t idOf(std::int64_t state) const { return keyword[static_cast<std::size_t>((state - 1) / 2)]; }
    std::int64_t stateCount() const { return 2 * static_cast<std::int64_t>(keyword.size()) + 1; }

    // Doesn't check the column, so the blank and the token ids must lie within every row. A
    // wildcard is recognised before the lookup, because -1 is no column.
    float cost(std::int64_t state, std::int64_t frame) const {
        const std::vector<float>& row = frames[static_cast<std::size_t>(frame)];
        const std::int64_t column = isBlank(state) ? blankId : idOf(state);
        if (!isBlank(state) && column == -1) return 0.0f;
        return row[static_cast<std::size_t>(column)];
    }

    // Whether a path may go straight from keyword position `from` to the next one, `to`.
    bool mayJump(std::int64_t from, std::int64_t to) const {
        // Equal neighbours need a blank between them, or they would read as one longer emission:
        // with [1, 1] state 1 must pass through state 2 to reach 3. Two wildcards follow the same
        // rule, while a wildcard next to a token may follow it directly.
        const std::int64_t a = idOf(from), b = idOf(to);
        if (a == -1 && b == -1) return false;
        return a == -1 || b == -1 || a != b;
    }

    // Depth-first search in which each call puts one frame into one state. From there the path
    // stays, moves to the next state, or skips the blank between two keyword positions. `sum` and
    // `lastEmission` are passed by value, so the branches don't disturb each other.
    void walk(std::int64_t start, std::int64_t frame, std::int64_t state, float sum,
              std::int64_t lastEmission) {
        sum += cost(state, frame);
        if (!isBlank(state)) lastEmission = frame + 1;
        // A path is complete on the last keyword position or on the blank after it. It is recorded
        // at every such frame and not just at the final one, since the frames after a placement
        // are free.
        if (state >= stateCount() - 2) record(sum, start, lastEmission, frame + 1);
        if (frame + 1 >= static_cast<std::int64_t>(frames.size())) return;
        walk(start, frame + 1, state, sum, lastEmission);
        if (state + 1 < stateCount()) walk(start, frame + 1, state + 1, sum, lastEmission);
        // The bound is tested before mayJump, which would otherwise read past the keyword's end.
        if (!isBlank(state) && state + 2 < stateCount() && mayJump(state, state + 2))
            walk(start, frame + 1, state + 2, sum, lastEmission);
    }

    void record(float sum, std::int64_t start, std::int64_t end, std::int64_t row) {
        // On a tie the first path stays and the other becomes the runner-up, so the gap between
        // them is 0. Sums of -3, -1 and -2 in that order leave a best of -1 and a runner-up of -2.
        if (!best.found || sum > best.score) {
            if (best.found) best.runnerUp = best.score;
            best = {sum, start, end, row, best.runnerUp, true};
        } else {
            best.runnerUp = std::max(best.runnerUp, sum);
        }
    }

    // Every walk begins on state 1, the first keyword position, so a placement never opens with a
    // blank. If the frames are too few for the keyword, nothing is recorded and `found` stays
    // false.
    Placement run() {
        for (std::int64_t start = 0; start < static_cast<std::int64_t>(frames.size()); ++start)
            walk(start, start, 1, 0.0f, start);
        return best;
    }
};

TEST(CtcDPTables, AgreeWithEveryAlignmentEnumerated) {
    std::mt19937 random(20261227);
    CtcDPAlgorithm::Workspace workspace; // shared across sizes, as a caller keeps it
    int uniqueCases = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int frameCount = std::uniform_int_distribution<int>(1, 8)(random);
        const int columns = std::uniform_int_distribution<int>(2, 5)(random);
        // The last column, so that row.back() below is the blank's entry and the token ids stay
        // under it.
        const std::int64_t blankId = columns - 1;
        CtcLogProbMatrix matrix(static_cast<std::size_t>(frameCount));
        std::normal_distribution<float> logit(0.0f, 2.0f);
        for (std::vector<float>& row : matrix) {
            row.resize(static_cast<std::size_t>(columns));
            float total = 0.0f;
            // Draws the logits and sums their exponentials in one pass; subtracting the log of
            // that sum turns the row into log probabilities.
            for (float& v : row) total += std::exp(v = logit(random));
            for (float& v : row) v -= std::log(total);
            // Rows need not be normalised: a blank above 0 now and then makes trailing blanks pay.
            if (std::uniform_int_distribution<int>(0, 2)(random) == 0) row.back() += 1.5f;
        }
        const int length = std::uniform_int_distribution<int>(1, 3)(random);
        // Few distinct ids, so repeats are common; now and then a wildcard.
        std::uniform_int_distribution<std::int64_t> token(0, std::min<std::int64_t>(blankId - 1, 2));
        std::vector<std::int64_t> keyword;
        for (int i = 0; i < length; ++i)
            keyword.push_back(std::uniform_int_distribution<int>(0, 4)(random) == 0 ? -1 : token(random));
        SCOPED_TRACE("trial " + std::to_string(trial));

        const CtcDPAlgorithm::DPTables& tables =
            CtcDPAlgorithm::fillDPTable(matrix, keyword, blankId, workspace);
        ASSERT_EQ(tables.rows, frameCount + 1);
        ASSERT_EQ(tables.columns, length + 1);
        std::int64_t bestRow = 0;
        float best = unreachable;
        for (std::int64_t t = 1; t <= frameCount; ++t) {
            // The strict comparison keeps the first of several equal rows.
            if (tables.dpAt(t, length) > best) {
                best = tables.dpAt(t, length);
                bestRow = t;
            }
        }
        const Placement expected = Enumerator{matrix, keyword, blankId, {}}.run();
        if (!expected.found) {
            EXPECT_EQ(best, unreachable);
            continue;
        }
        // The two sides may add the same costs in a different order, so the tolerance grows with
        // the size of the score.
        EXPECT_NEAR(best, expected.score, 1e-4f * std::max(1.0f, std::fabs(expected.score)));
        // With two paths this close, rounding may decide which one wins, so the frames are
        // compared only when the lead is at least 0.001.
        if (expected.score - expected.runnerUp < 1e-3f) continue;
        ++uniqueCases;
        EXPECT_EQ(bestRow, expected.row);
        EXPECT_EQ(tables.backtrackAt(bestRow, length), expected.start);
        EXPECT_EQ(tables.lastMatchAt(bestRow, length), expected.end);

        // The best row is a peak, so it is among the detections at any minimum.
        if (frameCount < length) continue;
        // A keyword of wildcards alone has a count of 0, and the floor of 1 avoids dividing by it.
        const float normaliser =
            static_cast<float>(std::max<std::int64_t>(1, CtcDPAlgorithm::nonWildcardCount(keyword)));
        // Runs in the workspace that the tables were filled in, so the checks on `tables` have to
        // come before this call.
        const std::vector<Detection> found =
            CtcDPAlgorithm::ctcWordSpotMultiple(matrix, keyword, ninf, false, blankId, workspace);
        EXPECT_NE(std::find_if(found.begin(), found.end(),
                               [&](const Detection& d) {
                                   return d.startFrame == expected.start && d.endFrame == expected.end &&
                                          std::fabs(d.score - expected.score / normaliser) < 1e-4f;
                               }),
                  found.end());
    }
    EXPECT_GT(uniqueCases, 200);
}

TEST(CtcDPWorkspace, GivesTheSameResultsAsAFreshOne) {
    std::mt19937 random(7);
    std::normal_distribution<float> logit(-3.0f, 1.5f);
    CtcLogProbMatrix large(60, std::vector<float>(6));
    for (auto& row : large)
        for (float& v : row) v = logit(random);
    const CtcLogProbMatrix small(large.begin(), large.begin() + 9);
    const std::vector<std::int64_t> longKeyword{0, 1, -1, 2, 3, 3, 4};
    const std::vector<std::int64_t> shortKeyword{2, 4};

    CtcDPAlgorithm::Workspace kept;
    // The result is dropped. The call is there to leave the workspace filled from a larger matrix
    // and a longer keyword.
    CtcDPAlgorithm::ctcWordSpotMultiple(large, longKeyword, -15.0f, true, 5, kept);
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(small, shortKeyword, -15.0f, true, 5, kept),
              CtcDPAlgorithm::ctcWordSpotMultiple(small, shortKeyword, -15.0f, true, 5));
    const CtcDPAlgorithm::DPTables& reused = CtcDPAlgorithm::fillDPTable(small, shortKeyword, 5, kept);
    const CtcDPAlgorithm::DPTables fresh = CtcDPAlgorithm::fillDPTable(small, shortKeyword, 5);
    EXPECT_EQ(reused.rows, fresh.rows);
    EXPECT_EQ(reused.columns, fresh.columns);
    // Vector equality compares lengths too, so cells left over from the larger run would show up
    // here.
    EXPECT_EQ(reused.dp, fresh.dp);
    EXPECT_EQ(reused.backtrack, fresh.backtrack);
    EXPECT_EQ(reused.lastMatch, fresh.lastMatch);
    // Seven entries, one of them a wildcard.
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(longKeyword), 6);
}

// The table pass without its tables gives what a search of the tables' last column gives, bit for
// bit: over rows of different widths (an id past a row's end), -infinity entries, entries above 0,
// wildcards, repeated ids, keywords longer than the frames and the empty keyword, with one
// workspace reused across sizes.
TEST(CtcDPBestEnd, IsTheTablesBestEndRow) {
    std::mt19937 random(2612);
    // Kept apart so that bestEnd can't lean on anything fillDPTable left behind.
    CtcDPAlgorithm::Workspace workspace, tablesWorkspace;
    int reached = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const int frameCount = std::uniform_int_distribution<int>(1, 16)(random);
        const int columns = std::uniform_int_distribution<int>(2, 6)(random);
        // With blank id 0 the keyword may contain the blank's own id, since the picks below start
        // at 0.
        const std::int64_t blankId = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 0 : columns - 1;
        CtcLogProbMatrix matrix(static_cast<std::size_t>(frameCount));
        std::normal_distribution<float> logit(-2.0f, 2.0f);
        for (std::vector<float>& row : matrix) {
            // About one row in six lacks its last column. When the blank is that column, its id is
            // past the row's end as well.
            const int width = std::uniform_int_distribution<int>(0, 5)(random) == 0 ? columns - 1 : columns;
            row.resize(static_cast<std::size_t>(width));
            for (float& v : row) {
                const int kind = std::uniform_int_distribution<int>(0, 19)(random);
                v = kind == 0 ? ninf : kind == 1 ? 0.7f : logit(random);
            }
        }
        const int length = std::uniform_int_distribution<int>(0, 5)(random);
        std::vector<std::int64_t> keyword;
        for (int i = 0; i < length; ++i) {
            const int pick = std::uniform_int_distribution<int>(0, 5)(random);
            // Larger picks are clamped to the last column: with two columns, picks 1 to 4 all
            // become 1, which makes repeats frequent.
            keyword.push_back(pick == 5 ? -1 : std::min<std::int64_t>(pick, columns - 1));
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const auto n = static_cast<std::int64_t>(keyword.size());
        const CtcDPAlgorithm::DPTables& tables =
            CtcDPAlgorithm::fillDPTable(matrix, keyword, blankId, tablesWorkspace);
        Detection expected{n == 0 ? 0.0f : unreachable, 0, 0};
        std::int64_t bestRow = 0;
        // Starts at row n because n keyword entries need at least n frames. If no row beats
        // `unreachable`, bestRow stays 0 and the expected values are read from row 0.
        for (std::int64_t t = n; n > 0 && t <= frameCount; ++t)
            if (tables.dpAt(t, n) > expected.score) {
                expected.score = tables.dpAt(t, n);
                bestRow = t;
            }
        if (n > 0)
            expected = {tables.dpAt(bestRow, n), tables.backtrackAt(bestRow, n),
                        tables.lastMatchAt(bestRow, n)};
        const Detection found = CtcDPAlgorithm::bestEnd(matrix, keyword, blankId, workspace);
        // Exact equality, including the score's bits up to the sign of zero, so bestEnd has to add
        // the same floats in an equivalent order.
        EXPECT_EQ(found, expected);
        // Half of `unreachable` separates real scores from cells that no path reaches, even when
        // such a cell isn't exactly equal to the constant.
        reached += static_cast<int>(n > 0 && expected.score > unreachable / 2);
    }
    EXPECT_GT(reached, 300);
}

// The placement behind the tables' best end row, frame by frame: the same score, start and end,
// each keyword position on frames of its own, in order, with its own id emitted on them.
TEST(CtcDPBestAlignment, IsThePathBehindTheBestEndRow) {
    std::mt19937 random(111);
    int placed = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int frameCount = std::uniform_int_distribution<int>(1, 14)(random);
        CtcLogProbMatrix matrix(static_cast<std::size_t>(frameCount));
        std::normal_distribution<float> logit(-3.0f, 2.0f);
        for (std::vector<float>& row : matrix) {
            row.resize(5);
            // Capped at 0, so no frame can raise a path's score.
            for (float& v : row) v = std::min(0.0f, logit(random));
        }
        const int length = std::uniform_int_distribution<int>(1, 4)(random);
        std::vector<std::int64_t> keyword;
        for (int i = 0; i < length; ++i) {
            const int pick = std::uniform_int_distribution<int>(0, 5)(random);
            // Ids stop at 3, so the blank, column 4, never appears as a keyword entry.
            keyword.push_back(pick == 5 ? -1 : std::min(pick, 3));
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const CtcDPAlgorithm::Alignment alignment = CtcDPAlgorithm::bestAlignment(matrix, keyword, 4);
        // Each position needs a frame of its own, so a keyword longer than the matrix has no
        // alignment.
        if (frameCount < length) {
            EXPECT_FALSE(alignment.found());
            continue;
        }
        const CtcDPAlgorithm::DPTables tables = CtcDPAlgorithm::fillDPTable(matrix, keyword, 4);
        std::int64_t bestRow = 0;
        float best = unreachable;
        // Takes the earliest of equal rows, and the alignment is held to that same choice through
        // its start and end.
        for (std::int64_t t = length; t <= frameCount; ++t)
            if (tables.dpAt(t, length) > best) {
                best = tables.dpAt(t, length);
                bestRow = t;
            }
        ASSERT_EQ(alignment.found(), best > unreachable / 2);
        if (!alignment.found()) continue;
        ++placed;
        EXPECT_EQ(alignment.score, best);
        EXPECT_EQ(alignment.startFrame, tables.backtrackAt(bestRow, length));
        EXPECT_EQ(alignment.endFrame, tables.lastMatchAt(bestRow, length));
        ASSERT_EQ(alignment.tokenFrames.size(), keyword.size());
        // Starting from the alignment's own start lets the first position go through the same
        // order check as the others.
        std::int64_t previousEnd = alignment.startFrame;
        for (std::size_t k = 0; k < keyword.size(); ++k) {
            const auto& span = alignment.tokenFrames[k];
            // A gap is allowed, since blanks may sit between two positions, but an overlap is not.
            EXPECT_GE(span.firstFrame, previousEnd);
            EXPECT_LT(span.firstFrame, span.endFrame);
            previousEnd = span.endFrame;
        }
        // The last position must finish exactly where the alignment ends, so no trailing blank is
        // counted in the span.
        EXPECT_EQ(previousEnd, alignment.endFrame);
        // The path's score is its emissions: each position's own entry on its frames, the blank on
        // the others between the first and the last.
        float sum = 0;
        // Rebuilds the score from the spans. With positions on frames 2 to 3 and 4 to 5, frame 2
        // takes the first id's entry, frame 3 the blank's and frame 4 the second id's. The spans
        // don't overlap, so at most one position replaces the blank on a frame.
        for (std::int64_t t = alignment.startFrame; t < alignment.endFrame; ++t) {
            float emission = matrix[static_cast<std::size_t>(t)][4];
            for (std::size_t k = 0; k < keyword.size(); ++k)
                if (t >= alignment.tokenFrames[k].firstFrame && t < alignment.tokenFrames[k].endFrame)
                    emission =
                        keyword[k] < 0
                            ? 0.0f
                            : matrix[static_cast<std::size_t>(t)][static_cast<std::size_t>(keyword[k])];
            sum += emission;
        }
        EXPECT_NEAR(sum, alignment.score, 1e-4f * std::max(1.0f, std::fabs(sum)));
    }
    EXPECT_GT(placed, 150);
}

} // namespace
