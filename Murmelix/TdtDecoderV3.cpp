/*
 * Decodes one chunk of encoder frames greedily: a joint run on the current frame and the latest
 * decoder projection picks a token and a duration, and the duration says how far to move on.
 * decode() settles the frame range, then runs the steps, the last chunk's flush and finish(), in
 * that order. Blanks only move the frame; an accepted token goes to record() and then to the
 * prediction network, which advances the LSTM arrays in place. The caller's TdtDecoderState
 * carries those arrays, the last token and the frame overshoot to the next chunk.
 */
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
#include "Murmelix/TdtDecoderV3Workspace.hpp"
#include "Murmelix/TdtDurationMapping.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

float tdtConfidence(float probability) {
    // NaN and infinities count as 0, so they cannot spoil the running score; finite values are
    // held between 0 and 1, so 1.2 gives 1 and -0.1 gives 0.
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

// Empty again, keeping the token arrays' capacity.
void clearHypothesis(TdtHypothesis& hypothesis) {
    hypothesis.score = 0;
    hypothesis.ySequence.clear();
    hypothesis.decState.reset();
    hypothesis.timestamps.clear();
    hypothesis.tokenDurations.clear();
    hypothesis.tokenConfidences.clear();
    hypothesis.lastToken.reset();
}

// The result for a chunk with nothing to decode: no tokens, and a copy of the caller's state,
// whose time jump and arrays stay as they were.
void untouchedHypothesis(const TdtDecoderState& caller, TdtHypothesis& hypothesis) {
    clearHypothesis(hypothesis);
    hypothesis.decState = caller;
}

// The state's workspace, made on its first call (or when the encoder width changed).
TdtDecoderV3Workspace& tdtWorkspace(TdtDecoderState& state, std::int64_t encoderHiddenSize) {
    if (!state.workspace || state.workspace->encoderHiddenSize() != encoderHiddenSize)
        state.workspace = std::make_shared<TdtDecoderV3Workspace>(encoderHiddenSize);
    return *state.workspace;
}

// The frame the chunk's first step reads: the override, else the carried time jump plus the
// context adjustment (just the adjustment on a fresh state, past the overlap when both are 0).
std::int64_t tdtStartFrame(const TdtDecoderState& caller, const DecodeRequest& request) {
    // The order of the cases matters. An absent jump starts at the adjustment alone, while a jump
    // of 0 with no adjustment starts at 25. Otherwise the two are added: a jump of 3 and an
    // adjustment of -5 give max(0, -2) = 0.
    if (request.initialTimeIndexOverride) return *request.initialTimeIndexOverride;
    if (!caller.timeJump) return request.contextFrameAdjustment;
    if (*caller.timeJump == 0 && request.contextFrameAdjustment == 0) return tdtOverlapStartFrame;
    return std::max<std::int64_t>(0, *caller.timeJump + request.contextFrameAdjustment);
}

// One decoding call over one chunk: the main loop's steps, the last chunk's flush, then the state
// carried to the next chunk. What a step needs comes from the state's workspace; the tokens go into
// the caller's hypothesis, emptied first.
class TdtChunkDecoding {
  public:
    TdtChunkDecoding(const ASRConfig& config, TdtModelInference& inference, TdtDecoderV3Workspace& workspace,
                     const EncoderFrameView& frames, const platform::ml::Model& decoderModel,
                     const platform::ml::Model& jointModel, TdtDecoderState& caller,
                     const Vocabulary* vocabulary, const DecodeRequest& request, std::int64_t start,
                     std::int64_t effectiveLength, TdtHypothesis& hypothesis)
        : tdt_(config.tdtConfig), blank_(config.tdtConfig.blankId), inference_(inference), frames_(frames),
          decoderModel_(decoderModel), jointModel_(jointModel), caller_(caller), vocabulary_(vocabulary),
          request_(request), effectiveLength_(effectiveLength), lastFrame_(effectiveLength - 1),
          predictionInputs_(workspace.predictionInputs), encoderStep_(workspace.encoderStep),
          decoderStep_(workspace.decoderStep), jointInputs_(workspace.jointInputs),
          tokenIdBacking_(workspace.tokenIdBacking), tokenProbBacking_(workspace.tokenProbBacking),
          durationBacking_(workspace.durationBacking),
          encoderDestPtr_(static_cast<float*>(encoderStep_->dataPointer())),
          encoderDestStride_(encoderStep_->strides()[1]), needsTopK_(request.language.has_value()),
          hypothesis_(hypothesis), t_(start), next_(start), safe_(std::min(start, lastFrame_)) {
        clearHypothesis(hypothesis_);
        // Main loop and flush have separate limits, so the defaults reserve 150 + 10 = 160 places.
        // The lower clamp matters because a negative limit would turn into a huge size_t.
        const std::size_t reserved =
            static_cast<std::size_t>(std::clamp(tdt_.maxTokensPerChunk, 0, tdtReservedTokens)) +
            static_cast<std::size_t>(std::clamp(tdt_.maxSymbolsPerStep, 0, tdtReservedTokens));
        hypothesis_.ySequence.reserve(reserved);
        hypothesis_.timestamps.reserve(reserved);
        hypothesis_.tokenDurations.reserve(reserved);
        hypothesis_.tokenConfidences.reserve(reserved);

        // A state that has decoded nothing starts from the blank's prediction over zeroed LSTM arrays.
        if (!caller_.lastToken && !caller_.predictorOutput) {
            // The arrays must be zero before the blank goes in, as the prediction starts from them
            // and writes the new state back. The projection goes to caller_.predictorOutput, where
            // projectionFor() looks first, so the first step needs no second run.
            caller_.zeroArrays();
            auto [fresh, projection] = runPrediction(blank_, caller_);
            working_ = std::move(fresh);
            working_->predictorOutput = nullptr;
            caller_.predictorOutput = std::move(projection);
        }
        lastToken_ = caller_.lastToken;
        hypothesis_.lastToken = lastToken_;
    }

    bool hasFramesLeft() const { return t_ < effectiveLength_; }

    // One step of the main loop from the current frame: a joint run, the blanks after it, and the
    // token it ends on, if any. False once the chunk's token budget is spent.
    bool step() {
        checkCancellation();
        // Once a prediction has advanced the state in this call, working_ is current; until then
        // the caller's state is.
        const TdtDecoderState& state = working_ ? *working_ : caller_;
        TdtModelInference::normalizeDecoderProjection(*projectionFor(lastToken_.value_or(blank_), state),
                                                      decoderStep_);
        frames_.copyFrame(safe_, encoderDestPtr_, encoderDestStride_);
        TdtJointDecision decision = inference_.runJoint(jointModel_, jointInputs_, tokenIdBacking_,
                                                        tokenProbBacking_, durationBacking_, needsTopK_);

        int label = decision.token;
        float confidence = tdtConfidence(decision.probability);
        filterLanguage(label, confidence, decision);
        int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
        // A second token on the same frame may not have duration 0 as well. If frame 12 has
        // already given one token, another with duration 0 is raised to 1 and next_ becomes 13.
        if (label != blank_ && duration == 0 && t_ == lastEmissionFrame_ && emittedAtFrame_ > 0) duration = 1;
        // A blank with duration 0 would leave the decoder on the same frame with the same inputs,
        // and the loop would not move on.
        if (label == blank_) duration = std::max(1, duration);
        next_ = t_ + duration;
        // next_ may point past the chunk, since finish() needs the overshoot; safe_ is the same
        // position held to the last frame, so that it can be read.
        safe_ = std::min(next_, lastFrame_);
        bool active = next_ < effectiveLength_;

        // Runs of blanks re-run only the joint over the decoder step already prepared.
        while (active && label == blank_) {
            checkCancellation();
            decision =
                inference_.runJointPrepared(frames_, safe_, *decoderStep_, jointModel_, *encoderStep_,
                                            encoderDestPtr_, encoderDestStride_, jointInputs_,
                                            tokenIdBacking_, tokenProbBacking_, durationBacking_, needsTopK_);
            // The decision just made was read at next_, so t_ catches up only now. A blank at
            // frame 10 with duration 2 makes the joint read frame 12; a token found there is
            // recorded at 12, and its duration of 3 sets next_ to 15.
            t_ = next_;
            label = decision.token;
            confidence = tdtConfidence(decision.probability);
            filterLanguage(label, confidence, decision);
            duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
            if (label == blank_) duration = std::max(1, duration);
            next_ = t_ + duration;
            safe_ = std::min(next_, lastFrame_);
            active = next_ < effectiveLength_;
        }

        // A step whose next_ reaches the end records nothing, whatever its label. With 100 frames,
        // a token at 98 with duration 4 gives next_ 102, which ends the main loop with an
        // overshoot of 2.
        if (!active || label == blank_) {
            t_ = next_;
            return true;
        }

        ++tokensThisChunk_;
        // The token over the budget is neither recorded nor fed to the prediction network: with
        // 150 allowed, the 151st ends the loop. Tokens that record() leaves out count too.
        if (tokensThisChunk_ > tdt_.maxTokensPerChunk) return false;
        record(label, t_ + request_.globalFrameOffset, duration, confidence);
        emit(label, state);

        bool force = false;
        // Counts the tokens at one frame. With a limit of 1, a token at 12 with duration 0 is
        // forced from next_ 12 to 13. With a limit of 2, the second token at 12 already has
        // duration 1, so next_ goes from 13 to 14.
        if (t_ == lastEmissionFrame_) {
            ++emittedAtFrame_;
            force = emittedAtFrame_ >= tdt_.maxSymbolsPerStep;
        } else if (tdt_.maxSymbolsPerStep > 1) {
            emittedAtFrame_ = 1;
            lastEmissionFrame_ = t_;
        } else {
            force = true;
        }
        if (force) {
            // The extra frame stops at the last one, so a forced move does not by itself end the
            // main loop.
            next_ = std::min(lastFrame_, next_ + 1);
            emittedAtFrame_ = 0;
            lastEmissionFrame_ = -1;
            safe_ = next_;
        }
        t_ = next_;
        return true;
    }

    // The last chunk's flush: up to maxSymbolsPerStep more joint runs over the last frames, ended
    // early by a run of blanks; the cached projection is dropped afterwards.
    void flush() {
        if (tdt_.maxSymbolsPerStep >= 1) {
            int flushToken = lastToken_.value_or(blank_);
            std::int64_t f = next_;
            int blanksInRow = 0;
            const std::int64_t n = frames_.count;
            for (int i = 0; i < tdt_.maxSymbolsPerStep; ++i) {
                // Only an unbroken run counts: with the defaults five blanks in a row end the
                // flush before its tenth run, but a token in between sets the count back to 0.
                if (blanksInRow >= tdt_.consecutiveBlankLimit) break;
                checkCancellation();
                const TdtDecoderState& state = working_ ? *working_ : caller_;
                TdtModelInference::normalizeDecoderProjection(*projectionFor(flushToken, state),
                                                              decoderStep_);
                std::int64_t frame = 0;
                // The reads rotate through the running position, the last decoded frame and the
                // one before it. With 100 frames in both chunk and encoder output and next_ at
                // 102, the first three reads are 99, 99 and 98. The inner max keeps a one-frame
                // chunk at 0.
                switch (i % 3) {
                case 0: frame = std::min(n - 1, f); break;
                case 1: frame = std::min(n - 1, lastFrame_); break;
                default: frame = std::min(n - 1, std::max<std::int64_t>(0, effectiveLength_ - 2)); break;
                }
                frames_.copyFrame(frame, encoderDestPtr_, encoderDestStride_);
                // The flush validates top-K like any run but never filters by language.
                const TdtJointDecision decision =
                    inference_.runJoint(jointModel_, jointInputs_, tokenIdBacking_, tokenProbBacking_,
                                        durationBacking_, needsTopK_);
                const float confidence = tdtConfidence(decision.probability);
                const int duration =
                    TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
                if (decision.token == blank_) {
                    ++blanksInRow;
                } else {
                    // The timestamp follows f, not the frame just read, so the rotation cannot
                    // make times run backwards. These tokens do not count towards
                    // maxTokensPerChunk.
                    record(decision.token, std::min(lastFrame_, f) + request_.globalFrameOffset, duration,
                           confidence);
                    flushToken = decision.token;
                    emit(decision.token, state);
                    blanksInRow = 0;
                }
                f = std::min(effectiveLength_, f + std::max(1, duration));
            }
        }
        caller_.predictorOutput = nullptr;
    }

    // Carries the advanced LSTM state, the last token and the frame overshoot into the caller's
    // state; the hypothesis holds the chunk's tokens.
    void finish() {
        if (working_) {
            caller_.hiddenState = working_->hiddenState;
            caller_.cellState = working_->cellState;
            caller_.predictorOutput = working_->predictorOutput;
        }
        caller_.lastToken = lastToken_;
        // With lastToken set but no cached projection, the next call does not start from zeroed
        // arrays: projectionFor() runs the last token over the carried ones.
        if (lastToken_ && ASRConstants::isPunctuationToken(*lastToken_)) caller_.predictorOutput = nullptr;
        // A main loop that ended at next_ 102 over 100 frames carries 2, which tdtStartFrame()
        // adds to the next adjustment. The value is negative when the token budget stopped the
        // loop early.
        caller_.timeJump = request_.isLastChunk
                               ? std::nullopt
                               : std::optional<int>(static_cast<int>(next_ - effectiveLength_));
        hypothesis_.decState = std::move(working_);
        predictionInputs_.release();
    }

  private:
    void checkCancellation() const {
        if (request_.cancellation.isCancelled()) throw CancellationError();
    }

    // Runs the prediction network on `token` over the state's arrays, which receive the new LSTM
    // state in place; gives the advanced state and the new projection.
    std::pair<TdtDecoderState, std::shared_ptr<MultiArray>> runPrediction(int token,
                                                                          const TdtDecoderState& state) {
        predictionInputs_.prepare(token, state);
        inference_.setOutputBackings({{"h_out", state.hiddenState}, {"c_out", state.cellState}});
        const platform::ml::FeatureProvider& output = inference_.predict(decoderModel_, predictionInputs_);
        std::shared_ptr<MultiArray> projection =
            TdtDecoderV3::extractFeatureValue(output, "decoder", tdtInvalidDecoderOutput());
        // The copy shares the state's arrays; update() then takes the arrays found in the output,
        // and one that is missing there leaves the shared array in place.
        TdtDecoderState advanced = state;
        advanced.update(output);
        return {std::move(advanced), std::move(projection)};
    }

    // A call that finds no cached projection computes one for its last token once; it serves every
    // step until an emission caches the next, and is not written into the caller's cache.
    const std::shared_ptr<MultiArray>& projectionFor(int token, const TdtDecoderState& state) {
        // The cache wins, so token matters only when the network has to run. Keeping the
        // recomputed result also matters because each run moves the LSTM arrays on, which blanks
        // in later steps must not do.
        if (caller_.predictorOutput) return caller_.predictorOutput;
        if (!recomputedProjection_) recomputedProjection_ = runPrediction(token, state).second;
        return recomputedProjection_;
    }

    void record(int label, std::int64_t globalFrame, int duration, float confidence) {
        // Tokens left out here still go through emit(), so they shape what follows. With a limit
        // of 200 and an offset of 188, frame 10 gives 198 and is dropped, while frame 12 gives 200
        // and is kept.
        if (request_.emitTokensAfterGlobalFrame && globalFrame < *request_.emitTokensAfterGlobalFrame) return;
        hypothesis_.ySequence.push_back(label);
        hypothesis_.timestamps.push_back(static_cast<int>(globalFrame));
        hypothesis_.tokenDurations.push_back(duration);
        hypothesis_.tokenConfidences.push_back(confidence);
        hypothesis_.score += confidence;
    }

    // The prediction returns a separate state before working_ is assigned, which matters because
    // state may be working_ itself. The new projection replaces the cached one for the next joint
    // run.
    void emit(int label, const TdtDecoderState& state) {
        lastToken_ = label;
        hypothesis_.lastToken = label;
        auto [advanced, projection] = runPrediction(label, state);
        working_ = std::move(advanced);
        caller_.predictorOutput = std::move(projection);
    }

    void filterLanguage(int& label, float& confidence, const TdtJointDecision& decision) const {
        // Without a hint the filter has nothing to do.
        const std::optional<Language>& language = request_.language;
        if (!language) return;
        TdtDecoderV3::tokenLanguageFilter(label, confidence, decision.topKIds, decision.topKLogits, language,
                                          vocabulary_, blank_);
        // The blocklist runs second, on what the first filter left, and only for a Latin-script
        // language other than English with top-K values and a vocabulary at hand.
        if (script(*language) == Script::latin && *language != Language::english && decision.topKIds &&
            decision.topKLogits && vocabulary_)
            TdtDecoderV3::applyEnglishBlocklist(label, confidence, decision.topKIds, decision.topKLogits,
                                                vocabulary_, blank_);
    }

    const TdtConfig& tdt_;
    const int blank_;
    TdtModelInference& inference_;
    const EncoderFrameView& frames_;
    const platform::ml::Model& decoderModel_;
    const platform::ml::Model& jointModel_;
    TdtDecoderState& caller_;
    const Vocabulary* const vocabulary_;
    const DecodeRequest& request_;
    const std::int64_t effectiveLength_;
    const std::int64_t lastFrame_;

    // These refer into the workspace held by the caller's state, so that state must keep its
    // workspace until the decoding is over.
    TdtPredictionInputs& predictionInputs_;
    const std::shared_ptr<MultiArray>& encoderStep_;
    const std::shared_ptr<MultiArray>& decoderStep_;
    const ReusableJointInputProvider& jointInputs_;
    const std::shared_ptr<MultiArray>& tokenIdBacking_;
    const std::shared_ptr<MultiArray>& tokenProbBacking_;
    const std::shared_ptr<MultiArray>& durationBacking_;
    float* const encoderDestPtr_;
    const std::int64_t encoderDestStride_;
    const bool needsTopK_;

    TdtHypothesis& hypothesis_;
    std::optional<TdtDecoderState> working_;
    std::optional<int> lastToken_;
    std::shared_ptr<MultiArray> recomputedProjection_;

    std::int64_t tokensThisChunk_ = 0;
    // Tokens counted at lastEmissionFrame_; 0 and -1 together mean that no frame is being counted.
    std::int64_t emittedAtFrame_ = 0;
    std::int64_t lastEmissionFrame_ = -1;
    std::int64_t t_;
    std::int64_t next_;
    std::int64_t safe_;
};

} // namespace

