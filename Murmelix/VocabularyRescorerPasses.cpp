// The rescorer's candidate search, CTC comparison, rules and its two passes. Nothing here fails:
// a candidate that cannot be scored is dropped and the words stay as recognised.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/SimilarityScan.hpp"
#include "Murmelix/StringUtils.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace text = platform::text;

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// A span of two or more words is never accepted on a looser similarity than this.
constexpr float multiWordSimilarityFloor = 0.55f;
// A word that resembles the term this much is the term: no compound is formed with it.
constexpr float wordIsTermSimilarity = 0.9f;
constexpr std::int64_t maxRescueSpanWords = 4;
constexpr float rescueMinScore = -10.0f;

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Texts compare under canonical equivalence: equal keys, equal texts.
std::string canonicalKey(std::string_view s) { return isAscii(s) ? std::string(s) : text::nfc(s); }

std::int64_t characterLength(std::string_view s) {
    return static_cast<std::int64_t>(text::characterCount(s));
}

template <class Words>
std::string joinedWithSpaces(const Words& words, std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t k = first; k < first + count; ++k) {
        if (k > first) out += ' ';
        out += words[k];
    }
    return out;
}

// The length penalty of a run of words read as one against a term.
float lengthPenalty(std::string_view a, std::string_view b) {
    const auto la = static_cast<float>(characterLength(a)), lb = static_cast<float>(characterLength(b));
    const float longer = std::max(la, lb);
    if (longer == 0) return 1.0f;
    return std::sqrt(std::min(la, lb) / longer);
}

// The ids the spotter places for a term: its CTC ids, else its own.
const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term) {
    const auto& chosen = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    if (!chosen || chosen->empty()) return nullptr;
    return &*chosen;
}

// A term's forms as queries of the scan, made once for every set of keys. An ASCII form longer
// than the keys' bytes over the cutoff cannot reach it against any key (the similarity is at most
// the shorter length over the longer) and is not made into a query.
SimilarityScan::Texts formQueries(SimilarityScan& scan, const std::vector<std::string>& forms, float cutoff,
                                  std::size_t keyBytes) {
    SimilarityScan::Texts queries;
    for (const auto& form : forms)
        if (!isAscii(form) || static_cast<float>(form.size()) * cutoff <= static_cast<float>(keyBytes))
            scan.add(queries, form);
    return queries;
}
// The best similarity of every key to any of the queries (`below` where none reaches the cutoff).
void bestOfForms(SimilarityScan& scan, const SimilarityScan::Texts& queries,
                 const SimilarityScan::Texts& keys, std::vector<float>& best) {
    best.assign(keys.size(), SimilarityScan::below);
    for (std::size_t f = 0; f < queries.size(); ++f) scan.raise(queries, f, keys, best);
}

// The most likely piece of a frame, the blank aside; -1 when the blank is more likely (nothing is
// heard there) or the row has no other entry.
std::int64_t heardPiece(const std::vector<float>& row, std::int64_t blankId) {
    const bool hasBlank = blankId >= 0 && static_cast<std::size_t>(blankId) < row.size();
    const auto blankAt = hasBlank ? row.begin() + static_cast<std::ptrdiff_t>(blankId) : row.end();
    // The loudest on each side of the blank; the earlier on equal values.
    const auto before = std::max_element(row.begin(), blankAt);
    const auto after = hasBlank ? std::max_element(blankAt + 1, row.end()) : row.end();
    auto loudest = before;
    if (after != row.end() && (loudest == blankAt || *after > *loudest)) loudest = after;
    if (loudest == row.end() || loudest == blankAt || (hasBlank && !(*loudest > *blankAt))) return -1;
    return loudest - row.begin();
}

