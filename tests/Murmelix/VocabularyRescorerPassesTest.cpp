// The rescorer's candidate search, CTC comparison, rules and passes, over CTC log-probabilities
// written by hand for the tone vocabulary ("▁" 0, "a" to "z" 1 to 26, blank 31).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Murmelix/BKTree.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/CustomVocabularyTerm.hpp"
#include "Murmelix/TokenTiming.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"

namespace murmelix::vocabulary_rescorer_passes_test {
namespace {

using Rescorer = VocabularyRescorer;
using Ids = std::vector<std::int64_t>;
using Words = std::vector<std::string>;

// Width of a log-probability row. It has to stay above the blank id, since rows are indexed by
// piece and by blank without a bounds check.
constexpr std::int64_t classes = 32;
constexpr std::int64_t blank = 31;
// Used both to turn frame counts into word times and as the frame duration handed to the rescorer.
// The two must agree, or a word's time span would point at another word's frames.
constexpr double frameSeconds = 0.08;
constexpr float cbw = 4.5f;
constexpr double margin = 0.5;

// Loads the tokenizer on first use and shares it with every later caller through one static
// pointer. The temporary folder goes out of scope when the lambda returns, so the loaded tokenizer
// is used after its folder object is gone.
const std::shared_ptr<const CtcTokenizer>& toneTokenizer() {
    static const std::shared_ptr<const CtcTokenizer> tokenizer = [] {
        quorvel::test::TemporaryFolder folder;
        return std::shared_ptr<const CtcTokenizer>(
            CtcTokenizer::load(platform::sim::installToneCtcModels(folder.path()).front()));
    }();
    return tokenizer;
}

std::shared_ptr<const CtcKeywordSpotter> spotter() {
    return std::make_shared<const CtcKeywordSpotter>(CtcModels{}, blank);
}

// Maps 'a' to 1 and 'z' to 26. There is no range check: an uppercase 'A' would give -31 and index
// outside the row, so spoken text must be lowercase.
std::int64_t pieceOf(char letter) { return letter == ' ' ? 0 : 1 + (letter - 'a'); }

// A term with the tone tokenizer's CTC ids.
CustomVocabularyTerm term(const std::string& text, std::optional<Words> aliases = std::nullopt) {
    // The ids are encoded from the term's text and not from its aliases, so a term given an alias
    // still carries the ids of its own spelling.
    return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt,
                                toneTokenizer()->encode(text));
}

// With useBKTree the tree is built from the terms before they are moved into the context; after
// the move the vector can no longer be relied on. Without it the rescorer gets an empty optional
// and the flag set to false.
Rescorer rescorerOver(std::vector<CustomVocabularyTerm> terms, bool useBKTree = false) {
    std::optional<BKTree> tree;
    if (useBKTree) tree.emplace(terms);
    return Rescorer(spotter(), CustomVocabularyContext(std::move(terms)), toneTokenizer(),
                    Rescorer::Config::defaultConfig(), false, useBKTree, std::move(tree));
}

// What the CTC head heard: each spoken word's letters one after another (two frames of the letter,
// one blank between letters, the word start before each word, three blanks between words). "[ae]"
// is one letter heard as "a" (-0.18) with "e" beside it (-1.88). The times of each spoken word,
// from its word start to its last letter, are kept for the transcript's timings; a "|" inside a
// word cuts its time there, for a transcript that heard two words in it.
struct Heard {
    // One row a frame, so the row index times frameSeconds is the time at which the frame starts.
    CtcLogProbMatrix logProbs;
    // Start and end in seconds, in spoken order. "a b|c" gives three entries: one for "a" and two
    // touching ones for "b" and "c".
    std::vector<std::pair<double, double>> wordTimes;
};

// Builds frames in order and reads times off the number of frames so far. For "ab": three blanks,
// two word-start frames, blank, a, a, blank, b, b, three blanks. That is 14 frames, and the word
// runs from frame 3 (0.24 s) to frame 11 (0.88 s).
Heard heard(const std::string& spoken) {
    Heard out;
    // Adds one frame. Pieces not listed stay at -30, which is as good as impossible. The values
    // are close to a real distribution: for "[ae]", exp(-0.18) + exp(-1.88) + exp(-5) is about
    // 0.995.
    const auto frame = [&](std::vector<std::pair<std::int64_t, float>> loud) {
        std::vector<float> row(classes, -30.0f);
        if (loud.empty()) {
            row[blank] = -0.01f;
        } else {
            row[blank] = -5.0f;
            for (const auto& [piece, logProb] : loud) row[static_cast<std::size_t>(piece)] = logProb;
        }
        out.logProbs.push_back(std::move(row));
    };
    const auto blanks = [&](int count) {
        for (int k = 0; k < count; ++k) frame({});
    };
    blanks(3);
    std::size_t i = 0;
    while (i < spoken.size()) {
        if (spoken[i] == ' ') {
            // These blanks fall after the previous word's end time and before the next word's
            // start time, so neither word's span includes them.
            blanks(2);
            ++i;
            continue;
        }
        // Taken before the word-start frames are added, so that a term's leading "▁" id has its
        // frames inside the word's span.
        double start = static_cast<double>(out.logProbs.size()) * frameSeconds;
        frame({{0, -0.01f}});
        frame({{0, -0.01f}});
        while (i < spoken.size() && spoken[i] != ' ') {
            // Adds no frame and no word start: the audio stays one word while the transcript gets
            // two spans that meet at the same instant.
            if (spoken[i] == '|') {
                const double cut = static_cast<double>(out.logProbs.size()) * frameSeconds;
                out.wordTimes.emplace_back(start, cut);
                start = cut;
                ++i;
                continue;
            }
            // CTC merges equal labels in neighbouring frames unless a blank parts them. Without
            // this blank the "mm" in "gamma" would read as one "m".
            blanks(1);
            std::vector<std::pair<std::int64_t, float>> loud;
            // Expects exactly two letters and a closing bracket. The jump of four passes over all
            // of "[ae]"; a shorter group would read or skip the wrong characters.
            if (spoken[i] == '[') {
                loud = {{pieceOf(spoken[i + 1]), -0.18f}, {pieceOf(spoken[i + 2]), -1.88f}};
                i += 4;
            } else {
                loud = {{pieceOf(spoken[i]), -0.01f}};
                ++i;
            }
            frame(loud);
            frame(loud);
        }
        // The end is the start of the frame after the last letter. When the word was cut by "|",
        // this closes the last part.
        out.wordTimes.emplace_back(start, static_cast<double>(out.logProbs.size()) * frameSeconds);
    }
    blanks(3);
    return out;
}

// The transducer's tokens for the transcript's words, one piece a word, at the given times.
std::vector<TokenTiming> timings(const Words& words, const std::vector<std::pair<double, double>>& times) {
    EXPECT_EQ(words.size(), times.size()) << "one time span a transcript word";
    std::vector<TokenTiming> out;
    // The EXPECT above records a failure but does not leave the function, so this return keeps the
    // loop from reading past the end of times.
    if (words.size() != times.size()) return out;
    // The leading "▁" marks each token as the start of a word, so no two tokens are joined into
    // one. The token id is 0 throughout and the confidence 1.
    for (std::size_t k = 0; k < words.size(); ++k)
        out.push_back(TokenTiming{"\u2581" + words[k], 0, times[k].first, times[k].second, 1.0f});
    return out;
}

std::string joined(const Words& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The transcript after rescoring, where the words were heard as `spoken` says.
Rescorer::RescoreOutput rescored(const Rescorer& rescorer, const Words& transcript, const std::string& spoken,
                                 float minSimilarity = 0.5f) {
    // The transcript needs as many words as `spoken` has time spans, counting a "|" as a cut;
    // otherwise timings() fails the test and hands back no tokens.
    const Heard h = heard(spoken);
    return rescorer.ctcTokenRescore(joined(transcript), timings(transcript, h.wordTimes), h.logProbs,
                                    frameSeconds, cbw, margin, minSimilarity);
}

// --- Candidate terms for a word ---

struct CandidateCase {
    std::string name;
    std::string word;
    // The words that come after `word` in the transcript, nearest first.
    Words adjacent;
    std::vector<std::string> terms;
    // True searches through the BK-tree, false walks the whole list of terms.
    bool useBKTree;
    // (term, span) in the order returned
    std::vector<std::pair<std::string, std::int64_t>> expected;
};

class CandidateTermsTest : public ::testing::TestWithParam<CandidateCase> {};

// Compares whole vectors, so a case pins the order of the matches as well as which terms are found
// and over how many words.
TEST_P(CandidateTermsTest, FindsTheTermsThatLookLikeTheWordOrTheRunAfterIt) {
    const auto& c = GetParam();
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& t : c.terms) terms.push_back(term(t));
    const auto rescorer = rescorerOver(terms, c.useBKTree);
    std::vector<std::pair<std::string, std::int64_t>> found;
    for (const auto& match : rescorer.findCandidateTermsForWord(c.word, c.adjacent, 0.5f))
        found.emplace_back(match.term.text(), match.spanLength);
    EXPECT_EQ(found, c.expected);
}

// The figures follow from edits divided by the longer length. "new yorq" is 1 edit in 8 from "new
// york" (0.88) and "new yorq city" is 6 in 13 (0.54), so both pass 0.5, the closer one first.
// "abcdezzzz" is 4 edits in 9 from "abcdefghi" (0.56): similar enough, but outside a tree radius
// of 3.
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, CandidateTermsTest,
    ::testing::Values(
        // "abcde" is only five characters: never tried as a run of three words.
        CandidateCase{"FiveCharacterRunOfThreeIsNotTried", "ab", {"c", "de"}, {"abcde"}, false, {}},
        CandidateCase{
            "SixCharacterRunOfThreeIsTried", "ab", {"c", "def"}, {"abcdef"}, false, {{"abcdef", 3}}},
        CandidateCase{"AnEmptyWordHasNoCandidates", "", {"c"}, {"abc"}, false, {}},
        CandidateCase{"AMultiWordTermNeedsFollowingWords", "new", {}, {"new york"}, false, {}},
        CandidateCase{"PhrasesOfTheFollowingWords",
                      "new",
                      {"yorq", "city"},
                      {"new york"},
                      false,
                      {{"new york", 2}, {"new york", 3}}},
        // Equal similarity (0.75): the two-word phrase before the one-word term found first.
        CandidateCase{"ATieGoesToTheLongerSpan",
                      "abc",
                      {"defg"},
                      {"abcx", "abc dexx"},
                      false,
                      {{"abc dexx", 2}, {"abcx", 1}}},
        // Nine characters: the word's radius is capped at 3, the phrase's at 4.
        CandidateCase{"TheTreeSearchesAWordToThreeEdits",
                      "abcdefghi",
                      {},
                      {"abcdezzzz", "abcdefzzz"},
                      true,
                      {{"abcdefzzz", 1}}},
        CandidateCase{
            "TheTreeSearchesAPhraseToFourEdits", "abcd", {"efgh"}, {"abcd wxyz"}, true, {{"abcd wxyz", 2}}},
        CandidateCase{"TheLinearScanFindsWhatTheTreeRadiusLeavesOut",
                      "abcdefghi",
                      {},
                      {"abcdezzzz"},
                      false,
                      {{"abcdezzzz", 1}}}),
    quorvel::test::NamedCase());

