/*
 * Allocates the small arrays that a decoding reuses from step to step and serves the prediction
 * network its inputs by name. The token goes into an array owned here, while the LSTM pair is
 * borrowed from the decoder state, so prepare has to come before a run and release ends the
 * borrowing.
 */
#include "Murmelix/TdtDecoderV3Workspace.hpp"

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/TdtDecoderState.hpp"

namespace murmelix {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Each run feeds a single token, so the length is written once here and prepare leaves it alone.
TdtPredictionInputs::TdtPredictionInputs()
    : targets_(MultiArray::make({1, 1}, MultiArrayDataType::int32)),
      targetLength_(MultiArray::make({1}, MultiArrayDataType::int32)) {
    *static_cast<std::int32_t*>(targetLength_->dataPointer()) = 1;
}

std::set<std::string> TdtPredictionInputs::featureNames() const {
    return {"targets", "target_length", "h_in", "c_in"};
}

std::optional<FeatureValue> TdtPredictionInputs::featureValue(const std::string& name) const {
    const std::shared_ptr<MultiArray>* array = nullptr;
    if (name == "targets")
        array = &targets_;
    else if (name == "target_length")
        array = &targetLength_;
    else if (name == "h_in")
        array = &hidden_;
    else if (name == "c_in")
        array = &cell_;
    // Before prepare and after release the LSTM pair is null and reads as an absent feature.
    if (!array || !*array) return std::nullopt;
    return FeatureValue::fromMultiArray(*array);
}

void TdtPredictionInputs::prepare(int token, const TdtDecoderState& state) {
    *static_cast<std::int32_t*>(targets_->dataPointer()) = static_cast<std::int32_t>(token);
    // Shares the state's arrays without copying their elements; once the state points at other
    // arrays, prepare must run again.
    hidden_ = state.hiddenState;
    cell_ = state.cellState;
}

void TdtPredictionInputs::release() {
    hidden_.reset();
    cell_.reset();
}

// jointInputs takes both steps, so they must stay declared before it.
TdtDecoderV3Workspace::TdtDecoderV3Workspace(std::int64_t encoderHiddenSize)
    : encoderStep(
          ANEMemoryUtils::createAlignedArray({1, encoderHiddenSize, 1}, MultiArrayDataType::float32, true)),
      decoderStep(ANEMemoryUtils::createAlignedArray({1, TdtDecoderState::hiddenSize, 1},
                                                     MultiArrayDataType::float32, true)),
      jointInputs(encoderStep, decoderStep),
      tokenIdBacking(MultiArray::make({1, 1, 1}, MultiArrayDataType::int32)),
      tokenProbBacking(MultiArray::make({1, 1, 1}, MultiArrayDataType::float32)),
      durationBacking(MultiArray::make({1, 1, 1}, MultiArrayDataType::int32)),
      encoderHiddenSize_(encoderHiddenSize) {}

} // namespace murmelix
