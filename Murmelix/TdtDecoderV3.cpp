#include "Murmelix/TdtDecoderV3.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/EncoderFrameView.hpp"
#include "Murmelix/MultiArrayReset.hpp"
#include "Murmelix/ReusableJointInputProvider.hpp"
#include "Murmelix/TdtDurationMapping.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// The prediction network's inputs, made once per call: the token is written in place and the LSTM
// pair points at the arrays of the state being run, so a run builds nothing.
class TdtPredictionInputs final : public platform::ml::FeatureProvider {
  public:
    TdtPredictionInputs() {
        targets_ = MultiArray::make({1, 1}, MultiArrayDataType::int32);
        targetLength_ = MultiArray::make({1}, MultiArrayDataType::int32);
        *static_cast<std::int32_t*>(targetLength_->dataPointer()) = 1;
    }

    std::set<std::string> featureNames() const override {
        return {"targets", "target_length", "h_in", "c_in"};
    }

    std::optional<FeatureValue> featureValue(const std::string& name) const override {
        const std::shared_ptr<MultiArray>* array = nullptr;
        if (name == "targets")
            array = &targets_;
        else if (name == "target_length")
            array = &targetLength_;
        else if (name == "h_in")
            array = &hidden_;
        else if (name == "c_in")
            array = &cell_;
        if (!array || !*array) return std::nullopt;
        return FeatureValue::fromMultiArray(*array);
    }

    void prepare(int token, const TdtDecoderState& state) {
        *static_cast<std::int32_t*>(targets_->dataPointer()) = static_cast<std::int32_t>(token);
        hidden_ = state.hiddenState;
        cell_ = state.cellState;
    }

  private:
    std::shared_ptr<MultiArray> targets_;
    std::shared_ptr<MultiArray> targetLength_;
    std::shared_ptr<MultiArray> hidden_;
    std::shared_ptr<MultiArray> cell_;
};

float tdtConfidence(float probability) {
    if (!std::isfinite(probability)) return 0;
    const float clamped = std::min(probability, 1.0f);
    return clamped < 0 ? 0 : clamped;
}

// Built once: a message this long would otherwise be a heap string on every prediction run.
const std::string& tdtInvalidDecoderOutput() {
    static const std::string text = "Invalid decoder output";
    return text;
}

// Where a chunk starts when the carried jump and the adjustment are both 0: past the overlap.
constexpr std::int64_t tdtOverlapStartFrame = 25;
// Reserved once per call so that recording tokens allocates nothing per step; a longer chunk just
// grows the arrays.
constexpr int tdtReservedTokens = 512;

} // namespace

TdtDecoderV3::TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference)
    : logger_(std::move(logger)), config_(std::move(config)), modelInference_(std::move(modelInference)) {}

