// The multilingual recogniser's own chunk step: the energy gate, the preprocessor, the cache-aware
// encoder step, the greedy or speculative decoding and the chunk's ending.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/MultiArrayReading.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/FeatureValue.hpp"

namespace murmelix {

namespace multilingual_chunk {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::PredictionOptions;

// Turns one block of audio samples into tokens, keeping the recogniser's caches, last token and
// decoder state in step from block to block. processChunk takes the mutex; processChunkLocked
// gates on loudness, gets an encoder output, decodes it, then commits the new state. While
// decoding runs, a Prefetch thread may encode the following block from the caches just produced.
// Its result is stored in the recogniser, and the next call uses it in place of its own encoder
// run. So calls must come in stream order, and the samples given as next must be those of the
// following call.
std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

FeatureValue feature(std::shared_ptr<MultiArray> array) {
    return FeatureValue::fromMultiArray(std::move(array));
}

// Writes element 0 only, which is the whole array for the shapes used here, {1} and {1, 1}. The
// value passes through a double, which holds any 32-bit integer exactly.
std::shared_ptr<MultiArray> int32Array(std::vector<std::int64_t> shape, std::int64_t value) {
    auto array = MultiArray::make(std::move(shape), MultiArrayDataType::int32);
    array->setValue(std::int64_t{0}, static_cast<double>(value));
    return array;
}

// Throws instead of wrapping: 3000000000 is above 2147483647, and a plain cast would turn it into
// -1294967296. The text in what names the value in the error message.
std::int32_t int32Of(std::int64_t value, const char* what) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed(std::string(what) + " " + std::to_string(value) +
                                         " does not fit 32 bits");
    return static_cast<std::int32_t>(value);
}

// Quiet: no samples, or a root mean square below the threshold.
bool isQuiet(std::span<const float> samples, float threshold) {
    // Without this early return, an empty span would give 0/0, a NaN, and the comparison below
    // would call it loud.
    if (samples.empty()) return true;
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    // The comparison is strict: samples 0.5 and -0.5 have a mean square of 0.25 and a root of 0.5,
    // so a threshold of 0.5 does not make them quiet. A NaN sample also compares false and counts
    // as loud.
    return std::sqrt(sum / static_cast<double>(samples.size())) < threshold;
}

// Turns a missing output into an exception with the caller's message, so callers can dereference
// the result without a check.
std::shared_ptr<MultiArray> required(const FeatureProvider& outputs, const char* name, const char* failure) {
    std::shared_ptr<MultiArray> array = outputs.multiArray(name);
    if (!array) throw ASRError::processingFailed(failure);
    return array;
}

// Returns a reference to one of its arguments' objects, so the fallback must outlive the use of
// the result. Callers keep it in a named local for that reason.
const PredictionOptions& optionsOr(const std::shared_ptr<PredictionOptions>& stored,
                                   const PredictionOptions& fallback) {
    return stored ? *stored : fallback;
}

// The buffers of a stateful encoder's state, copied so that a failed chunk can put them back.
struct StateCopy {
    // Each pair is the live buffer first and its copy second. Sharing ownership of the live one
    // keeps it valid until restore has written into it.
    std::vector<std::pair<std::shared_ptr<MultiArray>, std::shared_ptr<MultiArray>>> buffers;

