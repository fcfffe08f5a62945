/*
 * Pins down the values that murmelix::ContextBiasingConstants gives its callers: the similarity a
 * rescorer config asks for as the vocabulary grows, and the default thresholds as exact floats.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Murmelix/ContextBiasingConstants.hpp"

namespace {

namespace ContextBiasingConstants = murmelix::ContextBiasingConstants;

// The thresholds themselves belong to the lower tier; the weight never changes.
TEST(ContextBiasingConstantsTest, RescorerTiersFollowTheVocabularySize) {
    struct Case {
        std::int64_t vocabSize;
        float minSimilarity;
    };
    // Each tier is probed on both sides of its edge: 10 still gives 0.5 and 11 gives 0.55, 100
    // gives 0.55 and 101 gives 0.6.
    const Case cases[] = {{-1, 0.5f},  {0, 0.5f},    {1, 0.5f},   {10, 0.5f},
                          {11, 0.55f}, {100, 0.55f}, {101, 0.6f}, {INT64_MAX, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vocabSize);
        EXPECT_EQ(ContextBiasingConstants::rescorerConfig(c.vocabSize),
                  (ContextBiasingConstants::VocabSizeConfig{c.minSimilarity, 4.5f}));
    }
}

TEST(ContextBiasingConstantsTest, FloatDefaultsAreTheNearestSinglePrecisionValues) {
    EXPECT_EQ(ContextBiasingConstants::defaultMinSimilarity, 0.52f);
    // 0.52 has no exact binary form, so the float widened to double differs from the double
    // literal.
    EXPECT_NE(static_cast<double>(ContextBiasingConstants::defaultMinSimilarity), 0.52);
    EXPECT_EQ(ContextBiasingConstants::defaultMinCombinedConfidence, 0.54f);
    EXPECT_EQ(ContextBiasingConstants::defaultMinVocabCtcScore, -12.0f);
    EXPECT_EQ(ContextBiasingConstants::defaultAlpha, 0.5f);
}

} // namespace
