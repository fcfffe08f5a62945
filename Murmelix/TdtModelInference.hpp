#pragma once
// Running the joint network without building anything per step: the inputs are refilled in place,
// the three scalar outputs land in preallocated backings, the prediction network's projection is
// copied into the joint's decoder input by one strided copy. Also the typed reading of the optional
// top-K outputs. One decoding call at a time.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/EncoderFrameView.hpp"
#include "Murmelix/ReusableJointInputProvider.hpp"
#include "Murmelix/TdtJointDecision.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class TdtModelInference {
  public:
    using Backing = std::pair<const char*, std::shared_ptr<platform::ml::MultiArray>>;

    // Over the caller's options (new empty ones when null); every prediction of the call uses them.
    explicit TdtModelInference(std::shared_ptr<platform::ml::PredictionOptions> predictionOptions = nullptr);

    const std::shared_ptr<platform::ml::PredictionOptions>& predictionOptions() const {
        return predictionOptions_;
    }

    // Runs a model into the provider kept for the prediction network's runs (refilled by the next
    // call) and gives it.
    const platform::ml::FeatureProvider& predict(const platform::ml::Model& model,
                                                 const platform::ml::FeatureProvider& inputs);

    // Replaces the options' output backings with exactly these. Reuses the map's nodes, so once a
    // call has seen its largest set of backings this allocates nothing.
    void setOutputBackings(std::initializer_list<Backing> backings);

    // Copies frame `timeIndex` into the encoder step, runs the joint with the three backings and
    // reads its decision; the top-K outputs only when asked. Throws ASRError (processingFailed)
    // "Joint decision output missing token_id" / "... token_prob" / "... duration", "Joint decision
    // returned unexpected tensor shapes", "Joint decision top-K outputs must be present as a pair
    // (top_k_ids + top_k_logits)", "Joint decision top-K length mismatch: N vs M", the frame view's
    // and the extraction's errors; the model's errors pass unchanged.
    TdtJointDecision
    runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                     const platform::ml::MultiArray& preparedDecoderStep, const platform::ml::Model& model,
                     const platform::ml::MultiArray& encoderStep, float* encoderDestPtr,
                     std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                     const std::shared_ptr<platform::ml::MultiArray>& tokenIdBacking,
                     const std::shared_ptr<platform::ml::MultiArray>& tokenProbBacking,
                     const std::shared_ptr<platform::ml::MultiArray>& durationBacking, bool needsTopK);

    // The joint run and the reading of its decision alone, for a caller that filled both steps itself.
    TdtJointDecision runJoint(const platform::ml::Model& model,
                              const ReusableJointInputProvider& inputProvider,
                              const std::shared_ptr<platform::ml::MultiArray>& tokenIdBacking,
                              const std::shared_ptr<platform::ml::MultiArray>& tokenProbBacking,
                              const std::shared_ptr<platform::ml::MultiArray>& durationBacking,
                              bool needsTopK);

    // Copies a "decoder" projection ([1, 1, 640] or [1, 640, 1], float32) into the destination
    // (float32 [1, 640, 1]; a new aligned zero one when null) and returns it. Throws ASRError
    // (processingFailed): "Invalid decoder projection rank: [..]", "Unsupported decoder batch
    // dimension: N", "Unsupported decoder projection type: <type>", "Decoder projection hidden size
    // mismatch: [..]", "Decoder projection time axis must be 1: [..]", "Prepared decoder step shape
    // mismatch: AxBxC", "Decoder destination stride exceeds supported range", "Decoder projection
    // stride exceeds supported range"; allocation errors pass unchanged.
    static std::shared_ptr<platform::ml::MultiArray>
    normalizeDecoderProjection(const platform::ml::MultiArray& projection,
                               std::shared_ptr<platform::ml::MultiArray> destination = nullptr);

    // The named output's elements in memory order, none when absent or not a multi-array. Throws
    // ASRError (processingFailed) "Expected Int32 for <key>, got <raw type>" / "Expected Float32 ...".
    static std::optional<std::vector<int>> extractInt32Array(const platform::ml::FeatureProvider& output,
                                                             const std::string& key);
    static std::optional<std::vector<float>> extractFloat32Array(const platform::ml::FeatureProvider& output,
                                                                 const std::string& key);

  private:
    std::shared_ptr<platform::ml::PredictionOptions> predictionOptions_;
    // Map nodes of backings no longer in use, kept for the next set.
    std::shared_ptr<std::vector<std::map<std::string, std::shared_ptr<platform::ml::MultiArray>>::node_type>>
        spareNodes_;
    // The outputs of the last joint run and of the last other run, refilled in place.
    std::shared_ptr<platform::ml::DictionaryFeatureProvider> jointOutputs_;
    std::shared_ptr<platform::ml::DictionaryFeatureProvider> predictionOutputs_;
};

} // namespace murmelix