    // Must run before the encoder's prediction, which advances the state. If it is never called
    // the list stays empty and restore does nothing, as for a prefetched chunk or an encoder with
    // explicit caches.
    void take(const platform::ml::ModelState& state) {
        buffers.clear();
        for (const auto& [name, live] : state.buffers()) {
            if (!live) continue;
            auto copy = MultiArray::make(live->shape(), live->dataType());
            // The values are copied, not the pointer: a second pointer to the same buffer would
            // show the advanced state and leave nothing to go back to.
            platform::ml::copyValues(*live, *copy);
            buffers.emplace_back(live, std::move(copy));
        }
    }
    // Writes the old values into the same live buffers, so the state object itself need not be
    // replaced. It runs inside a catch block before the rethrow, and the try around each buffer
    // lets the others be restored even if one copy throws.
    void restore() const noexcept {
        for (const auto& [live, copy] : buffers) {
            try {
                platform::ml::copyValues(*copy, *live);
            } catch (...) { // same shapes: cannot fail
            }
        }
    }
};

// What the next chunk's prefetch needs, captured when it starts: it reads nothing else of the
// recogniser and assigns none of its fields.
struct PrefetchInputs {
    // A view, not a copy: the caller's samples must stay alive until the thread is joined, which
    // happens before processChunkLocked returns. The field order here matters too, because the
    // call to start fills this struct by position.
    std::span<const float> samples;
    // Shared pointers to the caches as the current chunk's encoder step left them. The
    // recogniser's own fields are not reassigned until the prefetch has been joined.
    std::shared_ptr<MultiArray> cacheChannel, cacheTime, cacheLen, melCache;
    std::int32_t promptId = 0;
    std::int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
    std::shared_ptr<platform::ml::Model> preprocessor, encoder;
    // The same audio buffers serve the current chunk's preprocessor, so the prefetch may start
    // only after that run has finished.
    std::shared_ptr<MultiArray> audioInputBuf, audioLenBuf;
    // Zero or less turns the loudness test off for the prefetch, as it does for the main call.
    float gateThreshold = 0;
};

// Carries the encoder's output together with the caches that follow it, so that both are adopted
// as one. Taking only one of them would leave the caches a chunk behind or ahead of the audio.
struct PrefetchResult {
    std::shared_ptr<MultiArray> encoded, encoderProj, cacheChannel, cacheTime, cacheLen, melCache;
};

// The next chunk through the preprocessor and the explicit encoder; none when the chunk is gated
// out, when a mel or a required output is missing, or when cancelled before the encoder.
std::optional<PrefetchResult> prefetchNextChunk(const PrefetchInputs& in,
                                                const std::atomic<bool>& cancelled) {
    using Manager = StreamingNemotronMultilingualAsrManager;
    // No hangover here: a quiet next chunk is left to its own call.
    if (in.gateThreshold > 0 && isQuiet(in.samples, in.gateThreshold)) return std::nullopt;
    const std::shared_ptr<MultiArray> mel =
        Manager::runPreprocessorPure(in.samples, *in.preprocessor, in.audioInputBuf, in.audioLenBuf);
    // Cancelling is checked only here, between the two models. A prediction already running is
    // waited for, not interrupted.
    if (!mel || cancelled.load()) return std::nullopt;
    const auto widened = Manager::prependMelCachePure(in.melCache.get(), *mel, in.totalMelFrames,
                                                      in.melFeatures, in.preEncodeCache);
    const DictionaryFeatureProvider inputs(
        {{"mel", feature(widened)},
         {"mel_length", feature(int32Array({1}, int32Of(in.totalMelFrames, "Encoder mel length")))},
         {"cache_channel", feature(in.cacheChannel)},
         {"cache_time", feature(in.cacheTime)},
         {"cache_len", feature(in.cacheLen)},
         {"prompt_id", feature(int32Array({1}, in.promptId))}});
    // Default options: no output backing, so "encoded" cannot land where the current chunk reads.
    const auto out = in.encoder->prediction(inputs, PredictionOptions{});
    // Filled by position, in the order of the struct's fields. The last one, melCache, stays null
    // until the required outputs have been checked.
    PrefetchResult result{out->multiArray("encoded"),           out->multiArray("encoder_proj"),
                          out->multiArray("cache_channel_out"), out->multiArray("cache_time_out"),
                          out->multiArray("cache_len_out"),     nullptr};
    // encoderProj is left out of this check because decoding can do without it: it then takes a
    // path that reads encoded alone.
    if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) return std::nullopt;
    result.melCache = Manager::extractMelCachePure(*mel, in.melFeatures, in.preEncodeCache);
    return result;
}

