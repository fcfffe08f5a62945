// One chunk of the English streaming recogniser: preprocessor, mel cache, cache-aware encoder and
// greedy decoding, and the array helpers the multilingual recogniser shares.

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/MultiArrayReading.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "platform/dsp/Half.hpp"
#include "platform/ml/FeatureProvider.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

using arrays::checkDecoderOutput;
using arrays::copyDecoderStep;
using arrays::fitStep;
using arrays::MelView;
using arrays::storedFloat;

// Only the first element is written, so the shape must describe exactly one element, such as {1}
// or {1, 1}.
std::shared_ptr<MultiArray> int32Scalar(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = MultiArray::make(std::move(shape), MultiArrayDataType::int32);
    *static_cast<std::int32_t*>(array->dataPointer()) = value;
    return array;
}

// Encoder frame t of a [1, D, T] source into a dense [1, D, 1] float32 array; the caller has checked
// the source's rank and t.
void copyEncoderStep(const MultiArray& from, std::int64_t timeIndex, MultiArray& into) {
    // Strides count elements and may include padding. For shape [1, 4, 3] with strides [12, 3, 1],
    // t = 2 and d = 1 read position 1 × 3 + 2 = 5; with a row stride of 16 the same element sits
    // at 18. The output is dense, so d indexes it directly.
    auto* out = static_cast<float*>(into.dataPointer());
    const std::int64_t width = from.shape()[1];
    const std::int64_t rowStride = from.strides()[1];
    const std::int64_t base = timeIndex * from.strides()[2];
    for (std::int64_t d = 0; d < width; ++d) out[d] = storedFloat(from, d * rowStride + base);
}

// The output's declared fixed shape, or none.
const platform::ml::MultiArrayConstraint* declaredOutput(const platform::ml::Model& model, const char* name) {
    // Null covers four cases: the name is not declared, it is not a multi-array, it has no
    // constraint, or the constraint's shape is empty.
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    const auto it = outputs.find(name);
    if (it == outputs.end() || it->second.type != platform::ml::FeatureType::multiArray ||
        !it->second.multiArrayConstraint || it->second.multiArrayConstraint->shape.empty())
        return nullptr;
    return &*it->second.multiArrayConstraint;
}

// An output the model declares with a fixed shape is written into an array of the recogniser's;
// any other stays the model's own.
void backDeclaredOutput(const platform::ml::Model& model, const char* name,
                        platform::ml::PredictionOptions& options) {
    // The backing takes over the declared data type as well, so logits need not be float32; argmax
    // has a separate path for other types.
    if (const auto* declared = declaredOutput(model, name))
        options.outputBackings[name] = MultiArray::make(declared->shape, declared->dataType);
}

// Both states must be declared as float32 with exactly this shape. A mismatch in either turns the
// rotation off for both, and the steps then carry on with the arrays the model returns.
bool declaresState(const platform::ml::Model& model, const std::vector<std::int64_t>& shape) {
    for (const char* name : {"h_out", "c_out"}) {
        const auto* declared = declaredOutput(model, name);
        if (!declared || declared->shape != shape || declared->dataType != MultiArrayDataType::float32)
            return false;
    }
    return true;
}

void setInput(platform::ml::DictionaryFeatureProvider& inputs, const std::string& name,
              const std::shared_ptr<MultiArray>& array) {
    // Replaces only this entry, so the provider keeps its other inputs from step to step. The
    // token and frame inputs rely on the model seeing later writes to the bound array.
    inputs.mutableDictionary().insert_or_assign(name, FeatureValue::fromMultiArray(array));
}

// The pool's array that is neither the state a step reads nor the one the stream holds.
const std::shared_ptr<MultiArray>& spareState(const std::array<std::shared_ptr<MultiArray>, 3>& pool,
                                              const std::shared_ptr<MultiArray>& read,
                                              const std::shared_ptr<MultiArray>& held) {
    // Compares array identity, not contents. If the stream holds pool[1] and a chunk's first step
    // reads it too, that step writes pool[0]; after an emitted symbol the next step reads pool[0]
    // and writes pool[2], and the one after that reads pool[2] and writes pool[0] again. The zero
    // arrays of a fresh stream lie outside the pool.
    for (const auto& array : pool)
        if (array != read && array != held) return array;
    return pool[0]; // unreachable: three arrays, two excluded at most
}

