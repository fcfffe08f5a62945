#pragma once
// Turns audio that arrives in pieces of any length into the fixed steps of an LS-EEND model. Audio
// is brought to the model's rate and queued; whole audio chunks, with their analysis-window context,
// become log10 mel frames normalised by the running mean of every frame so far; whole mel windows,
// with their left and right context, are loaded into the stream's one LSEENDInput with the step's
// mask and warm-up count. The end of a stream is drained with silence; the whole stream can be
// saved and restored (a snapshot stays as taken) and started over.
//
// Every operation takes the provider's lock; a file is decoded outside it. emitNextChunk hands out
// the provider's own input: the caller runs the prediction on it before the next emit, one consumer
// at a time.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/LSEENDInput.hpp"
#include "Murmelix/LSEENDMetadata.hpp"
#include "Murmelix/LSEENDState.hpp"
#include "Murmelix/StreamingChunkQueue.hpp"

namespace murmelix {

class LSEENDFeatureProvider {
  public:
    // A complete copy of one stream at one moment.
    struct Snapshot {
        LSEENDState state; // a deep copy
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    // A new stream, or one that continues from a snapshot (whose state is copied, so the snapshot
    // stays as taken). Throws the allocation's errors and the mel front end's.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, const Snapshot* restoringFrom = nullptr);

    // With no rate, or the model's, the samples are queued as they are; otherwise they are
    // resampled to the model's rate first (a failure queues nothing). With eagerPreprocessing the
    // whole chunks become mel frames at once.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate = std::nullopt,
                      bool eagerPreprocessing = false);
    // Decodes and converts the file (outside the lock), queues it and makes its mel frames. Returns
    // the samples queued. Throws the converter's errors, queuing nothing.
    std::int64_t enqueueAudioFile(const std::filesystem::path& file);
    // Pads the end of the stream with silence: enough to bring the last samples through the mel
    // window, the mel right context and the model's delay, then up to a whole audio chunk. With
    // flush the padded audio becomes mel frames at once.
    void drainRightContextWithSilence(bool flush);
    // The provider's input loaded with the next step, or null when no mel window is complete.
    // Throws LSEENDError::invalidInputSize when a window does not fit the input (the window is
    // consumed and the mask window has moved on).
    LSEENDInput* emitNextChunk();
    // Complete mel windows waiting.
    std::int64_t readyChunks() const;

    Snapshot takeSnapshot() const;
    // Puts the stream back as the snapshot has it: the state's values are copied into the live
    // arrays unless keepingState, which keeps the model state as it is now and moves only the audio,
    // mel and normalisation bookkeeping back.
    void rollback(const Snapshot& snapshot, bool keepingState);
    // Back to a new stream: the queues' left-context zeros, an empty mean, a zero state.
    void reset();

    // What the stream holds now (copies, under the lock).
    StreamingChunkQueue audioQueue() const;
    StreamingChunkQueue melQueue() const;
    std::vector<float> cmnMean() const;
    std::int64_t cmnCount() const;
    std::int64_t decoderMaskEnd() const;
    LSEENDState state() const;
    // convDelay zeros, then chunkSize ones.
    const std::vector<float>& decoderMask() const { return decoderMask_; }
    // (contextSize + convDelay × subsampling) × hopLength + nFFT / 2.
    std::int64_t flushSampleCount() const { return flushSampleCount_; }
    const AudioConverter& converter() const { return converter_; }

    static constexpr float log10Scale = 0.43429446f;

  private:
    // The audio queue's whole chunks into normalised mel frames; the caller holds the lock.
    void convertAudioUnlocked();

    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_;
    std::int64_t chunkFrames_;
    std::int64_t nMels_;
};

} // namespace murmelix
