#include "Murmelix/TdtDecoderState.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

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

// Dense float32 arrays (every fresh state's) are cleared straight; any other layout element by
// element through its strides.
void zeroLstmArray(MultiArray& array) {
    bool dense = array.dataType() == MultiArrayDataType::float32;
    const std::vector<std::int64_t>& shape = array.shape();
    const std::vector<std::int64_t>& strides = array.strides();
    std::int64_t stride = 1;
    for (std::size_t k = shape.size(); dense && k-- > 0;) {
        if (shape[k] != 1 && strides[k] != stride) dense = false;
        stride *= shape[k];
    }
    if (!dense) {
        murmelix::reset(array, 0.0);
        return;
    }
    float* data = static_cast<float*>(array.dataPointer()) + array.originOffset();
    std::fill(data, data + array.count(), 0.0f);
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

void TdtDecoderState::zeroArrays() {
    zeroLstmArray(*hiddenState);
    zeroLstmArray(*cellState);
}

void TdtDecoderState::reset() {
    zeroArrays();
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