// The first index of the largest value among all elements in storage order.
std::int64_t argmax(const MultiArray& logits) {
    const std::int64_t count = logits.count();
    // Without this check an empty dense float32 output would give index 0, as though token 0 had
    // been chosen.
    if (count == 0) throw ASRError::processingFailed("Joint produced no logits");
    const bool dense = logits.isDense();
    if (dense && logits.dataType() == MultiArrayDataType::float32) {
        // std::max_element returns the first of equal maxima, and the loop below keeps that rule
        // with a strict comparison: 0.1, 0.9, 0.9 gives index 1 on both paths.
        const auto* values = static_cast<const float*>(logits.dataPointer());
        return std::max_element(values, values + count) - values;
    }
    std::int64_t best = 0;
    float bestValue = logits.floatValue(std::int64_t{0});
    for (std::int64_t i = 1; i < count; ++i) {
        const float v = logits.floatValue(i);
        if (v > bestValue) {
            bestValue = v;
            best = i;
        }
    }
    return best;
}

} // namespace

std::shared_ptr<MultiArray> StreamingNemotronAsrManager::createAudioArray(std::span<const float> samples) {
    auto array =
        MultiArray::make({1, static_cast<std::int64_t>(samples.size())}, MultiArrayDataType::float32);
    // An empty span may have a null data(), which memcpy must not be given even for zero bytes;
    // the result is then a [1, 0] array.
    if (!samples.empty()) std::memcpy(array->dataPointer(), samples.data(), samples.size_bytes());
    return array;
}

std::shared_ptr<MultiArray> StreamingNemotronAsrManager::extractEncoderStep(const MultiArray& from,
                                                                            std::int64_t timeIndex) {
    // Both ranks are checked before index 2 is read from shape and strides, as copyEncoderStep
    // makes no checks of its own.
    if (from.shape().size() < 3 || from.strides().size() < 3)
        throw ASRError::processingFailed("Encoder output has shape " + platform::ml::shapeText(from.shape()) +
                                         ", expected [1, D, T]");
    if (timeIndex < 0 || timeIndex >= from.shape()[2])
        throw ASRError::processingFailed("Encoder frame " + std::to_string(timeIndex) + " is outside " +
                                         platform::ml::shapeText(from.shape()));
    auto step = MultiArray::make({1, from.shape()[1], 1}, MultiArrayDataType::float32);
    copyEncoderStep(from, timeIndex, *step);
    return step;
}

std::shared_ptr<MultiArray> StreamingNemotronAsrManager::sliceDecoderOutput(const MultiArray& source) {
    checkDecoderOutput(source);
    auto step = MultiArray::make({1, source.shape()[1], 1}, MultiArrayDataType::float32);
    copyDecoderStep(source, *step);
    return step;
}

StreamingNemotronAsrManager::StepBuffers
StreamingNemotronAsrManager::makeStepBuffers(const Models& models, const NemotronStreamingConfig& config) {
    StepBuffers steps;
    // One token array serves both step models. decodeFrames overwrites its value before each
    // prediction, so this zero is never fed to a model and the binding needs no refresh.
    steps.token = int32Scalar({1, 1}, 0);
    const auto tokenLength = int32Scalar({1}, 1);
    const std::vector<std::int64_t> stateShape{config.decoderLayers(), 1, config.decoderHidden()};
    // The network that advances the decoder state. The choice must agree with decodeFrames, which
    // picks its network by the same test and applies backedState to it.
    const platform::ml::Model* network =
        models.decoderJoint ? models.decoderJoint.get() : models.decoder.get();
    steps.backedState = network && declaresState(*network, stateShape);
    if (steps.backedState)
        for (std::size_t i = 0; i < steps.h.size(); ++i) {
            steps.h[i] = MultiArray::make(stateShape, MultiArrayDataType::float32);
            steps.c[i] = MultiArray::make(stateShape, MultiArrayDataType::float32);
        }
    // Every entry exists from the start: a step only replaces values.
    for (StepModel* step : {&steps.fused, &steps.decoder}) {
        // A step feeds one token, so token_length stays 1 and is bound once. frame and decoderStep
        // stay null until decodeFrames learns their widths from real outputs.
        setInput(step->inputs, "token", steps.token);
        setInput(step->inputs, "token_length", tokenLength);
    }
    if (models.decoderJoint) backDeclaredOutput(*models.decoderJoint, "logits", steps.fused.options);
    if (models.decoder) backDeclaredOutput(*models.decoder, "decoder_out", steps.decoder.options);
    if (models.joint) backDeclaredOutput(*models.joint, "logits", steps.joint.options);
    return steps;
}

