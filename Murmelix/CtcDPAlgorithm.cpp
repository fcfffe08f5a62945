#include "Murmelix/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cstddef>

#include "Murmelix/ContextBiasingConstants.hpp"

namespace murmelix::CtcDPAlgorithm {

namespace {

using Kind = ExpandedSymbol::Kind;

// A predecessor at or below this counts as unreachable.
constexpr float unreachableBound = unreachable / 2;

// Blank, symbol 1, blank, …, symbol N, blank, with the skip rule of each state settled here once.
// A token outside the frame is never emitted; a blank outside it is free, and a wildcard always is.
void buildExpandedSequence(std::span<const std::int64_t> keywordTokens, std::int64_t blankId,
                           std::vector<ExpandedSymbol>& expanded) {
    const ExpandedSymbol blank{Kind::blank, blankId, 0.0f, false};
    expanded.clear();
    expanded.push_back(blank);
    const ExpandedSymbol* previous = nullptr;
    for (std::int64_t id : keywordTokens) {
        ExpandedSymbol symbol = id == ContextBiasingConstants::wildcardTokenId
                                    ? ExpandedSymbol{Kind::wildcard, -1, 0.0f, false}
                                    : ExpandedSymbol{Kind::token, id, unreachable, false};
        if (previous != nullptr) {
            // Equal tokens need a blank frame between them, and two wildcards cannot be crossed in one step.
            symbol.skippable = symbol.kind == Kind::token
                                   ? previous->kind == Kind::wildcard || previous->column != id
                                   : previous->kind != Kind::wildcard;
        }
        expanded.push_back(symbol);
        expanded.push_back(blank);
        previous = &expanded[expanded.size() - 2];
    }
}

template <class T> void fit(std::vector<T>& cells, std::size_t size) {
    // resize keeps the capacity, so a smaller pass after a larger one allocates nothing.
    if (cells.size() != size) cells.resize(size);
}

} // namespace

std::int64_t nonWildcardCount(std::span<const std::int64_t> keywordTokens) {
    return std::count_if(keywordTokens.begin(), keywordTokens.end(),
                         [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

namespace {

// Sets up the rolling state rows of the table pass for a keyword of at least one id: row 0 has only
// the leading blank reachable. It stays at score 0 in every row, so a path may leave it at any
// frame and the frames before the keyword cost nothing. Returns the number of states.
std::int64_t startStates(std::span<const std::int64_t> keywordTokens, std::int64_t blankId,
                         Workspace& workspace) {
    buildExpandedSequence(keywordTokens, blankId, workspace.expanded);
    const auto states = static_cast<std::int64_t>(workspace.expanded.size());
    const auto stateCells = static_cast<std::size_t>(2 * states);
    fit(workspace.stateScore, stateCells);
    fit(workspace.stateStart, stateCells);
    fit(workspace.stateLast, stateCells);
    fit(workspace.emissions, static_cast<std::size_t>(states));
    std::fill(workspace.stateScore.begin(), workspace.stateScore.begin() + states, unreachable);
    std::fill(workspace.stateStart.begin(), workspace.stateStart.begin() + states, 0);
    std::fill(workspace.stateLast.begin(), workspace.stateLast.begin() + states, 0);
    workspace.stateScore[0] = 0.0f;
    return states;
}

// Row t (at least 1) of the rolling state rows from row t - 1 and the frame t - 1 consumes; returns
// the row's offset into the state tables.
[[gnu::always_inline]] inline std::int64_t advanceStates(const std::vector<float>& frame, std::int64_t t,
                                                         std::int64_t states, Workspace& workspace) {
    const ExpandedSymbol* const expanded = workspace.expanded.data();
    float* const score = workspace.stateScore.data();
    std::int64_t* const start = workspace.stateStart.data();
    std::int64_t* const last = workspace.stateLast.data();
    const std::int64_t before = ((t - 1) & 1) * states;
    const std::int64_t now = (t & 1) * states;
    const float* const beforeScore = score + before;
    const std::int64_t* const beforeStart = start + before;
    const std::int64_t* const beforeLast = last + before;
    float* const nowScore = score + now;
    std::int64_t* const nowStart = start + now;
    std::int64_t* const nowLast = last + now;
    nowScore[0] = 0.0f;
    nowStart[0] = t;
    nowLast[0] = 0;
    const float* const values = frame.data();
    const auto width = static_cast<std::uint64_t>(frame.size());
    // The frame's entries first, in a loop of independent reads: rows are wide, so each is likely
    // a cache miss, and here they overlap rather than hold up the recurrence one by one.
    float* const emissions = workspace.emissions.data();
    for (std::int64_t s = 1; s < states; ++s) {
        const ExpandedSymbol& symbol = expanded[s];
        emissions[s] = static_cast<std::uint64_t>(symbol.column) < width
                           ? values[static_cast<std::size_t>(symbol.column)]
                           : symbol.absent;
    }
    for (std::int64_t s = 1; s < states; ++s) {
        const ExpandedSymbol& symbol = expanded[s];
        const float stay = beforeScore[s];
        const float advance = beforeScore[s - 1];
        const float twoBack = beforeScore[s >= 2 ? s - 2 : 0];
        const float skip = symbol.skippable ? twoBack : unreachable;
        // Ties go to stay, then advance, then skip. Selects written as max and index arithmetic
        // so that the compiler keeps them free of branches.
        const float first = std::max(advance, stay);
        const std::int64_t firstFrom = s - static_cast<std::int64_t>(!(stay >= advance));
        const auto takeSkip = static_cast<std::int64_t>(skip > first);
        const float chosen = std::max(first, skip);
        const std::int64_t from = firstFrom - takeSkip * (firstFrom - (s - 2));
        const bool reachable = chosen > unreachableBound;
        // A -infinity in the frame (or a sum past the lowest float) is held at unreachable.
        const float reached = std::max(chosen + emissions[s], unreachable);
        nowScore[s] = reachable ? reached : unreachable;
        nowStart[s] = reachable ? beforeStart[from] : 0;
        nowLast[s] = reachable ? (symbol.kind == Kind::blank ? beforeLast[from] : t) : 0;
    }
    return now;
}

// The state a column of the tables takes in a row: keyword position k's symbol unless the blank
// after it is higher.
inline std::int64_t collapsedState(const float* nowScore, std::int64_t k) {
    const std::int64_t symbolState = 2 * k + 1;
    return symbolState + static_cast<std::int64_t>(!(nowScore[symbolState] >= nowScore[symbolState + 1]));
}

} // namespace

const DPTables& fillDPTable(std::span<const std::vector<float>> logProbs,
                            std::span<const std::int64_t> keywordTokens, std::int64_t blankId,
                            Workspace& workspace) {
    const auto frameCount = static_cast<std::int64_t>(logProbs.size());
    const auto n = static_cast<std::int64_t>(keywordTokens.size());
    DPTables& tables = workspace.tables;
    tables.rows = frameCount + 1;
    tables.columns = n + 1;
    const auto cells = static_cast<std::size_t>(tables.rows * tables.columns);
    fit(tables.dp, cells);
    fit(tables.backtrack, cells);
    fit(tables.lastMatch, cells);
    // Row 0 and column 0 are set here; the collapse below writes every other cell.
    std::fill(tables.dp.begin(), tables.dp.begin() + tables.columns, unreachable);
    std::fill(tables.backtrack.begin(), tables.backtrack.begin() + tables.columns, 0);
    std::fill(tables.lastMatch.begin(), tables.lastMatch.begin() + tables.columns, 0);
    for (std::int64_t t = 0; t <= frameCount; ++t) {
        const auto cell = static_cast<std::size_t>(t * tables.columns);
        tables.dp[cell] = 0.0f;
        tables.backtrack[cell] = 0;
        tables.lastMatch[cell] = 0;
    }
    if (n == 0) return tables;

    const std::int64_t states = startStates(keywordTokens, blankId, workspace);
    for (std::int64_t t = 1; t <= frameCount; ++t) {
        const std::int64_t now =
            advanceStates(logProbs[static_cast<std::size_t>(t - 1)], t, states, workspace);
        const float* const nowScore = workspace.stateScore.data() + now;
        const std::int64_t* const nowStart = workspace.stateStart.data() + now;
        const std::int64_t* const nowLast = workspace.stateLast.data() + now;
        // Collapse this row at once: the state rows are only kept for one frame.
        const std::size_t row = static_cast<std::size_t>(t * tables.columns);
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int64_t taken = collapsedState(nowScore, k);
            const std::size_t cell = row + static_cast<std::size_t>(k + 1);
            tables.dp[cell] = nowScore[taken];
            tables.backtrack[cell] = nowStart[taken];
            tables.lastMatch[cell] = nowLast[taken];
        }
    }
    return tables;
}

Detection bestEnd(std::span<const std::vector<float>> logProbs, std::span<const std::int64_t> keywordTokens,
                  std::int64_t blankId, Workspace& workspace) {
    const auto frameCount = static_cast<std::int64_t>(logProbs.size());
    const auto n = static_cast<std::int64_t>(keywordTokens.size());
    // The tables' row 0 (column 0 is 0 in every row, so its first row is the best).
    if (n == 0) return {0.0f, 0, 0};
    Detection best{unreachable, 0, 0};
    if (frameCount < n) return best;
    const std::int64_t states = startStates(keywordTokens, blankId, workspace);
    for (std::int64_t t = 1; t <= frameCount; ++t) {
        const std::int64_t now =
            advanceStates(logProbs[static_cast<std::size_t>(t - 1)], t, states, workspace);
        if (t < n) continue;
        const float* const nowScore = workspace.stateScore.data() + now;
        const std::int64_t taken = collapsedState(nowScore, n - 1);
        if (nowScore[taken] > best.score)
            best = {nowScore[taken], workspace.stateStart[static_cast<std::size_t>(now + taken)],
                    workspace.stateLast[static_cast<std::size_t>(now + taken)]};
    }
    return best;
}

DPTables fillDPTable(std::span<const std::vector<float>> logProbs,
                     std::span<const std::int64_t> keywordTokens, std::int64_t blankId) {
    Workspace workspace;
    return fillDPTable(logProbs, keywordTokens, blankId, workspace);
}

std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const std::int64_t> keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId, Workspace& workspace) {
    const auto frameCount = static_cast<std::int64_t>(logProbs.size());
    const auto n = static_cast<std::int64_t>(keywordTokens.size());
    // A keyword longer than the frames cannot be placed: refused before its tables, which would
    // grow with its length.
    if (keywordTokens.empty() || logProbs.empty() || frameCount < n) return {};
    const DPTables& tables = fillDPTable(logProbs, keywordTokens, blankId, workspace);
    const std::int64_t counted = nonWildcardCount(keywordTokens);
    const float normaliser = counted > 0 ? static_cast<float>(counted) : 1.0f;

    std::vector<float>& scores = workspace.scores;
    fit(scores, static_cast<std::size_t>(frameCount + 1));
    for (std::int64_t t = n; t <= frameCount; ++t)
        scores[static_cast<std::size_t>(t)] = tables.dpAt(t, n) / normaliser;
    const auto scoreAt = [&](std::int64_t t) { return scores[static_cast<std::size_t>(t)]; };
    // An unreachable end row is never a placement, however low the caller's minimum.
    const auto reachable = [&](std::int64_t t) { return tables.dpAt(t, n) > unreachableBound; };
    const auto detectionAt = [&](std::int64_t t) {
        return Detection{scoreAt(t), tables.backtrackAt(t, n), tables.lastMatchAt(t, n)};
    };

    std::vector<Detection>& found = workspace.found;
    found.clear();
    for (std::int64_t t = n; t <= frameCount; ++t) {
        const float current = scoreAt(t);
        const float previous = t > n ? scoreAt(t - 1) : unreachable;
        const float next = t < frameCount ? scoreAt(t + 1) : unreachable;
        // On a plateau only the last row is a peak.
        if (previous <= current && next < current && current >= minScore && reachable(t))
            found.push_back(detectionAt(t));
    }
    if (found.empty()) {
        std::int64_t bestRow = 0;
        float best = unreachable;
        for (std::int64_t t = n; t <= frameCount; ++t) {
            if (scoreAt(t) > best) {
                best = scoreAt(t);
                bestRow = t;
            }
        }
        if (bestRow > 0 && best >= minScore && reachable(bestRow)) found.push_back(detectionAt(bestRow));
    }
    if (!mergeOverlap) return {found.begin(), found.end()};

    // Stable insertion sort by start: the peaks come nearly in start order, and it needs no buffer.
    for (std::size_t i = 1; i < found.size(); ++i) {
        const Detection moving = found[i];
        std::size_t j = i;
        for (; j > 0 && found[j - 1].startFrame > moving.startFrame; --j) found[j] = found[j - 1];
        found[j] = moving;
    }
    // Fold in place, then hand out exactly the merged entries.
    std::size_t kept = 0;
    for (const Detection& detection : found) {
        if (kept > 0 && detection.startFrame <= found[kept - 1].endFrame) {
            Detection& into = found[kept - 1];
            if (detection.score > into.score) {
                into.score = detection.score;
                into.startFrame = detection.startFrame;
            }
            into.endFrame = std::max(into.endFrame, detection.endFrame);
        } else {
            found[kept++] = detection;
        }
    }
    return {found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept)};
}

std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const std::int64_t> keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId) {
    Workspace workspace;
    return ctcWordSpotMultiple(logProbs, keywordTokens, minScore, mergeOverlap, blankId, workspace);
}

