#pragma once
// A whole Parakeet model set for window inference tests: a preprocessor and an encoder registered
// with the model runtime (platform/ml) and opened from fake bundles, recording what they receive,
// plus the TdtModels prediction network and joint (frame mode by default), ready as an AsrModels set
// of the chosen version.
//
//   WindowModels models({.version = murmelix::AsrModelVersion::v3, .tokens = {5, -1, 7}});
//   murmelix::AsrManager manager(murmelix::ASRConfig::defaultConfig(), models.asrModels());
//   auto state = models.makeState();                  // the version's decoder layers
//   manager.executeMLInferenceWithTimings(samples, state, {});  // decodes 5 and 7
//   models.preprocessorRuns()  // per run: "audio_signal" (the array itself, its shape, a copy of
//                              // the samples), "audio_length", the arrays it gave
//   models.encoderRuns()       // per run: the names of the provider it was given, its inputs
//   models.tdt().jointCalls()  // what the decoder did (TdtFixture.hpp)
//
// The preprocessor ("Preprocessor.mlmodelc"; inputs "audio_signal" float32 [1, n], "audio_length"
// int32 [1]) gives each name of `preprocessorOutputs` as a float32 [1] array holding its position in
// that list plus 1. Of a fused version (tdtCtc110m, no encoder model) it also gives "encoder" and
// "encoder_length" as the encoder would.
//
// The encoder ("Encoder.mlmodelc") declares `encoderInputs` (multi-arrays of any shape) and gives
// "encoder", makeTokenEncoder of `tokens` padded with -1 to `frames` frames ([1, width, frames]),
// and "encoder_length", int32 [1] holding `encoderLength` (`frames` when none). Either output can
// be left out or given as a double instead of an array; with `encoderFails` every prediction fails.
//
// The decoder and joint take the version's layers and blank id and the encoder's width; in frame
// mode a frame of -1 is a blank. Registrations are by bundle name: one WindowModels at a time.
// Safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Murmelix/AsrModelVersion.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/Vocabulary.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"
#include "support/MlFixture.hpp"
#include "support/TdtFixture.hpp"

namespace quorvel::test {

struct PreprocessorRun;

struct WindowModelsOptions {
    murmelix::AsrModelVersion version = murmelix::AsrModelVersion::v3;
    // The encoder frames' width (and the joint's encoder step); the version's width when none.
    std::optional<std::int64_t> encoderHiddenSize{};
    // The token each encoder frame carries, from frame 0; the frames after them carry -1.
    std::vector<int> tokens{};
    // When set, the tokens of each encoder run (counted from 0) instead of `tokens`.
    std::function<std::vector<int>(std::size_t run)> tokensOfRun{};
    // The joint's probability of each token (1 when none).
    std::function<float(int token)> tokenProbability{};
    std::int64_t frames = 188;
    std::optional<std::int64_t> encoderLength{};
    std::vector<std::string> encoderInputs{"mel", "mel_length"};
    std::vector<std::string> preprocessorOutputs{"mel", "mel_length"};
    // `empty`: an array without elements.
    enum class Output { array, missing, notAnArray, empty };
    Output encoderOutput = Output::array;       // "encoder"
    Output encoderLengthOutput = Output::array; // "encoder_length"
    bool encoderFails = false;
    // Runs inside each preprocessor prediction (to cancel a token between the two models, say).
    std::function<void()> onPreprocessorRun{};
    // The same with the run just recorded (to tell parallel windows apart); it may throw.
    std::function<void(const PreprocessorRun&)> onPreprocessorRunOf{};
    bool frameMode = true;
    murmelix::Vocabulary vocabulary{};
    std::string preprocessorBundle = "Preprocessor.mlmodelc";
    std::string encoderBundle = "Encoder.mlmodelc";
};

struct PreprocessorRun {
    std::shared_ptr<platform::ml::MultiArray> audioSignal; // the very array it was given
    std::vector<std::int64_t> audioSignalShape;
    std::vector<float> samples; // its elements when the preprocessor ran
    std::shared_ptr<platform::ml::MultiArray> audioLengthArray;
    std::int64_t audioLength = 0;
    std::map<std::string, std::shared_ptr<platform::ml::MultiArray>> outputs;
};

struct EncoderInput {
    std::shared_ptr<platform::ml::MultiArray> array; // the very array it was given
    std::vector<double> values;
};

struct EncoderRun {
    std::set<std::string> featureNames; // of the provider it was given
    std::map<std::string, EncoderInput> inputs;
};

class WindowModels {
  public:
    explicit WindowModels(WindowModelsOptions options = {});
    ~WindowModels();
    WindowModels(const WindowModels&) = delete;
    WindowModels& operator=(const WindowModels&) = delete;

    const WindowModelsOptions& options() const { return options_; }
    std::int64_t encoderWidth() const { return width_; }

    // The set of the version: its preprocessor, encoder (none when fused), decoder and joint, the
    // vocabulary of the options.
    murmelix::AsrModels asrModels() const;
    const std::shared_ptr<platform::ml::Model>& preprocessor() const { return preprocessor_; }
    const std::shared_ptr<platform::ml::Model>& encoder() const { return encoder_; }
    const std::shared_ptr<platform::ml::Model>& decoder() const { return decoder_; }
    const std::shared_ptr<platform::ml::Model>& joint() const { return joint_; }
    TdtModels& tdt() { return tdt_; }
    const TdtModels& tdt() const { return tdt_; }

    // A fresh decoder state of the version's layers.
    murmelix::TdtDecoderState makeState() const;

    std::vector<PreprocessorRun> preprocessorRuns() const;
    std::vector<EncoderRun> encoderRuns() const;
    void clearRuns();

    struct Shared;

  private:
    WindowModelsOptions options_;
    std::int64_t width_;
    std::shared_ptr<Shared> shared_;
    TdtModels tdt_;
    TemporaryFolder store_;
    platform::ml::ScopedModelRegistration preprocessorRegistration_;
    platform::ml::ScopedModelRegistration encoderRegistration_;
    std::shared_ptr<platform::ml::Model> preprocessor_;
    std::shared_ptr<platform::ml::Model> encoder_;
    std::shared_ptr<platform::ml::Model> decoder_;
    std::shared_ptr<platform::ml::Model> joint_;
};

} // namespace quorvel::test