std::shared_ptr<MultiArray> StreamingNemotronAsrManager::prependMelCache(const MultiArray& mel) const {
    std::lock_guard lock(mutex_);
    return prependMelCache(config_, stream_ ? stream_->melCache.get() : nullptr, mel);
}

std::shared_ptr<MultiArray> StreamingNemotronAsrManager::extractMelCache(const MultiArray& mel) const {
    std::lock_guard lock(mutex_);
    return extractMelCache(config_, mel);
}

std::shared_ptr<MultiArray>
StreamingNemotronAsrManager::prependMelCache(const NemotronStreamingConfig& config,
                                             const MultiArray* melCache, const MultiArray& mel) {
    const std::int64_t features = config.melFeatures();
    const std::int64_t width = config.totalMelFrames();
    // The clamp keeps width - offset from going negative below; a cache setting as large as the
    // input leaves no room for new frames.
    const std::int64_t offset = std::clamp<std::int64_t>(config.preEncodeCache(), 0, width);
    const MelView source = MelView::of(mel, features, "Preprocessor mel output");
    auto result = MultiArray::make({1, features, width}, MultiArrayDataType::float32);
    auto* out = static_cast<float*>(result->dataPointer()); // dense [1, F, W]

    // With width 8, offset 3 and a 3-frame cache, the cache fills columns 0 to 2 and a 6-frame mel
    // fills 3 to 7, its last frame left out. A 2-frame cache leaves column 2 zero; a 5-frame one
    // has its columns 3 and 4 overwritten by the new frames.
    if (melCache) {
        const MelView cache = MelView::of(*melCache, features, "Mel cache");
        // A cache of another origin may be wider than the input: never write past its width.
        const std::int64_t carried = std::min(cache.frames, width);
        for (std::int64_t f = 0; f < features; ++f)
            for (std::int64_t j = 0; j < carried; ++j) out[f * width + j] = cache.at(f, j);
    }
    const std::int64_t fresh = std::min(width - offset, source.frames);
    for (std::int64_t f = 0; f < features; ++f)
        for (std::int64_t j = 0; j < fresh; ++j) out[f * width + offset + j] = source.at(f, j);
    return result;
}

std::shared_ptr<MultiArray>
StreamingNemotronAsrManager::extractMelCache(const NemotronStreamingConfig& config, const MultiArray& mel) {
    const std::int64_t features = config.melFeatures();
    const MelView source = MelView::of(mel, features, "Preprocessor mel output");
    // With preEncodeCache 9, a 20-frame mel keeps frames 11 to 19 and a 4-frame mel keeps all 4.
    // The narrower cache is later placed from column 0 on.
    const std::int64_t kept = std::clamp<std::int64_t>(config.preEncodeCache(), 0, source.frames);
    auto result = MultiArray::make({1, features, kept}, MultiArrayDataType::float32);
    auto* out = static_cast<float*>(result->dataPointer());
    const std::int64_t first = source.frames - kept;
    for (std::int64_t f = 0; f < features; ++f)
        for (std::int64_t j = 0; j < kept; ++j) out[f * kept + j] = source.at(f, first + j);
    return result;
}

void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    // Works on the given samples alone: audioBuffer_ is neither read nor changed, so audio queued
    // there stays queued.
    std::lock_guard lock(mutex_);
    processChunkLocked(samples);
}

