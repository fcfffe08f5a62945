/*
 * Pins down the edit distance first and then uses it as the yardstick for the BK-tree built on it.
 * Fixed cases settle what counts as one character and which edits exist. The tree tests then
 * compare a search with hand-computed results, or with a linear scan that measures the query
 * against each term. Terms get their index as weight, so results can be matched to terms even when
 * texts repeat. The last test builds a very deep tree to check that depth does no harm.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/BKTree.hpp"
#include "Murmelix/StringUtils.hpp"
#include "platform/text/Text.hpp"
#include "support/CaseNames.hpp"

namespace {

using murmelix::BKTree;
using murmelix::CustomVocabularyTerm;
namespace StringUtils = murmelix::StringUtils;

struct DistanceCase {
    std::string name;
    std::string a;
    std::string b;
    std::int64_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes.
void PrintTo(const DistanceCase& c, std::ostream* out) { *out << c.name; }

class EditDistanceCases : public ::testing::TestWithParam<DistanceCase> {};

// Both directions are checked because the distance is symmetric, while an implementation may treat
// its two arguments differently, for instance as row and column.
TEST_P(EditDistanceCases, CountsCharacterEdits) {
    const DistanceCase& c = GetParam();
    EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.expected);
    EXPECT_EQ(StringUtils::levenshteinDistance(c.b, c.a), c.expected);
}

// Only insertion, deletion and substitution exist, each costing 1: flaw becomes lawn by dropping f
// and adding n, and ab to ba costs 2 because a swap is not a single edit. The later cases count
// user-perceived characters, so a letter with its combining accent, an emoji with its skin tone,
// or CR LF is one position.
INSTANTIATE_TEST_SUITE_P(
    EditDistance, EditDistanceCases,
    ::testing::Values(DistanceCase{"empty against abc", "", "abc", 3}, DistanceCase{"both empty", "", "", 0},
                      DistanceCase{"flaw and lawn", "flaw", "lawn", 2},
                      DistanceCase{"case counts", "abc", "ABC", 3},
                      DistanceCase{"no transposition", "ab", "ba", 2},
                      DistanceCase{"precomposed equals decomposed", "\u00e9", "e\u0301", 0},
                      DistanceCase{"accented letter is one position", "e\u0301a", "ea", 1},
                      DistanceCase{"emoji with skin tone is one position", "\U0001F44D\U0001F3FDx", "x", 1},
                      DistanceCase{"skin tone changes one position", "\U0001F44D\U0001F3FD", "\U0001F44D", 1},
                      DistanceCase{"CR LF is one character", "a\r\nb", "ab", 1}),
    quorvel::test::NamedCase{});

TEST(EditDistanceSequence, WorksOnAnyComparableElementsWithAReusedBuffer) {
    // The same buffer goes into two calls of different sizes, so the second must not be disturbed
    // by what the first left in it.
    std::vector<std::int64_t> rows;
    const std::vector<int> kitten{1, 2, 3, 3, 4, 5}, sitting{6, 2, 3, 3, 2, 5, 7};
    EXPECT_EQ(
        StringUtils::levenshteinDistance(std::span<const int>(kitten), std::span<const int>(sitting), rows),
        3);
    // Against an empty sequence each of the seven elements is one edit.
    EXPECT_EQ(StringUtils::levenshteinDistance(std::span<const int>(sitting), std::span<const int>(), rows),
              7);
    EXPECT_EQ(StringUtils::levenshteinDistance(kitten, kitten), 0);
}

// Splitting alone would leave a decomposed accent different from the precomposed one; composing
// each cluster makes plain string equality sufficient for the distance.
TEST(EditDistanceSequence, ComparableCharactersAreClustersInNfc) {
    EXPECT_EQ(StringUtils::comparableCharacters("e\u0301\U0001F44D\U0001F3FDa"),
              (std::vector<std::string>{"\u00e9", "\U0001F44D\U0001F3FD", "a"}));
    EXPECT_TRUE(StringUtils::comparableCharacters("").empty());
}

std::vector<CustomVocabularyTerm> termsOf(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> terms;
    // The weight tells the terms apart in the results, duplicates included.
    for (std::size_t i = 0; i < texts.size(); ++i) terms.emplace_back(texts[i], static_cast<float>(i));
    return terms;
}

// (weight, distance) of each result, sorted: the results as a multiset.
std::vector<std::pair<float, std::int64_t>> found(const std::vector<BKTree::SearchResult>& results) {
    // Each term must have a weight, as the optional is dereferenced below. Tests whose terms have
    // none check the results directly.
    std::vector<std::pair<float, std::int64_t>> out;
    for (const auto& result : results) {
        EXPECT_EQ(result.normalizedText, result.term.textLowercased());
        out.emplace_back(*result.term.weight(), result.distance);
    }
    // Sorting makes the comparison independent of the order in which the tree reports its hits.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(BKTree, EmptyTreeFindsNothing) {
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0);
    EXPECT_TRUE(tree.search("", 0).empty());
    EXPECT_TRUE(tree.search("word", std::numeric_limits<std::int64_t>::max()).empty());
}

TEST(BKTree, KeysAreLowerCasedAndQueriesToo) {
    const BKTree tree(termsOf({"Kubernetes", "kubernetes", "KUBE", "Dr. Who?", "New York"}));
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 5);
    // Two terms that differ only in case share the key, and a query in capitals finds it.
    EXPECT_EQ(found(tree.search("kubernetes", 0)),
              (std::vector<std::pair<float, std::int64_t>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(found(tree.search("KUBERNETES", 0)),
              (std::vector<std::pair<float, std::int64_t>>{{0, 0}, {1, 0}}));
    const auto kube = tree.search("Kube", 0);
    ASSERT_EQ(kube.size(), 1u);
    EXPECT_EQ(kube[0].term.text(), "KUBE");
    EXPECT_EQ(kube[0].normalizedText, "kube");
    // Punctuation and spaces stay in the keys.
    EXPECT_EQ(found(tree.search("dr. who?", 0)), (std::vector<std::pair<float, std::int64_t>>{{3, 0}}));
    // The key is "dr. who?", so leaving out the full stop and the question mark costs 2 and a
    // radius of 1 misses it.
    EXPECT_EQ(found(tree.search("dr who", 1)), (std::vector<std::pair<float, std::int64_t>>{}));
    EXPECT_EQ(found(tree.search("dr who", 2)), (std::vector<std::pair<float, std::int64_t>>{{3, 2}}));
    EXPECT_EQ(found(tree.search("newyork", 1)), (std::vector<std::pair<float, std::int64_t>>{{4, 1}}));
}

TEST(BKTree, KeysCompareUnderCanonicalEquivalence) {
    // The first two texts differ in case and in normal form but share one key. Against the later
    // query ending in ß they are one substitution away, and "caf" is one insertion away.
    const BKTree tree(termsOf({"Caf\u00e9", "cafe\u0301", "caf"}));
    EXPECT_EQ(found(tree.search("CAFE\u0301", 0)),
              (std::vector<std::pair<float, std::int64_t>>{{0, 0}, {1, 0}}));
    // A character no key holds is one more edit, not a crash.
    EXPECT_EQ(found(tree.search("caf\u00df", 1)),
              (std::vector<std::pair<float, std::int64_t>>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST(BKTree, RadiusBounds) {
    const BKTree tree(termsOf({"alpha", "alpine", "beta", "alpha", "", "gamma"}));
    EXPECT_EQ(found(tree.search("alpha", 0)), (std::vector<std::pair<float, std::int64_t>>{{0, 0}, {3, 0}}));
    // A negative radius gives an empty result, not an error, even though an equal key lies at
    // distance 0.
    EXPECT_TRUE(tree.search("alpha", -1).empty());
    EXPECT_TRUE(tree.search("alpha", std::numeric_limits<std::int64_t>::min()).empty());
    // A huge radius returns every term exactly once, and the band's arithmetic does not overflow.
    const auto all = found(tree.search("alpha", std::numeric_limits<std::int64_t>::max()));
    // The empty key is 5 away, the full length of the query. For alpine the 3 edits are h to i, a
    // to n and an added e.
    EXPECT_EQ(all,
              (std::vector<std::pair<float, std::int64_t>>{{0, 0}, {1, 3}, {2, 4}, {3, 0}, {4, 5}, {5, 4}}));
}

// Words over a small alphabet, so that many lie within a few edits of each other; accents in both
// normal forms and capitals take the paths beyond plain ASCII.
std::string randomWord(std::mt19937& random) {
    static const std::vector<std::string> letters{"a", "b",      "c",       "d",      "e",
                                                  "A", "\u00e9", "e\u0301", "\u00c9", "-"};
    // Both bounds are inclusive, hence size() - 1. Length 0 is possible, so empty words occur
    // among keys and queries. Lowercasing and composing reduce the ten entries to seven distinct
    // characters, which makes near matches and duplicates frequent.
    std::uniform_int_distribution<std::size_t> length(0, 7), letter(0, letters.size() - 1);
    std::string word;
    for (std::size_t n = length(random); n > 0; --n) word += letters[letter(random)];
    return word;
}

TEST(BKTree, FindsWhatALinearScanFinds) {
    // A fixed seed repeats the same words on a given standard library, so a failure can be
    // reproduced.
    std::mt19937 random(20261227);
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) words.push_back(randomWord(random));
    const auto terms = termsOf(words);
    const BKTree tree(terms);
    ASSERT_EQ(tree.count(), 2000);
    // The keys are split once up front, because the scan below makes 300 × 2000 = 600,000
    // comparisons.
    std::vector<std::vector<std::string>> keys;
    for (const auto& term : terms) keys.push_back(StringUtils::comparableCharacters(term.textLowercased()));

    std::uniform_int_distribution<std::int64_t> radius(0, 3);
    for (int q = 0; q < 300; ++q) {
        // Every fifth query is taken from the vocabulary and so has at least one hit at distance
        // 0, even when the radius is 0.
        const std::string query = q % 5 == 0 ? words[static_cast<std::size_t>(q)] : randomWord(random);
        const std::int64_t maxDistance = radius(random);
        std::vector<std::pair<float, std::int64_t>> expected;
        // The query is lowercased as the keys were; otherwise the scan would count case
        // differences that the tree ignores.
        const auto lowered = StringUtils::comparableCharacters(platform::text::lowercased(query));
        for (std::size_t i = 0; i < terms.size(); ++i) {
            const std::int64_t d = StringUtils::levenshteinDistance(lowered, keys[i]);
            if (d <= maxDistance) expected.emplace_back(*terms[i].weight(), d);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(found(tree.search(query, maxDistance)), expected)
            << "query " << query << " within " << maxDistance;
    }
}

// Long phrases a few edits apart, either side of 64 characters, where the distance work changes
// its method.
TEST(BKTree, LongKeysFindWhatALinearScanFinds) {
    std::mt19937 random(64);
    std::uniform_int_distribution<int> letter('a', 'f');
    const auto edited = [&](std::string text, int edits) {
        for (; edits > 0; --edits) {
            // The text must not be empty here, or size() - 1 would wrap around. The base has 63
            // characters and loses at most 5.
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
            // The codes of a to f are 97 to 102, so each remainder occurs twice and the three
            // edits are equally likely. A replacement may pick the letter already there, which
            // makes the edit count an upper bound on the distance.
            switch (letter(random) % 3) {
            case 0: text[at] = static_cast<char>(letter(random)); break;
            case 1: text.insert(at, 1, static_cast<char>(letter(random))); break;
            default: text.erase(at, 1); break;
            }
        }
        return text;
    };
    std::string base;
    for (int i = 0; i < 63; ++i) base += static_cast<char>(letter(random));
    std::vector<std::string> texts;
    // Zero to five edits give lengths from 58 to 68, on both sides of 64, and 25 of the 150 texts
    // equal the base.
    for (int i = 0; i < 150; ++i) texts.push_back(edited(base, i % 6));
    const auto terms = termsOf(texts);
    const BKTree tree(terms);
    for (int q = 0; q < 40; ++q) {
        const std::string query = edited(base, q % 4);
        // Edits cycle through four values and the radius through five, so 40 queries cover each of
        // the 20 combinations twice.
        const std::int64_t maxDistance = q % 5;
        std::vector<std::pair<float, std::int64_t>> expected;
        std::vector<std::int64_t> rows;
        for (const auto& term : terms) {
            // Plain ASCII: the bytes are the characters.
            const std::int64_t d = StringUtils::levenshteinDistance(
                std::span<const char>(query), std::span<const char>(term.textLowercased()), rows);
            if (d <= maxDistance) expected.emplace_back(*term.weight(), d);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(found(tree.search(query, maxDistance)), expected)
            << "query " << query << " within " << maxDistance;
    }
}

TEST(BKTree, LongRunOfOneKeyNeitherRecursesNorStalls) {
    // Every term a child under 0 of the one before: a chain as deep as the vocabulary.
    const std::vector<CustomVocabularyTerm> terms(100000, CustomVocabularyTerm("Word"));
    {
        // The inner scope destroys this tree before the next one is built, so tearing down the
        // chain is tested too. One stack frame per level would mean 100,000 frames.
        const BKTree tree(terms);
        EXPECT_EQ(tree.count(), 100000);
        const auto hits = tree.search("word", 0);
        ASSERT_EQ(hits.size(), 100000u);
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](const auto& hit) { return hit.distance == 0; }));
        EXPECT_EQ(tree.search("ward", 1).size(), 100000u);
        // Only the w agrees, so the distance is 3 and the radius of 2 just misses the whole run.
        EXPECT_TRUE(tree.search("wxyz", 2).empty());
    }
    // With other keys around it the run still hangs off one node.
    std::vector<CustomVocabularyTerm> mixed(terms);
    // The odd key goes into the middle, so half of the run is inserted before it and half after
    // it.
    mixed.insert(mixed.begin() + 50000, CustomVocabularyTerm("worm"));
    const BKTree tree(mixed);
    EXPECT_EQ(tree.search("worm", 0).size(), 1u);
    // All 100,000 copies of word are one substitution away, and worm itself is the extra hit.
    EXPECT_EQ(tree.search("worm", 1).size(), 100001u);
}

} // namespace
