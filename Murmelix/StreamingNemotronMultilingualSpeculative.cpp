// The smart speculative-blank path: one decoder step and one batched joint score K frames at once;
// only the first non-blank frame of a window is decoded symbol by symbol (the drain).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/MultiArrayReading.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/dsp/Half.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/FeatureValue.hpp"

namespace murmelix {

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::PredictionOptions;

constexpr std::int64_t specWidth = StreamingNemotronMultilingualAsrManager::projectedWidth;
// The lowest finite float: the strict scans start there, so a row of -inf or NaN stays blank.
constexpr float specLowestScore = -3.4028235e38f;
// Symbols the drain adds to a frame after the window's own one.
constexpr int specDrainLimit = 9;

bool specIsFloat16(const MultiArray& array) { return array.dataType() == MultiArrayDataType::float16; }
bool specIsFloat(const MultiArray& array) {
    return specIsFloat16(array) || array.dataType() == MultiArrayDataType::float32;
}

std::string specDescribe(const MultiArray& array) {
    return platform::ml::shapeText(array.shape()) + " " + std::string(platform::ml::name(array.dataType()));
}

// Element at storage offset `at` (counted from element (0, …, 0)), widened to float.
float specFloatAt(const MultiArray& array, std::int64_t at) {
    // The origin offset is added here, so callers pass only offsets built from indices and
    // strides, such as `row + v * s3`, and must not add it themselves.
    const std::int64_t position = array.originOffset() + at;
    if (specIsFloat16(array))
        return platform::dsp::halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer())[position]);
    return static_cast<const float*>(array.dataPointer())[position];
}

FeatureValue specFeature(std::shared_ptr<MultiArray> array) {
    return FeatureValue::fromMultiArray(std::move(array));
}

// Hands back a reference, not a copy, so the fallback has to outlive the call that uses it. The
// decode passes its local `defaults`, which lives until the decode returns.
const PredictionOptions& specOptionsOr(const std::shared_ptr<PredictionOptions>& stored,
                                       const PredictionOptions& fallback) {
    return stored ? *stored : fallback;
}

// Token ids are 64 bits wide while they are being chosen and 32 bits once stored. A value that
// does not fit is thrown with the name of the step that gave it, instead of being wrapped into
// some other token.
std::int32_t specTokenValue(std::int64_t token, const char* step) {
    if (token < std::numeric_limits<std::int32_t>::min() || token > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed(std::string(step) + " gave token " + std::to_string(token) +
                                         " outside 32 bits");
    return static_cast<std::int32_t>(token);
}

// The best token of slot j of "logits" [1, K, 1, V].
std::int64_t specRowArgmax(const MultiArray& logits, std::int64_t j, std::int64_t blank) {
    const std::int64_t vocabulary = logits.shape()[3];
    const std::int64_t s1 = logits.strides()[1];
    const std::int64_t s3 = logits.strides()[3];
    const std::int64_t row = j * s1;
    if (!specIsFloat16(logits) && s3 == 1) {
        // Maximum with its index from position 0, the first of equal maxima.
        const float* values = static_cast<const float*>(logits.dataPointer()) + logits.originOffset() + row;
        float best = -std::numeric_limits<float>::infinity();
        std::int64_t index = 0;
        for (std::int64_t v = 0; v < vocabulary; ++v)
            if (values[v] > best) {
                best = values[v];
                index = v;
            }
        return index;
    }
    float best = specLowestScore;
    std::int64_t index = blank;
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        const float value = specFloatAt(logits, row + v * s3);
        if (value > best) {
            best = value;
            index = v;
        }
    }
    return index;
}

std::shared_ptr<MultiArray> specRequireOutput(const FeatureProvider& outputs, const char* name,
                                              const char* failure) {
    std::shared_ptr<MultiArray> array = outputs.multiArray(name);
    if (!array) throw ASRError::processingFailed(failure);
    return array;
}

} // namespace