void StreamingNemotronAsrManager::processChunkLocked(std::span<const float> samples) {
    // stream_ can be absent while models are loaded, after a reset that failed to build a state.
    // melCache is not required, as it is null before the first chunk.
    if (!models_.preprocessor || !models_.encoder || !models_.decoder || !models_.joint || !stream_ ||
        !stream_->cacheChannel || !stream_->cacheTime || !stream_->cacheLen || !stream_->hState ||
        !stream_->cState)
        throw ASRError::notInitialized();

    // The chunk works on a copy of the stream state and commits it only once fully decoded.
    StreamState state = *stream_;

    const auto samplesCount = static_cast<std::int64_t>(samples.size());
    if (samplesCount > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Chunk of " + std::to_string(samplesCount) + " samples is too long");
    const platform::ml::DictionaryFeatureProvider preprocessorInputs(
        {{"audio", FeatureValue::fromMultiArray(createAudioArray(samples))},
         {"audio_length",
          FeatureValue::fromMultiArray(int32Scalar({1}, static_cast<std::int32_t>(samplesCount)))}});
    const std::shared_ptr<MultiArray> mel =
        models_.preprocessor->prediction(preprocessorInputs)->multiArray("mel");
    if (!mel) throw ASRError::processingFailed("Preprocessor failed to produce mel output");

    // The encoder always takes the full width, also for a first or padded chunk.
    const platform::ml::DictionaryFeatureProvider encoderInputs(
        {{"mel", FeatureValue::fromMultiArray(prependMelCache(config_, state.melCache.get(), *mel))},
         {"mel_length", FeatureValue::fromMultiArray(int32Scalar(
                            {1}, static_cast<std::int32_t>(std::min<std::int64_t>(
                                     config_.totalMelFrames(), std::numeric_limits<std::int32_t>::max()))))},
         {"cache_channel", FeatureValue::fromMultiArray(state.cacheChannel)},
         {"cache_time", FeatureValue::fromMultiArray(state.cacheTime)},
         {"cache_len", FeatureValue::fromMultiArray(state.cacheLen)}});
    const std::shared_ptr<platform::ml::FeatureProvider> encoderOutput =
        models_.encoder->prediction(encoderInputs);
    // A cache the encoder does not return is fed to the next chunk again.
    if (auto cache = encoderOutput->multiArray("cache_channel_out")) state.cacheChannel = std::move(cache);
    // Only the local copy's pointers change. stream_ refers to the old arrays until the commit, so
    // a later throw loses nothing.
    if (auto cache = encoderOutput->multiArray("cache_time_out")) state.cacheTime = std::move(cache);
    if (auto cache = encoderOutput->multiArray("cache_len_out")) state.cacheLen = std::move(cache);
    const std::shared_ptr<MultiArray> encoded = encoderOutput->multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    if (encoded->shape().size() < 3)
        throw ASRError::processingFailed("Encoder output has shape " +
                                         platform::ml::shapeText(encoded->shape()) + ", expected [1, D, T]");
    // From the chunk's own frames, not the widened encoder input.
    state.melCache = extractMelCache(config_, *mel);

    // steps_ is set and dropped together with the models checked above. Reusing the vector keeps
    // its capacity, and clear() also removes ids left by a chunk that threw midway.
    std::vector<int>& emitted = steps_->emitted;
    emitted.clear();
    decodeFrames(*encoded, state, emitted);

    stream_ = std::move(state);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), emitted.begin(), emitted.end());
    ++processedChunks_;
    // Runs after the ids are appended, so the text includes this chunk. A chunk that yields only
    // blanks makes no call, as the text has not changed.
    if (!emitted.empty() && partialCallback_ && tokenizer_) partialCallback_(transcript());
}