// The prefetch as a child of one chunk call: joined on every way out of it.
class Prefetch {
  public:
    Prefetch() = default;
    // The thread's lambda holds this and writes into its members, so the object must keep its
    // address. Deleting the copy operations also leaves it without moves.
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;
    // The flag is set before the join so that a prefetch still in its preprocessor stops early.
    // Destroying a std::thread that is still joinable would end the program; after join() has run,
    // nothing is left to wait for here.
    ~Prefetch() {
        cancelled_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Call it at most once per object: assigning to a std::thread that is still joinable ends the
    // program. The inputs are moved into the lambda, so the thread depends on no local of the
    // caller except the samples behind the span.
    void start(PrefetchInputs inputs) {
        thread_ = std::thread([this, inputs = std::move(inputs)] {
            try {
                result_ = prefetchNextChunk(inputs, cancelled_);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is kept
                // and handed over by join().
                error_ = std::current_exception();
            }
        });
    }
    // Waits for the task: its result, none, or its error rethrown.
    std::optional<PrefetchResult> join() {
        // Joining also makes the thread's writes visible here, which is why result_ and error_
        // need no lock. Without a start there is nothing to wait for and the result is none.
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
        // Moving from an optional leaves it holding a value with emptied pointers, so a second
        // join() would return that instead of none.
        return std::move(result_);
    }

  private:
    std::thread thread_;
    // Atomic because the destructor sets it while the thread may be reading it. join() leaves it
    // alone, so an ordinary wait lets the prefetch finish.
    std::atomic<bool> cancelled_{false};
    std::optional<PrefetchResult> result_;
    std::exception_ptr error_;
};

} // namespace multilingual_chunk

namespace mch = multilingual_chunk;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::PredictionOptions;

// Holds the mutex for the whole chunk, decoding and callback included; processChunkLocked relies
// on that and takes no lock itself.
void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> samples,
                                                           std::optional<std::span<const float>> next) {
    std::lock_guard lock(mutex_);
    processChunkLocked(samples, next);
}