// --- The CTC comparison ---

// Four frames saying "▁abc" at -0.5 each, with "d" at -2.5 on the last: exact binary fractions, so
// the scores are exact too.
CtcLogProbMatrix fourFrames() {
    CtcLogProbMatrix m;
    // There are as many frames as ids in "▁abc" and blank stays at -30, so the best path puts one
    // id on each frame. "abc" averages -2.0 / 4 = -0.5, and "abd" (-0.5 × 3 - 2.5) / 4 = -1.0.
    for (const std::int64_t piece : {0, 1, 2, 3}) {
        std::vector<float> row(classes, -30.0f);
        row[static_cast<std::size_t>(piece)] = -0.5f;
        m.push_back(row);
    }
    m.back()[4] = -2.5f;
    return m;
}

// A candidate over words 0 to span - 1, with the term's ids already encoded. Its window of 0 to
// 1.0 s covers fourFrames() exactly at 0.25 s a frame, so tests using it must pass that frame
// duration or set other times.
Rescorer::CTCMatchCandidate candidate(const std::string& original, const std::string& vocabTerm,
                                      std::int64_t span = 1) {
    Rescorer::CTCMatchCandidate c;
    c.originalPhrase = original;
    c.vocabTerm = vocabTerm;
    c.vocabTokens = toneTokenizer()->encode(vocabTerm);
    c.similarity = 0.7f;
    c.spanLength = span;
    for (std::int64_t k = 0; k < span; ++k) c.spanIndices.push_back(k);
    c.spanStartTime = 0;
    c.spanEndTime = 1.0;
    return c;
}

