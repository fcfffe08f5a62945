/*
 * Turns per-frame CTC log-probabilities into text, either by taking the best token of each frame
 * or by a prefix beam search that can weigh in a word language model. Both ways end in a list of
 * token ids with repeats folded and blanks dropped, which decodeCtcTokenIds joins into words. The
 * overloads for arrays first copy the scores into rows and then run the same code. The beam search
 * keeps all its state local to the call and carries it from frame to frame: a growing tree of
 * prefixes, and the beams that point into it.
 */
#include "Murmelix/CtcDecoders.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Murmelix/ASRConstants.hpp"

namespace murmelix {

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The frames of an array of rank 3 or more: dimension 1 by dimension 2, the first item of the rest.
CtcLogProbMatrix rowsOf(const platform::ml::MultiArray& array) {
    const auto& shape = array.shape();
    CtcLogProbMatrix rows;
    // Too low a rank or an array without elements gives no rows, which the decoders turn into
    // empty text.
    if (shape.size() < 3) return rows;
    const std::int64_t frames = shape[1], tokens = shape[2];
    if (array.count() == 0) return rows;
    rows.assign(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(tokens)));
    // The row copy below is only right for packed float32 values; any other type or layout is read
    // one element at a time through the index.
    const bool dense = array.dataType() == platform::ml::MultiArrayDataType::float32 && array.isDense();
    // Only entries 1 and 2 are ever changed, so the other dimensions stay at position 0.
    std::vector<std::int64_t> index(shape.size(), 0);
    for (std::int64_t t = 0; t < frames; ++t) {
        auto& row = rows[static_cast<std::size_t>(t)];
        if (dense) {
            const auto* values = static_cast<const float*>(array.dataPointer()) + t * tokens;
            std::memcpy(row.data(), values, row.size() * sizeof(float));
            continue;
        }
        index[1] = t;
        for (std::int64_t v = 0; v < tokens; ++v) {
            index[2] = v;
            row[static_cast<std::size_t>(v)] = array.floatValue(index);
        }
    }
    return rows;
}

bool beginsWord(std::string_view piece) { return piece.starts_with(ASRConstants::sentencePieceWordBoundary); }

} // namespace

