#pragma once
// The feature provider of one LS-EEND step: the mel window, the validity mask and the stream's
// state as the eight inputs, with the prediction options binding the probabilities and the six
// next-state outputs to this input's own arrays, so the model writes the next state over the one
// it read and nothing is copied between steps. One caller at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "Murmelix/LSEENDMetadata.hpp"
#include "Murmelix/LSEENDState.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class LSEENDInput : public platform::ml::FeatureProvider {
  public:
    // With no state, a zero one. Throws the allocation's error.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // Replacing the state, or changing its arrays in place, binds the outputs to the new arrays.
    void setState(LSEENDState state);
    void modifyState(const std::function<void(LSEENDState&)>& change);

    // Leading output frames of this step left out of the result, within [0, chunkSize].
    std::int64_t warmupFrames() const { return warmupFrames_; }
    void setWarmupFrames(std::int64_t frames);

    const std::shared_ptr<platform::ml::MultiArray>& melFeatures() const { return melFeatures_; }
    const std::shared_ptr<platform::ml::MultiArray>& decoderMask() const { return decoderMask_; }
    const std::shared_ptr<platform::ml::MultiArray>& outputProbs() const { return outputProbs_; }
    const platform::ml::PredictionOptions& predictionOptions() const { return predictionOptions_; }

    // "features", the six state inputs and "valid_mask".
    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    // "probs" and the six "…_new" outputs bound to this input's arrays.
    void refreshOutputBackings();
    void resetState();
    // Copies the mask, then the mel window, each after checking its count against its array
    // (LSEENDError::invalidInputSize "Input size mismatch: new=N expected=M"; a bad mel window
    // leaves the new mask in place). The warm-up becomes the given count, or the mask's zeros
    // (−0.0 included).
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);

  private:
    LSEENDState state_;
    std::shared_ptr<platform::ml::MultiArray> melFeatures_;
    std::shared_ptr<platform::ml::MultiArray> decoderMask_;
    std::shared_ptr<platform::ml::MultiArray> outputProbs_;
    platform::ml::PredictionOptions predictionOptions_;
    std::int64_t warmupFrames_ = 0;
    std::int64_t chunkSize_;
};

// Copies a buffer into a plain-layout float32 array after checking the counts agree, else
// LSEENDError::invalidInputSize.
void lseendLoadArray(std::span<const float> source, platform::ml::MultiArray& destination);

} // namespace murmelix