struct MatchCase {
    std::string name;
    float cbw;
    bool shouldReplace;
    std::string reason;
};

class CtcMatchTest : public ::testing::TestWithParam<MatchCase> {};

// Feeds the same audio and candidate through different weights, so the weight alone decides the
// outcome.
TEST_P(CtcMatchTest, TheTermWinsOnlyWhenItsBoostedScoreIsStrictlyHigher) {
    const auto& c = GetParam();
    // The false turns off scaling of the weight by term length, which the score check below relies
    // on. With scaling, the four ids of "abd" would raise 0.5 to about 0.56, and the tie case
    // would no longer be a tie.
    const Rescorer rescorer(spotter(), CustomVocabularyContext(), toneTokenizer(),
                            Rescorer::Config{false, 3});
    // "abd" scores -1.0 a token, the heard "abc" -0.5.
    const auto result = rescorer.evaluateCTCMatch(candidate("Abc", "abd"), fourFrames(), 0.25, c.cbw, 0);
    EXPECT_EQ(result.shouldReplace, c.shouldReplace);
    EXPECT_FLOAT_EQ(result.originalScore, -0.5f);
    EXPECT_FLOAT_EQ(result.boostedVocabScore, -1.0f + c.cbw);
    // The term is written "abd"; its capital comes from the heard word "Abc".
    EXPECT_EQ(result.replacement, "Abd");
    EXPECT_EQ(result.reason, c.reason);
}

// With 0.5 the term reaches -1.0 + 0.5 = -0.5, level with the heard word, and the word stays. With
// 0.75 it reaches -0.25 and wins. The reason contains ">" in both cases, so the verdict has to be
// read from shouldReplace.
INSTANTIATE_TEST_SUITE_P(VocabularyRescorer, CtcMatchTest,
                         ::testing::Values(MatchCase{"ATieKeepsTheWords", 0.5f, false,
                                                     "CTC-vs-CTC: 'abd'=-0.50 > 'Abc'=-0.50"},
                                           MatchCase{"AHigherBoostedScoreReplaces", 0.75f, true,
                                                     "CTC-vs-CTC: 'abd'=-0.25 > 'Abc'=-0.50"}),
                         quorvel::test::NamedCase());