TdtDecoderV3::TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference)
    : logger_(std::move(logger)), config_(std::move(config)), modelInference_(std::move(modelInference)) {}

std::shared_ptr<MultiArray> TdtDecoderV3::extractFeatureValue(const platform::ml::FeatureProvider& output,
                                                              const std::string& key,
                                                              const std::string& errorMessage) {
    // A missing feature and one that is not a multi-array fail alike, so callers get a non-null
    // array.
    std::optional<FeatureValue> value = output.featureValue(key);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
    return value->multiArrayValue();
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const std::shared_ptr<MultiArray>& encoderOutput,
                                              std::int64_t encoderSequenceLength,
                                              const platform::ml::Model& decoderModel,
                                              const platform::ml::Model& jointModel,
                                              TdtDecoderState& decoderState, const Vocabulary* vocabulary,
                                              const DecodeRequest& request) const {
    TdtHypothesis hypothesis;
    decode(&modelInference_, encoderOutput, encoderSequenceLength, decoderModel, jointModel, decoderState,
           vocabulary, request, hypothesis);
    return hypothesis;
}

void TdtDecoderV3::decodeInto(const std::shared_ptr<MultiArray>& encoderOutput,
                              std::int64_t encoderSequenceLength, const platform::ml::Model& decoderModel,
                              const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                              const Vocabulary* vocabulary, const DecodeRequest& request,
                              TdtHypothesis& hypothesis) const {
    // The null inference makes decode() use the one in the state's workspace, whereas
    // decodeWithTimings() shares this decoder's own between its calls.
    decode(nullptr, encoderOutput, encoderSequenceLength, decoderModel, jointModel, decoderState, vocabulary,
           request, hypothesis);
}

