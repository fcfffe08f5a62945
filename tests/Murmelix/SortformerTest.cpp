/*
 * Checks the table of Sortformer variants and how a variant, its default configuration and its
 * model bundle lead to one another. One expected table is walked beside the variant list, so
 * names, file names and lengths are compared by position. A configuration finds its bundle through
 * the variant it carries, whereas compatibility looks at its lengths alone. The compatibility test
 * therefore starts from a variant's defaults, changes a few fields and asks whether the result
 * still fits a given variant.
 */
#include <gtest/gtest.h>

#include <string>

#include "Murmelix/ModelNames.hpp"
#include "Murmelix/SortformerConfig.hpp"

namespace murmelix {
namespace {

namespace S = ModelNames::Sortformer;

// Only values that tell the variants apart are listed; the shared ones are checked once, in the
// test of the balanced defaults.
struct VariantRow {
    S::Variant variant;
    std::string name;
    std::int64_t chunkLen;
    std::int64_t rightContext;
    std::int64_t fifoLen;
    std::int64_t updatePeriod;
};

// The rows must stand in the order of allCases, because the test pairs them by index. The two
// generations of a shape have equal numbers and differ only in name.
const VariantRow variants[] = {
    {S::Variant::fastV2, "Sortformer_v2", 6, 7, 40, 31},
    {S::Variant::fastV2_1, "Sortformer_v2.1", 6, 7, 40, 31},
    {S::Variant::balancedV2, "SortformerNvidiaLow_v2", 6, 7, 188, 144},
    {S::Variant::balancedV2_1, "SortformerNvidiaLow_v2.1", 6, 7, 188, 144},
    {S::Variant::highContextV2, "SortformerNvidiaHigh_v2", 340, 40, 40, 340},
    {S::Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1", 340, 40, 40, 340},
};

TEST(SortformerTest, VariantsInOrderWithTheirNamesAndDefaults) {
    // An ASSERT, because the loop indexes allCases by this table's length and would read past its
    // end if the list were shorter.
    ASSERT_EQ(S::allCases.size(), std::size(variants));
    for (std::size_t i = 0; i < std::size(variants); ++i) {
        const VariantRow& row = variants[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(S::allCases[i], row.variant);
        EXPECT_EQ(S::name(row.variant), row.name);
        EXPECT_EQ(S::fileName(row.variant), row.name + ".mlmodelc");
        EXPECT_EQ(S::bundle(row.variant), row.name + ".mlmodelc");

        SortformerConfig config = S::defaultConfiguration(row.variant);
        EXPECT_EQ(config.modelVariant(), row.variant);
        EXPECT_EQ(config.chunkLen, row.chunkLen);
        EXPECT_EQ(config.chunkRightContext, row.rightContext);
        EXPECT_EQ(config.fifoLen, row.fifoLen);
        EXPECT_EQ(config.spkcacheUpdatePeriod, row.updatePeriod);
        EXPECT_TRUE(S::isCompatible(row.variant, config));
        // Looking the bundle up by configuration gives an optional, so this comparison also fails
        // when no bundle is found.
        EXPECT_EQ(S::bundle(config), row.name + ".mlmodelc");
    }
}

TEST(SortformerTest, DefaultConfigurationHoldsTheSharedValues) {
    const SortformerConfig config = S::defaultConfiguration(S::Variant::balancedV2);
    // Both sides come from the same constructor, so this equality alone would miss an argument
    // stored in the wrong field. The checks of single fields below catch that.
    EXPECT_EQ(config, SortformerConfig(S::Variant::balancedV2, 6, 1, 7, 188, 188, 144, 0.2f, 3, 0.25f, 0.05f,
                                       0.75f, 1.5f, 0.5f, false));
    EXPECT_EQ(config.modelVariant(), S::Variant::balancedV2);
    EXPECT_EQ(config.numSpeakers, 4);
    EXPECT_EQ(config.preEncoderDims, 512);
    EXPECT_EQ(config.subsamplingFactor, 8);
    EXPECT_EQ(config.chunkLen, 6);
    EXPECT_EQ(config.chunkLeftContext, 1);
    EXPECT_EQ(config.chunkRightContext, 7);
    EXPECT_EQ(config.fifoLen, 188);
    EXPECT_EQ(config.spkcacheLen, 188);
    EXPECT_EQ(config.spkcacheUpdatePeriod, 144);
    EXPECT_EQ(config.spkcacheSilFramesPerSpk, 3);
    EXPECT_FALSE(config.debugMode);
    // The sample rate and mel geometry are not constructor arguments. At 16 kHz the window of 400
    // samples lasts 25 ms and the stride of 160 lasts 10 ms, so eight mel frames cover 80 ms.
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.melWindow, 400);
    EXPECT_EQ(config.melStride, 160);
    EXPECT_EQ(config.melFeatures, 128);
    EXPECT_EQ(config.silenceThreshold, 0.2f);
    EXPECT_EQ(config.predScoreThreshold, 0.25f);
    EXPECT_EQ(config.scoresBoostLatest, 0.05f);
    EXPECT_EQ(config.strongBoostRate, 0.75f);
    EXPECT_EQ(config.weakBoostRate, 1.5f);
    EXPECT_EQ(config.minPosScoresRate, 0.5f);
    EXPECT_EQ(config.maxIndex, 99999);
}

// A change to the fast variant's defaults.
using ConfigChange = void (*)(SortformerConfig&);

TEST(SortformerTest, CompatibilityIsTheWindowTheFifoAndTheSpeakerCache) {
    struct Row {
        const char* what;
        S::Variant from;
        ConfigChange change;
        S::Variant against;
        bool compatible;
    };
    // Windows are compared by their total, (chunk + left + right) x 8. The fast variant has 112
    // frames and the high-context one (340 + 1 + 40) x 8 = 3048. Lengthening only the chunk or
    // only the left context by one gives 15 x 8 = 120, which no longer fits. The FIFO and the
    // cache must match exactly: 41 against 40 or 187 against 188 is enough to fail.
    const Row rows[] = {
        {"the other generation of the same shape", S::Variant::fastV2, nullptr, S::Variant::fastV2_1, true},
        {"another FIFO length", S::Variant::fastV2, nullptr, S::Variant::balancedV2, false},
        {"another window", S::Variant::fastV2, nullptr, S::Variant::highContextV2, false},
        {"the high-context defaults against fast", S::Variant::highContextV2, nullptr, S::Variant::fastV2,
         false},
        // (7 + 1 + 6) x 8 is still the 112 frames the fast model takes.
        {"chunk and right context traded", S::Variant::fastV2,
         [](SortformerConfig& c) { c.chunkLen = 7, c.chunkRightContext = 6; }, S::Variant::fastV2, true},
        // (5 + 2 + 7) x 8 as well.
        {"chunk and left context traded", S::Variant::fastV2,
         [](SortformerConfig& c) { c.chunkLen = 5, c.chunkLeftContext = 2; }, S::Variant::fastV2, true},
        {"a longer chunk", S::Variant::fastV2, [](SortformerConfig& c) { c.chunkLen = 7; },
         S::Variant::fastV2, false},
        {"a longer left context", S::Variant::fastV2, [](SortformerConfig& c) { c.chunkLeftContext = 2; },
         S::Variant::fastV2, false},
        {"a smaller speaker cache", S::Variant::fastV2, [](SortformerConfig& c) { c.spkcacheLen = 187; },
         S::Variant::fastV2, false},
        {"another FIFO alone", S::Variant::fastV2, [](SortformerConfig& c) { c.fifoLen = 41; },
         S::Variant::fastV2, false},
        {"other settings do not matter", S::Variant::fastV2,
         [](SortformerConfig& c) {
             // Rebuilding through the constructor drops the variant and changes the threshold and
             // the silence frames. Seven silence frames need a cache of only (1 + 7) x 4 = 32, so
             // the 188 is kept and the compared lengths stay equal.
             c = SortformerConfig(std::nullopt, c.chunkLen, c.chunkLeftContext, c.chunkRightContext,
                                  c.fifoLen, c.spkcacheLen, c.spkcacheUpdatePeriod, 0.9f, 7);
             // Set after construction, since the constructor would raise a period of 1 to the
             // chunk length of 6.
             c.spkcacheUpdatePeriod = 1;
             c.debugMode = true;
         },
         S::Variant::fastV2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A copy, so a row's change cannot leak into the defaults that later rows start from.
        SortformerConfig config = S::defaultConfiguration(row.from);
        // Rows that test untouched defaults carry a null pointer here, which must not be called.
        if (row.change) row.change(config);
        EXPECT_EQ(S::isCompatible(row.against, config), row.compatible);
    }
}

TEST(SortformerTest, DefaultsAndBundles) {
    EXPECT_EQ(S::defaultVariant, S::Variant::fastV2_1);
    EXPECT_EQ(S::defaultBundle, "Sortformer_v2.1.mlmodelc");
    EXPECT_EQ(S::defaultBundle, S::fileName(S::defaultVariant));

    const SortformerConfig& high = S::defaultConfiguration(S::Variant::highContextV2_1);
    // The lengths are those of a real variant but the variant itself is absent, so the lookup must
    // return nothing instead of guessing from the numbers.
    const SortformerConfig withoutVariant(std::nullopt, high.chunkLen, high.chunkLeftContext,
                                          high.chunkRightContext, high.fifoLen, high.spkcacheLen,
                                          high.spkcacheUpdatePeriod);
    EXPECT_EQ(S::bundle(withoutVariant), std::nullopt);
    // Six entries that include the file name of each of the six variants leave no room for an
    // extra model.
    EXPECT_EQ(S::requiredModels().size(), 6u);
    for (auto variant : S::allCases) EXPECT_TRUE(S::requiredModels().contains(S::fileName(variant)));
}

} // namespace
} // namespace murmelix