// Cases in which one or both sides cannot be scored. The weight of 9 would lift the term to 8.0,
// far above -0.5, so a refusal here cannot come from too small a weight.
TEST(CtcMatchRefusalTest, WithoutTokenizerOrOriginalTokensNothingIsReplaced) {
    const Rescorer withoutTokenizer(spotter(), CustomVocabularyContext(), nullptr);
    const auto refused = withoutTokenizer.evaluateCTCMatch(candidate("abc", "abd"), fourFrames(), 0.25, 9, 0);
    EXPECT_FALSE(refused.shouldReplace);
    // The heard phrase can't be encoded without a tokenizer, so its score is -infinity. The term
    // still gets a score because the candidate brings its own ids.
    EXPECT_EQ(refused.originalScore, -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(refused.boostedVocabScore, -1.0f); // the term's score, without the weight
    EXPECT_EQ(refused.replacement, "abd");
    EXPECT_EQ(refused.reason, "No tokenizer available");

    const Rescorer rescorer(spotter(), CustomVocabularyContext(), toneTokenizer());

    // A window past the matrix: both sides score -infinity, and -infinity plus the weight loses.
    auto late = candidate("abc", "abd");
    // At 0.25 s a frame, 5 s is frame 20, while the matrix has four frames ending at 1 s.
    late.spanStartTime = 5;
    late.spanEndTime = 6;
    EXPECT_FALSE(rescorer.evaluateCTCMatch(late, fourFrames(), 0.25, 9, 0).shouldReplace);
    // A frame duration of zero places nothing.
    EXPECT_FALSE(rescorer.evaluateCTCMatch(candidate("abc", "abd"), fourFrames(), 0, 9, 0).shouldReplace);
}

TEST(CtcMatchAdaptiveTest, AMultiWordSpanSaysSoAndALongTermGetsAScaledWeight) {
    // The default configuration scales the weight by the number of ids, unlike the one used for
    // the tie cases.
    const Rescorer rescorer(spotter(), CustomVocabularyContext(), toneTokenizer());
    // "▁abd" is four ids: 4.5 becomes 4.5 × (1 + 0.3 × log2(4/3)).
    const auto result = rescorer.evaluateCTCMatch(candidate("ab c", "abd", 2), fourFrames(), 0.25, 4.5f, 0);
    // The weight comes to about 5.06 and the score to about 4.06. The expectation calls
    // adaptiveCbw itself, so it checks that the comparison applies the scaling, not the formula's
    // numbers.
    EXPECT_FLOAT_EQ(result.boostedVocabScore, -1.0f + Rescorer::Config{}.adaptiveCbw(4.5f, 4));
    EXPECT_TRUE(result.reason.starts_with("CTC-vs-CTC (multi-word): 'abd'=")) << result.reason;
}

// --- The rules ---

struct RuleCase {
    std::string name;
    std::string word;
    std::int64_t span;
    Words spanWords;
    std::string vocabTerm;
    float similarity;
    // Matters to one-word spans; the stopword rule is not given it.
    float minSimilarity;
    float threshold; // the length rule's for one word, the stopword rule's floor for more
    bool skipped;
};

class RescorerRulesTest : public ::testing::TestWithParam<RuleCase> {};

// The two rules answer differently. The stopword rule can drop the candidate outright, while the
// length rule just returns the similarity that the caller must then require. Which threshold is
// compared depends on the span.
TEST_P(RescorerRulesTest, RaiseTheThresholdOrDropTheCandidate) {
    const auto& c = GetParam();
    const auto verdict = Rescorer::checkStopwordRules(c.word, c.span, c.spanWords, c.vocabTerm, c.similarity);
    EXPECT_EQ(verdict.shouldSkip, c.skipped);
    if (c.span == 1)
        EXPECT_FLOAT_EQ(Rescorer::checkLengthRatioRules(c.word, c.vocabTerm, c.similarity, c.minSimilarity),
                        c.threshold);
    else
        EXPECT_FLOAT_EQ(verdict.adjustedMinSimilarity, c.threshold);
}

// The 0.84 and 0.85 cases show that reaching the floor is enough. "abcd" against "abcdef" has
// similarity 0.67 and gets a threshold of 0.8, yet skipped is false, because turning it down is
// left to the caller. With a minimum of 0.85 the result is the larger of 0.85 and 0.8. A floor of
// 0 means that no stopword raised it.
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, RescorerRulesTest,
    ::testing::Values(
        RuleCase{"TheIsNeverReplaced", "the", 1, {"the"}, "thea", 0.99f, 0.5f, 0.5f, true},
        RuleCase{"NowIsAOneWordStopword", "now", 1, {"now"}, "know", 0.75f, 0.5f, 0.5f, true},
        RuleCase{"OfMiceNeedsPointEightFive", "of", 2, {"of", "mice"}, "ofmice", 0.84f, 0.5f, 0.85f, true},
        RuleCase{
            "OfMiceAtPointEightFivePasses", "of", 2, {"of", "mice"}, "ofmice", 0.85f, 0.5f, 0.85f, false},
        RuleCase{"NowIsNoMultiWordStopword", "right", 2, {"right", "now"}, "rightnow", 0.6f, 0.5f, 0, false},
        RuleCase{"FourAgainstSixCharactersNeedsPointEight",
                 "abcd",
                 1,
                 {"abcd"},
                 "abcdef",
                 0.67f,
                 0.5f,
                 0.8f,
                 false},
        RuleCase{"FiveCharactersAreNotShort", "abcde", 1, {"abcde"}, "abcdefgh", 0.6f, 0.5f, 0.5f, false},
        RuleCase{"AHigherMinimumStays", "abcd", 1, {"abcd"}, "abcdef", 0.9f, 0.85f, 0.85f, false}),
    quorvel::test::NamedCase());