void StreamingNemotronMultilingualAsrManager::processChunkLocked(std::span<const float> samples,
                                                                 std::optional<std::span<const float>> next) {
    if (!models_.preprocessor || !models_.encoder || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_ || !tokenizer_)
        throw ASRError::notInitialized();
    // Decoding works on these local copies. The fields are assigned only once decoding has
    // finished, so an exception before that leaves the earlier token and decoder state in place.
    std::shared_ptr<MultiArray> currentH = hState_;
    std::shared_ptr<MultiArray> currentC = cState_;
    std::int32_t currentToken = lastToken_;
    // Counts gated chunks as well, whereas processedChunks_ grows only for chunks that reach the
    // end.
    ++chunkCount_;

    // Silence is skipped only after a run of quiet chunks. With a hangover of 3, the first two
    // quiet chunks are still recognised, the third and later ones return here, and one loud chunk
    // sets the count back to 0. A skipped chunk leaves caches, token and decoder state as they
    // were.
    if (const float threshold = vadRmsThreshold(); threshold > 0) {
        if (!mch::isQuiet(samples, threshold)) {
            vadConsecutiveLowChunks_ = 0;
        } else if (++vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
            ++vadSkipCount_;
            return;
        }
    }

    // Declared outside the try so that the catch block can reach it.
    mch::StateCopy stateCopy;
    try {
        const std::uint64_t prepStart = mch::nowNanos();
        std::shared_ptr<MultiArray> encoded;
        std::shared_ptr<MultiArray> encoderProj;
        // The previous call already encoded this chunk and moved the caches past it. Running the
        // encoder again would feed the same audio into them twice.
        if (prefetchedEncoded_) {
            encoded = std::move(prefetchedEncoded_);
            encoderProj = std::move(prefetchedEncoderProj_);
            // The slots must end up empty, since a filled one makes the next call skip its own
            // encoder.
            prefetchedEncoded_.reset();
            prefetchedEncoderProj_.reset();
            prepNanos_ += mch::nowNanos() - prepStart;
        } else {
            const std::shared_ptr<MultiArray> mel =
                runPreprocessorPure(samples, *models_.preprocessor, audioInputBuf_, audioLenBuf_);
            if (!mel) throw ASRError::processingFailed("Preprocessor failed to produce mel output");
            prepNanos_ += mch::nowNanos() - prepStart;
            // Only this branch needs the copy: a prefetch is never started for a stateful encoder,
            // so a prefetched chunk has not touched the encoder's state.
            if (platform::ml::Model::statefulModelsAvailable() && encoderState_)
                stateCopy.take(*encoderState_);
            runEncoderStepLocked(*mel, encoded, encoderProj);
        }
        // Guards the read of dimension 2 further down, which gives the frame count: a shape of [1,
        // D, 7] means 7 frames to decode.
        if (encoded->shape().size() < 3)
            throw ASRError::processingFailed("Encoder output \"encoded\" has " +
                                             std::to_string(encoded->shape().size()) +
                                             " dimensions, expected [1, D, T]");

        // Declared after the outputs it overlaps with: a failure below cancels and joins it first.
        mch::Prefetch prefetch;
        // The prefetch passes its caches as plain inputs and has no access to encoderState_, so a
        // stateful encoder runs without overlap.
        const bool stateful = platform::ml::Model::statefulModelsAvailable() && encoderState_;
        // Any value, even an empty one, turns the overlap off; read for every chunk.
        const bool tripleStageOff =
            platform::foundation::ProcessInfo::environment("MURMELIX_DISABLE_TRIPLE_STAGE").has_value();
        // Starts only now because the next chunk needs the caches that this chunk's encoder step,
        // or the adopted prefetch, has just left in the fields. From here to the join, decoding
        // must not assign those fields.
        if (next && !stateful && !tripleStageOff && cacheChannel_ && cacheTime_ && cacheLen_)
            prefetch.start({*next, cacheChannel_, cacheTime_, cacheLen_, melCache_, currentPromptId_,
                            config_.totalMelFrames(), config_.melFeatures(), config_.preEncodeCache(),
                            models_.preprocessor, models_.encoder, audioInputBuf_, audioLenBuf_,
                            vadRmsThreshold()});

        const std::uint64_t decodeStart = mch::nowNanos();
        const std::int64_t numEncoderFrames = encoded->shape()[2];
        std::vector<int> newTokens;
        // The speculative path also needs the batched joint, a separate decoder and the encoder's
        // projection. If one is missing, greedy decoding takes over with the same in-out token,
        // state and token list.
        const bool speculativeAllowed = !isSmartSpeculativeDisabled(
            platform::foundation::ProcessInfo::environment("MURMELIX_ENABLE_SMART_SPECULATIVE"));
        // The speculative test comes before any frame count: a chunk of no frames goes there too.
        if (speculativeAllowed && models_.jointNoEncProjBatched && models_.decoder && encoderProj)
            runSpeculativeBlankDecodeV2Locked(*encoded, *encoderProj, numEncoderFrames, *models_.decoder,
                                              *models_.jointNoEncProjBatched, currentH, currentC,
                                              currentToken, newTokens, *tokenizer_);
        else
            greedyDecodeLocked(*encoded, encoderProj.get(), numEncoderFrames, currentH, currentC,
                               currentToken, newTokens);

        decNanos_ += mch::nowNanos() - decodeStart;
        // Committed before the join, so the decoded chunk stands whatever becomes of the prefetch.
        lastToken_ = currentToken;
        hState_ = std::move(currentH);
        cState_ = std::move(currentC);
        // The callback receives the text of all accumulated tokens, not just the new ones. It runs
        // with the mutex held and possibly while the prefetch is still working, so a slow callback
        // delays the chunk.
        if (!newTokens.empty() && partialCallback_)
            partialCallback_(tokenizer_->decode(std::span<const int>(accumulatedTokenIds_)).text);
        std::optional<mch::PrefetchResult> prefetched;
        try {
            prefetched = prefetch.join();
        } catch (const std::exception& error) {
            // Counted as no result: the next call runs its own encoder, where a lasting fault fails
            // the chunk it belongs to instead of this one.
            logger_.warning(fmt::format("Next-chunk prefetch failed: {}", logValue(error.what())));
        }
        // From here the caches describe the stream after the next chunk, ahead of the token and
        // decoder state, which stand after this one. The stored encoder output bridges that gap in
        // the next call.
        if (prefetched) {
            prefetchedEncoded_ = std::move(prefetched->encoded);
            prefetchedEncoderProj_ = std::move(prefetched->encoderProj);
            cacheChannel_ = std::move(prefetched->cacheChannel);
            cacheTime_ = std::move(prefetched->cacheTime);
            cacheLen_ = std::move(prefetched->cacheLen);
            melCache_ = std::move(prefetched->melCache);
        }
        ++processedChunks_;
    } catch (...) {
        // The session puts the stream's arrays back; a stateful encoder's caches live in its state.
        stateCopy.restore();
        throw;
    }
}

