#include "Murmelix/ChunkProcessor.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>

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