// The multi-word list must be a subset of the full one, so 122 - 83 = 39 words block a one-word
// replacement without raising the floor for a longer span. Adding or removing a word means
// changing the counts here.
TEST(RescorerStopwordListsTest, HoldTheirWordsAsWritten) {
    EXPECT_EQ(Rescorer::stopwords().size(), 122u);
    EXPECT_EQ(Rescorer::multiWordStopwords().size(), 83u);
    for (const auto& word : Rescorer::multiWordStopwords())
        EXPECT_TRUE(Rescorer::stopwords().contains(word)) << word;
    for (const char* verbOrAdverb : {"go", "thought", "just", "last"}) {
        EXPECT_TRUE(Rescorer::stopwords().contains(verbOrAdverb));
        EXPECT_FALSE(Rescorer::multiWordStopwords().contains(verbOrAdverb));
    }
}

// --- Overlaps and the new text ---

Rescorer::PendingReplacement pending(std::vector<std::int64_t> indices, float similarity,
                                     std::string replacement) {
    // The indices must not be empty, since front() is read below. The phrase is named after the
    // first index, so {1, 2} becomes "span1"; two spans with the same start share a name and are
    // told apart by their replacement text.
    Rescorer::PendingReplacement p;
    p.candidate.spanIndices = indices;
    p.candidate.spanLength = static_cast<std::int64_t>(indices.size());
    p.candidate.originalPhrase = "span" + std::to_string(indices.front());
    p.candidate.similarity = similarity;
    p.result = {true, -3, -1, std::move(replacement), "why"};
    // The similarity is held both in the candidate and beside it; the two are kept equal here.
    p.similarity = similarity;
    return p;
}

std::vector<Rescorer::ModifiedWord> words(const Words& texts) {
    std::vector<Rescorer::ModifiedWord> out;
    // Word k lasts from k to k + 0.5 s, so the words are in time order and never touch.
    for (std::size_t k = 0; k < texts.size(); ++k)
        out.push_back({texts[k], static_cast<double>(k), static_cast<double>(k) + 0.5});
    return out;
}

struct FinalizeCase {
    std::string name;
    std::vector<Rescorer::PendingReplacement> pending;
    std::string text;
    Words applied; // the replacements' original phrases, in the order applied
};

class FinalizeReplacementsTest : public ::testing::TestWithParam<FinalizeCase> {};

// The pending list is the whole input, so the rescorer can have an empty vocabulary. The word
// list, the set of replaced indices and the result list belong to the caller and are passed in to
// be filled.
TEST_P(FinalizeReplacementsTest, AppliesTheBestFirstAndDropsWhatOverlaps) {
    const auto& c = GetParam();
    const auto rescorer = rescorerOver({});
    auto modified = words({"w0", "w1", "w2", "w3", "w4"});
    std::unordered_set<std::int64_t> replaced;
    std::vector<Rescorer::RescoringResult> replacements;
    const auto output = rescorer.finalizeReplacements(c.pending, modified, replaced, replacements);
    EXPECT_EQ(output.text, c.text);
    Words applied;
    for (const auto& r : output.replacements) applied.push_back(r.originalWord);
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(output.wasModified, !c.applied.empty());
    // The list handed in must hold the same results as the output, so a caller can read either
    // one.
    EXPECT_EQ(output.replacements, replacements);
}

// Similarities are grouped in steps of 0.05: 0.81 × 20 = 16.2 and 0.79 × 20 = 15.8 both give 16,
// and 0.86 gives 17. Both 0.76 and 0.77 give 15, so with equal spans the raw similarity decides.
// In the last case index 4 is applied before index 0, but the text keeps the order of the words.
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, FinalizeReplacementsTest,
    ::testing::Values(FinalizeCase{"NothingPendingRebuildsTheText", {}, "w0 w1 w2 w3 w4", {}},
                      FinalizeCase{"ASpanOfTwoKeepsTheFirstWordAndRemovesTheSecond",
                                   {pending({3, 4}, 0.9f, "T")},
                                   "w0 w1 w2 T",
                                   {"span3"}},
                      // 0.81 and 0.79 both round to bucket 16: the one-word span goes first.
                      FinalizeCase{"InOneBucketTheShorterSpanWins",
                                   {pending({1, 2}, 0.81f, "Two"), pending({2}, 0.79f, "One")},
                                   "w0 w1 One w3 w4",
                                   {"span2"}},
                      FinalizeCase{"AHigherBucketWinsWhateverItsSpan",
                                   {pending({2}, 0.79f, "One"), pending({1, 2}, 0.86f, "Two")},
                                   "w0 Two w3 w4",
                                   {"span1"}},
                      FinalizeCase{"WithinBucketAndSpanTheHigherSimilarity",
                                   {pending({2}, 0.76f, "Low"), pending({2}, 0.77f, "High")},
                                   "w0 w1 High w3 w4",
                                   {"span2"}},
                      FinalizeCase{"SpansApartAreBothApplied",
                                   {pending({0}, 0.7f, "A"), pending({4}, 0.9f, "B")},
                                   "A w1 w2 w3 B",
                                   {"span4", "span0"}}),
    quorvel::test::NamedCase());

// --- Words under an interval ---

struct IndicesCase {
    std::string name;
    double start;
    double end;
    std::vector<std::int64_t> expected;
};

class WordIndicesTest : public ::testing::TestWithParam<IndicesCase> {};

// Takes the interval in seconds and expects word indices in ascending order.
TEST_P(WordIndicesTest, CoversTouchingWordsOrTheNearestInAPause) {
    const auto& c = GetParam();
    // Words at 0–1, 2–3, 4–5 and 5.5–6.
    const std::vector<Rescorer::WordTiming> timings{{"a", 0, 1}, {"b", 2, 3}, {"c", 4, 5}, {"d", 5.5, 6}};
    EXPECT_EQ(Rescorer::wordIndices(timings, c.start, c.end), c.expected);
}