Alignment bestAlignment(std::span<const std::vector<float>> logProbs,
                        std::span<const std::int64_t> keywordTokens, std::int64_t blankId) {
    Alignment alignment;
    const auto frameCount = static_cast<std::int64_t>(logProbs.size());
    const auto n = static_cast<std::int64_t>(keywordTokens.size());
    if (n == 0 || frameCount < n) return alignment;
    std::vector<ExpandedSymbol> expanded;
    buildExpandedSequence(keywordTokens, blankId, expanded);
    const auto states = static_cast<std::int64_t>(expanded.size());
    // The state scores row by row, and per row and state the step taken into it: 0 stay, 1 advance,
    // 2 skip; the leading blank is never left by a step.
    std::vector<float> before(static_cast<std::size_t>(states), unreachable), now(before);
    std::vector<std::uint8_t> step(static_cast<std::size_t>((frameCount + 1) * states), 0);
    before[0] = 0.0f;
    std::int64_t bestRow = 0;
    std::int64_t bestState = 0;
    float best = unreachable;
    for (std::int64_t t = 1; t <= frameCount; ++t) {
        const std::vector<float>& frame = logProbs[static_cast<std::size_t>(t - 1)];
        const auto width = static_cast<std::uint64_t>(frame.size());
        now[0] = 0.0f;
        for (std::int64_t s = 1; s < states; ++s) {
            const ExpandedSymbol& symbol = expanded[static_cast<std::size_t>(s)];
            const auto at = [&](std::int64_t k) { return before[static_cast<std::size_t>(k)]; };
            const float stay = at(s), advance = at(s - 1);
            const float skip = symbol.skippable ? at(s >= 2 ? s - 2 : 0) : unreachable;
            // The table pass's order of ties: stay, then advance, then skip.
            float chosen = stay;
            std::uint8_t taken = 0;
            if (!(stay >= advance)) {
                chosen = advance;
                taken = 1;
            }
            if (skip > chosen) {
                chosen = skip;
                taken = 2;
            }
            const float emission = static_cast<std::uint64_t>(symbol.column) < width
                                       ? frame[static_cast<std::size_t>(symbol.column)]
                                       : symbol.absent;
            const bool reachable = chosen > unreachableBound;
            now[static_cast<std::size_t>(s)] =
                reachable ? std::max(chosen + emission, unreachable) : unreachable;
            step[static_cast<std::size_t>(t * states + s)] = taken;
        }
        if (t >= n) {
            // The collapse of the last column: its symbol unless the blank after it is higher.
            const std::int64_t symbolState = 2 * n - 1;
            const std::int64_t state =
                symbolState + static_cast<std::int64_t>(!(now[static_cast<std::size_t>(symbolState)] >=
                                                          now[static_cast<std::size_t>(symbolState + 1)]));
            if (now[static_cast<std::size_t>(state)] > best) {
                best = now[static_cast<std::size_t>(state)];
                bestRow = t;
                bestState = state;
            }
        }
        std::swap(before, now);
    }
    if (!(best > unreachableBound)) return alignment;

    std::vector<Alignment::Span> frames(static_cast<std::size_t>(n), Alignment::Span{-1, -1});
    std::int64_t state = bestState;
    for (std::int64_t t = bestRow; t >= 1 && state > 0; --t) {
        if (state % 2 == 1) {
            Alignment::Span& span = frames[static_cast<std::size_t>(state / 2)];
            if (span.endFrame < 0) span.endFrame = t;
            span.firstFrame = t - 1;
        }
        state -= step[static_cast<std::size_t>(t * states + state)];
    }
    alignment.score = best;
    alignment.startFrame = frames.front().firstFrame;
    alignment.endFrame = frames.back().endFrame;
    alignment.tokenFrames = std::move(frames);
    return alignment;
}

} // namespace murmelix::CtcDPAlgorithm
