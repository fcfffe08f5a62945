#pragma once
// What the token-and-duration decoder builds to run its models, kept with the decoder state it
// decodes so that the next call on the same state reuses it and a call in steady state allocates
// nothing: the joint's two input steps and three output backings, the prediction network's inputs,
// and the model inference with its options and output providers. Belongs to one decoding at a
// time, as the state does.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Murmelix/ReusableJointInputProvider.hpp"
#include "Murmelix/TdtModelInference.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class TdtDecoderState;

// The prediction network's inputs: the token is written in place and the LSTM pair points at the
// arrays of the state being run, so a run builds nothing.
class TdtPredictionInputs final : public platform::ml::FeatureProvider {
  public:
    TdtPredictionInputs();

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    void prepare(int token, const TdtDecoderState& state);
    // Lets go of the state's arrays between calls.
    void release();

  private:
    std::shared_ptr<platform::ml::MultiArray> targets_;
    std::shared_ptr<platform::ml::MultiArray> targetLength_;
    std::shared_ptr<platform::ml::MultiArray> hidden_;
    std::shared_ptr<platform::ml::MultiArray> cell_;
};

class TdtDecoderV3Workspace {
  public:
    // For an encoder of `encoderHiddenSize` elements per frame. Throws the allocations' errors.
    explicit TdtDecoderV3Workspace(std::int64_t encoderHiddenSize);

    std::int64_t encoderHiddenSize() const { return encoderHiddenSize_; }

    TdtModelInference inference;
    TdtPredictionInputs predictionInputs;
    const std::shared_ptr<platform::ml::MultiArray> encoderStep;
    const std::shared_ptr<platform::ml::MultiArray> decoderStep;
    const ReusableJointInputProvider jointInputs;
    const std::shared_ptr<platform::ml::MultiArray> tokenIdBacking;
    const std::shared_ptr<platform::ml::MultiArray> tokenProbBacking;
    const std::shared_ptr<platform::ml::MultiArray> durationBacking;

  private:
    std::int64_t encoderHiddenSize_;
};

} // namespace murmelix