// Hands back the encoder's outputs through the two references and moves the cache fields on by one
// chunk. melCache_ is read at the start and replaced at the end, because the widened input needs
// the previous chunk's tail.
void StreamingNemotronMultilingualAsrManager::runEncoderStepLocked(const MultiArray& chunkMel,
                                                                   std::shared_ptr<MultiArray>& encoded,
                                                                   std::shared_ptr<MultiArray>& encoderProj) {
    const std::uint64_t start = mch::nowNanos();
    const std::shared_ptr<MultiArray> mel = prependMelCachePure(
        melCache_.get(), chunkMel, config_.totalMelFrames(), config_.melFeatures(), config_.preEncodeCache());
    const auto melLength = mch::int32Array({1}, mch::int32Of(config_.totalMelFrames(), "Encoder mel length"));
    const auto prompt = mch::int32Array({1}, currentPromptId_);
    // Chosen anew for every chunk: the system's version may differ from one to the next.
    const bool stateful = platform::ml::Model::statefulModelsAvailable() && encoderState_;
    DictionaryFeatureProvider inputs({{"mel", mch::feature(mel)},
                                      {"mel_length", mch::feature(melLength)},
                                      {"cache_len", mch::feature(cacheLen_)},
                                      {"prompt_id", mch::feature(prompt)}});
    // A stateful encoder keeps its channel and time caches in encoderState_, so those two are
    // inputs only for the explicit kind. The cache length is passed to both.
    if (!stateful) {
        inputs.mutableDictionary().insert_or_assign("cache_channel", mch::feature(cacheChannel_));
        inputs.mutableDictionary().insert_or_assign("cache_time", mch::feature(cacheTime_));
    }
    // A named local, since options below may refer to it until the prediction is done.
    const PredictionOptions fresh;
    const PredictionOptions& options = mch::optionsOr(predictionOptions_.encoder, fresh);
    std::shared_ptr<platform::ml::FeatureProvider> out;
    if (stateful) {
        out = models_.encoder->prediction(inputs, *encoderState_, options);
    } else {
        out = models_.encoder->prediction(inputs, options);
        // An output the model does not provide leaves the previous cache in place.
        if (auto channel = out->multiArray("cache_channel_out")) cacheChannel_ = std::move(channel);
        if (auto time = out->multiArray("cache_time_out")) cacheTime_ = std::move(time);
    }
    if (auto length = out->multiArray("cache_len_out")) cacheLen_ = std::move(length);
    encoded = out->multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    // May be null; the decoding choice and greedyDecodeLocked both test for it.
    encoderProj = out->multiArray("encoder_proj");
    encNanos_ += mch::nowNanos() - start;
    // The tail comes from the chunk's own mel, not the widened one.
    melCache_ = extractMelCachePure(chunkMel, config_.melFeatures(), config_.preEncodeCache());
}

