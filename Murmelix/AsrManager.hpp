#pragma once
// The batch recogniser of the Parakeet token-and-duration transducer models: one piece of 16 kHz
// mono audio in, one ASRResult out. Up to one window (240000 samples) is decoded in one pass by the
// window inference; longer audio, and files taken the disk-backed way, go to the long-audio chunk
// processor.
//
// Calls never hold a lock across a transcription: each one takes an immutable snapshot of the
// loaded models under a short lock, so loadModels() and cleanup() swap the set while a
// transcription in flight finishes on the one it started with, and worker copies may run window
// inference in parallel. The models and the vocabulary are only read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRResult.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrModelVersion.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DecodeRequest.hpp"
#include "Murmelix/Language.hpp"
#include "Murmelix/ProgressEmitter.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/TdtHypothesis.hpp"
#include "Murmelix/TokenTiming.hpp"
#include "Murmelix/Vocabulary.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class TdtFamilyDecoder;

class AsrManager {
  public:
    using ModelHandle = AsrModels::ModelHandle;

    // What a call works on: the adopted set and the four models, as of the last adoption or
    // setter. Immutable once published.
    struct ModelSnapshot {
        std::optional<AsrModels> asrModels;
        ModelHandle preprocessorModel;
        ModelHandle encoderModel;
        ModelHandle decoderModel;
        ModelHandle jointModel;
        // The decoding of the set's family, chosen when the set is adopted; none without a set.
        std::shared_ptr<const TdtFamilyDecoder> familyDecoder;
    };

    struct DeduplicationResult {
        std::vector<int> deduped; // the current ids without their repeated beginning
        std::size_t removedCount = 0;

        friend bool operator==(const DeduplicationResult&, const DeduplicationResult&) = default;
    };

    struct InferenceResult {
        TdtHypothesis hypothesis;
        std::int64_t encoderSequenceLength = 0;
    };

