/*
 * Checks how a TdtDecoderState is created, reset, updated from a model's output and copied, and
 * how a failed allocation is reported. The state holds its two LSTM arrays through shared
 * pointers, so many checks compare pointers to tell whether an array was kept, replaced or shared,
 * and read the values separately. Reset writes into the existing arrays, while update swaps in the
 * arrays from the output. As copies share the arrays, a reset through one copy is seen by the
 * other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/ModelError.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTestArray;
using quorvel::test::thrown;
using quorvel::test::valuesOf;

// Counts up by flat index from `first`. Starting at 1 or at -5000, the 1280 elements of a
// two-layer array never reach zero, so an element that reset skipped would stand out.
void fillLstmWith(MultiArray& array, double first) {
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, first + static_cast<double>(i));
}

TEST(TdtDecoderStateTest, FreshStateIsTwoZeroArraysWithNothingElse) {
    struct Row {
        std::string name;
        std::function<TdtDecoderState()> make;
        std::int64_t layers;
    };
    const Row rows[] = {
        {"constructor, 2 layers", [] { return TdtDecoderState(2); }, 2},
        {"make, 2 layers", [] { return TdtDecoderState::make(2); }, 2},
        {"constructor, 1 layer", [] { return TdtDecoderState(1); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TdtDecoderState state = row.make();
        ASSERT_TRUE(state.hiddenState);
        ASSERT_TRUE(state.cellState);
        // Hidden and cell state must be separate arrays; with a single shared one, writing either
        // would overwrite the other.
        EXPECT_NE(state.hiddenState, state.cellState);
        for (const auto& array : {state.hiddenState, state.cellState}) {
            EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{row.layers, 1, 640}));
            EXPECT_EQ(array->dataType(), MultiArrayDataType::float32);
            // The layer count only sets the first dimension: two layers make 2 * 1 * 640 = 1280
            // zeros, one layer 640.
            EXPECT_EQ(valuesOf(*array), std::vector<double>(static_cast<std::size_t>(row.layers * 640), 0.0));
        }
        EXPECT_FALSE(state.lastToken);
        EXPECT_FALSE(state.predictorOutput);
        EXPECT_FALSE(state.timeJump);
    }
}

TEST(TdtDecoderStateTest, ResetZeroesTheSameArraysAndClearsTheRest) {
    TdtDecoderState state(2);
    fillLstmWith(*state.hiddenState, 1);
    fillLstmWith(*state.cellState, -5000);
    state.lastToken = 17;
    state.predictorOutput = makeTestArray({1, 1, 640}, {0.5});
    state.timeJump = -2;
    // Holding the pointers from before the reset lets the test show that the arrays are zeroed in
    // place and not exchanged for new ones.
    const auto hidden = state.hiddenState;
    const auto cell = state.cellState;

    state.reset();

    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.cellState, cell);
    EXPECT_EQ(valuesOf(*hidden), std::vector<double>(1280, 0.0));
    EXPECT_EQ(valuesOf(*cell), std::vector<double>(1280, 0.0));
    EXPECT_FALSE(state.lastToken);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_FALSE(state.timeJump);
}

TEST(TdtDecoderStateTest, UpdateTakesOnlyTheLstmArraysTheOutputHas) {
    const auto newHidden = makeTestArray({2, 1, 640}, {1});
    const auto newCell = makeTestArray({2, 1, 640}, {2});
    struct Row {
        std::string name;
        std::map<std::string, FeatureValue> output;
        bool hiddenReplaced;
        bool cellReplaced;
    };
    // The two outputs are handled independently, so either may be absent. An array under another
    // name, such as "decoder", changes nothing, and a number under "h_out" or "c_out" is passed
    // over without an error.
    const Row rows[] = {
        {"h_out alone", {{"h_out", FeatureValue::fromMultiArray(newHidden)}}, true, false},
        {"c_out alone", {{"c_out", FeatureValue::fromMultiArray(newCell)}}, false, true},
        {"both",
         {{"h_out", FeatureValue::fromMultiArray(newHidden)},
          {"c_out", FeatureValue::fromMultiArray(newCell)}},
         true,
         true},
        {"neither, only the projection",
         {{"decoder", FeatureValue::fromMultiArray(newHidden)}},
         false,
         false},
        {"values that are not arrays",
         {{"h_out", FeatureValue::fromDouble(1)}, {"c_out", FeatureValue::fromInt64(2)}},
         false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row, with the other members set, so that replacements don't carry
        // over and unwanted clearing would be seen.
        TdtDecoderState state(2);
        state.lastToken = 5;
        state.predictorOutput = makeTestArray({1, 1, 640}, {3});
        state.timeJump = 4;
        const auto hidden = state.hiddenState;
        const auto cell = state.cellState;
        const auto projection = state.predictorOutput;

        state.update(DictionaryFeatureProvider(row.output));

        // This compares pointers, so a replaced array must be the very one in the output and not a
        // copy of its values.
        EXPECT_EQ(state.hiddenState, row.hiddenReplaced ? newHidden : hidden);
        EXPECT_EQ(state.cellState, row.cellReplaced ? newCell : cell);
        EXPECT_EQ(state.lastToken, 5);
        EXPECT_EQ(state.predictorOutput, projection);
        EXPECT_EQ(state.timeJump, 4);
    }
}

TEST(TdtDecoderStateTest, CopiesShareTheLstmArrays) {
    TdtDecoderState original(2);
    TdtDecoderState copy = original;
    // {1, 0, 639} is the last element, flat index 1 * 640 + 639 = 1279. Both test values, 0.25 and
    // -1.5, are exact in float32, so they can be compared with plain equality.
    copy.hiddenState->setValue({1, 0, 639}, 0.25);
    copy.cellState->setValue({0, 0, 3}, -1.5);
    EXPECT_EQ(original.hiddenState->value({1, 0, 639}), 0.25);
    EXPECT_EQ(original.cellState->value({0, 0, 3}), -1.5);

    // Resetting one copy clears what both see, in the same arrays.
    original.reset();
    EXPECT_EQ(copy.hiddenState->value({1, 0, 639}), 0.0);
    EXPECT_EQ(copy.cellState->value({0, 0, 3}), 0.0);
}

TEST(TdtDecoderStateTest, AllocationFailureIsReported) {
    // A negative layer count makes the arrays' allocation fail without asking for real memory.
    const auto allocation = thrown<platform::ml::ModelError>([] { TdtDecoderState state(-1); });
    // Has to stop the test on failure, because the result is dereferenced here and again for the
    // expected message.
    ASSERT_TRUE(allocation);
    EXPECT_EQ(allocation->kind(), platform::ml::ModelErrorKind::invalidArray);

    // The constructor lets the ModelError through, whereas make turns the same failure into an
    // ASRError of kind processingFailed.
    const auto reported = thrown<ASRError>([] { TdtDecoderState::make(-1); });
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->kind(), ASRErrorKind::processingFailed);
    // The original error's text is kept after the prefix, so the cause stays readable;
    // description() puts "ASR processing failed: " in front of that.
    EXPECT_EQ(reported->message(), std::string("Failed to allocate decoder state: ") + allocation->what());
    EXPECT_EQ(reported->description(),
              std::string("ASR processing failed: Failed to allocate decoder state: ") + allocation->what());
}

} // namespace
} // namespace murmelix
