#include "Murmelix/ChunkProcessor.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "Murmelix/SequenceMatcher.hpp"

namespace murmelix {

namespace {

using Token = ChunkProcessor::Token;
using IndexedToken = ChunkProcessor::IndexedToken;
using Match = ChunkProcessor::Match;

constexpr double frameSeconds = 0.08;

// Times are compared as whole-frame differences turned into seconds once: a token that ends where
// the next one begins, or a gap of exactly the overlap, then falls on the same side of the
// comparison wherever in the audio it lies, which separately rounded starts and ends do not give.
double seconds(std::int64_t frames) { return static_cast<double>(frames) * frameSeconds; }

IndexedToken indexed(std::size_t index, const Token& token) {
    return IndexedToken{index, token, seconds(token.timestamp), seconds(token.timestamp + 1)};
}

// The left tokens that start before the midpoint between the left end and the right start, then the
// right tokens from it on. Both bounds are frame counts; the cut lies on a half frame, so it is
// compared in half frames. A token may be dropped or kept twice here: with no agreement in the
// overlap there is nothing better to go by.
std::vector<Token> midpointCut(const std::vector<Token>& left, const std::vector<Token>& right,
                               std::int64_t leftEnd, std::int64_t rightStart) {
    const std::int64_t cut = leftEnd + rightStart;
    std::vector<Token> merged;
    std::copy_if(left.begin(), left.end(), std::back_inserter(merged),
                 [cut](const Token& token) { return 2 * token.timestamp < cut; });
    std::copy_if(right.begin(), right.end(), std::back_inserter(merged),
                 [cut](const Token& token) { return 2 * token.timestamp >= cut; });
    return merged;
}

// Two decodings of the same audio may place a token a frame apart. Repeated letters lie further
// apart than that, so one of them is never taken for its neighbour.
constexpr std::int64_t sameTokenFrames = 1;

bool sameToken(const IndexedToken& a, const IndexedToken& b) {
    return a.token.token == b.token.token &&
           std::abs(a.token.timestamp - b.token.timestamp) <= sameTokenFrames;
}

// Around a frame of an overlap list: its last token before the frame and its first at or after it
// (by frame: an earlier merge may have left a list out of time order), and its token ids in the
// frame before and in the frame itself, in order.
struct AroundCut {
    const IndexedToken* before = nullptr;
    const IndexedToken* after = nullptr;
    std::vector<std::pair<std::int64_t, std::int64_t>> near; // frame, token id
};

AroundCut around(const std::vector<IndexedToken>& overlap, std::int64_t frame) {
    AroundCut found;
    for (const IndexedToken& candidate : overlap) {
        const std::int64_t at = candidate.token.timestamp;
        if (at == frame - 1 || at == frame) found.near.emplace_back(at, candidate.token.token);
        if (at < frame) {
            if (!found.before || at >= found.before->token.timestamp) found.before = &candidate;
        } else if (!found.after || at < found.after->token.timestamp) {
            found.after = &candidate;
        }
    }
    std::stable_sort(found.near.begin(), found.near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

// Whether the tokens of one decoding that a cut at an end of the overlap drops are, one by one, the
// tokens of the other decoding at that end.
bool sameTokens(std::vector<const IndexedToken*> dropped, std::vector<const IndexedToken*> kept) {
    if (dropped.size() != kept.size()) return false;
    const auto byFrame = [](const IndexedToken* a, const IndexedToken* b) {
        return a->token.timestamp < b->token.timestamp;
    };
    std::stable_sort(dropped.begin(), dropped.end(), byFrame);
    std::stable_sort(kept.begin(), kept.end(), byFrame);
    for (std::size_t i = 0; i < dropped.size(); ++i)
        if (!sameToken(*dropped[i], *kept[i])) return false;
    return true;
}

// The tokens of an overlap list before the frame, or from it on.
std::vector<const IndexedToken*> tokensOf(const std::vector<IndexedToken>& overlap, std::int64_t frame,
                                          bool before) {
    std::vector<const IndexedToken*> found;
    for (const IndexedToken& candidate : overlap)
        if ((candidate.token.timestamp < frame) == before) found.push_back(&candidate);
    return found;
}

// The last `count` tokens of an overlap list by frame, or its first `count`.
std::vector<const IndexedToken*> endOf(const std::vector<IndexedToken>& overlap, std::size_t count,
                                       bool last) {
    std::vector<const IndexedToken*> all;
    for (const IndexedToken& candidate : overlap) all.push_back(&candidate);
    std::stable_sort(all.begin(), all.end(), [](const IndexedToken* a, const IndexedToken* b) {
        return a->token.timestamp < b->token.timestamp;
    });
    if (count > all.size()) return {};
    return last ? std::vector<const IndexedToken*>(all.end() - static_cast<std::ptrdiff_t>(count), all.end())
                : std::vector<const IndexedToken*>(all.begin(),
                                                   all.begin() + static_cast<std::ptrdiff_t>(count));
}

// The frame from which the right decoding takes over: one where both decodings agree, with exactly
// the same tokens in it and in the frame before it, so that no token a frame off in one of them
// can cross the cut, and the same token last before it and first from it on. It lies where
// neither emits between those tokens: in a word gap or between two tokens of a word. At the
// overlap's ends one side has no token there; a cut at the right start then drops only left
// tokens the right decoding begins with as well, and one at the left end only right tokens the
// left decoding ends with. Of such frames the one nearest the overlap's middle, the earlier on a
// tie: the ends of a chunk are where its decoding is least sure. None when the decodings agree
// nowhere.
std::optional<std::int64_t> agreedCut(const std::vector<IndexedToken>& overlapLeft,
                                      const std::vector<IndexedToken>& overlapRight, std::int64_t leftEnd,
                                      std::int64_t rightStart) {
    std::optional<std::int64_t> best;
    std::int64_t bestDistance = 0;
    for (std::int64_t frame = rightStart; frame <= leftEnd; ++frame) {
        const AroundCut left = around(overlapLeft, frame);
        const AroundCut right = around(overlapRight, frame);
        if (left.near != right.near) continue;
        bool agrees = true;
        if (!left.before || !right.before) {
            const std::vector<const IndexedToken*> dropped = tokensOf(overlapLeft, frame, false);
            agrees = !right.before && sameTokens(dropped, endOf(overlapRight, dropped.size(), false));
        } else if (!left.after || !right.after) {
            const std::vector<const IndexedToken*> dropped = tokensOf(overlapRight, frame, true);
            agrees = !left.after && sameTokens(dropped, endOf(overlapLeft, dropped.size(), true));
        } else {
            agrees = sameToken(*left.before, *right.before) && sameToken(*left.after, *right.after);
        }
        if (!agrees) continue;
        // In half frames: the middle may fall between two frames.
        const std::int64_t distance = std::abs(2 * frame - (leftEnd + rightStart));
        if (!best || distance < bestDistance) {
            best = frame;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

std::vector<Token> ChunkProcessor::mergeChunks(const std::vector<Token>& left,
                                               const std::vector<Token>& right) const {
    if (left.empty()) return right;
    if (right.empty()) return left;

    // In frames: the left decoding ends where the frame of its last token ends.
    const std::int64_t leftEnd = left.back().timestamp + 1;
    const std::int64_t rightStart = right.front().timestamp;
    if (leftEnd <= rightStart) {
        std::vector<Token> merged = left;
        merged.insert(merged.end(), right.begin(), right.end());
        return merged;
    }

    // The overlap: left tokens ending less than overlapSeconds before the right start, right tokens
    // starting less than overlapSeconds after the left end.
    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (seconds(rightStart - (left[i].timestamp + 1)) < overlapSeconds) {
            overlapLeft.push_back(indexed(i, left[i]));
        }
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t j = 0; j < right.size(); ++j) {
        if (seconds(right[j].timestamp - leftEnd) < overlapSeconds) {
            overlapRight.push_back(indexed(j, right[j]));
        }
    }
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
        return midpointCut(left, right, leftEnd, rightStart);
    }

    // Where the two agree, the left decoding up to that frame and the right one from it: each token
    // once and in time order.
    if (const std::optional<std::int64_t> cut = agreedCut(overlapLeft, overlapRight, leftEnd, rightStart)) {
        std::vector<Token> merged;
        std::copy_if(left.begin(), left.end(), std::back_inserter(merged),
                     [&](const Token& token) { return token.timestamp < *cut; });
        std::copy_if(right.begin(), right.end(), std::back_inserter(merged),
                     [&](const Token& token) { return token.timestamp >= *cut; });
        return merged;
    }

    // Decodings that agree nowhere: the longest run of tokens matching within a tolerance, else
    // their common subsequence, else the midpoint.
    const double tolerance = overlapSeconds * 0.5;
    const auto agree = [tolerance](const IndexedToken& a, const IndexedToken& b) {
        return a.token.token == b.token.token &&
               seconds(std::abs(a.token.timestamp - b.token.timestamp)) < tolerance;
    };

    // The longest diagonal run of agreeing tokens; of equally long runs the first found stays.
    std::size_t bestLeft = 0;
    std::size_t bestRight = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t j = 0; j < overlapRight.size(); ++j) {
            std::size_t length = 0;
            while (i + length < overlapLeft.size() && j + length < overlapRight.size() &&
                   agree(overlapLeft[i + length], overlapRight[j + length])) {
                ++length;
            }
            if (length > bestLength) {
                bestLeft = i;
                bestRight = j;
                bestLength = length;
            }
        }
    }

    // A longer overlap asks for a longer run before one run alone is trusted.
    const std::size_t leastRunLength = std::max<std::size_t>(overlapLeft.size(), 3) / 2;
    if (bestLength >= leastRunLength) {
        std::vector<Match> run;
        run.reserve(bestLength);
        for (std::size_t k = 0; k < bestLength; ++k) run.push_back(Match{bestLeft + k, bestRight + k});
        return mergeUsingMatches(run, overlapLeft, overlapRight, left, right);
    }

    const std::vector<SequenceMatch> common =
        SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, agree);
    if (common.empty()) return midpointCut(left, right, leftEnd, rightStart);
    std::vector<Match> matches;
    matches.reserve(common.size());
    for (const SequenceMatch& pair : common)
        matches.push_back(Match{pair.leftStartIndex, pair.rightStartIndex});
    return mergeUsingMatches(matches, overlapLeft, overlapRight, left, right);
}

// The matches are in increasing order of both positions, as the run search and the common
// subsequence give them.
std::vector<Token> ChunkProcessor::mergeUsingMatches(const std::vector<Match>& matches,
                                                     const std::vector<IndexedToken>& overlapLeft,
                                                     const std::vector<IndexedToken>& overlapRight,
                                                     const std::vector<Token>& left,
                                                     const std::vector<Token>& right) const {
    if (matches.empty()) return {};
    const auto leftIndex = [&](const Match& match) { return overlapLeft[match.left].index; };
    const auto rightIndex = [&](const Match& match) { return overlapRight[match.right].index; };
    const auto leftAt = [&](std::size_t index) { return left.begin() + static_cast<std::ptrdiff_t>(index); };
    const auto rightAt = [&](std::size_t index) {
        return right.begin() + static_cast<std::ptrdiff_t>(index);
    };

    std::vector<Token> merged(left.begin(), leftAt(leftIndex(matches.front())));
    for (std::size_t k = 0; k < matches.size(); ++k) {
        const std::size_t l = leftIndex(matches[k]);
        const std::size_t r = rightIndex(matches[k]);
        // Where the decodings agree the left one stays, with its own timing and confidence.
        merged.push_back(left[l]);
        if (k + 1 == matches.size()) break;
        const std::size_t nextL = leftIndex(matches[k + 1]);
        const std::size_t nextR = rightIndex(matches[k + 1]);
        // Between agreements the decoding that heard more is kept, the left one at a tie.
        if (nextL - l >= nextR - r) {
            merged.insert(merged.end(), leftAt(l + 1), leftAt(nextL));
        } else {
            merged.insert(merged.end(), rightAt(r + 1), rightAt(nextR));
        }
    }
    merged.insert(merged.end(), rightAt(rightIndex(matches.back()) + 1), right.end());
    return merged;
}

} // namespace murmelix
