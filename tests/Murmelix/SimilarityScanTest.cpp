// The rescoring passes' fast similarity against the one similarity of vocabulary matching.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Murmelix/SimilarityScan.hpp"
#include "Murmelix/StringUtils.hpp"
#include "Murmelix/VocabularyRescorer.hpp"

namespace murmelix::similarity_scan_test {
namespace {

// Words from a small alphabet so that many pairs lie near each other, with accented letters
// (precomposed and decomposed), capitals, spaces and a few texts longer than 64 characters.
std::vector<std::string> words() {
    std::mt19937 random(7);
    const std::vector<std::string> letters{"a", "b", "c", "d",      "e",       "n",      "r", "s",
                                           "t", "E", " ", "\u00e9", "e\u0301", "\u00fc", "'"};
    std::vector<std::string> out{"", "a", "kubernetes", "Kubernetes", "kubarnetes"};
    for (int k = 0; k < 150; ++k) {
        const int length = k % 25 == 0 ? 70 : 1 + static_cast<int>(random() % 12);
        std::string w;
        for (int i = 0; i < length; ++i) w += letters[random() % letters.size()];
        out.push_back(w);
    }
    return out;
}

TEST(SimilarityScanTest, GivesTheExactSimilarityFromTheCutoffUpAndBelowUnder) {
    const auto texts = words();
    for (const float cutoff : {0.0f, 0.5f, 0.55f, 0.9f}) {
        SimilarityScan scan(cutoff);
        SimilarityScan::Texts made;
        for (const auto& t : texts) scan.add(made, t);
        for (std::size_t q = 0; q < texts.size(); ++q) {
            std::vector<float> best(texts.size(), SimilarityScan::below);
            scan.raise(made, q, made, best);
            for (std::size_t k = 0; k < texts.size(); ++k) {
                const float exact = VocabularyRescorer::stringSimilarity(texts[q], texts[k]);
                if (exact >= cutoff)
                    ASSERT_EQ(best[k], exact)
                        << "'" << texts[q] << "' '" << texts[k] << "' cutoff " << cutoff;
                else
                    ASSERT_EQ(best[k], SimilarityScan::below) << "'" << texts[q] << "' '" << texts[k] << "'";
            }
        }
    }
}

// Pairs at exactly the edits the cutoff allows, where every edit lies in the repeats of a letter
// (the second, third or a later occurrence): each must still get its exact value, and one edit
// more must not.
TEST(SimilarityScanTest, CountsRepeatedLettersNoMoreThanTheyCost) {
    struct Pair {
        std::string query, key;
        float cutoff;
    };
    const std::vector<Pair> atTheLimit{{"aaaa", "aabb", 0.5f},         {"aaa", "a", 0.3f},
                                       {"aaaaaa", "aaa", 0.5f},        {"abcabc", "abcxyz", 0.5f},
                                       {"aabbcc", "abc", 0.5f},        {"banana", "bnn", 0.5f},
                                       {"mississippi", "misp", 0.35f}, {"aaab", "abbb", 0.5f},
                                       {"eeeee", "ee", 0.35f},         {"deployment", "dployment", 0.9f}};
    for (const auto& [query, key, cutoff] : atTheLimit) {
        const float exact = VocabularyRescorer::stringSimilarity(query, key);
        ASSERT_GE(exact, cutoff) << query << " " << key;
        // Both ways round, and with the key among others.
        for (const bool swapped : {false, true}) {
            SimilarityScan scan(cutoff);
            SimilarityScan::Texts queries, keys;
            scan.add(queries, swapped ? key : query);
            scan.add(keys, "zzzz");
            scan.add(keys, swapped ? query : key);
            std::vector<float> best(keys.size(), SimilarityScan::below);
            scan.raise(queries, 0, keys, best);
            EXPECT_EQ(best[1], exact) << query << " " << key << " swapped " << swapped;
        }
        // Just above the similarity the pair has, it is below.
        SimilarityScan strict(exact + 0.01f);
        SimilarityScan::Texts queries, keys;
        strict.add(queries, query);
        strict.add(keys, key);
        std::vector<float> best(1, SimilarityScan::below);
        strict.raise(queries, 0, keys, best);
        EXPECT_EQ(best[0], SimilarityScan::below) << query << " " << key;
    }
}

} // namespace
} // namespace murmelix::similarity_scan_test
