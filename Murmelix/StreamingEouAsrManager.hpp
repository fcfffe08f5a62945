#pragma once
// Recognises speech while it is recorded, with the Parakeet realtime end-of-utterance models: a
// cache-aware streaming encoder fed fixed-size overlapping chunks together with its own state from
// the chunk before, the RNN-T decoder with its end-of-utterance token, and the model's vocabulary.
// Audio of any format is converted to 16 kHz mono and decoded chunk by chunk as soon as a chunk is
// complete; the transcript grows with every chunk. An end of utterance is confirmed once the
// end-of-utterance token has kept coming without new text for the debounce time of audio.
//
// Every public operation takes one lock: one operation at a time, callers block. The callbacks are
// called inside the chunk decoding with that lock held; they must return quickly and must not call
// back into the recogniser (that deadlocks). Receivers move the text to their own thread.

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
#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/DownloadProgress.hpp"
#include "Murmelix/RnntDecoder.hpp"
#include "Murmelix/StreamingAsrEouProvider.hpp"
#include "Murmelix/StreamingAsrManager.hpp"
#include "Murmelix/StreamingAsrRawTokenProvider.hpp"
#include "Murmelix/StreamingAsrTokenTimestampProvider.hpp"
#include "Murmelix/StreamingChunkSize.hpp"
#include "Murmelix/Tokenizer.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class StreamingEouAsrManager : public StreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
  public:
    // The encoder's four state arrays.
    struct EncoderStates {
        std::shared_ptr<platform::ml::MultiArray> preCache;
        std::shared_ptr<platform::ml::MultiArray> cacheLastChannel;
        std::shared_ptr<platform::ml::MultiArray> cacheLastTime;
        std::shared_ptr<platform::ml::MultiArray> cacheLastChannelLen;
    };

    // Loads nothing. A null configuration becomes a new default one.
    StreamingEouAsrManager(std::shared_ptr<platform::ml::ModelConfiguration> configuration,
                           StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures);
    ~StreamingEouAsrManager() override;
    StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
    StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

    // Whether an end of utterance was confirmed since the last reset.
    bool eouDetected() const;
    int eouDebounceMs() const;
    // Applies from the next chunk.
    void setEouDebounceMs(int milliseconds);
    std::shared_ptr<platform::ml::ModelConfiguration> configuration() const;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }

    void setEouCallback(StreamingTranscriptCallback callback);
    void setPartialCallback(StreamingTranscriptCallback callback);

    std::vector<int> getTokenTimestampsMs() override;
    std::vector<std::string> getRawTokenStrings() override;
    std::vector<int> getEouTimestampsMs() override;

    // Opens the three models and reads the vocabulary of the folder. Throws the open or read error;
    // the models opened before it stay stored, and the decoder and the encoder states are only
    // replaced once all four loaded.
    void loadModels(const std::filesystem::path& folder);
    // The chunk size's model folder under the base folder (the default one when none), downloaded
    // when an entry is missing, then loaded. A given configuration replaces the recogniser's.
    // Throws the download and load errors.
    void loadModels(const std::optional<std::filesystem::path>& baseFolder,
                    std::shared_ptr<platform::ml::ModelConfiguration> configuration,
                    const DownloadUtils::ProgressHandler& progressHandler);
    void loadModels() override;

    // Throws the conversion error; nothing is appended then.
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    // Appends, then decodes every complete chunk; always answers the empty string (the text comes
    // through the callbacks and getPartialTranscript()). A failing chunk throws and stays buffered.
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    void processBufferedAudio() override;
    // Decodes the complete chunks still buffered, pads the rest to one chunk and decodes it, then
    // answers the whole transcript, emptying
    // the token lists. The encoder and decoder states and the counters stay: a new stream begins
    // with reset(). A failure leaves the padded buffer and the token lists as they were.
    std::string finish() override;
    // Starts a new stream; the callbacks stay. Never throws.
    void reset() override;
    // Whether the encoder states are in place: false before a load and after a reset that could
    // not recreate them (every chunk then fails as not initialised until the next load).
    bool hasEncoderStates() const;
    // Resets, then drops the models, the vocabulary and the encoder states.
    void cleanup() override;
    // Appends that many seconds of zeros (truncated to whole samples); decodes nothing. A negative
    // or non-finite duration appends nothing; one too long for the buffer throws std::length_error.
    void injectSilence(double seconds);
    // Writes the collected mel features as pretty-printed JSON ("mel_features", "count"). Throws the
    // file's write error.
    void saveDebugFeatures(const std::filesystem::path& file);

    std::string displayName() const override;
    void setPartialTranscriptCallback(StreamingTranscriptCallback callback) override;
    // The empty string while no vocabulary is loaded.
    std::string getPartialTranscript() override;

  protected:
    // Fresh zero states of the chunk size's shapes. Throws the allocation error.
    virtual EncoderStates makeInitialStates() const;

  private:
    static std::filesystem::path defaultCacheDirectory();
    static std::vector<int> computeTokenTimestampsMs(std::int64_t baseFrame, std::span<const int> tokenFrames,
                                                     std::int64_t frameDurationMs);

    void loadModelsLocked(const std::filesystem::path& folder);
    void processBufferedAudioLocked();
    void processChunkAndDecode(std::span<const float> chunk);
    void applyEndOfUtteranceRule(bool eouReported, bool gaveTokens);
    void resetLocked();
    void resetStates();
    std::string transcript() const;

    mutable std::mutex mutex_;
    AppLogger logger_{"StreamingEOU"};
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<platform::ml::Model> streamingEncoder_;
    std::shared_ptr<platform::ml::Model> decoder_;
    std::shared_ptr<platform::ml::Model> joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    AudioConverter audioConverter_;
    std::unique_ptr<Tokenizer> tokenizer_;
    AudioMelSpectrogram melProcessor_;
    // Every chunk's log-mel is written here, so after the first chunk it allocates nothing.
    AudioMelSpectrogram::FlatWorkspace melWorkspace_;
    AudioMelSpectrogram::FlatResult mel_;
    const StreamingChunkSize chunkSize_;
    const std::int64_t hopLength_ = 160;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    std::vector<int> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<int> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    StreamingTranscriptCallback eouCallback_;
    StreamingTranscriptCallback partialCallback_;
    int eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    std::shared_ptr<platform::ml::ModelConfiguration> configuration_;
    const bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    EncoderStates states_;
    // The encoder's per-chunk inputs, made once and refilled for every chunk.
    std::shared_ptr<platform::ml::MultiArray> audioSignal_;
    std::shared_ptr<platform::ml::MultiArray> audioLength_;
};

} // namespace murmelix