void StreamingNemotronAsrManager::decodeFrames(const MultiArray& encoded, StreamState& state,
                                               std::vector<int>& emitted) {
    StepBuffers& steps = *steps_;
    const std::int64_t blank = config_.blankIdx();
    const std::int64_t frames = encoded.shape()[2];
    if (encoded.strides().size() < 3)
        throw ASRError::processingFailed("Encoder output has shape " +
                                         platform::ml::shapeText(encoded.shape()) + ", expected [1, D, T]");
    std::int32_t token = state.lastToken;
    std::shared_ptr<MultiArray> h = state.hState;
    std::shared_ptr<MultiArray> c = state.cState;
    // steps.frame starts null, so it needs an array of the encoder's width before the loop writes
    // to it. This must also precede the binding of the "encoder" input below, which takes the
    // array steps.frame refers to at that moment.
    fitStep(steps.frame, encoded.shape()[1]);
    StepModel& network = models_.decoderJoint ? steps.fused : steps.decoder;
    const platform::ml::Model& networkModel = models_.decoderJoint ? *models_.decoderJoint : *models_.decoder;
    if (models_.decoderJoint) setInput(network.inputs, "encoder", steps.frame);

    for (std::int64_t t = 0; t < frames; ++t) {
        copyEncoderStep(encoded, t, *steps.frame);
        int symbols = 0;
        while (true) {
            // The prediction network runs at every step, also after a blank with the same token.
            *static_cast<std::int32_t*>(steps.token->dataPointer()) = token;
            // Bound again at each step, because h and c point to other arrays after an emitted
            // symbol.
            setInput(network.inputs, "h_in", h);
            setInput(network.inputs, "c_in", c);
            if (steps.backedState) {
                // The held state is the one in stream_, which a failed chunk falls back to. After
                // a blank h is unchanged, so the same spare is picked again and the unused output
                // is overwritten.
                network.options.outputBackings.insert_or_assign("h_out",
                                                                spareState(steps.h, h, stream_->hState));
                network.options.outputBackings.insert_or_assign("c_out",
                                                                spareState(steps.c, c, stream_->cState));
            }
            networkModel.prediction(network.inputs, network.options, network.outputs);
            std::shared_ptr<MultiArray> hOut = network.outputs.multiArray("h_out");
            std::shared_ptr<MultiArray> cOut = network.outputs.multiArray("c_out");
            std::shared_ptr<MultiArray> logits;
            if (models_.decoderJoint) {
                logits = network.outputs.multiArray("logits");
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const std::shared_ptr<MultiArray> decoderOut = network.outputs.multiArray("decoder_out");
                if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                checkDecoderOutput(*decoderOut);
                fitStep(steps.decoderStep, decoderOut->shape()[1]);
                copyDecoderStep(*decoderOut, *steps.decoderStep);
                // The joint's inputs are bound inside the loop because decoderStep gets its array
                // only once a decoder output has given the width.
                setInput(steps.joint.inputs, "encoder", steps.frame);
                setInput(steps.joint.inputs, "decoder", steps.decoderStep);
                models_.joint->prediction(steps.joint.inputs, steps.joint.options, steps.joint.outputs);
                logits = steps.joint.outputs.multiArray("logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::int64_t best = argmax(*logits);
            // A blank ends the frame and drops hOut and cOut, so token, h and c still belong to
            // the last emitted symbol. If frame 0 gives 7, 12 and then blank, 7 and 12 are emitted
            // and frame 1 starts from token 12 with the state that followed 7.
            if (best == blank) break;
            if (best > std::numeric_limits<std::int32_t>::max())
                throw ASRError::processingFailed("Token id " + std::to_string(best) +
                                                 " does not fit 32 bits");
            emitted.push_back(static_cast<int>(best));
            token = static_cast<std::int32_t>(best);
            // The state advances only with an emitted symbol, in step with token; taking it after
            // a blank would feed the same token into the state twice.
            h = std::move(hOut);
            c = std::move(cOut);
            // Bounds a frame that does not reach a blank: after the tenth symbol decoding moves to
            // the next frame, keeping token and state.
            if (++symbols == maxSymbolsPerFrame) break;
        }
    }
    // When no symbol was emitted, these write back the values read at the start, so the decoder
    // context survives silence.
    state.lastToken = token;
    state.hState = std::move(h);
    state.cState = std::move(c);
}

} // namespace murmelix