// For each frame the model is asked for symbols until it answers blank. If a frame yields 17, 4
// and then blank, the model runs three times, two tokens are stored, and the next frame starts
// from token 4 with the state that followed it.
void StreamingNemotronMultilingualAsrManager::greedyDecodeLocked(
    const MultiArray& encoded, const MultiArray* encoderProj, std::int64_t numEncoderFrames,
    std::shared_ptr<MultiArray>& currentH, std::shared_ptr<MultiArray>& currentC, std::int32_t& currentToken,
    std::vector<int>& newTokens) {
    // Bounds the inner loop for a model that never answers blank: 7 frames can yield at most 70
    // tokens.
    constexpr int maxSymbolsPerFrame = 10;
    const std::int64_t blank = config_.blankIdx();
    const PredictionOptions defaults;
    for (std::int64_t t = 0; t < numEncoderFrames; ++t) {
        const std::shared_ptr<MultiArray> encoderStep = encoderStepAtLocked(encoded, t);
        std::shared_ptr<MultiArray> projStep;
        if (encoderProj && models_.decoderJointNoEncProj) projStep = encoderProjStepAtLocked(*encoderProj, t);
        // Read for every frame: any value, even an empty one, turns the reuse off.
        const bool freshTokens =
            platform::foundation::ProcessInfo::environment("MURMELIX_DISABLE_TOKEN_PREALLOC").has_value();

        // The counter is raised at the bottom, after a symbol has been stored; a blank leaves the
        // loop before that.
        for (int emitted = 0; emitted < maxSymbolsPerFrame;) {
            std::shared_ptr<MultiArray> token;
            if (!freshTokens && tokenInputBuf_) {
                // The one buffer is overwritten before each prediction, so it must hold the
                // current token before the inputs are built.
                tokenInputBuf_->setValue(std::int64_t{0}, currentToken);
                token = tokenInputBuf_;
            } else {
                token = mch::int32Array({1, 1}, currentToken);
            }
            // tokenLenBuf_ is used as it stands and not written here, so it must already hold the
            // 1 that the fresh array would carry.
            const std::shared_ptr<MultiArray> tokenLength =
                !freshTokens && tokenLenBuf_ ? tokenLenBuf_ : mch::int32Array({1}, 1);
            // The input dictionaries live on in greedySteps_ between steps, so the four shared
            // entries are replaced each time; otherwise a model would see the token or state of an
            // earlier step.
            const auto stateInputs = [&](DrainStep& io) -> DictionaryFeatureProvider& {
                auto& in = io.inputs.mutableDictionary();
                in.insert_or_assign("token", mch::feature(token));
                in.insert_or_assign("token_length", mch::feature(tokenLength));
                in.insert_or_assign("h_in", mch::feature(currentH));
                in.insert_or_assign("c_in", mch::feature(currentC));
                return io.inputs;
            };

            std::int64_t k = blank;
            // The new state is held apart until the symbol is known, so that a blank can discard
            // it.
            std::shared_ptr<MultiArray> nextH;
            std::shared_ptr<MultiArray> nextC;
            // A fused variant: one model, the state in and out, its own options.
            const auto fused = [&](DrainStep& io, const platform::ml::Model& model,
                                   const std::shared_ptr<PredictionOptions>& options, const char* encoderName,
                                   const std::shared_ptr<MultiArray>& encoderInput, const char* first,
                                   const char* failure) {
                stateInputs(io).mutableDictionary().insert_or_assign(encoderName, mch::feature(encoderInput));
                model.prediction(io.inputs, mch::optionsOr(options, defaults), io.outputs);
                auto head = mch::required(io.outputs, first, failure);
                nextH = mch::required(io.outputs, "h_out", failure);
                nextC = mch::required(io.outputs, "c_out", failure);
                return head;
            };
            // The variants are tried in a fixed order: projection input, built-in argmax, fused
            // logits, then separate decoder and joint. Each has its own slot in greedySteps_,
            // because entries are replaced but not removed and a shared slot would carry over
            // another model's input names.
            if (models_.decoderJointNoEncProj && projStep) {
                k = findMaxIndex(*fused(greedySteps_[0], *models_.decoderJointNoEncProj,
                                        predictionOptions_.decoderJointNoEncProj, "encoder_proj", projStep,
                                        "logits", "B3+B1 fused decoder_joint_noencproj failed"));
            } else if (models_.decoderJointArgmax) {
                const char* failure = "Triple-fused decoder_joint_argmax failed";
                const auto tokenId =
                    fused(greedySteps_[1], *models_.decoderJointArgmax, predictionOptions_.decoderJointArgmax,
                          "encoder", encoderStep, "token_id", failure);
                // This model returns the token itself instead of logits, so no maximum is
                // searched; the count is checked before element 0 is read.
                if (tokenId->count() < 1) throw ASRError::processingFailed(failure);
                k = platform::ml::saturatedInt32(tokenId->value(std::int64_t{0}));
            } else if (models_.decoderJoint) {
                k = findMaxIndex(*fused(greedySteps_[2], *models_.decoderJoint,
                                        predictionOptions_.decoderJoint, "encoder", encoderStep, "logits",
                                        "Fused decoder_joint failed"));
            } else if (models_.decoder && models_.joint) {
                DrainStep& io = greedySteps_[3];
                models_.decoder->prediction(stateInputs(io),
                                            mch::optionsOr(predictionOptions_.decoder, defaults), io.outputs);
                const auto decoderOut = mch::required(io.outputs, "decoder_out", "Decoder failed");
                nextH = mch::required(io.outputs, "h_out", "Decoder failed");
                nextC = mch::required(io.outputs, "c_out", "Decoder failed");
                // Its first time step into a buffer of the recogniser's: a step makes no array of its own.
                arrays::checkDecoderOutput(*decoderOut);
                // Follows the check because it reads dimension 1 of the shape, and precedes the
                // copy because the buffer must have the right size first.
                arrays::fitStep(greedyDecoderStep_, decoderOut->shape()[1]);
                arrays::copyDecoderStep(*decoderOut, *greedyDecoderStep_);
                DrainStep& joint = greedySteps_[4];
                auto& jointInputs = joint.inputs.mutableDictionary();
                jointInputs.insert_or_assign("encoder", mch::feature(encoderStep));
                jointInputs.insert_or_assign("decoder", mch::feature(greedyDecoderStep_));
                models_.joint->prediction(joint.inputs, mch::optionsOr(predictionOptions_.joint, defaults),
                                          joint.outputs);
                // The joint supplies only the scores; the next state was already taken from the
                // decoder above.
                k = findMaxIndex(*mch::required(joint.outputs, "logits", "Joint failed"));
            } else {
                throw ASRError::processingFailed(
                    "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            }
            // A blank drops the step: the next frame feeds the same token and state again.
            if (k == blank) break;

            const std::int32_t symbol = mch::int32Of(k, "Decoded token");
            newTokens.push_back(symbol);
            // newTokens covers this chunk and decides whether the callback runs, while
            // accumulatedTokenIds_ supplies the text it receives.
            accumulatedTokenIds_.push_back(symbol);
            currentToken = symbol;
            // Token and state advance together, so the next prediction sees the state that belongs
            // to the symbol just stored.
            currentH = std::move(nextH);
            currentC = std::move(nextC);
            // A language tag is stored and counted like any other symbol; in addition its piece is
            // recorded, provided the tokenizer has one for it.
            if (config_.langTagTokenIds().count(symbol))
                if (const auto piece = tokenizerPiece(symbol, *tokenizer_))
                    recordDetectedLanguageLocked(*piece);
            ++emitted;
        }
    }
}

} // namespace murmelix