// The interval 1 to 2 meets the end of "a" and the start of "b", and both count. In the pause at
// 3.2 to 3.4 the middle, 3.3, is 0.8 from the middle of "b" and 1.2 from that of "c". At 3.5 both
// are 1.0 away and the earlier word wins. An empty interval gives nothing even at 2.5, which lies
// inside "b".
INSTANTIATE_TEST_SUITE_P(VocabularyRescorer, WordIndicesTest,
                         ::testing::Values(IndicesCase{"InsideOneWord", 2.2, 2.8, {1}},
                                           IndicesCase{"AcrossWords", 0.5, 4.5, {0, 1, 2}},
                                           IndicesCase{"TouchingEndsCount", 1, 2, {0, 1}},
                                           IndicesCase{"APauseGivesTheNearestMidpoint", 3.2, 3.4, {1}},
                                           IndicesCase{"AnEqualDistanceGoesToTheEarlierWord", 3.4, 3.6, {1}},
                                           IndicesCase{"StartNotBeforeEndCoversNothing", 2.5, 2.5, {}}),
                         quorvel::test::NamedCase());

// With no words there is no nearest one to fall back on. The parameterised suite is registered
// under its prefix, so a plain TEST can use the same suite name.
TEST(WordIndicesTest, NoWordsNoIndices) { EXPECT_TRUE(Rescorer::wordIndices({}, 0, 1).empty()); }

// --- The passes ---

TEST(RescorePassesTest, NoWordsOrNoLogProbsLeaveTheTranscriptAsGiven) {
    const auto rescorer = rescorerOver({term("Kubernetes")});
    const Heard h = heard("kubernetes");
    // The outer spaces show whether the text comes back untouched: rebuilding it from words would
    // lose them.
    const std::string transcript = "  kubarnetes  ";
    // Both the term-centric and the word-centric pass have to return early in the same way.
    for (const bool bkTree : {false, true}) {
        const auto r = rescorerOver({term("Kubernetes")}, bkTree);
        EXPECT_EQ(r.ctcTokenRescore(transcript, {}, h.logProbs, frameSeconds, cbw, margin, 0.5f),
                  (Rescorer::RescoreOutput{transcript, {}, false}));
        EXPECT_EQ(r.ctcTokenRescore(transcript, timings({"kubarnetes"}, h.wordTimes), {}, frameSeconds, cbw,
                                    margin, 0.5f),
                  (Rescorer::RescoreOutput{transcript, {}, false}));
    }
    // With words and log-probabilities the text is rebuilt from the words, even unchanged.
    const auto unchanged =
        rescorer.ctcTokenRescore("deploy   now", timings({"deploy", "now"}, heard("deploy now").wordTimes),
                                 heard("deploy now").logProbs, frameSeconds, cbw, margin, 0.5f);
    // The three spaces of the input are now one, because the text is put together again from the
    // timed words.
    EXPECT_EQ(unchanged.text, "deploy now");
    EXPECT_FALSE(unchanged.wasModified);
}

// Unrelated terms that make a vocabulary larger than the spotter rescue serves.
const std::vector<std::string>& fillers() {
    // Ten words, so adding all of them to even one term gives eleven, one more than the rescue
    // accepts. Removing a word here would let the rescue run in cases that mean to exclude it.
    static const std::vector<std::string> words{"Zanzibar", "Pomegranate", "Lighthouse", "Carousel",
                                                "Vineyard", "Marmalade",   "Fjordland",  "Hovercraft",
                                                "Quagmire", "Wombatland"};
    return words;
}

struct PassCase {
    std::string name;
    std::vector<std::string> terms;
    Words transcript;
    std::string spoken;
    std::string expected;
    bool withoutRescue = false; // ten unrelated terms beside these
};

class TermCentricPassTest : public ::testing::TestWithParam<PassCase> {};

// The BK-tree flag is left at false, which selects the pass that walks the terms and looks for
// each in the transcript.
TEST_P(TermCentricPassTest, ReplacesWhereTheAudioSupportsTheTerm) {
    const auto& c = GetParam();
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& t : c.terms) terms.push_back(term(t));
    if (c.withoutRescue)
        for (const auto& t : fillers()) terms.push_back(term(t));
    EXPECT_EQ(rescored(rescorerOver(terms), c.transcript, c.spoken).text, c.expected);
}

