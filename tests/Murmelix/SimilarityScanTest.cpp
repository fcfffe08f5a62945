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

} // namespace
} // namespace murmelix::similarity_scan_test