    struct AlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength = 0;
    };

    // With a model set it is adopted as loadModels() does (without the log lines). Starts two
    // background jobs, never awaited: prewarming the shared array cache with the window's shapes,
    // and opening a progress session.
    explicit AsrManager(ASRConfig config, std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // Fixed at creation.
    const ASRConfig& config() const { return config_; }

    // --- The loaded set ---

    // The current snapshot; never null.
    std::shared_ptr<const ModelSnapshot> models() const;
    ModelHandle preprocessorModel() const;
    ModelHandle encoderModel() const;
    ModelHandle decoderModel() const;
    ModelHandle jointModel() const;
    std::optional<AsrModels> asrModels() const;
    // Each setter publishes a new snapshot with only that member replaced.
    void setPreprocessorModel(ModelHandle model);
    void setEncoderModel(ModelHandle model);
    void setDecoderModel(ModelHandle model);
    void setJointModel(ModelHandle model);
    void setAsrModels(std::optional<AsrModels> models);

    // Adopts the set: its four models and its vocabulary.
    void loadModels(const AsrModels& models);
    // Decoder and joint present, and the preprocessor (plus the encoder for a split set).
    bool isAvailable() const;
    // The loaded version's decoder layers; 2 without a set.
    int decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    std::int64_t parallelChunkConcurrency() const { return config_.parallelChunkConcurrency; }
    bool melChunkContext() const { return config_.melChunkContext; }
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }

    // Token id -> piece of the last adopted set (kept by cleanup()); never null.
    std::shared_ptr<const Vocabulary> vocabulary() const;
    void setVocabulary(std::shared_ptr<const Vocabulary> vocabulary);
    // For the preprocessor and the encoder: made on first read with empty output backings, then
    // the same object for the life of the recogniser.
    std::shared_ptr<platform::ml::PredictionOptions> predictionOptions() const;
    void setPredictionOptions(std::shared_ptr<platform::ml::PredictionOptions> options);

    // None without a set; otherwise a new recogniser of this configuration sharing the loaded
    // model objects (nothing is loaded again), with its own progress emitter and options.
    std::unique_ptr<AsrManager> makeWorkerClone() const;

    // The open progress session's stream, or a new session's (which begins with 0.0).
    std::shared_ptr<ProgressEmitter::Stream> transcriptionProgressStream();

    // Empties the shared array cache in the background; nothing else changes.
    void reset();
    // Drops the set and the four models (the vocabulary and the options stay) and empties the
    // shared array cache in the background.
    void cleanup();

    // --- Transcription ---

    // Throws ASRError: notInitialized, invalidAudioData; window inference and chunk errors pass
    // unchanged. Audio above one window opens a progress session and ends it with the outcome.
    ASRResult transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::dispatch::CancellationToken& cancellation =
                             platform::dispatch::CancellationToken::never());
    // Resampled to 16 kHz mono first; the converter's errors pass unchanged.
    ASRResult transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::dispatch::CancellationToken& cancellation =
                             platform::dispatch::CancellationToken::never());
    // A file estimated longer than the streaming threshold is read the disk-backed way, otherwise
    // converted into memory whole.
    ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::dispatch::CancellationToken& cancellation =
                             platform::dispatch::CancellationToken::never());
    // Through a memory-mapped temporary sample file, removed afterwards whatever the outcome; the
    // decoder state is not used.
    ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt,
                                   const platform::dispatch::CancellationToken& cancellation =
                                       platform::dispatch::CancellationToken::never());

    // --- Window inference ---

    // One window (already padded) through the preprocessor, the encoder and the decoder of the
    // loaded version. Valid frames: the request's actualAudioFrames, else ceil(length / 1280) of its
    // originalLength or the sample count. The audio array goes back to the shared cache whatever
    // happens. Throws ASRError (notInitialized, processingFailed), CancellationError; model and
    // decoder errors pass unchanged.
    InferenceResult executeMLInferenceWithTimings(std::span<const float> samples,
                                                  TdtDecoderState& decoderState,
                                                  const DecodeRequest& request) const;

    // "audio_signal" ([1, n] float32, taken from the shared array cache: give it back) and
    // "audio_length" ([1] int32, actualLength or n).
    std::shared_ptr<platform::ml::DictionaryFeatureProvider>
    preparePreprocessorInput(std::span<const float> samples, std::optional<std::int64_t> actualLength) const;

    // Zeros up to whole encoder frames when allowed and the result fits one window.
    static AlignedAudio frameAlignedAudio(std::span<const float> samples, bool allowAlignment);

    // --- Tokens to text, timings and confidence ---

    // The pieces of the ids that have one, joined, each word-boundary marker made a space, trimmed
    // of spaces and tabs at both ends (line breaks stay).
    std::string convertTokensToText(std::span<const int> tokens) const;

    // One timing per token in time order (a stable sort on the timestamps, which are encoder
    // frames). Empty when there are no tokens or the timestamps or confidences do not pair up with
    // them. Durations may be empty; the emission delay is read from the environment on every call.
    std::vector<TokenTiming> createTokenTimings(std::span<const int> tokens, std::span<const int> timestamps,
                                                std::span<const float> confidences,
                                                std::span<const int> tokenDurations) const;

    // The mean token confidence within [0.1, 1.0]; 0.1 for an empty transcript, 0.5 (with a
    // warning) when the confidences are missing or do not match the token count.
    float calculateConfidence(std::size_t tokenCount, bool isEmpty,
                              std::span<const float> tokenConfidences) const;
    // Nothing but white space and line breaks (or nothing at all): what calculateConfidence takes
    // as an empty transcript.
    static bool isBlankTranscript(std::string_view text);

    // The current ids without what repeats the end of the previous ones: a repeated punctuation
    // token, then the longest exact suffix-prefix overlap (up to maxOverlap), else the first run
    // found near both boundaries. A single repeated id other than punctuation is never removed.
    DeduplicationResult removeDuplicateTokenSequence(std::span<const int> previous,
                                                     std::span<const int> current,
                                                     std::size_t maxOverlap) const;

  private:
    // Encoder input: the preprocessor's output itself when it has every declared input, else a
    // provider taking each from it or, failing that, from the preprocessor's input.
    std::shared_ptr<const platform::ml::FeatureProvider>
    prepareEncoderInput(const platform::ml::Model& encoder,
                        const std::shared_ptr<const platform::ml::FeatureProvider>& preprocessorOutput,
                        const platform::ml::FeatureProvider& originalInput) const;
    // The decoding after the audio array is in hand; the caller gives the array back.
    InferenceResult runWindow(const ModelSnapshot& snapshot,
                              const std::shared_ptr<platform::ml::DictionaryFeatureProvider>& input,
                              std::int64_t sampleCount, TdtDecoderState& decoderState,
                              const DecodeRequest& request) const;
    // transcribeDiskBacked from a file already opened from `file`, or opened here when null.
    ASRResult transcribeDiskBacked(platform::audio::AudioFile* opened, const std::filesystem::path& file,
                                   std::optional<Language> language,
                                   const platform::dispatch::CancellationToken& cancellation);
    ASRResult transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language,
                                  const platform::dispatch::CancellationToken& cancellation);

    mutable std::mutex mutex_; // guards the snapshot, the vocabulary and the options handles
    AppLogger logger_;
    const ASRConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<const ModelSnapshot> snapshot_;
    // Shared so that a chunked transcription's progress handler can hold it weakly.
    std::shared_ptr<ProgressEmitter> progressEmitter_;
    std::shared_ptr<const Vocabulary> vocabulary_;
    mutable std::shared_ptr<platform::ml::PredictionOptions> predictionOptions_;
};

} // namespace murmelix