// log(e^a + e^b), with the larger value taken out first so that its exponential is 1 and cannot
// underflow. For a = b = -1000 the plain formula would give log(0), while this gives -1000 + log
// 2, about -999.31. The early returns matter when both are minus infinity: a - m would then be
// NaN.
float logAddExp(float a, float b) {
    if (a == minusInfinity) return b;
    if (b == minusInfinity) return a;
    const float m = a > b ? a : b;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

// The pieces are joined before the marker is looked for, so a marker whose bytes are split over
// two pieces is still found. Ids missing from the vocabulary add nothing.
std::string decodeCtcTokenIds(std::span<const std::int64_t> ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (const std::int64_t id : ids)
        if (const auto piece = vocabulary.find(id); piece != vocabulary.end()) text += piece->second;
    std::string out;
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t i = 0; i < text.size();) {
        if (std::string_view(text).substr(i).starts_with(marker)) {
            out += ' ';
            i += marker.size();
        } else {
            out += text[i++];
        }
    }
    const auto first = out.find_first_not_of(" \t");
    // Without this return, substr would throw for text that is empty or all spaces.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

std::string ctcGreedyDecode(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    std::vector<std::int64_t> ids;
    // No index equals -1, so the first token that is not blank is kept.
    std::int64_t previous = -1;
    for (const auto& frame : logProbs) {
        if (frame.empty()) continue;
        std::int64_t best = 0;
        // The strict comparison leaves ties with the smaller id.
        for (std::size_t v = 1; v < frame.size(); ++v)
            if (frame[v] > frame[static_cast<std::size_t>(best)]) best = static_cast<std::int64_t>(v);
        if (best != blankId && best != previous) ids.push_back(best);
        // Set for blanks too, which is what lets a token occur twice: 5 5 gives one 5, but 5 blank
        // 5 gives two.
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    return ctcGreedyDecode(rowsOf(logProbs), vocabulary, blankId);
}

std::string ctcBeamSearch(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight,
                          float wordBonus, std::int64_t blankId, std::int64_t tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return {};
    // A model read from a file without one usable line knows no word: weighing it in would only
    // punish every word alike and glue them together.
    if (lm && lm->empty()) lm = nullptr;
    const auto tokens = static_cast<std::int64_t>(logProbs.front().size());
    // A negative count would become a huge one in the cast, so it is held at 0. A width of 0
    // prunes every beam and the result is empty text.
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(beamWidth, 0));
    const auto candidateCount = static_cast<std::size_t>(std::max<std::int64_t>(tokenCandidates, 0));
    // Must outlive the lambda's calls, since pieceOf returns a reference to it for unknown ids.
    const std::string noPiece;
    const auto pieceOf = [&](std::int64_t id) -> const std::string& {
        const auto piece = vocabulary.find(id);
        return piece == vocabulary.end() ? noPiece : piece->second;
    };

    // Prefixes are nodes of one tree (each a parent and an id, the root the empty prefix), so that
    // a beam holds its prefix as one number and two beams share a prefix exactly when they share
    // the node: nothing is copied as prefixes grow.
    struct Node {
        std::size_t parent;
        std::int64_t token;
    };
    std::vector<Node> nodes{{0, -1}};
    std::unordered_map<std::uint64_t, std::size_t> children;
    const auto childOf = [&](std::size_t parent, std::int64_t token) {
        // Distinct for each pair because token is below tokens + 1: with 4 tokens, parent 2 and
        // token 3 give 13, and parent 3 and token 0 give 15.
        const std::uint64_t key =
            static_cast<std::uint64_t>(parent) * static_cast<std::uint64_t>(tokens + 1) +
            static_cast<std::uint64_t>(token);
        // nodes.size() is the index the new node gets in the next line, so the map and the vector
        // must grow together.
        const auto [at, added] = children.try_emplace(key, nodes.size());
        if (added) nodes.push_back({parent, token});
        return at->second;
    };
    // A beam with its prefix as a node and its word in progress as the pieces joined.
    struct Hypothesis {
        std::size_t node;
        // The paths ending in a blank and those ending in the prefix's last token are summed
        // apart, because a repeat of that token means something different after each.
        float pBlank;
        float pNonBlank;
        float lmScore;
        std::string word;
        std::optional<std::string> prevWord;
        float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    };

    // The empty prefix starts with probability 1 (log 0), counted as ending in a blank.
    std::vector<Hypothesis> beams{Hypothesis{0, 0, minusInfinity, 0, {}, std::nullopt}};
    std::vector<std::int64_t> order(static_cast<std::size_t>(tokens));
    std::vector<std::int64_t> candidates;
    std::vector<Hypothesis> next;
    std::unordered_map<std::size_t, std::size_t> nextOf; // node -> index in next
    std::vector<std::pair<float, std::size_t>> ranked;
    for (const auto& frame : logProbs) {
        if (static_cast<std::int64_t>(frame.size()) != tokens) break; // rows of one length only
        const float blank =
            blankId >= 0 && blankId < tokens ? frame[static_cast<std::size_t>(blankId)] : minusInfinity;
        // The same candidates for every beam: the best tokens of the frame, ties to the smaller id.
        std::iota(order.begin(), order.end(), std::int64_t{0});
        // Blank never extends a prefix, so it takes no candidate place. The resize after the
        // selection restores the full length for the next frame's iota.
        order.erase(std::remove(order.begin(), order.end(), blankId), order.end());
        const std::size_t keep = std::min(candidateCount, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                          [&](std::int64_t a, std::int64_t b) {
                              const float va = frame[static_cast<std::size_t>(a)];
                              const float vb = frame[static_cast<std::size_t>(b)];
                              return va != vb ? va > vb : a < b;
                          });
        candidates.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep));
        order.resize(static_cast<std::size_t>(tokens));

        next.clear();
        nextOf.clear();
        // Finds or adds the entry for a prefix in the next frame. The pointer holds only until the
        // next call, as push_back may move the entries, so each one is used up before reach is
        // called again.
        const auto reach = [&](std::size_t node, const Hypothesis& from) -> std::pair<Hypothesis*, bool> {
            const auto [at, added] = nextOf.try_emplace(node, next.size());
            if (!added) return {&next[at->second], false};
            next.push_back(
                Hypothesis{node, minusInfinity, minusInfinity, from.lmScore, from.word, from.prevWord});
            return {&next.back(), true};
        };
        for (const Hypothesis& beam : beams) {
            const float all = beam.totalAcoustic();
            Hypothesis* same = reach(beam.node, beam).first;
            // A blank leaves the prefix as it is, whichever way its paths ended.
            same->pBlank = logAddExp(same->pBlank, blank + all);
            const std::int64_t last = beam.node == 0 ? -1 : nodes[beam.node].token; // ids are never negative
            for (const std::int64_t c : candidates) {
                const float x = frame[static_cast<std::size_t>(c)];
                // With pBlank -1, pNonBlank -2 and x -0.5, a different token extends at about
                // -1.19. A repeat of the last token adds -2.5 to the same prefix and extends the
                // longer one at only -1.5.
                float extension = all + x;
                if (last == c) {
                    // The repeat folds into the same prefix; a second occurrence needs a blank between.
                    Hypothesis* folded = reach(beam.node, beam).first;
                    folded->pNonBlank = logAddExp(folded->pNonBlank, beam.pNonBlank + x);
                    extension = beam.pBlank + x;
                }
                const auto [target, added] = reach(childOf(beam.node, c), beam);
                target->pNonBlank = logAddExp(target->pNonBlank, extension);
                // An entry already there needs no bookkeeping: word, prevWord and lmScore follow
                // from the prefix alone, so every beam reaching it would work out the same.
                if (!added || !lm) continue;
                // A new prefix: its word bookkeeping (only its own beam keeps it).
                const std::string& piece = pieceOf(c);
                // A word is scored once the next one begins, so an unfinished word costs nothing
                // yet. The score has to be taken before the move, which replaces the prevWord it
                // reads.
                if (beginsWord(piece)) {
                    if (!target->word.empty()) {
                        target->lmScore += wordBonus + lmWeight * lm->score(target->word, target->prevWord);
                        target->prevWord = std::move(target->word);
                    }
                    target->word = piece.substr(ASRConstants::sentencePieceWordBoundary.size());
                } else {
                    target->word += piece;
                }
            }
        }
        // Pruning, stable, on totals worked out once.
        ranked.clear();
        // The language model score counts only for ranking here; it is never mixed into the two
        // acoustic sums.
        for (std::size_t i = 0; i < next.size(); ++i)
            ranked.emplace_back(next[i].totalAcoustic() + next[i].lmScore, i);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        if (ranked.size() > width) ranked.resize(width);
        beams.clear();
        for (const auto& [total, i] : ranked) beams.push_back(std::move(next[i]));
    }

    // The last word, then the best total; the first of equal ones stays.
    std::vector<CtcBeam> finished;
    for (Hypothesis& beam : beams) {
        CtcBeam done{{}, beam.pBlank, beam.pNonBlank, beam.lmScore, {}, beam.prevWord};
        if (!beam.word.empty()) done.wordPieces.push_back(beam.word);
        // The walk to the root yields the ids last to first, hence the reverse; the root itself
        // has no token.
        for (std::size_t node = beam.node; node != 0; node = nodes[node].parent)
            done.prefix.push_back(nodes[node].token);
        std::reverse(done.prefix.begin(), done.prefix.end());
        // No later piece closes the last word, so it is scored here.
        if (lm && !beam.word.empty())
            done.lmScore += wordBonus + lmWeight * lm->score(beam.word, beam.prevWord);
        finished.push_back(std::move(done));
    }
    // Stays null when pruning left no beam.
    const CtcBeam* best = nullptr;
    for (const CtcBeam& beam : finished)
        if (!best || beam.total() > best->total()) best = &beam;
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : std::string();
}

std::string ctcBeamSearch(const platform::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight,
                          float wordBonus, std::int64_t blankId, std::int64_t tokenCandidates) {
    return ctcBeamSearch(rowsOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId,
                         tokenCandidates);
}

} // namespace murmelix
