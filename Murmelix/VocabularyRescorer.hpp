#pragma once
// The last stage of vocabulary boosting: swaps transcript words for vocabulary terms where the CTC
// evidence for a term, raised by a context-biasing weight, beats the evidence for the words heard.
// Here: the rescorer's type, how one is made, and the helpers its passes share (the one
// normalisation and the one similarity of vocabulary matching, the forms of a term, the transfer of
// an initial capital, the adaptive weight, the grouping of token timings into words). Immutable
// once made; every operation may run on any thread. It reports no errors: a candidate that cannot
// be scored is dropped and the words stay.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/BKTree.hpp"
#include "Murmelix/ContextBiasingConstants.hpp"
#include "Murmelix/CtcDPAlgorithm.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/CustomVocabularyTerm.hpp"
#include "Murmelix/TokenTiming.hpp"

namespace murmelix {

// A piece that begins a word starts with "▁" (U+2581), or with a space from some producers.
bool isWordBoundary(std::string_view piece);
// The piece without its first character when that is a word-boundary marker; else unchanged.
std::string stripWordBoundaryPrefix(std::string_view piece);

class VocabularyRescorer {
  public:
    struct Config {
        bool useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        // At least 1.
        std::int64_t referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;

        // Adaptive, reference 3.
        static Config defaultConfig() { return Config{}; }

        // The weight grows by 0.3 of its base for every doubling of the term's token count past
        // the reference; the base itself when not adaptive or at or below the reference.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;

        bool operator==(const Config&) const = default;
    };

    // One replacement made by a pass.
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore; // the term's CTC score plus the weight
        bool shouldReplace = false;
        std::string reason;
        bool operator==(const RescoringResult&) const = default;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements; // in the order applied
        bool wasModified = false;
        bool operator==(const RescoreOutput&) const = default;
    };

    struct WordTiming {
        std::string word;
        double startTime = 0; // seconds from the start of the transcribed audio
        double endTime = 0;
        bool operator==(const WordTiming&) const = default;
    };

