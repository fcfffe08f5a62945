#pragma once
// The English cache-aware streaming recogniser (Nemotron 0.6B): audio of any format is converted to
// 16 kHz mono and cut into fixed chunks; each chunk goes through the preprocessor, the cache-aware
// encoder (with the mel frames and encoder caches carried from the chunk before) and a greedy RNN-T
// decoder, either the fused decoder_joint model or the separate prediction and joint networks. The
// token ids of the current utterance accumulate until finish() or reset().
//
// Every public operation takes one lock: one operation at a time, callers block. The partial
// callback is called inside the chunk decoding with that lock held; it must return quickly and must
// not call back into the same recogniser (that deadlocks). Receivers move the text to their own
// thread.
//
// A chunk is all or nothing: when it fails, the caches, the mel cache, the decoder state and the
// tokens stay as they were before it and its samples stay buffered, so a retry decodes it once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/NemotronStreamingConfig.hpp"
#include "Murmelix/StreamingAsrManager.hpp"
#include "Murmelix/Tokenizer.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class StreamingNemotronAsrManager : public StreamingAsrManager {
  public:
    // At most this many non-blank symbols are emitted on one encoder frame.
    static constexpr int maxSymbolsPerFrame = 10;

    // Loads nothing and touches no file. A null configuration becomes one for CPU and Neural Engine
    // with low-precision GPU accumulation allowed; no chunk size means the 2240 ms model set.
    explicit StreamingNemotronAsrManager(
        std::shared_ptr<platform::ml::ModelConfiguration> configuration = nullptr,
        std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager() override;
    StreamingNemotronAsrManager(const StreamingNemotronAsrManager&) = delete;
    StreamingNemotronAsrManager& operator=(const StreamingNemotronAsrManager&) = delete;

    // "Nemotron 0.6B (" + the loaded geometry's chunkMs + "ms)".
    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    std::shared_ptr<platform::ml::ModelConfiguration> mlConfiguration() const;
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }

    // Replaces an earlier callback.
    void setPartialCallback(StreamingTranscriptCallback callback);
    void setPartialTranscriptCallback(StreamingTranscriptCallback callback) override;

    // The requested size's model folder under the models root (the package's one when none),
    // downloaded when its "encoder/encoder_int8.mlmodelc" is missing, then loaded. A given
    // configuration replaces the recogniser's. Throws the download and load errors.
    void loadModels(const std::optional<std::filesystem::path>& modelsRoot,
                    std::shared_ptr<platform::ml::ModelConfiguration> configuration,
                    const DownloadUtils::ProgressHandler& progressHandler);
    void loadModels() override;
    // Loads the model set of one folder. Everything is loaded first and stored only once all of it
    // loaded: a failure (metadata, a model, the tokenizer, the stream state) leaves the recogniser
    // as it was. Buffered audio, tokens and the callback are kept; the stream state is fresh.
    void loadModels(const std::filesystem::path& folder);

    // Throws the conversion error; nothing is appended then. Needs no models.
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    // Appends, then decodes every complete chunk; always answers the empty string (the text comes
    // through the callback and getPartialTranscript()). Throws ASRError::notInitialized without
    // models, before converting anything.
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    void processBufferedAudio() override;
    // Decodes every complete chunk still buffered, pads the rest with zeros to one chunk and
    // decodes it, then answers the utterance's text and empties the buffer and the tokens. The
    // caches and the decoder state carry on into the next utterance. A failing chunk throws; its
    // samples stay buffered and the tokens are kept.
    std::string finish() override;
    // Empties the buffer and the tokens and builds a fresh stream state; models, configuration and
    // callback stay. Never throws (a failure is logged and leaves no stream state, so chunks fail
    // as not initialised until the next load).
    void reset() override;
    // Resets, then drops the models, the tokenizer and the stream state.
    void cleanup() override;
    // The empty string while no tokenizer is loaded.
    std::string getPartialTranscript() override;

    // Decodes one chunk of 16 kHz samples (any length; the scheduling passes whole chunks).
    void processChunk(std::span<const float> samples);
    // The encoder's mel input: [1, melFeatures, totalMelFrames] zeros, the carried mel cache at its
    // start, the given frames from preEncodeCache on (those beyond the width left out).
    std::shared_ptr<platform::ml::MultiArray> prependMelCache(const platform::ml::MultiArray& mel) const;
    // The last min(frames, preEncodeCache) frames of a mel output as a new [1, melFeatures, k] array.
    std::shared_ptr<platform::ml::MultiArray> extractMelCache(const platform::ml::MultiArray& mel) const;

    std::int64_t processedChunks() const;
    std::int32_t lastToken() const;
    std::size_t bufferedSampleCount() const;
    std::vector<int> accumulatedTokenIds() const;

    // A new [1, n] float32 array holding the samples. Throws the allocation's error.
    static std::shared_ptr<platform::ml::MultiArray> createAudioArray(std::span<const float> samples);
    // Encoder frame t of a [1, D, T] output as a new [1, D, 1] float32 array: element d is the source's
    // value at storage position d × strides[1] + t × strides[2] (batch 0), converted to float.
    // Throws ASRError::processingFailed for a source of fewer than three dimensions or a t outside it.
    static std::shared_ptr<platform::ml::MultiArray> extractEncoderStep(const platform::ml::MultiArray& from,
                                                                        std::int64_t timeIndex);
    // The first time step of a [1, H, …] decoder output as a new [1, H, 1] float32 array (element h at
    // storage position h × strides[1]). Throws ASRError::processingFailed for fewer than two
    // dimensions.
    static std::shared_ptr<platform::ml::MultiArray>
    sliceDecoderOutput(const platform::ml::MultiArray& source);

  private:
    // What carries from chunk to chunk.
    struct StreamState {
        std::shared_ptr<platform::ml::MultiArray> cacheChannel;
        std::shared_ptr<platform::ml::MultiArray> cacheTime;
        std::shared_ptr<platform::ml::MultiArray> cacheLen;
        std::shared_ptr<platform::ml::MultiArray> melCache;
        std::shared_ptr<platform::ml::MultiArray> hState;
        std::shared_ptr<platform::ml::MultiArray> cState;
        std::int32_t lastToken = 1024;
    };
    struct Models {
        std::shared_ptr<platform::ml::Model> preprocessor;
        std::shared_ptr<platform::ml::Model> encoder;
        std::shared_ptr<platform::ml::Model> decoder;
        std::shared_ptr<platform::ml::Model> joint;
        std::shared_ptr<platform::ml::Model> decoderJoint;
    };
    // One step model's inputs, outputs and output backings, refilled in place at every step.
    struct StepModel {
        platform::ml::DictionaryFeatureProvider inputs;
        platform::ml::DictionaryFeatureProvider outputs;
        platform::ml::PredictionOptions options;
    };
    // The decoding loop's arrays, made with the models: a decoded frame allocates nothing.
    struct StepBuffers {
        std::shared_ptr<platform::ml::MultiArray> token;
        std::shared_ptr<platform::ml::MultiArray> frame;
        std::shared_ptr<platform::ml::MultiArray> decoderStep;
        // With backed state outputs the decoder state rotates through three arrays each, so a step
        // never writes the state it reads nor the one the stream holds (a failed chunk keeps that).
        bool backedState = false;
        std::array<std::shared_ptr<platform::ml::MultiArray>, 3> h;
        std::array<std::shared_ptr<platform::ml::MultiArray>, 3> c;
        StepModel fused;
        StepModel decoder;
        StepModel joint;
        std::vector<int> emitted;
    };

    static StreamState freshStreamState(const NemotronStreamingConfig& config);
    static StepBuffers makeStepBuffers(const Models& models, const NemotronStreamingConfig& config);
    static std::shared_ptr<platform::ml::MultiArray> prependMelCache(const NemotronStreamingConfig& config,
                                                                     const platform::ml::MultiArray* melCache,
                                                                     const platform::ml::MultiArray& mel);
    static std::shared_ptr<platform::ml::MultiArray> extractMelCache(const NemotronStreamingConfig& config,
                                                                     const platform::ml::MultiArray& mel);

    void loadModelsLocked(const std::filesystem::path& folder);
    void requireModels(bool withTokenizer) const;
    void processBufferedAudioLocked();
    void processChunkLocked(std::span<const float> samples);
    // Runs the decoder over every frame of `encoded` from `state`, appending the emitted ids.
    void decodeFrames(const platform::ml::MultiArray& encoded, StreamState& state, std::vector<int>& emitted);
    void resetLocked();
    std::string transcript() const;

    mutable std::mutex mutex_;
    AppLogger logger_{"NemotronStreaming"};
    Models models_;
    AudioConverter audioConverter_;
    std::unique_ptr<Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    // Absent before a load and after a reset or clean-up that left none.
    std::optional<StreamState> stream_;
    // Present while models are loaded.
    std::optional<StepBuffers> steps_;

    StreamingTranscriptCallback partialCallback_;
    const std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<platform::ml::ModelConfiguration> mlConfiguration_;
};

} // namespace murmelix
