#include "Murmelix/TdtDecoderState.hpp"

#include <exception>
#include <string>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/MultiArrayReset.hpp"

namespace murmelix {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

std::shared_ptr<MultiArray> makeLstmArray(int decoderLayers) {
    auto array = ANEMemoryUtils::createAlignedArray({decoderLayers, 1, TdtDecoderState::hiddenSize},
                                                    MultiArrayDataType::float32, true);
    // The aligned block is cleared as bytes; the elements are set once more through the array so a
    // fresh state never depends on how the allocator lays them out.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 0.0);
    return array;
}

} // namespace

// Members are built in order: when the cell state's allocation throws, the hidden state already made
// is released with the half-built object.
TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(makeLstmArray(decoderLayers)), cellState(makeLstmArray(decoderLayers)) {}

// The failure is reported as an error (never an absent or half-built state), in the recognisers'
// own error type so callers handle it like any other recognition failure.
TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

void TdtDecoderState::reset() {
    murmelix::reset(*hiddenState, 0.0);
    murmelix::reset(*cellState, 0.0);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::update(const platform::ml::FeatureProvider& output) {
    if (auto hidden = output.featureValue("h_out"); hidden && hidden->multiArrayValue())
        hiddenState = hidden->multiArrayValue();
    if (auto cell = output.featureValue("c_out"); cell && cell->multiArrayValue())
        cellState = cell->multiArrayValue();
}

} // namespace murmelix