// Why the term's best alignment in frames [start, end) cannot stand for the words heard in
// [spanStart, spanEnd), or none when it can. Every sound firmly heard there (a run of frames with
// the same loudest piece, on one of them at least as likely as the firmness) must be given, on one
// of its frames at least, to a token of the term that the frame holds within the floor of that
// piece: a letter sounded quieter than another, a letter squeezed in where the audio lost it, or a
// sound the recogniser itself was unsure of, passes; a token where another piece sounds firmly
// alone, or a firm sound the term leaves out, does not, however much the weight lifts the term's
// mean score. A piece that only marks a word's start is no sound to hold, unless the term reaches
// past the span into the next word. And a token placed before the span's first heard sound or
// after its last must reach the floor itself.
std::optional<std::string> unsupportedByAudio(const CtcLogProbMatrix& logProbs,
                                              const std::vector<std::int64_t>& tokens, std::int64_t start,
                                              std::int64_t end, std::int64_t spanStart, std::int64_t spanEnd,
                                              std::int64_t blankId, std::optional<std::int64_t> boundaryPiece,
                                              std::vector<std::int64_t>& heardPieces) {
    const std::span<const std::vector<float>> window(logProbs.data() + start,
                                                     static_cast<std::size_t>(end - start));
    const CtcDPAlgorithm::Alignment alignment = CtcDPAlgorithm::bestAlignment(window, tokens, blankId);
    if (!alignment.found()) return "the term cannot be placed";
    // The token each frame of the window was given, -1 for none.
    std::vector<std::int64_t> owner(window.size(), -1);
    for (std::size_t k = 0; k < tokens.size(); ++k)
        for (std::int64_t f = alignment.tokenFrames[k].firstFrame; f < alignment.tokenFrames[k].endFrame; ++f)
            owner[static_cast<std::size_t>(f)] = static_cast<std::int64_t>(k);
    const auto holds = [&](std::int64_t frame, std::int64_t piece) {
        const std::int64_t k = owner[static_cast<std::size_t>(frame - start)];
        if (k < 0) return false;
        const std::int64_t id = tokens[static_cast<std::size_t>(k)];
        if (id == ContextBiasingConstants::wildcardTokenId) return true;
        const std::vector<float>& row = logProbs[static_cast<std::size_t>(frame)];
        if (id < 0 || static_cast<std::size_t>(id) >= row.size()) return false;
        return row[static_cast<std::size_t>(id)] - row[static_cast<std::size_t>(piece)] >=
               ContextBiasingConstants::minTokenSupport;
    };
    // Each frame's heard piece, found when first asked for (-2 until then): rows may be wide, and
    // the comparisons of one rescoring share the frames.
    if (heardPieces.size() != logProbs.size()) heardPieces.assign(logProbs.size(), -2);
    const auto pieceAt = [&](std::int64_t frame) {
        std::int64_t& piece = heardPieces[static_cast<std::size_t>(frame)];
        if (piece == -2) piece = heardPiece(logProbs[static_cast<std::size_t>(frame)], blankId);
        return piece;
    };
    // Past the first and the last sound heard in the span (each taken whole, a word's start mark
    // not counted) there is nothing the audio may have lost: a token placed there must be heard
    // itself.
    std::int64_t firstHeard = spanEnd, lastHeard = spanStart - 1;
    for (std::int64_t f = spanStart; f < spanEnd; ++f)
        if (const std::int64_t piece = pieceAt(f); piece >= 0 && piece != boundaryPiece) {
            firstHeard = std::min(firstHeard, f);
            lastHeard = f;
        }
    if (firstHeard <= lastHeard) {
        const std::int64_t first = pieceAt(firstHeard), last = pieceAt(lastHeard);
        while (firstHeard > start && pieceAt(firstHeard - 1) == first) --firstHeard;
        while (lastHeard + 1 < end && pieceAt(lastHeard + 1) == last) ++lastHeard;
    }
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const std::int64_t id = tokens[k];
        const auto& frames = alignment.tokenFrames[k];
        if (id == ContextBiasingConstants::wildcardTokenId || id == boundaryPiece ||
            (start + frames.firstFrame <= lastHeard && start + frames.endFrame > firstHeard))
            continue;
        float best = CtcDPAlgorithm::unreachable;
        for (std::int64_t f = frames.firstFrame; f < frames.endFrame; ++f) {
            const std::vector<float>& row = window[static_cast<std::size_t>(f)];
            if (id >= 0 && static_cast<std::size_t>(id) < row.size())
                best = std::max(best, row[static_cast<std::size_t>(id)]);
        }
        if (best < ContextBiasingConstants::minTokenSupport)
            return fmt::format("token {} of the term lies where nothing of it was heard", k + 1);
    }
    // The sounds of the span, and those the term passes over on its way.
    const std::int64_t checkedEnd = std::max(spanEnd, start + alignment.endFrame);
    for (std::int64_t f = std::min(spanStart, start + alignment.startFrame); f < checkedEnd; ++f) {
        const std::int64_t piece = pieceAt(f);
        // A word's start mark is no sound to hold, but past the span it starts another word.
        if (piece < 0 || (piece == boundaryPiece && f < spanEnd)) continue;
        std::int64_t first = f, last = f + 1;
        while (first > start && pieceAt(first - 1) == piece) --first;
        while (last < end && pieceAt(last) == piece) ++last;
        bool held = false, firm = false;
        for (std::int64_t g = first; g < last && !held; ++g) {
            held = holds(g, piece);
            firm = firm || logProbs[static_cast<std::size_t>(g)][static_cast<std::size_t>(piece)] >=
                               ContextBiasingConstants::firmlyHeardLogProb;
        }
        if (!held && firm)
            return fmt::format("the sound heard at frames {}-{} is not the term's", first, last);
        f = last - 1;
    }
    return std::nullopt;
}

} // namespace

