#pragma once
// Greedy RNN-T decoding for the end-of-utterance streaming recogniser: turns one chunk's encoder
// output into token ids through the prediction network and a joint that picks the token itself,
// and reports when the joint chose the end-of-utterance token. The prediction network's state and
// the last token carry over from call to call, so the chunks of one stream decode as one sequence
// until resetState(). Not safe for concurrent use: one owner, one chunk at a time.

#include <cstdint>
#include <memory>
#include <optional>

#include "Murmelix/DecodeResult.hpp"
#include "Murmelix/EncoderFrameView.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class RnntDecoder final {
  public:
    // Takes the two loaded models; the state starts reset. Throws an allocation error.
    RnntDecoder(std::shared_ptr<platform::ml::Model> decoderModel,
                std::shared_ptr<platform::ml::Model> jointModel);

    // Zero hidden and cell state, the blank as the last token.
    void resetState();

    // Decodes frames skipFrames up to the end frame (the encoder's T, cut to validOutLen when given)
    // of an encoder output float32 [1, H, T], at most two tokens per frame, and stops at once when
    // the joint chooses the end-of-utterance token (that step advances nothing). timeOffset is not
    // used: frames are indexes into this encoder output. Throws RnntDecoderError (missingOutput),
    // the models' errors, the frame view's ASRError (processingFailed) and allocation errors; a call
    // that throws leaves the state as it found it.
    DecodeResult decodeWithEOU(const std::shared_ptr<platform::ml::MultiArray>& encoderOutput,
                               std::int64_t timeOffset, std::int64_t skipFrames,
                               std::optional<std::int64_t> validOutLen);

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

  private:
    // The prediction network's fixed-size inputs, made once per call and refilled per step.
    struct PredictionInputs {
        std::shared_ptr<platform::ml::MultiArray> targets;
        std::shared_ptr<platform::ml::MultiArray> targetLength;
    };

    static void extractEncoderStep(const EncoderFrameView& from, std::int64_t timeIndex,
                                   platform::ml::MultiArray& into);
    static platform::ml::DictionaryFeatureProvider
    prepareDecoderInput(std::int32_t lastToken, const std::shared_ptr<platform::ml::MultiArray>& h,
                        const std::shared_ptr<platform::ml::MultiArray>& c, const PredictionInputs& inputs);
    static std::shared_ptr<platform::ml::MultiArray>
    sliceDecoderStep(const std::shared_ptr<platform::ml::MultiArray>& decoderOutput);

    std::shared_ptr<platform::ml::Model> decoderModel_;
    std::shared_ptr<platform::ml::Model> jointModel_;
    std::shared_ptr<platform::ml::MultiArray> hState_;
    std::shared_ptr<platform::ml::MultiArray> cState_;
    std::int32_t lastToken_ = blankId;
};

} // namespace murmelix
