/*
 * Runs a greedy transducer loop: for each encoder frame the decoder model runs on the last token
 * and state, its output and the frame go to the joint model, and the joint's token id decides
 * whether to emit, move to the next frame or stop. Only an emitted token stores the new hidden and
 * cell arrays in the members, from where they carry over to the next call. A scope guard puts the
 * starting state back when decoding throws and is released when it ends normally.
 */
#include "Murmelix/RnntDecoder.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/MultiArrayReset.hpp"
#include "Murmelix/ReusableJointInputProvider.hpp"
#include "Murmelix/RnntDecoderError.hpp"
#include "platform/system/ScopeExit.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// The joint delivers a token id instead of scores, so no search for the best class is needed and
// only the first element is read.
std::int32_t chosenToken(const FeatureProvider& jointOutput) {
    const std::shared_ptr<MultiArray> tokenId = jointOutput.multiArray("token_id");
    // An empty array has no first element to read: as good as no answer.
    if (!tokenId || tokenId->count() == 0) throw RnntDecoderError::missingOutput("token_id");
    return platform::ml::saturatedInt32(tokenId->value(std::int64_t{0}));
}

} // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<platform::ml::Model> decoderModel,
                         std::shared_ptr<platform::ml::Model> jointModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)),
      hState_(MultiArray::make({layers, 1, hiddenSize}, MultiArrayDataType::float32)),
      cState_(MultiArray::make({layers, 1, hiddenSize}, MultiArrayDataType::float32)) {
    // Writes the starting zeros, so the first decode does not depend on what make() leaves in the
    // arrays.
    resetState();
}

// Needed between streams, or the first token of a new stream would be predicted from the last
// token and state of the old one. The zeros go into whichever arrays the members hold now; after a
// decode these can be the decoder model's own outputs.
void RnntDecoder::resetState() {
    reset(*hState_, 0.0);
    reset(*cState_, 0.0);
    lastToken_ = blankId;
}

void RnntDecoder::extractEncoderStep(const EncoderFrameView& from, std::int64_t timeIndex, MultiArray& into) {
    // The destination is [1, H, 1], so its features run along axis 1 and are spaced by that axis's
    // stride, which need not be 1.
    from.copyFrame(timeIndex, static_cast<float*>(into.dataPointer()), into.strides()[1]);
}

// The token is written into an array that all steps of a call share, so the model has to run on
// the returned inputs before the next ones are prepared.
platform::ml::DictionaryFeatureProvider RnntDecoder::prepareDecoderInput(std::int32_t lastToken,
                                                                         const std::shared_ptr<MultiArray>& h,
                                                                         const std::shared_ptr<MultiArray>& c,
                                                                         const PredictionInputs& inputs) {
    *static_cast<std::int32_t*>(inputs.targets->dataPointer()) = lastToken;
    return platform::ml::DictionaryFeatureProvider(
        {{"targets", FeatureValue::fromMultiArray(inputs.targets)},
         {"target_length", FeatureValue::fromMultiArray(inputs.targetLength)},
         {"h_in", FeatureValue::fromMultiArray(h)},
         {"c_in", FeatureValue::fromMultiArray(c)}});
}

std::shared_ptr<MultiArray> RnntDecoder::sliceDecoderStep(const std::shared_ptr<MultiArray>& decoderOutput) {
    const std::vector<std::int64_t>& shape = decoderOutput->shape();
    // With a single step there is nothing to cut out, and the array is passed on without a copy.
    // For [1, 640, 2] the step with index 1 is copied into a new [1, 640, 1] array.
    if (shape.size() != 3 || shape[2] < 2) return decoderOutput;
    // A projection over several steps: the joint wants the newest one, as [1, D, 1].
    const EncoderFrameView steps(decoderOutput, shape[2], shape[1]);
    auto step = ANEMemoryUtils::createAlignedArray({1, shape[1], 1}, MultiArrayDataType::float32, true);
    steps.copyFrame(steps.count - 1, static_cast<float*>(step->dataPointer()), step->strides()[1]);
    return step;
}

