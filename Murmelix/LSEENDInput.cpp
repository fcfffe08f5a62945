/*
 * Keeps the arrays of one streaming step and serves them to the model by name. Construction,
 * setState and modifyState end in refreshOutputBackings, because the prediction options hold
 * references to particular arrays and would otherwise go on pointing at replaced ones. Before a
 * prediction, loadInputs overwrites the mask and mel arrays in place and sets the warm-up count;
 * the model then fetches its inputs through featureValue.
 */
#include "Murmelix/LSEENDInput.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/LSEENDError.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

LSEENDState lseendInitialState(const LSEENDMetadata& metadata, std::optional<LSEENDState> state) {
    if (state) return std::move(*state);
    return LSEENDState(metadata);
}

} // namespace

void lseendLoadArray(std::span<const float> source, MultiArray& destination) {
    const auto count = static_cast<std::int64_t>(source.size());
    if (count != destination.count())
        throw LSEENDError::invalidInputSize(
            fmt::format("Input size mismatch: new={} expected={}", count, destination.count()));
    // One flat copy, so the destination must have no padding between rows. An empty source is
    // skipped because its pointer may be null, which memcpy does not accept even for zero bytes.
    if (count > 0) std::memcpy(destination.dataPointer(), source.data(), source.size() * sizeof(float));
}

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(lseendInitialState(metadata, std::move(state))),
      melFeatures_(MultiArray::make({1, metadata.melFrames(), metadata.nMels}, MultiArrayDataType::float32)),
      decoderMask_(MultiArray::make({metadata.chunkSize}, MultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MultiArrayDataType::float32, false)),
      chunkSize_(metadata.chunkSize) {
    refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    refreshOutputBackings();
}

void LSEENDInput::modifyState(const std::function<void(LSEENDState&)>& change) {
    change(state_);
    refreshOutputBackings();
}

void LSEENDInput::setWarmupFrames(std::int64_t frames) {
    // predict copies rows from warmupFrames on: outside [0, chunkSize] it would read off the array.
    warmupFrames_ = std::clamp<std::int64_t>(frames, 0, std::max<std::int64_t>(chunkSize_, 0));
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features",   "enc_kv", "enc_scale", "enc_conv_cache",
            "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

// The pointer refers to the member itself, so after setState the next lookup serves the new array.
std::optional<FeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    const std::shared_ptr<MultiArray>* array = nullptr;
    if (name == "features")
        array = &melFeatures_;
    else if (name == "valid_mask")
        array = &decoderMask_;
    else if (name == "enc_kv")
        array = &state_.encRetKv;
    else if (name == "enc_scale")
        array = &state_.encRetScale;
    else if (name == "enc_conv_cache")
        array = &state_.encConvCache;
    else if (name == "cnn_window")
        array = &state_.cnnWindow;
    else if (name == "dec_kv")
        array = &state_.decRetKv;
    else if (name == "dec_scale")
        array = &state_.decRetScale;
    // Output names such as "enc_kv_new" get no value here; they exist only in the prediction
    // options.
    if (!array) return std::nullopt;
    return FeatureValue::fromMultiArray(*array);
}

void LSEENDInput::refreshOutputBackings() {
    predictionOptions_.outputBackings = {
        {"probs", outputProbs_},
        {"enc_kv_new", state_.encRetKv},
        {"enc_scale_new", state_.encRetScale},
        {"enc_conv_cache_new", state_.encConvCache},
        {"cnn_window_new", state_.cnnWindow},
        {"dec_kv_new", state_.decRetKv},
        {"dec_scale_new", state_.decRetScale},
    };
}

// The bindings are not renewed, so this relies on the state's reset keeping the same arrays.
void LSEENDInput::resetState() { state_.reset(); }

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    lseendLoadArray(decoderMask, *decoderMask_);
    lseendLoadArray(melFeatures, *melFeatures_);
    // A given count wins over the mask. Otherwise a mask of 0, 0, 1, 1, 1 gives a warm-up of 2;
    // zeros are counted wherever they stand. If either load above throws, the previous warm-up
    // stays.
    if (warmupFrames) {
        setWarmupFrames(*warmupFrames);
    } else {
        // == 0.0f holds for −0.0 as well.
        setWarmupFrames(
            std::count_if(decoderMask.begin(), decoderMask.end(), [](float v) { return v == 0.0f; }));
    }
}

} // namespace murmelix
