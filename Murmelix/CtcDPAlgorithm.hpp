#pragma once
// Where a keyword, given as CTC token ids, was spoken in a matrix of per-frame CTC
// log-probabilities, and how well: a forward (Viterbi) pass over the keyword's CTC topology
// (blank, token, blank, …, token, blank) in which the keyword may start and end at any frame, so
// one pass scores every placement. The id -1 is a wildcard position: it matches any frame at no
// cost and is not counted when a score is normalised. Unreachable is -3.4028235e38 (the lowest
// finite float), never -infinity.
//
// Pure functions. The tables live in a Workspace that a caller may keep and hand to every call, so
// that repeated passes allocate nothing once the tables have grown; calls with their own
// workspaces may run on several threads at once.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace murmelix {

// Frames in time order, each a row of natural-log probabilities indexed by token id (the blank one
// of them); rows need not be of equal length.
using CtcLogProbMatrix = std::vector<std::vector<float>>;

namespace CtcDPAlgorithm {

inline constexpr float unreachable = -std::numeric_limits<float>::max();

// One placement: the keyword occupies frames [startFrame, endFrame); the score is the path's
// log-probability divided by the number of non-wildcard ids (1 when there are none).
struct Detection {
    float score;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool operator==(const Detection&) const = default;
};

// The results of the table pass: (T + 1) rows (frames consumed) by (N + 1) columns (keyword
// symbols emitted), row-major.
struct DPTables {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::vector<float> dp;               // best log-probability of a path
    std::vector<std::int64_t> backtrack; // frame at which that path emitted its first symbol
    std::vector<std::int64_t> lastMatch; // one past the frame of its last token or wildcard
    float dpAt(std::int64_t t, std::int64_t n) const { return dp[static_cast<std::size_t>(t * columns + n)]; }
    std::int64_t backtrackAt(std::int64_t t, std::int64_t n) const {
        return backtrack[static_cast<std::size_t>(t * columns + n)];
    }
    std::int64_t lastMatchAt(std::int64_t t, std::int64_t n) const {
        return lastMatch[static_cast<std::size_t>(t * columns + n)];
    }
};

// One state of the keyword's CTC topology (internal to the table pass).
struct ExpandedSymbol {
    enum class Kind : std::uint8_t { token, blank, wildcard };
    Kind kind;
    std::int64_t column; // the frame entry it emits: the token id, the blank id, -1 for a wildcard
    float absent;        // its emission when that entry is outside the frame
    bool skippable;      // may be entered from two states back in one frame
};

// The tables of one pass, kept between calls: they grow to the largest pass seen and never shrink,
// so a caller that keeps its workspace allocates nothing once they have grown.
struct Workspace {
    DPTables tables;
    // Two rolling rows (frame t - 1 and frame t) of the state tables over the 2N + 1 expanded
    // symbols: only the previous row is read, and each row is collapsed into `tables` at once.
    std::vector<float> stateScore;
    std::vector<std::int64_t> stateStart;
    std::vector<std::int64_t> stateLast;
    std::vector<ExpandedSymbol> expanded;
    std::vector<float> emissions; // one frame's entry per expanded symbol
    std::vector<float> scores;    // normalised score per end row, for peak finding
    std::vector<Detection> found; // peaks before merging
};

// The ids other than -1.
std::int64_t nonWildcardCount(std::span<const std::int64_t> keywordTokens);

// The table pass over the frames of `logProbs` (at least one). With an empty keyword the initial
// tables. The result lives in the workspace until its next use. A keyword longer than the frames
// reaches no end row; the searches below refuse it before any table is made.
const DPTables& fillDPTable(std::span<const std::vector<float>> logProbs,
                            std::span<const std::int64_t> keywordTokens, std::int64_t blankId,
                            Workspace& workspace);
DPTables fillDPTable(std::span<const std::vector<float>> logProbs,
                     std::span<const std::int64_t> keywordTokens, std::int64_t blankId);

// The best end row of the tables' last column, as a search of them finds it (the first of equal
// scores, from row N): its score not normalised, its backtrack and last-match frames; (unreachable,
// 0, 0) when no row is reached or the keyword is longer than the frames, (0, 0, 0) for an empty
// keyword. The same pass without the tables: it costs the keyword's states per frame, nothing per
// frame and id.
Detection bestEnd(std::span<const std::vector<float>> logProbs, std::span<const std::int64_t> keywordTokens,
                  std::int64_t blankId, Workspace& workspace);

// Every peak of the normalised score at or above minScore (or the best row when there is no
// peak), in order of their end rows; an end row that no path reaches is never one, whatever
// minScore. With mergeOverlap, detections sorted by start and those starting at or before the
// previous one's end folded into it (the higher score and its start, the earlier on equal scores;
// the later end).
std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const std::int64_t> keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId, Workspace& workspace);
std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const std::int64_t> keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId);

// The best placement itself, as the table pass finds it (the same choices, the same end row), with
// the frames each keyword position was given: [first, end) per id, in keyword order.
struct Alignment {
    float score = unreachable; // the path's log-probability, not normalised
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    struct Span {
        std::int64_t firstFrame;
        std::int64_t endFrame;
        bool operator==(const Span&) const = default;
    };
    std::vector<Span> tokenFrames;
    bool found() const { return !tokenFrames.empty(); }
};

// Not found (no token frames) for an empty keyword, a keyword longer than the frames, or one no
// path can place. Its tables grow with frames × keyword length: meant for short windows.
Alignment bestAlignment(std::span<const std::vector<float>> logProbs,
                        std::span<const std::int64_t> keywordTokens, std::int64_t blankId);

} // namespace CtcDPAlgorithm

} // namespace murmelix