void TdtDecoderV3::decode(TdtModelInference* inference, const std::shared_ptr<MultiArray>& encoderOutput,
                          std::int64_t encoderSequenceLength, const platform::ml::Model& decoderModel,
                          const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                          const Vocabulary* vocabulary, const DecodeRequest& request,
                          TdtHypothesis& hypothesis) const {
    if (encoderSequenceLength < 2) return untouchedHypothesis(decoderState, hypothesis);

    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);
    const std::int64_t start = tdtStartFrame(decoderState, request);
    const std::int64_t effectiveLength =
        std::min(request.actualAudioFrames.value_or(encoderSequenceLength), encoderSequenceLength);
    // A start of 25 in a chunk of 20 frames leaves nothing to decode. The workspace is fetched
    // only after this check, so such a chunk does not create one.
    if (start >= effectiveLength) return untouchedHypothesis(decoderState, hypothesis);

    TdtDecoderV3Workspace& workspace = tdtWorkspace(decoderState, config_.encoderHiddenSize);
    TdtChunkDecoding decoding(config_, inference ? *inference : workspace.inference, workspace, frames,
                              decoderModel, jointModel, decoderState, vocabulary, request, start,
                              effectiveLength, hypothesis);
    while (decoding.hasFramesLeft())
        if (!decoding.step()) break;
    // flush() reads working_, which finish() moves away, so the order is fixed. A last chunk
    // stopped by the token budget is flushed too.
    if (request.isLastChunk) decoding.flush();
    decoding.finish();
}

} // namespace murmelix