// Every comparison of one rescoring reads the same matrix with the same frame length and margin.
struct VocabularyRescorer::MatchScratch {
    // Each frame's heard piece, -2 until first asked for; sized to the matrix when first used.
    std::vector<std::int64_t> heardPieces;
    // The heard words' score by window and text (none when they have no ids): one span is
    // compared with many terms.
    std::unordered_map<std::string, std::optional<float>> originalScores;
    // The terms' ids without a word-start mark, by text.
    std::unordered_map<std::string, std::vector<std::int64_t>> withoutBoundary;
};

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> words{
        "a",      "an",      "the",   "some",  "any",  "no",   "every", "each",    "all",   "and",   "or",
        "but",    "so",      "if",    "then",  "than", "as",   "in",    "on",      "at",    "to",    "for",
        "of",     "with",    "by",    "from",  "up",   "down", "out",   "about",   "into",  "over",  "after",
        "before", "between", "under", "is",    "are",  "was",  "were",  "be",      "been",  "being", "am",
        "have",   "has",     "had",   "do",    "does", "did",  "will",  "would",   "can",   "could", "go",
        "goes",   "went",    "come",  "comes", "came", "get",  "got",   "take",    "took",  "make",  "made",
        "say",    "said",    "see",   "saw",   "know", "knew", "think", "thought", "i",     "you",   "he",
        "she",    "it",      "we",    "they",  "me",   "him",  "her",   "us",      "them",  "my",    "your",
        "his",    "its",     "our",   "their", "this", "that", "these", "those",   "who",   "what",  "which",
        "where",  "when",    "how",   "why",   "just", "also", "only",  "even",    "still", "now",   "here",
        "there",  "very",    "well",  "back",  "way",  "own",  "new",   "old",     "good",  "great", "first",
        "last"};
    return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::unordered_set<std::string> words{
        "a",      "an",      "the",   "some", "any",  "no",    "every", "each",  "all",   "and",   "or",
        "but",    "so",      "if",    "then", "than", "as",    "in",    "on",    "at",    "to",    "for",
        "of",     "with",    "by",    "from", "up",   "down",  "out",   "about", "into",  "over",  "after",
        "before", "between", "under", "is",   "are",  "was",   "were",  "be",    "been",  "being", "am",
        "have",   "has",     "had",   "do",   "does", "did",   "will",  "would", "can",   "could", "i",
        "you",    "he",      "she",   "it",   "we",   "they",  "me",    "him",   "her",   "us",    "them",
        "my",     "your",    "his",   "its",  "our",  "their", "this",  "that",  "these", "those", "who",
        "what",   "which",   "where", "when", "how",  "why"};
    return words;
}