std::shared_ptr<MultiArray> TdtDecoderV3::extractFeatureValue(const platform::ml::FeatureProvider& output,
                                                              const std::string& key,
                                                              const std::string& errorMessage) {
    std::optional<FeatureValue> value = output.featureValue(key);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
    return value->multiArrayValue();
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(
    const std::shared_ptr<MultiArray>& encoderOutput, std::int64_t encoderSequenceLength,
    std::int64_t actualAudioFrames, const platform::ml::Model& decoderModel,
    const platform::ml::Model& jointModel, TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
    bool isLastChunk, std::int64_t globalFrameOffset, std::optional<Language> language,
    const Vocabulary* vocabulary, std::optional<std::int64_t> emitTokensAfterGlobalFrame,
    std::optional<std::int64_t> initialTimeIndexOverride,
    const platform::dispatch::CancellationToken& cancellation) const {
    TdtDecoderState& caller = decoderState;
    const TdtConfig& tdt = config_.tdtConfig;
    const int blank = tdt.blankId;

    auto untouched = [&] {
        TdtHypothesis hypothesis;
        hypothesis.decState = caller;
        return hypothesis;
    };
    if (encoderSequenceLength < 2) return untouched();

    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);

    std::int64_t start = 0;
    if (initialTimeIndexOverride)
        start = *initialTimeIndexOverride;
    else if (!caller.timeJump)
        start = contextFrameAdjustment;
    else if (*caller.timeJump == 0 && contextFrameAdjustment == 0)
        start = tdtOverlapStartFrame;
    else
        start = std::max<std::int64_t>(0, *caller.timeJump + contextFrameAdjustment);

    const std::int64_t effectiveLength = std::min(actualAudioFrames, encoderSequenceLength);
    const std::int64_t lastFrame = effectiveLength - 1;
    if (start >= effectiveLength) return untouched();

    // Everything a step needs, made once for the call.
    TdtPredictionInputs predictionInputs;
    const auto encoderStep = ANEMemoryUtils::createAlignedArray({1, config_.encoderHiddenSize, 1},
                                                                MultiArrayDataType::float32, true);
    const auto decoderStep = ANEMemoryUtils::createAlignedArray({1, TdtDecoderState::hiddenSize, 1},
                                                                MultiArrayDataType::float32, true);
    const ReusableJointInputProvider jointInputs(encoderStep, decoderStep);
    const auto tokenIdBacking = MultiArray::make({1, 1, 1}, MultiArrayDataType::int32);
    const auto tokenProbBacking = MultiArray::make({1, 1, 1}, MultiArrayDataType::float32);
    const auto durationBacking = MultiArray::make({1, 1, 1}, MultiArrayDataType::int32);
    float* const encoderDestPtr = static_cast<float*>(encoderStep->dataPointer());
    const std::int64_t encoderDestStride = encoderStep->strides()[1];
    const bool needsTopK = language.has_value();

    TdtHypothesis hypothesis;
    const std::size_t reserved =
        static_cast<std::size_t>(std::clamp(tdt.maxTokensPerChunk, 0, tdtReservedTokens)) +
        static_cast<std::size_t>(std::clamp(tdt.maxSymbolsPerStep, 0, tdtReservedTokens));
    hypothesis.ySequence.reserve(reserved);
    hypothesis.timestamps.reserve(reserved);
    hypothesis.tokenDurations.reserve(reserved);
    hypothesis.tokenConfidences.reserve(reserved);

    auto checkCancellation = [&] {
        if (cancellation.isCancelled()) throw CancellationError();
    };

    // Runs the prediction network on `token` over the state's arrays, which receive the new LSTM
    // state in place; gives the advanced state and the new projection.
    auto runPrediction =
        [&](int token,
            const TdtDecoderState& state) -> std::pair<TdtDecoderState, std::shared_ptr<MultiArray>> {
        predictionInputs.prepare(token, state);
        modelInference_.setOutputBackings({{"h_out", state.hiddenState}, {"c_out", state.cellState}});
        const std::shared_ptr<platform::ml::FeatureProvider> output =
            decoderModel.prediction(predictionInputs, *modelInference_.predictionOptions());
        std::shared_ptr<MultiArray> projection =
            extractFeatureValue(*output, "decoder", tdtInvalidDecoderOutput());
        TdtDecoderState advanced = state;
        advanced.update(*output);
        return {std::move(advanced), std::move(projection)};
    };

    std::optional<TdtDecoderState> working;
    if (!caller.lastToken && !caller.predictorOutput) {
        reset(*caller.hiddenState, 0);
        reset(*caller.cellState, 0);
        auto [fresh, projection] = runPrediction(blank, caller);
        working = std::move(fresh);
        working->predictorOutput = nullptr;
        caller.predictorOutput = std::move(projection);
    }

    std::optional<int> lastToken = caller.lastToken;
    hypothesis.lastToken = lastToken;

    // A call that finds no cached projection computes one for its last token once; it serves every
    // step until an emission caches the next, and is not written into the caller's cache.
    std::shared_ptr<MultiArray> recomputedProjection;
    auto projectionFor = [&](int token, const TdtDecoderState& state) -> const std::shared_ptr<MultiArray>& {
        if (caller.predictorOutput) return caller.predictorOutput;
        if (!recomputedProjection) recomputedProjection = runPrediction(token, state).second;
        return recomputedProjection;
    };

    auto record = [&](int label, std::int64_t globalFrame, int duration, float confidence) {
        if (emitTokensAfterGlobalFrame && globalFrame < *emitTokensAfterGlobalFrame) return;
        hypothesis.ySequence.push_back(label);
        hypothesis.timestamps.push_back(static_cast<int>(globalFrame));
        hypothesis.tokenDurations.push_back(duration);
        hypothesis.tokenConfidences.push_back(confidence);
        hypothesis.score += confidence;
    };

    auto emit = [&](int label, const TdtDecoderState& state) {
        lastToken = label;
        hypothesis.lastToken = label;
        auto [advanced, projection] = runPrediction(label, state);
        working = std::move(advanced);
        caller.predictorOutput = std::move(projection);
    };

    auto filterLanguage = [&](int& label, float& confidence, const TdtJointDecision& decision) {
        // Without a hint the filter has nothing to do.
        if (!language) return;
        tokenLanguageFilter(label, confidence, decision.topKIds, decision.topKLogits, language, vocabulary,
                            blank);
        if (script(*language) == Script::latin && *language != Language::english && decision.topKIds &&
            decision.topKLogits && vocabulary)
            applyEnglishBlocklist(label, confidence, decision.topKIds, decision.topKLogits, vocabulary,
                                  blank);
    };

    std::int64_t tokensThisChunk = 0;
    std::int64_t emittedAtFrame = 0;
    std::int64_t lastEmissionFrame = -1;
    std::int64_t t = start;
    std::int64_t next = t;
    std::int64_t safe = std::min(t, lastFrame);

    while (t < effectiveLength) {
        checkCancellation();
        const TdtDecoderState& state = working ? *working : caller;
        TdtModelInference::normalizeDecoderProjection(*projectionFor(lastToken.value_or(blank), state),
                                                      decoderStep);
        frames.copyFrame(safe, encoderDestPtr, encoderDestStride);
        TdtJointDecision decision = modelInference_.runJoint(jointModel, jointInputs, tokenIdBacking,
                                                             tokenProbBacking, durationBacking, needsTopK);

        int label = decision.token;
        float confidence = tdtConfidence(decision.probability);
        filterLanguage(label, confidence, decision);
        int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        if (label != blank && duration == 0 && t == lastEmissionFrame && emittedAtFrame > 0) duration = 1;
        if (label == blank) duration = std::max(1, duration);
        next = t + duration;
        safe = std::min(next, lastFrame);
        bool active = next < effectiveLength;

        // Runs of blanks re-run only the joint over the decoder step already prepared.
        while (active && label == blank) {
            checkCancellation();
            decision = modelInference_.runJointPrepared(
                frames, safe, *decoderStep, jointModel, *encoderStep, encoderDestPtr, encoderDestStride,
                jointInputs, tokenIdBacking, tokenProbBacking, durationBacking, needsTopK);
            t = next;
            label = decision.token;
            confidence = tdtConfidence(decision.probability);
            filterLanguage(label, confidence, decision);
            duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (label == blank) duration = std::max(1, duration);
            next = t + duration;
            safe = std::min(next, lastFrame);
            active = next < effectiveLength;
        }

        if (!active || label == blank) {
            t = next;
            continue;
        }

        ++tokensThisChunk;
        if (tokensThisChunk > tdt.maxTokensPerChunk) break;
        record(label, t + globalFrameOffset, duration, confidence);
        emit(label, state);

        bool force = false;
        if (t == lastEmissionFrame) {
            ++emittedAtFrame;
            force = emittedAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep > 1) {
            emittedAtFrame = 1;
            lastEmissionFrame = t;
        } else {
            force = true;
        }
        if (force) {
            next = std::min(lastFrame, next + 1);
            emittedAtFrame = 0;
            lastEmissionFrame = -1;
            safe = next;
        }
        t = next;
    }

    if (isLastChunk) {
        if (tdt.maxSymbolsPerStep >= 1) {
            int flushToken = lastToken.value_or(blank);
            std::int64_t f = next;
            int blanksInRow = 0;
            const std::int64_t n = frames.count;
            for (int i = 0; i < tdt.maxSymbolsPerStep; ++i) {
                if (blanksInRow >= tdt.consecutiveBlankLimit) break;
                checkCancellation();
                const TdtDecoderState& state = working ? *working : caller;
                TdtModelInference::normalizeDecoderProjection(*projectionFor(flushToken, state), decoderStep);
                std::int64_t frame = 0;
                switch (i % 3) {
                case 0: frame = std::min(n - 1, f); break;
                case 1: frame = std::min(n - 1, lastFrame); break;
                default: frame = std::min(n - 1, std::max<std::int64_t>(0, effectiveLength - 2)); break;
                }
                frames.copyFrame(frame, encoderDestPtr, encoderDestStride);
                // The flush validates top-K like any run but never filters by language.
                const TdtJointDecision decision = modelInference_.runJoint(
                    jointModel, jointInputs, tokenIdBacking, tokenProbBacking, durationBacking, needsTopK);
                const float confidence = tdtConfidence(decision.probability);
                const int duration =
                    TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
                if (decision.token == blank) {
                    ++blanksInRow;
                } else {
                    record(decision.token, std::min(lastFrame, f) + globalFrameOffset, duration, confidence);
                    flushToken = decision.token;
                    emit(decision.token, state);
                    blanksInRow = 0;
                }
                f = std::min(effectiveLength, f + std::max(1, duration));
            }
        }
        caller.predictorOutput = nullptr;
    }

    if (working) {
        caller.hiddenState = working->hiddenState;
        caller.cellState = working->cellState;
        caller.predictorOutput = working->predictorOutput;
    }
    caller.lastToken = lastToken;
    if (lastToken && ASRConstants::isPunctuationToken(*lastToken)) caller.predictorOutput = nullptr;
    caller.timeJump =
        isLastChunk ? std::nullopt : std::optional<int>(static_cast<int>(next - effectiveLength));

    hypothesis.decState = std::move(working);
    return hypothesis;
}

} // namespace murmelix