DecodeResult RnntDecoder::decodeWithEOU(const std::shared_ptr<MultiArray>& encoderOutput,
                                        std::int64_t /*timeOffset*/, std::int64_t skipFrames,
                                        std::optional<std::int64_t> validOutLen) {
    const std::vector<std::int64_t>& shape = encoderOutput->shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid encoder output shape: " + platform::ml::shapeText(shape));
    const std::int64_t hiddenDim = shape[1];
    // validOutLen can only shorten the range: with T = 10, a value of 7 ends the loop after frame
    // 6, while 12 still gives 10.
    const std::int64_t endFrame = validOutLen ? std::min(shape[2], *validOutLen) : shape[2];

    DecodeResult result;
    // Having no frames left is not an error: the result is empty, no model runs and the carried
    // state stays as it is.
    if (endFrame <= skipFrames) return result;

    const EncoderFrameView frames(encoderOutput, endFrame, hiddenDim);
    const auto encoderStep =
        ANEMemoryUtils::createAlignedArray({1, hiddenDim, 1}, MultiArrayDataType::float32, true);
    PredictionInputs inputs{MultiArray::make({1, 1}, MultiArrayDataType::int32),
                            MultiArray::make({1}, MultiArrayDataType::int32)};
    *static_cast<std::int32_t*>(inputs.targetLength->dataPointer()) = 1;

    // The recogniser decodes a failed chunk again, so a failure must not leave the state advanced
    // past tokens the caller never received. The state arrays are replaced, never written, here.
    const std::shared_ptr<MultiArray> startHidden = hState_;
    const std::shared_ptr<MultiArray> startCell = cState_;
    const std::int32_t startToken = lastToken_;
    // Fires on every way out until release() is called, so a new return inside the loop has to
    // release it first, or the state of the emitted tokens is lost.
    platform::system::ScopeExit restoreState([&] {
        hState_ = startHidden;
        cState_ = startCell;
        lastToken_ = startToken;
    });
    for (std::int64_t t = skipFrames; t < endFrame; ++t) {
        extractEncoderStep(frames, t, *encoderStep);
        // After two tokens the loop moves on without waiting for a blank, so a joint that keeps
        // emitting cannot hold it at one frame.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            // Run before every step, also when its inputs are unchanged (the first step after a blank).
            const std::shared_ptr<FeatureProvider> prediction =
                decoderModel_->prediction(prepareDecoderInput(lastToken_, hState_, cState_, inputs));
            const std::shared_ptr<MultiArray> decoderOutput = prediction->multiArray("decoder");
            if (!decoderOutput) throw RnntDecoderError::missingOutput("decoder");

            const ReusableJointInputProvider jointInputs(encoderStep, sliceDecoderStep(decoderOutput));
            const std::int32_t token = chosenToken(*jointModel_->prediction(jointInputs));
            // Tested before anything is stored: the end-of-utterance token is not added to
            // tokenIds, and the state stays as the last emitted token left it. Clearing it for the
            // next utterance is left to resetState().
            if (token == eouId) {
                result.eouDetected = true;
                restoreState.release();
                return result;
            }
            // The last token and state stay unchanged, so the next frame starts from the same
            // prediction inputs.
            if (token == blankId) break;

            // The new state is fetched only for an emitted token; a step that ends in a blank
            // discards it.
            std::shared_ptr<MultiArray> hidden = prediction->multiArray("h_out");
            if (!hidden) throw RnntDecoderError::missingOutput("h_out");
            std::shared_ptr<MultiArray> cell = prediction->multiArray("c_out");
            if (!cell) throw RnntDecoderError::missingOutput("c_out");
            result.tokenIds.push_back(token);
            // Counted from the start of this encoder output, not from skipFrames: with skipFrames
            // 2, a token on the first decoded frame gets 2. Two tokens from one frame get the same
            // index.
            result.tokenFrames.push_back(static_cast<int>(t));
            lastToken_ = token;
            hState_ = std::move(hidden);
            cState_ = std::move(cell);
        }
    }
    restoreState.release();
    return result;
}

} // namespace murmelix