std::vector<VocabularyRescorer::CandidateMatch>
VocabularyRescorer::findCandidateTermsForWord(std::string_view normalizedWord,
                                              const std::vector<std::string>& adjacentNormalized,
                                              float minSimilarity) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty()) return matches;
    const std::string word(normalizedWord);
    const auto& adj = adjacentNormalized;
    const auto keep = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
        if (similarity >= minSimilarity) matches.push_back(CandidateMatch{term, similarity, span});
    };
    const auto radius = [&](std::int64_t length, std::int64_t cap) {
        return std::min(cap, static_cast<std::int64_t>((1.0f - minSimilarity) * static_cast<float>(length)));
    };

    if (useBKTree_ && bkTree_) {
        const auto searched = [&](const std::string& query, std::int64_t maxDistance, std::int64_t span,
                                  bool penalised) {
            for (const auto& entry : bkTree_->search(query, maxDistance)) {
                float similarity = stringSimilarity(query, entry.normalizedText);
                if (penalised) similarity *= lengthPenalty(query, entry.normalizedText);
                keep(entry.term, similarity, span);
            }
        };
        searched(word, radius(std::max<std::int64_t>(characterLength(word), 3), bkTreeMaxDistance_), 1,
                 false);
        if (!adj.empty() && !adj[0].empty()) {
            const std::string joined = word + adj[0];
            searched(joined, radius(std::max<std::int64_t>(characterLength(joined), 3), bkTreeMaxDistance_),
                     2, true);
        }
        if (adj.size() >= 2 && !adj[0].empty() && !adj[1].empty()) {
            const std::string joined = word + adj[0] + adj[1];
            const std::int64_t length = characterLength(joined);
            if (length >= 6) searched(joined, radius(length, bkTreeMaxDistance_), 3, true);
        }
        const std::size_t phraseWords = std::min<std::size_t>(adj.size(), 3) + 1;
        for (std::size_t count = 2; !adj.empty() && count <= phraseWords; ++count) {
            std::string phrase = word;
            for (std::size_t k = 0; k + 1 < count; ++k) phrase += " " + adj[k];
            searched(phrase,
                     radius(std::max<std::int64_t>(characterLength(phrase), 3), bkTreeMaxDistance_ + 1),
                     static_cast<std::int64_t>(count), false);
        }
    } else {
        std::size_t walked = 0;
        for (const auto& term : vocabulary_.terms()) {
            if (++walked % termsPerCheckpoint == 0) termCheckpoint();
            const std::string normalized = normalizeForSimilarity(term.text());
            if (normalized.empty()) continue;
            if (StringUtils::splitAtSpaces(normalized).size() != 1) {
                for (std::size_t k = 1; k <= std::min<std::size_t>(adj.size(), 3); ++k) {
                    std::string phrase = word;
                    for (std::size_t j = 0; j < k; ++j) phrase += " " + adj[j];
                    keep(term, stringSimilarity(phrase, normalized), static_cast<std::int64_t>(k + 1));
                }
                continue;
            }
            keep(term, stringSimilarity(word, normalized), 1);
            if (!adj.empty() && !adj[0].empty()) {
                const std::string joined = word + adj[0];
                keep(term, stringSimilarity(joined, normalized) * lengthPenalty(joined, normalized), 2);
            }
            if (adj.size() >= 2 && !adj[0].empty() && !adj[1].empty()) {
                const std::string joined = word + adj[0] + adj[1];
                if (characterLength(joined) >= 6)
                    keep(term, stringSimilarity(joined, normalized) * lengthPenalty(joined, normalized), 3);
            }
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbMatrix& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    MatchScratch scratch;
    return evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds, scratch);
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbMatrix& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds,
                                                                        MatchScratch& scratch) const {
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    // Frame numbers from seconds, clamped so that no time can overflow a frame index.
    const auto frameOf = [&](double seconds) {
        const double frame = std::trunc(seconds / frameDuration);
        if (!(frame > -1e15)) return std::int64_t{-1000000000000000};
        if (frame > 1e15) return std::int64_t{1000000000000000};
        return static_cast<std::int64_t>(frame);
    };
    std::int64_t start = 0, end = 0;
    if (frameDuration > 0 && std::isfinite(frameDuration) && std::isfinite(marginSeconds)) {
        const std::int64_t margin = frameOf(marginSeconds);
        start = std::max<std::int64_t>(0, frameOf(candidate.spanStartTime) - margin);
        end = std::min(frames, frameOf(candidate.spanEndTime) + margin);
    }
    // An empty window scores -infinity for both sides, and nothing is replaced.
    const auto scoreOf = [&](std::span<const std::int64_t> tokens) {
        return spotter_->ctcWordSpotConstrained(logProbs, tokens, start, std::max(start, end)).score;
    };

    std::vector<std::int64_t> tokens = candidate.vocabTokens;
    float termScore = scoreOf(tokens);
    if (!ctcTokenizer_)
        return {false, minusInfinity, termScore, candidate.vocabTerm, "No tokenizer available"};
    auto known = scratch.withoutBoundary.find(candidate.vocabTerm);
    if (known == scratch.withoutBoundary.end())
        known = scratch.withoutBoundary
                    .emplace(candidate.vocabTerm, ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm))
                    .first;
    const std::vector<std::int64_t>& alternative = known->second;
    if (!alternative.empty() && alternative != tokens) {
        const float alternativeScore = scoreOf(alternative);
        if (termScore < alternativeScore) {
            termScore = alternativeScore;
            tokens = alternative;
        }
    }
    std::string spanKey = fmt::format("{}:{}:{}", start, end, candidate.originalPhrase);
    auto heard = scratch.originalScores.find(spanKey);
    if (heard == scratch.originalScores.end()) {
        const std::vector<std::int64_t> originalTokens = ctcTokenizer_->encode(candidate.originalPhrase);
        std::optional<float> score;
        if (!originalTokens.empty()) score = scoreOf(originalTokens);
        heard = scratch.originalScores.emplace(std::move(spanKey), score).first;
    }
    if (!heard->second)
        return {false, minusInfinity, termScore, candidate.vocabTerm, "Empty tokens for original phrase"};
    const float originalScore = *heard->second;

    const float weight = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(tokens.size()));
    const float boosted = termScore + weight;
    const std::vector<std::string> originalWords = StringUtils::splitAtSpaces(candidate.originalPhrase);
    const std::string replacement = preserveCapitalization(
        originalWords.empty() ? candidate.originalPhrase : originalWords.front(), candidate.vocabTerm);
    std::string reason = fmt::format("{}: '{}'={:.2f} > '{}'={:.2f}",
                                     candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC",
                                     candidate.vocabTerm, boosted, candidate.originalPhrase, originalScore);
    if (!(originalScore < boosted)) return {false, originalScore, boosted, replacement, std::move(reason)};
    // The weight lifts the term's mean; it must not carry a token the audio contradicts, nor a
    // heard sound of the span the term leaves out.
    const std::int64_t spanStart = std::clamp(frameOf(candidate.spanStartTime), start, std::max(start, end));
    const std::int64_t spanEnd = std::clamp(frameOf(candidate.spanEndTime), spanStart, std::max(start, end));
    if (std::optional<std::string> refusal =
            unsupportedByAudio(logProbs, tokens, start, std::max(start, end), spanStart, spanEnd,
                               spotter_->blankId(), boundaryPiece_, scratch.heardPieces))
        return {false, originalScore, boosted, replacement,
                fmt::format("'{}' kept: {}", candidate.originalPhrase, *refusal)};
    return {true, originalScore, boosted, replacement, std::move(reason)};
}

float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float, float minSimilarity) {
    const std::int64_t wordLength = characterLength(normalizedWord);
    const std::int64_t termLength = characterLength(vocabTerm);
    if (termLength == 0) return minSimilarity;
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= ContextBiasingConstants::shortWordMaxLength)
        return std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    return minSimilarity;
}

