#pragma once
// A transducer's prediction network and joint for decoder tests, registered with the model runtime
// (platform/ml) under bundle names of their own, opened from fake bundles and recording every run.
//
//   TdtModels models;                                   // Decoder.mlmodelc + JointDecision.mlmodelc
//   models.scriptJoint({{.token = 5, .durationBin = 1}, {.token = 8192, .durationBin = 1}});
//   auto state = murmelix::TdtDecoderState(models.options().decoderLayers);
//   decoder.decodeWithTimings(encoder, length, models.decoder(), models.joint(), state, nullptr, {});
//   models.predictionCalls()  // one entry per run of the prediction network: token fed, h_in seen
//   models.jointCalls()       // one entry per joint run: frame fed, decoder step fed, backed outputs
//
// The prediction network ("targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" float32
// [layers, 1, 640]) reads every input before it writes any output, since a decoder may back "h_out"
// with the very array it passes as "h_in". It counts its runs in the LSTM: "h_out" is "h_in" with
// element 0 one higher and element 1 the token fed; "c_out" likewise with element 0 one higher. Its
// "decoder" projection (float32 [1, 640, 1] or [1, 1, 640]) holds the token in element 0 and the
// new element 0 of "h_out" in element 1, so a joint run shows which projection it was given.
//
// The joint ("encoder_step" float32 [1, H, 1], "decoder_step" float32 [1, 640, 1]; "token_id",
// "token_prob", "duration" one-element [1, 1, 1]; "top_k_ids" int32 [K] and "top_k_logits" float32
// [K] when a reply carries them) answers from a script of replies in order, then `afterScript`. In
// frame mode it answers the token carried in element 0 of its encoder step instead (the blank when
// that is the blank id or negative) with duration class 1 and probability 1, so an encoder output
// made with makeTokenEncoder decodes to the tokens it carries.
//
// Both models write straight into the output backings they are given (or, with writesIntoBackings
// false, give arrays of their own for the runtime to copy). Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"
#include "support/MlFixture.hpp"

namespace quorvel::test {

struct ScriptedJointReply {
    int token = 8192;
    float probability = 1;
    int durationBin = 1;
    std::optional<std::vector<int>> topKIds{};
    std::optional<std::vector<float>> topKLogits{};
    // Runs inside the joint's prediction before it answers (to cancel a token mid-call, say).
    std::function<void()> onRun{};
};

struct TdtModelsOptions {
    int decoderLayers = 1;
    std::int64_t encoderHiddenSize = 8;
    int blankId = 8192;
    // The projection's layout: [1, 640, 1] (true) or [1, 1, 640].
    bool projectionHiddenOnAxis1 = true;
    // What the prediction network gives as "decoder".
    enum class DecoderOutput { array, missing, notAnArray } decoderOutput = DecoderOutput::array;
    bool writesIntoBackings = true;
    // The joint answers from the token its encoder frame carries instead of from the script.
    bool frameMode = false;
    // In frame mode, the probability of each token answered (1 when none).
    std::function<float(int token)> frameProbability{};
    ScriptedJointReply afterScript{};
    std::string decoderBundle = "Decoder.mlmodelc";
    std::string jointBundle = "JointDecision.mlmodelc";
};

struct PredictionCall {
    int token;                     // "targets"
    int targetLength;              // "target_length"
    std::vector<float> hiddenSeen; // "h_in", row-major
    std::vector<float> cellSeen;   // "c_in", row-major
    std::set<std::string> backedOutputs;
    bool hiddenBackedByInput; // "h_out" was backed with the "h_in" array itself
};

struct JointCall {
    std::vector<float> frame;       // "encoder_step", H values
    std::vector<float> decoderStep; // "decoder_step", 640 values
    std::set<std::string> backedOutputs;
    // The token of the projection in the decoder step, and the prediction-network run it came from.
    int projectionToken() const { return static_cast<int>(decoderStep.at(0)); }
    int projectionRun() const { return static_cast<int>(decoderStep.at(1)); }
};

class TdtModels {
  public:
    explicit TdtModels(TdtModelsOptions options = {});
    ~TdtModels();
    TdtModels(const TdtModels&) = delete;
    TdtModels& operator=(const TdtModels&) = delete;

    const TdtModelsOptions& options() const { return options_; }
    const platform::ml::Model& decoder() const { return *decoder_; }
    const platform::ml::Model& joint() const { return *joint_; }

    // Replaces the replies still to come.
    void scriptJoint(std::vector<ScriptedJointReply> replies);

    std::vector<PredictionCall> predictionCalls() const;
    std::vector<JointCall> jointCalls() const;
    void clearCalls();

    struct Shared;

  private:
    TdtModelsOptions options_;
    std::shared_ptr<Shared> shared_;
    TemporaryFolder store_;
    platform::ml::ScopedModelRegistration decoderRegistration_;
    platform::ml::ScopedModelRegistration jointRegistration_;
    std::shared_ptr<platform::ml::Model> decoder_;
    std::shared_ptr<platform::ml::Model> joint_;
};

// An encoder output [1, H, T] (or [1, T, H] with timeMajor) whose frame t holds tokens[t] in
// element 0 and t + 0.5 in the rest of the frame.
std::shared_ptr<platform::ml::MultiArray> makeTokenEncoder(const std::vector<int>& tokens,
                                                           std::int64_t hiddenSize, bool timeMajor = false);

} // namespace quorvel::test
