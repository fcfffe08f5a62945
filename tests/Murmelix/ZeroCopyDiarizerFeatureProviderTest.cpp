/*
 * Checks a feature provider that passes arrays between models without copying them. The tests
 * build providers directly, by chaining one prediction's output into the next input, and by
 * pairing waveforms with masks. They compare the array pointers, not the contents, because sharing
 * the same array is the property that matters.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Murmelix/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using quorvel::test::makeTestArray;

TEST(ZeroCopyDiarizerFeatureProviderTest, HoldsItsFeaturesByReference) {
    auto waveform = makeTestArray({1, 4}, {1, 2, 3, 4});
    ZeroCopyDiarizerFeatureProvider provider(
        {{"waveform", FeatureValue::fromMultiArray(waveform)}, {"rate", FeatureValue::fromInt64(16000)}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"rate", "waveform"}));
    ASSERT_TRUE(provider.featureValue("waveform"));
    // Compares shared pointers, so an equal copy of the waveform would fail.
    EXPECT_EQ(provider.featureValue("waveform")->multiArrayValue(), waveform);
    EXPECT_EQ(provider.featureValue("rate")->int64Value(), 16000);
    // An unknown name gives an empty result, not an error.
    EXPECT_FALSE(provider.featureValue("mask"));
}

TEST(ZeroCopyDiarizerFeatureProviderTest, ChainsOneModelsOutputIntoTheNext) {
    auto segments = makeTestArray({1, 3}, {0.1, 0.2, 0.3});
    // Its values do not matter; it only has to be a different array from the segments.
    auto stale = makeTestArray({1, 3}, {});
    auto mask = makeTestArray({1, 3}, {1, 1, 0});
    DictionaryFeatureProvider prediction(
        {{"segments", FeatureValue::fromMultiArray(segments)}, {"logits", FeatureValue::fromDouble(2.5)}});

    // Reads "segments" from the prediction and offers it as "input". The prediction's other
    // output, "logits", is not carried along, as the name check below shows.
    auto next = ZeroCopyDiarizerFeatureProvider::chain(
        prediction, "segments", "input",
        {{"input", FeatureValue::fromMultiArray(stale)}, {"mask", FeatureValue::fromMultiArray(mask)}});
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->featureNames(), (std::set<std::string>{"input", "mask"}));
    // The output wins over the additional feature of its name, and is the very same array.
    EXPECT_EQ(next->featureValue("input")->multiArrayValue(), segments);
    EXPECT_EQ(next->featureValue("mask")->multiArrayValue(), mask);

    // When the wanted output is missing, the result is null and not a provider holding just the
    // mask, so a caller has to test it before use.
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(prediction, "embeddings", "input",
                                                     {{"mask", FeatureValue::fromMultiArray(mask)}}),
              nullptr);
}

TEST(ZeroCopyDiarizerFeatureProviderTest, BatchesPairPositionByPosition) {
    struct Row {
        std::size_t waveforms;
        std::size_t masks;
        std::size_t providers;
    };
    // The shorter list decides: three waveforms and two masks give two providers, and no waveforms
    // with four masks give none.
    for (const Row& row : {Row{3, 2, 2}, Row{2, 3, 2}, Row{2, 2, 2}, Row{0, 4, 0}}) {
        SCOPED_TRACE(std::to_string(row.waveforms) + " waveforms, " + std::to_string(row.masks) + " masks");
        std::vector<std::shared_ptr<MultiArray>> waveforms, masks;
        // Separate arrays per position, so that a pairing shifted by one would show in the pointer
        // checks.
        for (std::size_t i = 0; i < row.waveforms; ++i) waveforms.push_back(makeTestArray({1, 2}, {}));
        for (std::size_t i = 0; i < row.masks; ++i) masks.push_back(makeTestArray({1, 2}, {}));

        auto providers = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
        // Fatal, because the loop below indexes both input lists by the number of providers.
        ASSERT_EQ(providers.size(), row.providers);
        for (std::size_t i = 0; i < providers.size(); ++i) {
            EXPECT_EQ(providers[i]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
            EXPECT_EQ(providers[i]->featureValue("waveform")->multiArrayValue(), waveforms[i]);
            EXPECT_EQ(providers[i]->featureValue("mask")->multiArrayValue(), masks[i]);
        }
    }
}

} // namespace
} // namespace murmelix