VocabularyRescorer::StopwordVerdict
VocabularyRescorer::checkStopwordRules(std::string_view normalizedWord, std::int64_t spanLength,
                                       const std::vector<std::string>& spanWords, std::string_view,
                                       float currentSimilarity) {
    if (spanLength <= 1) return {stopwords().contains(std::string(normalizedWord)), 0};
    const auto& listed = multiWordStopwords();
    if (std::none_of(spanWords.begin(), spanWords.end(),
                     [&](const std::string& w) { return listed.contains(w); }))
        return {false, 0};
    const float floor = ContextBiasingConstants::stopwordSpanSimilarity;
    return {currentSimilarity < floor, floor};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    std::vector<PendingReplacement> pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::unordered_set<std::int64_t>& replacedIndices, std::vector<RescoringResult>& replacements) const {
    const auto bucket = [](float similarity) { return std::round(similarity / 0.05f); };
    std::stable_sort(pendingReplacements.begin(), pendingReplacements.end(),
                     [&](const PendingReplacement& a, const PendingReplacement& b) {
                         const float ba = bucket(a.similarity), bb = bucket(b.similarity);
                         if (ba != bb) return ba > bb;
                         if (a.candidate.spanLength != b.candidate.spanLength)
                             return a.candidate.spanLength < b.candidate.spanLength;
                         return a.similarity > b.similarity;
                     });
    for (auto& pending : pendingReplacements) {
        const auto& indices = pending.candidate.spanIndices;
        const auto outside = [&](std::int64_t i) {
            return i < 0 || static_cast<std::size_t>(i) >= modifiedWords.size();
        };
        if (indices.empty() || std::any_of(indices.begin(), indices.end(), outside) ||
            std::any_of(indices.begin(), indices.end(),
                        [&](std::int64_t i) { return replacedIndices.contains(i); }))
            continue;
        modifiedWords[static_cast<std::size_t>(indices.front())].word = pending.result.replacement;
        for (std::size_t k = 1; k < indices.size(); ++k)
            modifiedWords[static_cast<std::size_t>(indices[k])].word.clear();
        replacedIndices.insert(indices.begin(), indices.end());
        replacements.push_back(RescoringResult{pending.candidate.originalPhrase, pending.result.originalScore,
                                               pending.result.replacement, pending.result.boostedVocabScore,
                                               true, pending.result.reason});
    }
    std::string text;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word.word;
    }
    return RescoreOutput{std::move(text), replacements, !replacements.empty()};
}

std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings,
                                                          double start, double end) {
    std::vector<std::int64_t> indices;
    if (wordTimings.empty() || !(start < end)) return indices;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        if (wordTimings[i].endTime < start) continue;
        if (wordTimings[i].startTime > end) break;
        indices.push_back(static_cast<std::int64_t>(i));
    }
    if (!indices.empty()) {
        std::size_t run = 1;
        while (run < indices.size() && indices[run] == indices[run - 1] + 1) ++run;
        indices.resize(run);
        return indices;
    }
    const double middle = (start + end) / 2;
    std::size_t nearest = 0;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const double distance = std::abs((wordTimings[i].startTime + wordTimings[i].endTime) / 2 - middle);
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = i;
        }
    }
    return {static_cast<std::int64_t>(nearest)};
}

namespace {

// What one pass shares with its steps: the words, their working copy and the accepted candidates.
struct Pass {
    const std::vector<VocabularyRescorer::WordTiming>& words;
    std::vector<std::string> normalizedWords;
    std::vector<std::string> keys;                         // canonical keys of the normalised words
    const std::unordered_set<std::string>& vocabularyKeys; // of every term's normalised forms
    std::vector<VocabularyRescorer::PendingReplacement> pending;

    Pass(const std::vector<VocabularyRescorer::WordTiming>& wordTimings,
         const std::unordered_set<std::string>& vocabularyKeySet)
        : words(wordTimings), vocabularyKeys(vocabularyKeySet) {
        normalizedWords.reserve(words.size());
        keys.reserve(words.size());
        for (const auto& word : words) {
            normalizedWords.push_back(VocabularyRescorer::normalizeForSimilarity(word.word));
            keys.push_back(canonicalKey(normalizedWords.back()));
        }
    }

    std::string recognised(std::size_t first, std::size_t count) const {
        std::string out;
        for (std::size_t k = first; k < first + count; ++k) {
            if (k > first) out += ' ';
            out += words[k].word;
        }
        return out;
    }

    // The span spells another term of the vocabulary than the one at hand.
    bool spellsOtherTerm(const std::string& key, const std::unordered_set<std::string>& formKeys) const {
        return vocabularyKeys.contains(key) && !formKeys.contains(key);
    }

    VocabularyRescorer::CTCMatchCandidate candidate(const CustomVocabularyTerm& term,
                                                    const std::vector<std::int64_t>& tokens, float similarity,
                                                    std::size_t first, std::size_t count) const {
        VocabularyRescorer::CTCMatchCandidate c;
        c.originalPhrase = recognised(first, count);
        c.vocabTerm = term.text();
        c.vocabTokens = tokens;
        c.similarity = similarity;
        c.spanLength = static_cast<std::int64_t>(count);
        for (std::size_t k = first; k < first + count; ++k)
            c.spanIndices.push_back(static_cast<std::int64_t>(k));
        c.spanStartTime = words[first].startTime;
        c.spanEndTime = words[first + count - 1].endTime;
        return c;
    }