// Takes the lock and hands over. The Locked form does not lock by itself, so its caller must
// already hold `mutex_`: the window buffers, counters and token list it changes belong to the
// manager and outlive the call.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(
    const MultiArray& encoded, const MultiArray& encoderProj, std::int64_t numEncoderFrames,
    const Model& decoder, const Model& jointBatched, std::shared_ptr<MultiArray>& currentH,
    std::shared_ptr<MultiArray>& currentC, std::int32_t& currentToken, std::vector<int>& newTokens,
    const NemotronMultilingualTokenizer& tokenizer) {
    std::lock_guard lock(mutex_);
    runSpeculativeBlankDecodeV2Locked(encoded, encoderProj, numEncoderFrames, decoder, jointBatched, currentH,
                                      currentC, currentToken, newTokens, tokenizer);
}

void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2Locked(
    const MultiArray& encoded, const MultiArray& encoderProj, std::int64_t numEncoderFrames,
    const Model& decoder, const Model& jointBatched, std::shared_ptr<MultiArray>& currentH,
    std::shared_ptr<MultiArray>& currentC, std::int32_t& currentToken, std::vector<int>& newTokens,
    const NemotronMultilingualTokenizer& tokenizer) {
    const std::int64_t windowFrames = jointNoEncProjBatchedK_;
    const std::int64_t blank = config_.blankIdx();
    // With K = 0 every window would have length 0, count as all blank and advance `t` by nothing,
    // so the loop below would never end.
    if (windowFrames < 1)
        throw ASRError::processingFailed("Speculative window of " + std::to_string(windowFrames) +
                                         " frames is not supported");

    // Kept from call to call and rebuilt only when it is absent or its K no longer matches. The
    // row arithmetic below relies on exactly windowFrames rows of specWidth floats.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape().size() != 3 ||
        encProjBatchReusable_->shape()[1] != windowFrames)
        encProjBatchReusable_ = MultiArray::make({1, windowFrames, specWidth}, MultiArrayDataType::float32);

    // The rows are copied into a fixed buffer: a projection of another layout must not reach it.
    const auto& projShape = encoderProj.shape();
    // Checked before the early return for zero frames, so a projection of the wrong layout throws
    // even when there is nothing to decode.
    if (projShape.size() != 3 || projShape[0] < 1 || projShape[2] != specWidth || !specIsFloat(encoderProj))
        throw ASRError::processingFailed("Speculative encoder_proj must be [1, T, 640] float, got " +
                                         specDescribe(encoderProj));
    if (numEncoderFrames < 1) return;
    if (projShape[1] < numEncoderFrames)
        throw ASRError::processingFailed("Speculative encoder_proj has " + std::to_string(projShape[1]) +
                                         " frames, fewer than " + std::to_string(numEncoderFrames));
    // Time is the last axis here but the middle one in the projection, hence index 2 in this check
    // and index 1 in the one above.
    const auto& encodedShape = encoded.shape();
    if (encodedShape.size() != 3 || encodedShape[0] < 1 || encodedShape[2] < numEncoderFrames)
        throw ASRError::processingFailed("Speculative encoded must be [1, D, T] with at least " +
                                         std::to_string(numEncoderFrames) + " frames, got " +
                                         specDescribe(encoded));

    // Strides count elements: s1 leads from one frame to the next, s2 from one feature to the next
    // within a frame.
    const std::int64_t s1 = encoderProj.strides()[1];
    const std::int64_t s2 = encoderProj.strides()[2];
    const PredictionOptions defaults;

    std::int64_t t = 0;
    // `t` is the first frame not yet settled, and every pass moves it on by at least one. With K =
    // 4 and 10 frames, a hit in slot 2 of the first window settles frames 0 to 2, and the next
    // window covers frames 3 to 6.
    while (t < numEncoderFrames) {
        const std::int64_t length = std::min(numEncoderFrames - t, windowFrames);

        // The windows' inputs and outputs are refilled in place: a window allocates nothing.
        if (!tokenInputBuf_) tokenInputBuf_ = MultiArray::make({1, 1}, MultiArrayDataType::int32);
        // A blank changes neither the token nor the state, so one decoder step from the last
        // emitted token holds for every frame up to the next non-blank one. That is what lets a
        // whole window share it.
        tokenInputBuf_->setValue(std::int64_t{0}, currentToken);
        if (!tokenLenBuf_) {
            tokenLenBuf_ = MultiArray::make({1}, MultiArrayDataType::int32);
            tokenLenBuf_->setValue(std::int64_t{0}, 1);
        }
        auto& decoderInputs = specDecoderInputs_.mutableDictionary();
        decoderInputs.insert_or_assign("token", specFeature(tokenInputBuf_));
        decoderInputs.insert_or_assign("token_length", specFeature(tokenLenBuf_));
        decoderInputs.insert_or_assign("h_in", specFeature(currentH));
        decoderInputs.insert_or_assign("c_in", specFeature(currentC));
        decoder.prediction(specDecoderInputs_, specOptionsOr(predictionOptions_.decoder, defaults),
                           specDecoderOutputs_);
        const auto decoderOut =
            specRequireOutput(specDecoderOutputs_, "decoder_out", "Speculative decoder failed");
        auto hOut = specRequireOutput(specDecoderOutputs_, "h_out", "Speculative decoder failed");
        auto cOut = specRequireOutput(specDecoderOutputs_, "c_out", "Speculative decoder failed");
        arrays::checkDecoderOutput(*decoderOut);
        arrays::fitStep(specDecoderStep_, decoderOut->shape()[1]);
        arrays::copyDecoderStep(*decoderOut, *specDecoderStep_);

        // Rows past the window's frames are zero, so every window sends K rows.
        float* batch = static_cast<float*>(encProjBatchReusable_->dataPointer());
        // The buffer still holds the previous window's rows, so unused ones must be cleared. With
        // K = 4 and 3 frames left, rows 0 to 2 are filled and row 3 is zeroed.
        for (std::int64_t j = 0; j < windowFrames; ++j) {
            float* row = batch + j * specWidth;
            if (j >= length) {
                std::memset(row, 0, sizeof(float) * specWidth);
                continue;
            }
            const std::int64_t frame = (t + j) * s1;
            // A whole row can be copied at once only when it is float32 with its features side by
            // side. Any other accepted layout is gathered through s2 and widened to float.
            if (!specIsFloat16(encoderProj) && s2 == 1)
                std::memcpy(row,
                            static_cast<const float*>(encoderProj.dataPointer()) +
                                encoderProj.originOffset() + frame,
                            sizeof(float) * specWidth);
            else
                for (std::int64_t d = 0; d < specWidth; ++d)
                    row[d] = specFloatAt(encoderProj, frame + d * s2);
        }

        auto& jointInputs = specJointInputs_.mutableDictionary();
        jointInputs.insert_or_assign("encoder_proj", specFeature(encProjBatchReusable_));
        jointInputs.insert_or_assign("decoder", specFeature(specDecoderStep_));
        jointBatched.prediction(specJointInputs_,
                                specOptionsOr(predictionOptions_.jointNoEncProjBatched, defaults),
                                specJointOutputs_);
        const auto logits =
            specRequireOutput(specJointOutputs_, "logits", "Speculative joint_noencproj_batched failed");
        const auto& logitsShape = logits->shape();
        // Only `length` slots have to be present, because the scan below never looks at the padded
        // ones.
        if (logitsShape.size() != 4 || logitsShape[0] < 1 || logitsShape[1] < length || logitsShape[2] < 1 ||
            logitsShape[3] < 1 || !specIsFloat(*logits))
            throw ASRError::processingFailed("Speculative joint_noencproj_batched logits must be [1, " +
                                             std::to_string(windowFrames) + ", 1, V] float, got " +
                                             specDescribe(*logits));

        std::int64_t hit = -1;
        std::int64_t token = blank;
        // Stops at the first non-blank slot. The later slots were scored with the decoder step
        // from before this token, so their scores no longer apply, and those frames are scored
        // again in a later window.
        for (std::int64_t j = 0; j < length; ++j) {
            token = specRowArgmax(*logits, j, blank);
            if (token != blank) {
                hit = j;
                break;
            }
        }
        ++specWindowsTotal_;
        // Token and states stay as they were, and hOut and cOut are dropped. The next window
        // therefore repeats the same decoder step against new frames.
        if (hit < 0) {
            ++specWindowsAllBlank_;
            t += length;
            continue;
        }

        ++specWindowsHitNonBlank_;
        // Converted before anything is stored, so a token outside 32 bits throws while the token
        // lists and the states are still unchanged.
        const std::int32_t emitted = specTokenValue(token, "Speculative joint_noencproj_batched");
        newTokens.push_back(emitted);
        accumulatedTokenIds_.push_back(emitted);
        currentToken = emitted;
        // These states come from feeding the previous token. The one just emitted has not been fed
        // yet: it goes in with the next decoder call. Token and states must change together to
        // keep that pairing.
        currentH = std::move(hOut);
        currentC = std::move(cOut);
        if (config_.langTagTokenIds().count(emitted))
            if (const auto piece = tokenizerPiece(emitted, tokenizer)) recordDetectedLanguageLocked(*piece);

        // Drain of the hit frame.
        const std::int64_t f = t + hit;
        const std::shared_ptr<MultiArray> encoderStep = encoderStepAtLocked(encoded, f);
        std::shared_ptr<MultiArray> projStep;
        // Only the path that takes a projected frame needs this slice; the other three read
        // `encoderStep`.
        if (models_.decoderJointNoEncProj) projStep = encoderProjStepAtLocked(encoderProj, f);

        // The counter grows only after a non-blank symbol. With the window's own token, one frame
        // gives at most 10 symbols, which bounds the loop even if the model never answers blank.
        for (int emissions = 0; emissions < specDrainLimit;) {
            // The window loop made the token buffers; each path keeps its own inputs and outputs.
            tokenInputBuf_->setValue(std::int64_t{0}, currentToken);
            // Every entry is set again in each round because currentH and currentC point to other
            // arrays once a symbol has been accepted.
            const auto stateInputs = [&](DrainStep& io) -> DictionaryFeatureProvider& {
                auto& inputs = io.inputs.mutableDictionary();
                inputs.insert_or_assign("token", specFeature(tokenInputBuf_));
                inputs.insert_or_assign("token_length", specFeature(tokenLenBuf_));
                inputs.insert_or_assign("h_in", specFeature(currentH));
                inputs.insert_or_assign("c_in", specFeature(currentC));
                return io.inputs;
            };

            // Results wait in these locals until the token is known, so a step that ends in blank
            // cannot disturb the current states.
            std::int64_t next = blank;
            std::shared_ptr<MultiArray> nextH;
            std::shared_ptr<MultiArray> nextC;
            const char* step = nullptr;
            // A fused path: the state inputs and its encoder input, its stored options, the state out.
            const auto fused =
                [&](DrainStep& io, const Model& model, const std::shared_ptr<PredictionOptions>& options,
                    const char* encoderName,
                    const std::shared_ptr<MultiArray>& encoderInput) -> const FeatureProvider& {
                stateInputs(io).mutableDictionary().insert_or_assign(encoderName, specFeature(encoderInput));
                model.prediction(io.inputs, specOptionsOr(options, defaults), io.outputs);
                nextH = specRequireOutput(io.outputs, "h_out", step);
                nextC = specRequireOutput(io.outputs, "c_out", step);
                return io.outputs;
            };
            // The first available model in this order wins: fused with the projected frame, fused
            // with a ready token, fused with logits, then separate decoder and joint. Each path
            // uses its own slots of specDrain_, so inputs named for one model never linger in
            // another's dictionary.
            if (models_.decoderJointNoEncProj && projStep) {
                step = "Drain B3+B1 failed";
                const auto& out = fused(specDrain_[0], *models_.decoderJointNoEncProj,
                                        predictionOptions_.decoderJointNoEncProj, "encoder_proj", projStep);
                next = findMaxIndex(*specRequireOutput(out, "logits", step));
            } else if (models_.decoderJointArgmax) {
                step = "Drain B2 failed";
                const auto& out = fused(specDrain_[1], *models_.decoderJointArgmax,
                                        predictionOptions_.decoderJointArgmax, "encoder", encoderStep);
                const auto tokenId = specRequireOutput(out, "token_id", step);
                // An empty output has no element 0 to read, so this check must come before the
                // read below.
                if (tokenId->count() < 1) throw ASRError::processingFailed(step);
                next = platform::ml::saturatedInt32(tokenId->value(std::int64_t{0}));
            } else if (models_.decoderJoint) {
                step = "Drain B1 failed";
                const auto& out = fused(specDrain_[2], *models_.decoderJoint, predictionOptions_.decoderJoint,
                                        "encoder", encoderStep);
                next = findMaxIndex(*specRequireOutput(out, "logits", step));
            } else {
                if (!models_.joint)
                    throw ASRError::processingFailed(
                        "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
                step = "Drain joint failed";
                // The bare path runs with default options: its outputs must not land in shared backings.
                DrainStep& io = specDrain_[3];
                // The separate models need two slots, 3 for the decoder and 4 for the joint, as
                // their inputs and outputs carry different names.
                decoder.prediction(stateInputs(io), defaults, io.outputs);
                const auto stepOut = specRequireOutput(io.outputs, "decoder_out", "Drain decoder failed");
                nextH = specRequireOutput(io.outputs, "h_out", "Drain decoder failed");
                nextC = specRequireOutput(io.outputs, "c_out", "Drain decoder failed");
                // The window's decoder step is done with: the drain's goes into the same buffer.
                arrays::checkDecoderOutput(*stepOut);
                // Overwriting the buffer is harmless to later windows, as each one copies in its
                // own decoder step before running the batched joint.
                arrays::fitStep(specDecoderStep_, stepOut->shape()[1]);
                arrays::copyDecoderStep(*stepOut, *specDecoderStep_);
                DrainStep& joint = specDrain_[4];
                auto& drainJointInputs = joint.inputs.mutableDictionary();
                drainJointInputs.insert_or_assign("encoder", specFeature(encoderStep));
                drainJointInputs.insert_or_assign("decoder", specFeature(specDecoderStep_));
                models_.joint->prediction(joint.inputs, defaults, joint.outputs);
                next = findMaxIndex(*specRequireOutput(joint.outputs, "logits", step));
            }
            // Blank ends the frame, and nextH and nextC are dropped with it. The states thus
            // advance only with emitted symbols, and the next window starts from the last one.
            if (next == blank) break;

            const std::int32_t symbol = specTokenValue(next, step);
            newTokens.push_back(symbol);
            accumulatedTokenIds_.push_back(symbol);
            currentToken = symbol;
            // From here the next round feeds `symbol` with the states that produced it, the same
            // pairing the window's own token left behind.
            currentH = std::move(nextH);
            currentC = std::move(nextC);
            if (config_.langTagTokenIds().count(symbol))
                if (const auto piece = tokenizerPiece(symbol, tokenizer))
                    recordDetectedLanguageLocked(*piece);
            ++emissions;
        }
        // Reached after a blank or at the symbol limit alike. Frames of the old window beyond `f`
        // are not skipped: the next window begins with them, using the new token and states.
        t = f + 1;
    }
}

} // namespace murmelix