// The first and fourth cases have the same words and term and differ in the audio: "e" lies at
// -1.88 in "[ae]" but at -30 where "a" is firm. The compound cases switch the rescue off, so a
// join has to come from matching the text. Joining three words takes eight characters here,
// whereas findCandidateTermsForWord already tries it at six.
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, TermCentricPassTest,
    ::testing::Values(
        PassCase{"AMisheardLetter",
                 {"Kubernetes"},
                 {"deploy", "kubarnetes", "now"},
                 "deploy kub[ae]rnetes now",
                 "deploy Kubernetes now"},
        PassCase{"TheTermsCapitalFollowsTheWord",
                 {"kubernetes"},
                 {"Kubarnetes", "now"},
                 "kub[ae]rnetes now",
                 "Kubernetes now"},
        // The words already say the term: nothing to change, not even its capital.
        PassCase{"TheTermAlreadySaid",
                 {"Kubernetes"},
                 {"deploy", "kubernetes", "now"},
                 "deploy kubernetes now",
                 "deploy kubernetes now"},
        // One letter the audio lacks costs less than the weight gives a term of eleven ids, but
        // the audio says another letter there firmly: the word heard right stays.
        PassCase{"OneLetterHeardFirmlyAsAnotherIsNotOutweighed",
                 {"Kubernetes"},
                 {"deploy", "kubarnetes", "now"},
                 "deploy kubarnetes now",
                 "deploy kubarnetes now"},
        // Three letters the audio lacks are not.
        PassCase{"ThreeUnheardLettersAreNot",
                 {"Kubxrnqtxs"},
                 {"deploy", "kubernetes", "now"},
                 "deploy kubernetes now",
                 "deploy kubernetes now"},
        // Twelve characters heard as two words: the compound covers both.
        PassCase{"TwoWordsWrittenAsOne",
                 {"Powerpointer"},
                 {"power", "pointer"},
                 "power|pointer",
                 "Powerpointer",
                 true},
        // The next word is already the term: no compound is formed with it.
        PassCase{"NoCompoundWithAWordThatIsTheTerm",
                 {"Kubernetes"},
                 {"cube", "kubernetes"},
                 "kubernetes kubernetes",
                 "cube kubernetes",
                 true},
        // Eight characters: three words read as one.
        PassCase{
            "ThreeWordsWrittenAsOne", {"Abcdefgh"}, {"abc", "def", "gh"}, "abc|def|gh", "Abcdefgh", true},
        // Seven characters: at most two words read as one, and the third stays.
        PassCase{"ASevenCharacterTermJoinsTwoWordsAtMost",
                 {"Abcdefg"},
                 {"ab", "cde", "fg"},
                 "ab|cde|fg",
                 "Abcdefg fg",
                 true},
        PassCase{"AMultiWordTerm", {"New York"}, {"new", "yorq", "city"}, "new york city", "New York city"},
        PassCase{"AStopwordStays", {"thea"}, {"the", "dog"}, "thea dog", "the dog"}),
    quorvel::test::NamedCase());

TEST(TermCentricPassTest, ATermWhoseShortestPhraseHasFiveWordsIsSkippedWhole) {
    // The term was said; the transcript heard one word that looks like its one-word alias.
    const auto transcriptFor = [](const std::string& text) {
        // "abcdex" is one edit in six from the alias (0.83), well over the minimum. The extra
        // terms keep the spotter rescue from finding the spoken phrase by another route.
        std::vector<CustomVocabularyTerm> terms{term(text, Words{"abcdef"})};
        for (const auto& t : fillers()) terms.push_back(term(t));
        // The single transcript word is stretched from the first spoken word's start to the last
        // one's end, so the audio under it holds the whole term.
        const Heard h = heard(text);
        return rescorerOver(terms)
            .ctcTokenRescore("abcdex",
                             timings({"abcdex"}, {{h.wordTimes.front().first, h.wordTimes.back().second}}),
                             h.logProbs, frameSeconds, cbw, margin, 0.5f)
            .text;
    };
    // This phrase has one word more than the next one. With the same alias and audio built the
    // same way, the word count is what makes the difference.
    EXPECT_EQ(transcriptFor("alpha beta gamma delta epsilon"), "abcdex");
    // The same alias under a four-word term is applied.
    EXPECT_EQ(transcriptFor("alpha beta gamma delta"), "alpha beta gamma delta");
}

TEST(TermCentricPassTest, AnotherTermsWordsAreLeftAlone) {
    // "kubernetis" is a term of its own: Kubernetes does not take its place.
    const auto rescorer = rescorerOver({term("Kubernetes"), term("kubernetis")});
    // The audio spells "kubernetes" and the two spellings differ in one letter of ten, so neither
    // score nor likeness would hold the replacement back. What does is that the word is itself in
    // the vocabulary.
    EXPECT_EQ(rescored(rescorer, {"kubernetis"}, "kubernetes").text, "kubernetis");
}

// Ten unrelated terms beside the one spoken make the vocabulary the rescue still serves.
std::vector<CustomVocabularyTerm> withFillers(std::size_t count) {
    // The count includes Kubernetes, so count - 1 fillers are added; writing the test as k + 1 <
    // count avoids wrapping below zero when count is 0. There are ten fillers, so count must not
    // go above 11.
    std::vector<CustomVocabularyTerm> terms{term("Kubernetes")};
    for (std::size_t k = 0; k + 1 < count; ++k) terms.push_back(term(fillers()[k]));
    return terms;
}

