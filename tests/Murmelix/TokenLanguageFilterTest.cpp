/*
 * Checks how a decoded label is swapped for another top-K candidate, either because its script
 * does not fit a language hint or because its id is on a list of English tokens. The tests build
 * up from the script check on plain text, through removing the word marker and choosing a
 * candidate, to the two decoder functions that change label and score in place. The tables share
 * one small vocabulary, and expected scores come from a softmax computed here, apart from the
 * tested code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/Language.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "Murmelix/TokenLanguageFilter.hpp"

namespace murmelix {
namespace {

// Also a key of the vocabulary below, with a Latin piece, so a blank that stays or is passed over
// owes this to its id and not to a missing piece.
constexpr int blank = 8192;
// Rows whose greatest logit is infinite or NaN write their expected 0 by hand, because softmax()
// would turn inf - inf into NaN.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Pieces by script; 506 and 1502 are on the English blocklist, 4000 is absent.
const Vocabulary vocabulary = {
    {0, "\u2581hello"}, {1, "\u2581привет"}, {2, "\u2581"},       {3, "\u0105"},          {4, "\u0142"},
    {5, "\u2581мир"},   {6, "123,"},         {7, "\u2581αβγ"},    {8, "\u2581world"},     {9, "\xff"},
    {10, "\u2581der"},  {506, "\u2581the"},  {1502, "\u2581and"}, {blank, "\u2581blank"},
};

// e^(logits[best] - max) / sum of e^(l - max)
float softmax(const std::vector<float>& logits, std::size_t best) {
    // The list must not be empty. Taking the maximum off every logit makes the largest term e^0 =
    // 1, so large logits can't overflow, and it leaves the quotient unchanged.
    float m = logits[0];
    for (float l : logits) m = std::max(m, l);
    float sum = 0;
    for (float l : logits) sum += std::exp(l - m);
    return std::exp(logits[best] - m) / sum;
}

// The flags are independent: digits alone set all three, and a text that mixes two scripts sets
// none.
struct MatchCase {
    std::string name;
    std::string text;
    bool latin, cyrillic, greek;
};

TEST(TokenLanguageFilterTest, ScalarsBelongToTheirScripts) {
    // A text matches only if every scalar belongs to the script, so the empty text matches all
    // three. Rows sit on both sides of range edges, such as U+024F in and U+0250 out for Latin.
    // Undecodable bytes fail the whole text, even after a good letter. The word marker matches no
    // script, so it has to be removed before this check.
    const MatchCase cases[] = {
        {"empty text", "", true, true, true},
        {"digits, space and ASCII punctuation", "0 9!?,.-'\"@[`{~", true, true, true},
        {"DEL closes the shared ASCII block", "\x7f", true, true, true},
        {"ASCII letters at the range edges", "AZaz", true, false, false},
        {"a control below the space", "\x1f", false, false, false},
        {"U+0080", "\u0080", false, false, false},
        {"no-break space", "\u00a0", true, false, false},
        {"Latin Extended-A and B to U+024F", "\u0105\u0142\u024f", true, false, false},
        {"U+0250", "\u0250", false, false, false},
        {"combining grave U+0300", "\u0300", true, false, true},
        {"combining U+036F", "\u036f", true, false, true},
        {"Greek letters", "αβγΩ\u03ff", false, false, true},
        {"Cyrillic U+0400 to U+04FF", "\u0400привет\u04ff", false, true, false},
        {"U+0500", "\u0500", false, false, false},
        {"Latin Extended Additional", "\u1e00\u1eff", true, false, false},
        {"Greek Extended", "\u1f00\u1fff", false, false, true},
        {"the word marker itself", "\u2581", false, false, false},
        {"Latin and Cyrillic mixed", "hello мир", false, false, false},
        {"Cyrillic with digits and punctuation", "мир, 2", false, true, false},
        {"a stray continuation byte", "\x80", false, false, false},
        {"a truncated Cyrillic letter", "\xd0", false, false, false},
        {"an overlong A", "\xc1\x81", false, false, false},
        {"an encoded surrogate", "\xed\xa0\x80", false, false, false},
        {"malformed after a Latin letter", "a\xff", false, false, false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin);
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic);
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek);
    }
}

TEST(TokenLanguageFilterTest, EveryWordMarkerIsRemoved) {
    // U+2580 and U+2582 share the UTF-8 bytes E2 96 with the marker U+2581 and differ only in the
    // last one, so a removal that worked byte by byte would damage them.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\u2581hello", "hello"},         {"a\u2581b\u2581", "ab"}, {"\u2581\u2581", ""}, {"", ""},
        {"\u2580\u2582", "\u2580\u2582"},
    };
    for (const auto& [piece, expected] : cases) {
        SCOPED_TRACE(std::string(piece));
        EXPECT_EQ(TokenLanguageFilter::withoutWordBoundary(piece), expected);
    }
}

TEST(TokenLanguageFilterTest, MalformedBytesAroundAMarkerDoNotJoinIntoALetter) {
    // Without the marker the bytes would read "é".
    EXPECT_FALSE(TokenLanguageFilter::fitsScript("\xc3\u2581\xa9", Script::latin));
    // Nothing is left once the markers are gone, and empty text fits every script, so a piece of
    // the marker alone counts as a fitting candidate in the tables below.
    EXPECT_TRUE(TokenLanguageFilter::fitsScript("\u2581\u2581", Script::greek));
}

// The logit at a position belongs to the id at the same position. An empty tokenId means no
// candidate fits, and probability is then not compared.
struct TopKCase {
    std::string name;
    std::vector<int> ids;
    std::vector<float> logits;
    Script script;
    std::optional<int> tokenId;
    float probability;
};

TEST(TokenLanguageFilterTest, FilterTopKTakesTheBestFittingCandidate) {
    // Only fitting candidates can win, but the probability is taken over all the logits. For {4,
    // 3, 1} with the marker winning at index 1 it is e^-1 / (1 + e^-1 + e^-3) = 0.3679 / 1.4177 =
    // 0.2595; the two fitting logits alone would give 0.88. An id past the end of the logits can't
    // win, and a fitting candidate is returned even when its probability is 0.
    const TopKCase cases[] = {
        {"only the second of 2.0 and 1.0 fits",
         {8, 1},
         {2.0f, 1.0f},
         Script::cyrillic,
         1,
         std::exp(-1.0f) / (1.0f + std::exp(-1.0f))},
        {"the marker alone fits", {0, 2, 1}, {4, 3, 1}, Script::cyrillic, 2, softmax({4, 3, 1}, 1)},
        {"equal logits keep the earlier", {5, 1}, {2, 2}, Script::cyrillic, 5, 0.5f},
        {"a later greater logit wins", {5, 1}, {1, 2}, Script::cyrillic, 1, softmax({1, 2}, 1)},
        {"digits and punctuation fit Greek", {0, 6, 7}, {3, 2, 1}, Script::greek, 6, softmax({3, 2, 1}, 1)},
        {"an id without a piece is skipped", {4000, 8}, {5, 1}, Script::latin, 8, softmax({5, 1}, 1)},
        {"a malformed piece never fits", {9, 3}, {5, 1}, Script::latin, 3, softmax({5, 1}, 1)},
        {"only the shorter length counts", {0, 8, 1}, {3, 2}, Script::cyrillic, std::nullopt, 0},
        {"all of the wrong script", {0, 8, 10}, {3, 2, 1}, Script::cyrillic, std::nullopt, 0},
        {"no candidates", {}, {}, Script::latin, std::nullopt, 0},
        {"an infinite logit leaves no probability", {0, 1}, {inf, 1}, Script::cyrillic, 1, 0},
        {"a NaN logit leaves no probability", {0, 1}, {nan, 1}, Script::cyrillic, 1, 0},
        {"all logits minus infinity", {1, 5}, {-inf, -inf}, Script::cyrillic, 1, 0},
    };
    for (const TopKCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto best = TokenLanguageFilter::filterTopK(c.ids, c.logits, vocabulary, c.script);
        // A failure here leaves the whole test, not just the row. Past it both optionals are
        // filled or both are empty, so the dereferences below have a value.
        ASSERT_EQ(best.has_value(), c.tokenId.has_value());
        if (!best) continue;
        EXPECT_EQ(best->tokenId, *c.tokenId);
        EXPECT_NEAR(best->probability, c.probability, 1e-6f);
    }
}

// Missing ids differ from empty ones, and a null vocabulary from an empty one; all of them must
// leave label and score alone.
struct FilterCase {
    std::string name;
    int label;
    std::optional<Language> language;
    std::optional<std::vector<int>> ids;
    std::optional<std::vector<float>> logits;
    const Vocabulary* vocabulary;
    int expectedLabel;
    float expectedScore; // the starting score 0.75 when nothing changes
};

const Vocabulary emptyVocabulary;
// Differs from every score a swap gives in these tables, so it shows that the score was left alone
// and not only the label.
constexpr float startScore = 0.75f;

TEST(TokenLanguageFilterTest, TheFilterSwapsOnlyALabelOutsideTheHintsScript) {
    using L = Language;
    // Many rows that expect no change still offer a fitting candidate, so the label stays because
    // of the rule named and not for lack of a replacement. In the first row ids 1 and 2 fit; 2 has
    // the greater logit and gets e^-1 / (1 + e^-1 + e^-2 + e^-3), about 0.237. When nothing fits,
    // the foreign label is kept.
    const FilterCase cases[] = {
        {"russian swaps hello for the best fitting candidate", 0, L::russian, std::vector{0, 1, 2, 8},
         std::vector<float>{4, 1, 3, 2}, &vocabulary, 2, softmax({4, 1, 3, 2}, 2)},
        {"russian keeps a Cyrillic piece", 1, L::russian, std::vector{5}, std::vector<float>{9}, &vocabulary,
         1, startScore},
        {"polish keeps U+0105", 3, L::polish, std::vector{8}, std::vector<float>{9}, &vocabulary, 3,
         startScore},
        {"polish keeps U+0142", 4, L::polish, std::vector{8}, std::vector<float>{9}, &vocabulary, 4,
         startScore},
        {"polish replaces a Cyrillic piece", 5, L::polish, std::vector{5, 8, 3}, std::vector<float>{3, 1, 2},
         &vocabulary, 3, softmax({3, 1, 2}, 2)},
        {"greek replaces a Cyrillic piece", 1, L::greek, std::vector{5, 7}, std::vector<float>{3, 1},
         &vocabulary, 7, softmax({3, 1}, 1)},
        {"a malformed piece is replaced", 9, L::english, std::vector{9, 10}, std::vector<float>{3, 1},
         &vocabulary, 10, softmax({3, 1}, 1)},
        {"candidates all of the wrong script", 0, L::russian, std::vector{0, 8, 10},
         std::vector<float>{3, 2, 1}, &vocabulary, 0, startScore},
        {"the marker alone stays", 2, L::greek, std::vector{7}, std::vector<float>{9}, &vocabulary, 2,
         startScore},
        {"digits and punctuation stay", 6, L::greek, std::vector{7}, std::vector<float>{9}, &vocabulary, 6,
         startScore},
        {"the blank stays", blank, L::russian, std::vector{1}, std::vector<float>{9}, &vocabulary, blank,
         startScore},
        {"a label outside the vocabulary stays", 4000, L::russian, std::vector{1}, std::vector<float>{9},
         &vocabulary, 4000, startScore},
        {"no hint", 0, std::nullopt, std::vector{1}, std::vector<float>{9}, &vocabulary, 0, startScore},
        {"no vocabulary", 0, L::russian, std::vector{1}, std::vector<float>{9}, nullptr, 0, startScore},
        {"an empty vocabulary", 0, L::russian, std::vector{1}, std::vector<float>{9}, &emptyVocabulary, 0,
         startScore},
        {"no top-K ids", 0, L::russian, std::nullopt, std::vector<float>{9}, &vocabulary, 0, startScore},
        {"no top-K logits", 0, L::russian, std::vector{1}, std::nullopt, &vocabulary, 0, startScore},
        {"empty top-K ids", 0, L::russian, std::vector<int>{}, std::vector<float>{9}, &vocabulary, 0,
         startScore},
        {"an infinite logit gives the replacement no confidence", 0, L::russian, std::vector{0, 1},
         std::vector<float>{inf, 1}, &vocabulary, 1, 0},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        int label = c.label;
        float score = startScore;
        TdtDecoderV3::tokenLanguageFilter(label, score, c.ids, c.logits, c.language, c.vocabulary, blank);
        EXPECT_EQ(label, c.expectedLabel);
        EXPECT_NEAR(score, c.expectedScore, 1e-6f);
    }
}

// No language column: whether a swap is tried depends on the label's id, not on a hint.
struct BlocklistCase {
    std::string name;
    int label;
    std::optional<std::vector<int>> ids;
    std::optional<std::vector<float>> logits;
    int expectedLabel;
    float expectedScore;
};

TEST(TokenLanguageFilterTest, TheBlocklistSwapsAnEnglishTokenForTheBestOtherLatinOne) {
    const std::vector<float> ranked = {7, 6, 5, 4, 3, 2, 1};
    // In the first row the five best candidates are refused: 506 and 1502 are listed, blank is
    // refused although its piece is Latin, 4000 has no piece and 1 is Cyrillic. That leaves 10 at
    // index 5, with a score of only e^-5 / 1.5805 = 0.0043, because the refused logits stay in the
    // sum.
    const BlocklistCase cases[] = {
        {"skips itself, blank, listed, absent and Cyrillic ids", 506,
         std::vector{506, blank, 1502, 4000, 1, 10, 8}, ranked, 10, softmax(ranked, 5)},
        {"Latin Extended-A is accepted", 1502, std::vector{506, 3}, std::vector<float>{3, 1}, 3,
         softmax({3, 1}, 1)},
        {"the marker alone is accepted", 506, std::vector{506, 2}, std::vector<float>{3, 1}, 2,
         softmax({3, 1}, 1)},
        {"equal logits keep the earlier", 506, std::vector{8, 10}, std::vector<float>{1, 1}, 8, 0.5f},
        {"a label not on the list stays", 8, std::vector{10}, std::vector<float>{9}, 8, startScore},
        {"the blank stays", blank, std::vector{10}, std::vector<float>{9}, blank, startScore},
        {"no acceptable candidate", 506, std::vector{1502, blank, 1, 4000, 9},
         std::vector<float>{5, 4, 3, 2, 1}, 506, startScore},
        {"only the shorter length counts", 506, std::vector{506, 8}, std::vector<float>{1}, 506, startScore},
        {"no top-K ids", 506, std::nullopt, std::vector<float>{1}, 506, startScore},
        {"no top-K logits", 506, std::vector{8}, std::nullopt, 506, startScore},
        {"an infinite logit gives no confidence", 506, std::vector{506, 10}, std::vector<float>{inf, 1}, 10,
         0},
    };
    for (const BlocklistCase& c : cases) {
        SCOPED_TRACE(c.name);
        int label = c.label;
        float score = startScore;
        TdtDecoderV3::applyEnglishBlocklist(label, score, c.ids, c.logits, &vocabulary, blank);
        EXPECT_EQ(label, c.expectedLabel);
        EXPECT_NEAR(score, c.expectedScore, 1e-6f);
    }
}

TEST(TokenLanguageFilterTest, TheBlocklistHoldsItsFortyFourIds) {
    const auto& ids = TdtDecoderV3::englishBlocklistIds();
    EXPECT_EQ(ids.size(), 44u);
    for (int id : {506, 1502, 924, 547, 750, 5726}) EXPECT_TRUE(ids.contains(id)) << id;
    // The same address on a second call shows one lasting set, not a copy built for each call.
    EXPECT_EQ(&ids, &TdtDecoderV3::englishBlocklistIds());
}

} // namespace
} // namespace murmelix
