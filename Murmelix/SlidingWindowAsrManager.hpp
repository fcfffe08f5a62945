#pragma once
// The sliding-window live recogniser: turns a stream of audio buffers into a running transcript by
// decoding overlapping windows with the batch recogniser. Each window holds `chunkSeconds` of new
// audio with left context before it and right context after it; the decoder state carries from one
// window to the next, the tokens a window repeats from the one before are removed, and the window's
// text is confirmed or volatile by its confidence and by how much audio has been heard. Every window
// is published to the current update stream; finish() returns the final transcript. With vocabulary
// boosting configured, confirmed windows are rescored with the user's terms.
//
// One operation at a time: every operation takes the recogniser's lock for its own state and lets
// it go while it waits (for the recognition task, a download, the batch recogniser). The recognition
// task runs on the recogniser's own serial queue and takes the lock only for its bookkeeping, never
// across a window's decode or rescoring, so streamAudio() never waits for recognition and reset(),
// finish() or cancel() may run between a window's decode and its bookkeeping. A window whose stream
// was reset meanwhile is dropped at its bookkeeping; one whose task was cancelled ends quietly.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/ASRResult.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AudioSource.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/DownloadProgress.hpp"
#include "Murmelix/SlidingWindowAsrConfig.hpp"
#include "Murmelix/SlidingWindowUpdateStream.hpp"
#include "Murmelix/TdtHypothesis.hpp"
#include "Murmelix/VocabularyBoosting.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace murmelix {

class AsrManager;

class SlidingWindowAsrManager {
  public:
    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    // Cancels the recognition task; a window being decoded finishes on the queue and is dropped.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    const SlidingWindowAsrConfig& config() const;
    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;

    // Needs an installed VocabularyBoosting (else VocabularyBoostingError); a tokenizer that cannot
    // be loaded is thrown and leaves boosting off. Call after the models, before streaming.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // The v3 int8 set downloaded into the folder (the default store when none) unless present, then
    // loaded and adopted. Download and load errors pass unchanged.
    void loadModels(const std::optional<std::filesystem::path>& directory,
                    const DownloadUtils::ProgressHandler& progressHandler = {});
    // A new batch recogniser over the set. Its errors pass unchanged; the new recogniser stays
    // stored even then, and its windows then fail as model errors.
    void loadModels(const AsrModels& models);

    // Throws ASRError::notInitialized without models, and SlidingWindowAsrError::invalidConfiguration
    // while a recognition task still reads an open input. An input ended by finish() or cancel() is
    // replaced by a fresh one once its task has ended (waiting for it when it still flushes), so a
    // reset recogniser can stream again.
    void startStreaming(AudioSource source = AudioSource::microphone);
    // Queues the buffer (any PCM format) for the recognition task and returns at once; dropped once
    // the input has ended.
    void streamAudio(std::shared_ptr<const platform::audio::PCMBuffer> buffer);
    // A new stream that receives every later update; the previous one receives nothing more.
    std::shared_ptr<SlidingWindowUpdateStream> transcriptionUpdates();
    // Ends the input, waits until the task has decoded what was queued and flushed the rest, and
    // returns the final text. Throws the task's error, if it ended with one.
    std::string finish();
    // Clears the transcripts, tokens, audio and window position, with a fresh decoder state.
    void reset();
    // Ends the input, cancels the task and ends the update stream.
    void cancel();
    // cancel(), then the batch recogniser's clean-up; the recogniser is done after it.
    void cleanup();

    // What the window before kept: its ids with their frames of the whole stream, and the frame
    // its audio ended in (its last sample's).
    struct KeptWindow {
        std::vector<int> ids;
        std::vector<int> frames;
        std::int64_t endFrame = -1;
    };
    // What is kept of one decoded window, beside the batch recogniser: its ids without those that
    // repeat the window before's in the stretch the two share (with their timestamps and
    // confidences), the timestamps moved to frames of the whole stream, and the window's result
    // (text, confidence, duration, token timings). A token repeats one of the window before when
    // both give the same id at the same frame, allowing for the shift between the two windows'
    // frames and a frame of rounding, in order; the tokens before the last repeated one, and those
    // before the window before's last token, are what that window already said. No token after
    // the shared stretch is removed.
    struct WindowOutcome {
        std::vector<int> keptIds;
        ASRResult result;
        KeptWindow kept; // for the next window
    };
    static WindowOutcome keepWindow(const AsrManager& asr, const KeptWindow& previous,
                                    TdtHypothesis hypothesis, std::int64_t windowStart,
                                    std::size_t windowSampleCount);

    // What the task holds: the audio not yet dropped (and the most it held at once), the windows
    // decoded, the tokens kept.
    std::size_t bufferedSampleCount() const;
    std::size_t peakBufferedSampleCount() const;
    int processedChunks() const;
    std::vector<int> accumulatedTokens() const;
    // Whether a recognition task is running.
    bool isStreaming() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

} // namespace murmelix