TEST(SpotterRescueTest, TakesTheSpottersDetectionForUpToTenTerms) {
    // The term was said, but the transcript's words look like nothing in the vocabulary.
    const Heard h = heard("deploy kubernetes now");
    const auto [start, end] = h.wordTimes[1];
    // The three nonsense words divide the time of the spoken "kubernetes" evenly between them, so
    // a detection of the term covers all three and nothing else in the transcript.
    const double third = (end - start) / 3;
    const Words transcript{"deploy", "q", "w", "v", "now"};
    const std::vector<std::pair<double, double>> times{h.wordTimes[0],
                                                       {start, start + third},
                                                       {start + third, start + 2 * third},
                                                       {start + 2 * third, end},
                                                       h.wordTimes[2]};
    // Changes the size of the vocabulary or the transcript while the audio stays the same.
    const auto run = [&](std::size_t termCount, const Words& words,
                         const std::vector<std::pair<double, double>>& at) {
        return rescorerOver(withFillers(termCount))
            .ctcTokenRescore(joined(words), timings(words, at), h.logProbs, frameSeconds, cbw, margin, 0.5f)
            .text;
    };
    EXPECT_EQ(run(10, transcript, times), "deploy Kubernetes now");
    EXPECT_EQ(run(11, transcript, times), "deploy q w v now");

    // Five words under the detection: more than the rescue takes.
    const double fifth = (end - start) / 5;
    Words five{"deploy"};
    std::vector<std::pair<double, double>> fiveTimes{h.wordTimes[0]};
    // The words are "q" to "u", again unlike any term. Together they fill the same time as the
    // three did, so just the number of words under the detection has changed.
    for (int k = 0; k < 5; ++k) {
        five.push_back(std::string(1, static_cast<char>('q' + k)));
        fiveTimes.emplace_back(start + k * fifth, start + (k + 1) * fifth);
    }
    five.push_back("now");
    fiveTimes.push_back(h.wordTimes[2]);
    EXPECT_EQ(run(10, five, fiveTimes), joined(five));
}

// The flag for the word-centric pass is on in both rounds. Without a tree the pass must fall back
// to scanning the terms and reach the same replacement.
TEST(WordCentricPassTest, FindsTheTermWithTheTreeOrTheScan) {
    for (const bool withTree : {true, false}) {
        std::vector<CustomVocabularyTerm> terms{term("Kubernetes"), term("Terraform")};
        const auto rescorer = Rescorer(spotter(), CustomVocabularyContext(terms), toneTokenizer(),
                                       Rescorer::Config::defaultConfig(), false, true,
                                       withTree ? std::optional<BKTree>(BKTree(terms)) : std::nullopt);
        const auto output = rescored(rescorer, {"deploy", "kubarnetes", "now"}, "deploy kub[ae]rnetes now");
        EXPECT_EQ(output.text, "deploy Kubernetes now") << withTree;
        // ASSERT ends the test on a wrong count, so the element reads below can't run on an empty
        // list.
        ASSERT_EQ(output.replacements.size(), 1u);
        EXPECT_EQ(output.replacements[0].originalWord, "kubarnetes");
        EXPECT_TRUE(output.replacements[0].reason.starts_with("CTC-vs-CTC: 'Kubernetes'="))
            << output.replacements[0].reason;
    }
}

// A rescorer whose stop is asked for once `stopAt` checkpoints have passed (never when 0).
struct Stopped {};
// Overrides the checkpoint hook the base calls while walking its terms, counting the calls and
// throwing at the chosen one. No tree is passed, so the word-centric form scans the terms as well.
class StoppingRescorer : public Rescorer {
  public:
    StoppingRescorer(std::vector<CustomVocabularyTerm> terms, bool wordCentric, int stopAt)
        // Qualified: inside the class, spotter() would name the base's accessor.
        : Rescorer(vocabulary_rescorer_passes_test::spotter(), CustomVocabularyContext(std::move(terms)),
                   toneTokenizer(), Rescorer::Config::defaultConfig(), false, wordCentric),
          stopAt_(stopAt) {}
    // Mutable because the hook is const; public so a test can see that the hook was reached at
    // all.
    mutable int checkpoints = 0;

  protected:
    void termCheckpoint() const override {
        // The count is raised before the comparison, so the first call compares 1. A stopAt of 0
        // therefore never matches.
        if (++checkpoints == stopAt_) throw Stopped{};
    }

  private:
    int stopAt_;
};

TEST(RescorerStopTest, AStopEndsTheWalkOfALargeVocabularyAndNoStopChangesNothing) {
    std::vector<CustomVocabularyTerm> terms{term("Kubernetes")};
    // Enough filler terms for several checkpoints, none resembling a word heard.
    for (int k = 0; k < 9000; ++k)
        terms.push_back(
            term(std::string{'x', static_cast<char>('a' + k % 26), static_cast<char>('a' + k / 26 % 26),
                             static_cast<char>('a' + k / 676 % 26)}));
    const Words heardWords{"deploy", "kubarnetes", "now"};
    const std::string spoken = "deploy kub[ae]rnetes now";
    for (const bool wordCentric : {false, true}) {
        const Rescorer plain(spotter(), CustomVocabularyContext(terms), toneTokenizer(),
                             Rescorer::Config::defaultConfig(), false, wordCentric);
        const StoppingRescorer running(terms, wordCentric, 0);
        const auto expected = rescored(plain, heardWords, spoken);
        EXPECT_EQ(expected.text, "deploy Kubernetes now") << wordCentric;
        // Compares the whole output, replacements and reasons included, not just the text.
        EXPECT_EQ(rescored(running, heardWords, spoken), expected) << wordCentric;
        // Without a checkpoint having been reached, the equality above would say nothing about the
        // hook.
        EXPECT_GT(running.checkpoints, 0) << wordCentric;

        const StoppingRescorer stopped(terms, wordCentric, 1);
        // The exception must travel out of ctcTokenRescore to the caller; a pass that swallowed it
        // and returned a result would fail here.
        EXPECT_THROW(rescored(stopped, heardWords, spoken), Stopped) << wordCentric;
    }
}

} // namespace
} // namespace murmelix::vocabulary_rescorer_passes_test