    std::vector<VocabularyRescorer::ModifiedWord> modifiedWords() const {
        std::vector<VocabularyRescorer::ModifiedWord> out;
        out.reserve(words.size());
        for (const auto& word : words) out.push_back({word.word, word.startTime, word.endTime});
        return out;
    }
};

std::unordered_set<std::string> formKeysOf(const std::vector<std::string>& forms) {
    std::unordered_set<std::string> keys;
    for (const auto& form : forms) keys.insert(canonicalKey(form));
    return keys;
}

} // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings,
    const CtcLogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity) const {
    if (wordTimings.empty() || logProbs.empty()) return RescoreOutput{transcript, {}, false};
    Pass pass(wordTimings, vocabularyKeys_);
    MatchScratch scratch;
    const std::size_t n = wordTimings.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& word = pass.normalizedWords[i];
        if (word.empty()) continue;
        std::vector<std::string> adjacent;
        for (std::size_t k = i + 1; k < n && k <= i + 3 && !pass.normalizedWords[k].empty(); ++k)
            adjacent.push_back(pass.normalizedWords[k]);
        for (const auto& match : findCandidateTermsForWord(word, adjacent, minSimilarity)) {
            const CustomVocabularyTerm& term = match.term;
            if (characterLength(term.text()) < vocabulary_.minTermLength()) continue;
            const auto* tokens = termTokens(term);
            if (!tokens) continue;
            const auto span = static_cast<std::size_t>(match.spanLength);
            if (span < 1 || i + span > n) continue;
            const std::vector<std::string> spanWords(
                pass.normalizedWords.begin() + static_cast<std::ptrdiff_t>(i),
                pass.normalizedWords.begin() + static_cast<std::ptrdiff_t>(i + span));
            const std::string spanText = span == 1 ? word : joinedWithSpaces(spanWords, 0, span);
            const std::string spanKey = canonicalKey(spanText);
            if (spanKey == canonicalKey(normalizeForSimilarity(term.text()))) continue;
            std::vector<std::string> forms;
            for (const auto& form : buildNormalizedForms(term)) forms.push_back(form.normalized);
            if (pass.spellsOtherTerm(spanKey, formKeysOf(forms))) continue;
            float threshold = minSimilarity;
            if (span >= 2) {
                threshold = std::max(minSimilarity, multiWordSimilarityFloor);
                const auto verdict =
                    checkStopwordRules(word, match.spanLength, spanWords, term.text(), match.similarity);
                threshold = std::max(threshold, verdict.adjustedMinSimilarity);
            } else {
                threshold = checkLengthRatioRules(word, term.text(), match.similarity, minSimilarity);
                if (checkStopwordRules(word, 1, spanWords, term.text(), match.similarity).shouldSkip)
                    continue;
            }
            if (match.similarity < threshold) continue;
            auto candidate = pass.candidate(term, *tokens, match.similarity, i, span);
            auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds, scratch);
            if (result.shouldReplace)
                pass.pending.push_back({std::move(candidate), std::move(result), match.similarity});
        }
    }
    auto modified = pass.modifiedWords();
    std::unordered_set<std::int64_t> replaced;
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(std::move(pass.pending), modified, replaced, replacements);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings,
    const CtcLogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity) const {
    if (wordTimings.empty() || logProbs.empty()) return RescoreOutput{transcript, {}, false};
    Pass pass(wordTimings, vocabularyKeys_);
    MatchScratch scratch;
    const std::size_t n = wordTimings.size();
    const float multiWordThreshold = std::max(minSimilarity, multiWordSimilarityFloor);

    // Every text the scans compare, made once for the whole vocabulary: the words, each read
    // together with the one or two after it, and the runs of two to four words.
    const float cutoff = std::min(minSimilarity, wordIsTermSimilarity);
    SimilarityScan scan(cutoff);
    // No key is longer than all the words with a space after each.
    std::size_t keyBytes = 0;
    for (const auto& word : pass.normalizedWords) keyBytes += word.size() + 1;
    // Word w, and w read together with the one or two after it (empty where a word is missing).
    SimilarityScan::Texts wordTexts, joinedTwo, joinedThree;
    for (std::size_t w = 0; w < n; ++w) {
        const auto& a = pass.normalizedWords[w];
        const std::string& b = w + 1 < n ? pass.normalizedWords[w + 1] : a;
        const std::string& c = w + 2 < n ? pass.normalizedWords[w + 2] : a;
        const bool two = w + 1 < n && !a.empty() && !b.empty();
        const bool three = two && w + 2 < n && !c.empty();
        scan.add(wordTexts, a);
        scan.add(joinedTwo, two ? a + b : std::string());
        scan.add(joinedThree, three ? a + b + c : std::string());
    }
    struct Runs {
        std::vector<std::string> normalized;
        std::vector<std::string> keys;
        SimilarityScan::Texts texts;
    };
    // runs[L - 2]: the runs of L words by first word, made when a term first needs that length.
    std::vector<Runs> runs(3);
    const auto runsOf = [&](std::size_t length) -> const Runs& {
        Runs& made = runs[length - 2];
        if (made.normalized.empty() && n >= length) {
            for (std::size_t s = 0; s + length <= n; ++s) {
                made.normalized.push_back(normalizeForSimilarity(pass.recognised(s, length)));
                made.keys.push_back(canonicalKey(made.normalized.back()));
                scan.add(made.texts, made.normalized.back());
            }
        }
        return made;
    };
    std::vector<float> wordBest, twoBest, threeBest, runBest;
    // The candidates in the order the walk finds them, compared with the audio once it is done.
    struct Proposed {
        const CustomVocabularyTerm* term;
        const std::vector<std::int64_t>* tokens;
        float similarity;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Proposed> proposed;

    std::size_t walked = 0;
    for (const auto& term : vocabulary_.terms()) {
        if (++walked % termsPerCheckpoint == 0) termCheckpoint();
        // Counted only as far as the rules below look.
        const auto termLength = static_cast<std::int64_t>(text::characterCountUpTo(
            term.text(), static_cast<std::size_t>(std::max<std::int64_t>(8, vocabulary_.minTermLength()))));
        if (termLength < vocabulary_.minTermLength()) continue;
        const auto* tokens = termTokens(term);
        if (!tokens) continue;
        const auto forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        const std::string termKey = canonicalKey(normalizeForSimilarity(term.text()));
        std::vector<std::string> multiWord, oneWord, all;
        std::int64_t fewestWords = std::numeric_limits<std::int64_t>::max(), mostWords = 0;
        for (const auto& form : forms) {
            all.push_back(form.normalized);
            if (form.wordCount >= 2) {
                multiWord.push_back(form.normalized);
                fewestWords = std::min(fewestWords, form.wordCount);
                mostWords = std::max(mostWords, form.wordCount);
            } else if (form.wordCount == 1) {
                oneWord.push_back(form.normalized);
            }
        }
        const auto formKeys = formKeysOf(all);
        const auto evaluate = [&](float similarity, std::size_t first, std::size_t count) {
            proposed.push_back({&term, tokens, similarity, first, count});
        };

        if (!multiWord.empty()) {
            const std::int64_t minSpan = std::max<std::int64_t>(2, fewestWords);
            const std::int64_t maxSpan = std::min<std::int64_t>(4, mostWords + 1);
            // Only forms of five words or more: the term cannot be placed at all.
            if (minSpan > maxSpan) continue;
            for (auto length = static_cast<std::size_t>(minSpan);
                 length <= static_cast<std::size_t>(maxSpan) && length <= n; ++length) {
                const Runs& made = runsOf(length);
                bestOfForms(scan, formQueries(scan, multiWord, cutoff, keyBytes), made.texts, runBest);
                for (std::size_t s = 0; s < made.normalized.size(); ++s) {
                    if (made.normalized[s].empty() || runBest[s] < multiWordThreshold) continue;
                    if (made.keys[s] == termKey || pass.spellsOtherTerm(made.keys[s], formKeys)) continue;
                    evaluate(runBest[s], s, length);
                }
            }
        }

        if (oneWord.empty()) continue;
        const SimilarityScan::Texts queries = formQueries(scan, oneWord, cutoff, keyBytes);
        bestOfForms(scan, queries, wordTexts, wordBest);
        if (termLength >= 4) bestOfForms(scan, queries, joinedTwo, twoBest);
        if (termLength >= 8) bestOfForms(scan, queries, joinedThree, threeBest);
        for (std::size_t w = 0; w < n; ++w) {
            // No span starting here reaches the lowest threshold: most words, decided on the scores.
            float top = wordBest[w];
            if (termLength >= 4) top = std::max(top, twoBest[w]);
            if (termLength >= 8) top = std::max(top, threeBest[w]);
            if (top < minSimilarity) continue;
            const std::string& word = pass.normalizedWords[w];
            if (word.empty() || pass.keys[w] == termKey) continue;
            float best = wordBest[w];
            std::size_t span = 1;
            const bool hasNext = w + 1 < n && !pass.normalizedWords[w + 1].empty();
            const bool hasThird = hasNext && w + 2 < n && !pass.normalizedWords[w + 2].empty();
            if (hasNext && termLength >= 4 && wordBest[w + 1] < wordIsTermSimilarity) {
                if (twoBest[w] > best) {
                    best = twoBest[w];
                    span = 2;
                }
            }
            if (hasThird && termLength >= 8 && wordBest[w + 1] < wordIsTermSimilarity &&
                wordBest[w + 2] < wordIsTermSimilarity) {
                if (threeBest[w] > best) {
                    best = threeBest[w];
                    span = 3;
                }
            }
            // Below every threshold a pass applies: nothing more to decide.
            if (best < minSimilarity) continue;
            float threshold = multiWordThreshold;
            if (span == 1) {
                threshold = checkLengthRatioRules(word, term.text(), best, minSimilarity);
                if (checkStopwordRules(word, 1, {word}, term.text(), best).shouldSkip) continue;
            } else {
                const std::vector<std::string> spanWords(
                    pass.normalizedWords.begin() + static_cast<std::ptrdiff_t>(w),
                    pass.normalizedWords.begin() + static_cast<std::ptrdiff_t>(w + span));
                threshold = std::max(threshold, checkStopwordRules(word, static_cast<std::int64_t>(span),
                                                                   spanWords, term.text(), best)
                                                    .adjustedMinSimilarity);
            }
            if (best < threshold || pass.spellsOtherTerm(pass.keys[w], formKeys)) continue;
            evaluate(best, w, span);
        }
    }

    // Compared in the order of their words, so that the frames one comparison reads are still at
    // hand for the next (a long matrix of wide rows does not stay in the cache for a walk of the
    // vocabulary); accepted ones are kept in the walk's order, which settles ties.
    std::vector<std::size_t> order(proposed.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(proposed[a].first, proposed[a].count) <
               std::pair(proposed[b].first, proposed[b].count);
    });
    std::vector<std::optional<PendingReplacement>> accepted(proposed.size());
    for (const std::size_t k : order) {
        const Proposed& p = proposed[k];
        auto candidate = pass.candidate(*p.term, *p.tokens, p.similarity, p.first, p.count);
        auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds, scratch);
        if (result.shouldReplace)
            accepted[k] = PendingReplacement{std::move(candidate), std::move(result), p.similarity};
    }
    for (auto& pending : accepted)
        if (pending) pass.pending.push_back(std::move(*pending));

    if (static_cast<std::int64_t>(vocabulary_.terms().size()) <= ContextBiasingConstants::largeVocabThreshold)
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         pass.pending);
    auto modified = pass.modifiedWords();
    std::unordered_set<std::int64_t> replaced;
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(std::move(pass.pending), modified, replaced, replacements);
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs, double frameDuration,
    float cbw, double marginSeconds, std::vector<PendingReplacement>& pendingReplacements) const {
    auto detections =
        spotter_->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, rescueMinScore).detections;
    if (detections.empty()) return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    Pass pass(wordTimings, vocabularyKeys_);
    MatchScratch scratch;
    std::unordered_set<std::string> seen;
    for (const auto& detection : detections) {
        const CustomVocabularyTerm& term = detection.term;
        if (characterLength(term.text()) < vocabulary_.minTermLength()) continue;
        // The detection may have folded in a later, weaker peak of the term: the words are those of
        // its best placement inside it.
        if (!term.ctcTokenIds() || term.ctcTokenIds()->empty()) continue;
        const auto placed = spotter_->ctcWordSpotConstrained(logProbs, *term.ctcTokenIds(),
                                                             detection.startFrame, detection.endFrame);
        if (!(placed.score > CtcDPAlgorithm::unreachable) || !(placed.startFrame < placed.endFrame)) continue;
        const auto span = wordIndices(wordTimings, static_cast<double>(placed.startFrame) * frameDuration,
                                      static_cast<double>(placed.endFrame) * frameDuration);
        if (span.empty() || static_cast<std::int64_t>(span.size()) > maxRescueSpanWords) continue;
        const std::string key =
            term.textLowercased() + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
        if (!seen.insert(key).second) continue;
        const auto first = static_cast<std::size_t>(span.front());
        // A word there already says the term: the rescue has nothing to restore.
        const std::string termKey = canonicalKey(normalizeForSimilarity(term.text()));
        if (std::any_of(span.begin(), span.end(),
                        [&](std::int64_t k) { return pass.keys[static_cast<std::size_t>(k)] == termKey; }))
            continue;
        const std::string phrase = pass.recognised(first, span.size());
        const std::string normalized = normalizeForSimilarity(phrase);
        const std::string phraseKey = canonicalKey(normalized);
        std::vector<std::string> forms;
        for (const auto& form : buildNormalizedForms(term)) forms.push_back(form.normalized);
        const auto formKeys = formKeysOf(forms);
        if (pass.spellsOtherTerm(phraseKey, formKeys)) continue;
        if (phraseKey == termKey || formKeys.contains(phraseKey)) continue;
        const auto* tokens = termTokens(term);
        if (!tokens) continue;
        const auto& listed = stopwords();
        const auto isStopword = [&](std::size_t k) { return listed.contains(pass.normalizedWords[k]); };
        bool allStopwords = true;
        for (std::size_t k = first; k < first + span.size(); ++k)
            allStopwords = allStopwords && isStopword(k);
        if (allStopwords) continue;
        float similarity = 0;
        for (const auto& form : forms) similarity = std::max(similarity, stringSimilarity(normalized, form));
        auto candidate = pass.candidate(term, *tokens, similarity, first, span.size());
        auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds, scratch);
        if (result.shouldReplace)
            pendingReplacements.push_back({std::move(candidate), std::move(result), similarity});
    }
}

VocabularyRescorer::RescoreOutput
VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                    const std::vector<TokenTiming>& tokenTimings,
                                    const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                    double marginSeconds, float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    if (useBKTree_)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw,
                                                    marginSeconds, minSimilarity);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw,
                                                marginSeconds, minSimilarity);
}

} // namespace murmelix