    // A vocabulary term that resembles a transcript word or a run of words.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        std::int64_t spanLength = 1; // transcript words covered, 1 to 4
    };

    // One proposed replacement, ready for the CTC comparison.
    struct CTCMatchCandidate {
        std::string originalPhrase; // the span's words as recognised, joined by single spaces
        std::string vocabTerm;
        std::vector<std::int64_t> vocabTokens; // the term's CTC ids, else its ids
        float similarity = 0;
        std::int64_t spanLength = 1;
        std::vector<std::int64_t> spanIndices; // consecutive, ascending
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        float originalScore = 0; // -infinity when the heard words were not scored
        float boostedVocabScore = 0;
        std::string replacement;
        std::string reason;
    };

    // An accepted candidate waiting for the overlaps to be settled.
    struct PendingReplacement {
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    // A pass's working copy of one transcript word.
    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
    };

    struct StopwordVerdict {
        bool shouldSkip = false;
        // The floor the rule raises the threshold to (0 when it raises nothing).
        float adjustedMinSimilarity = 0;
    };

  private:
    // One written form of a term, normalised, with its number of space-separated words.
    struct NormalizedForm {
        std::string normalized;
        std::int64_t wordCount = 0;
        bool operator==(const NormalizedForm&) const = default;
        struct Hash {
            std::size_t operator()(const NormalizedForm& form) const;
        };
    };

  public:
    // The spotter is never null; the tokenizer may be (every comparison is then refused).
    VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer,
                       Config config = Config::defaultConfig(), bool debugMode = false,
                       bool useBKTree = ContextBiasingConstants::useBkTree,
                       std::optional<BKTree> bkTree = std::nullopt,
                       std::int64_t bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance);
    VocabularyRescorer(const VocabularyRescorer&) = default;
    VocabularyRescorer(VocabularyRescorer&&) = default;
    VocabularyRescorer& operator=(const VocabularyRescorer&) = default;
    VocabularyRescorer& operator=(VocabularyRescorer&&) = default;
    virtual ~VocabularyRescorer() = default;

    // A rescorer over the CTC tokenizer of `ctcModelDirectory`, or of
    // CtcTokenizer::getCtcModelDirectory() when none is given: no debug output, no BK-tree
    // (distance 3). CtcTokenizer's errors pass through unchanged.
    static VocabularyRescorer
    create(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
           Config config = Config::defaultConfig(),
           const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    const AppLogger& logger() const { return logger_; }
    const std::shared_ptr<const CtcKeywordSpotter>& spotter() const { return spotter_; }
    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }
    bool debugMode() const { return debugMode_; }
    // Also chooses the pass: word-centric when set, term-centric otherwise.
    bool useBKTree() const { return useBKTree_; }
    const std::optional<BKTree>& bkTree() const { return bkTree_; }
    std::int64_t bkTreeMaxDistance() const { return bkTreeMaxDistance_; }
    const Config& config() const { return config_; }

    // The rescored transcript from the recogniser's token timings, with the log-probabilities of
    // the same audio. Virtual for the sliding-window recogniser's tests.
    virtual RescoreOutput ctcTokenRescore(const std::string& transcript,
                                          const std::vector<TokenTiming>& tokenTimings,
                                          const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                          double marginSeconds, float minSimilarity) const;

    // Terms resembling the word alone, run together with the words after it, or as a phrase with
    // them (at most three are used), best first; a tie puts the longer span first.
    std::vector<CandidateMatch> findCandidateTermsForWord(std::string_view normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity) const;
    // Whether the audio supports the term better than the words heard, both placed by the spotter
    // inside the span's time widened by the margin; the term wins only when its score plus the
    // (adaptive) weight is strictly higher and its best alignment accounts for every sound heard
    // firmly in the span (ContextBiasingConstants::minTokenSupport): the weight never carries a
    // token where the audio firmly says another piece.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbMatrix& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    // The threshold for a one-word span: raised to 0.8 for a short word much shorter than the term.
    static float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                       float currentSimilarity, float minSimilarity);
    // A one-word stopword is never replaced; a longer span holding one needs 0.85.
    static StopwordVerdict checkStopwordRules(std::string_view normalizedWord, std::int64_t spanLength,
                                              const std::vector<std::string>& spanWords,
                                              std::string_view vocabTerm, float currentSimilarity);
    // Applies the accepted replacements best first (similarity in steps of 0.05, then the shorter
    // span, then similarity), dropping any that overlaps one already applied, and rebuilds the text
    // from the words.
    RescoreOutput finalizeReplacements(std::vector<PendingReplacement> pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords,
                                       std::unordered_set<std::int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements) const;
    // The indices of the words that the interval [start, end] covers (the first consecutive run);
    // in a pause, the word whose midpoint is nearest.
    static std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                 double end);

    // Matched against normalised words: 122 for one-word spans, 83 for longer ones.
    static const std::unordered_set<std::string>& stopwords();
    static const std::unordered_set<std::string>& multiWordStopwords();

    // Lower-cased; letters, marks, numbers, the apostrophe and the hyphen-minus kept; a run of
    // spaces, tabs and line feeds after a kept character becomes one space; everything else
    // dropped without separating words; the ends trimmed.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 - (edit distance over characters of the lower-cased strings) / (the longer's length);
    // 1 for two empty strings.
    static float stringSimilarity(std::string_view a, std::string_view b);

    // The normalised texts and aliases of every term, empty ones left out.
    std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
    // The distinct normalised forms a term may appear under, in order of first appearance: its own
    // text, the aliases of the vocabulary's terms with the same lower-cased text, its own aliases.
    // Costs the aliases found, whatever the vocabulary's size.
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    // The replacement with an upper-case first character when the original begins with one and
    // the replacement with a lower-case one; otherwise unchanged. Nothing is ever lower-cased.
    std::string preserveCapitalization(std::string_view original, std::string_view replacement) const;
    // The token pieces grouped into words at their word-boundary markers; empty, "<blank>" and
    // "<pad>" pieces skipped.
    std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) const;

  protected:
    // Called once every `termsPerCheckpoint` terms walked: a subclass may throw from it to stop a
    // rescoring that a large vocabulary makes long.
    static constexpr std::size_t termsPerCheckpoint = 4096;
    virtual void termCheckpoint() const {}

  private:
    // What the comparisons of one rescoring share over its one matrix (VocabularyRescorerPasses.cpp).
    struct MatchScratch;
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbMatrix& logProbs,
                                    double frameDuration, float cbw, double marginSeconds,
                                    MatchScratch& scratch) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds,
                                                       float minSimilarity) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds,
                                                       float minSimilarity) const;
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                          const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                          double marginSeconds,
                                          std::vector<PendingReplacement>& pendingReplacements) const;

    AppLogger logger_{"VocabularyRescorer"};
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_;
    bool useBKTree_;
    std::optional<BKTree> bkTree_;
    std::int64_t bkTreeMaxDistance_;
    Config config_;
    // The aliases of the terms by the canonical form of their lower-cased text, in vocabulary
    // order: made once, so that a term's forms cost its own aliases, not a walk of the vocabulary.
    std::unordered_map<std::string, std::vector<std::string>> aliasesByText_;
    // The CTC piece that marks a word's start on its own, when the tokenizer has one: a term
    // written without it still stands for a word that starts.
    std::optional<std::int64_t> boundaryPiece_;
    // Made once: every pass looks spans up in it, and it costs a walk of the whole vocabulary.
    std::unordered_set<std::string> vocabularyKeys_;
};

} // namespace murmelix
