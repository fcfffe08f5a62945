#pragma once
// Text from a CTC model's per-frame log-probabilities: the greedy best path, and a prefix beam
// search that can weigh in a word bigram model. Pieces follow the word-piece rule (a piece that
// begins a word starts with "▁"). Pure functions; any thread, several at once. Nothing in the
// package calls them: they are for callers that hold a CTC model's output.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/ARPALanguageModel.hpp"
#include "Murmelix/CtcDPAlgorithm.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

using CtcVocabulary = std::map<std::int64_t, std::string>; // token id -> piece

// ln(e^a + e^b) shifted by the larger term; -infinity is the identity.
float logAddExp(float a, float b);

// The pieces joined, each "▁" a space, spaces and tabs trimmed from the ends; ids without a piece
// skipped.
std::string decodeCtcTokenIds(std::span<const std::int64_t> ids, const CtcVocabulary& vocabulary);

// One hypothesis of the beam search.
struct CtcBeam {
    std::vector<std::int64_t> prefix;    // blanks and collapsed repeats removed
    float pBlank = 0;                    // alignments of the prefix ending in a blank
    float pNonBlank = 0;                 // alignments ending in its last token
    float lmScore = 0;                   // weighted word scores and bonuses of the words completed
    std::vector<std::string> wordPieces; // the word in progress (with a language model only)
    std::optional<std::string> prevWord; // the last word completed (with a language model only)

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const {
        return prefix.empty() ? std::nullopt : std::optional(prefix.back());
    }
};

// The word bonus that callers without a better one pass with a language model: about what a word
// the model lacks costs at weight 1 (unkLogProb), so that up to that weight the search keeps the
// word boundaries it hears rather than gluing unknown words into one; not so much that it splits
// words where no word start sounds.
inline constexpr float defaultCtcWordBonus = 24;

std::string ctcGreedyDecode(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);
// An array of rank 3 or more: frames along dimension 1, tokens along dimension 2, the first item of
// dimension 0 read. Any other array gives "".
std::string ctcGreedyDecode(const platform::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// Every beam is extended each frame by the same `tokenCandidates` best tokens; the `beamWidth`
// best prefixes (acoustic plus language score) are kept. With a model, a word is scored when the
// first piece of the next one arrives (and the last one at the end): wordBonus + lmWeight × its
// score after the word before; a model without any entry counts as none. A negative width or
// candidate count counts as 0.
std::string ctcBeamSearch(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight,
                          float wordBonus, std::int64_t blankId, std::int64_t tokenCandidates);
std::string ctcBeamSearch(const platform::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight,
                          float wordBonus, std::int64_t blankId, std::int64_t tokenCandidates);

} // namespace murmelix
