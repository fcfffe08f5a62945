#pragma once
// Records a call: whatever the machine plays together with the microphone, kept on disk in rolling
// segment files while it records, transcribed chunk by chunk as it goes, and stored as one history
// entry when it ends. A call cut off by a quit or a crash stays on disk and is finished at the next
// launch from its segments.
//
// Queues: "ru.quorvel.call.audio" (capture buffers, segment files, chunking, silence and stall
// watch), "ru.quorvel.call.transcribe" (one chunk at a time, then finishing), "ru.quorvel.call.control"
// (opening and closing the capture), and the main thread for start, stop, messages and the watch
// timer. Work hops main → control → processing → transcribing → main, so each step sees the one
// before it complete.

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "calls/AudioChunk.hpp"
#include "calls/AudioChunker.hpp"
#include "calls/CallServices.hpp"
#include "calls/CallSession.hpp"
#include "calls/ChunkTranscriber.hpp"
#include "calls/LiveEnvelope.hpp"
#include "calls/SilenceWatch.hpp"
#include "calls/StreamWatchdog.hpp"
#include "calls/TranscriptAssembler.hpp"
#include "platform/foundation/ObserverToken.hpp"

namespace platform::dispatch {
class Queue;
class Timer;
} // namespace platform::dispatch

namespace quorvel {

class CallSegmentWriter;
class MonoResampler;
class SystemAudioCapture;
class TemporaryClip;

class CallRecorder final : public CallRecorderService, public std::enable_shared_from_this<CallRecorder> {
  public:
    enum class StopReason { user, silence, stalled, termination };

    using Transcriber = ChunkTranscriber;

    // The process's recorder, held by the process context.
    static CallRecorder& shared();
    CallRecorder();
    ~CallRecorder() override;
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    // Main thread.
    bool isRecording() const { return isRecording_.load(); }
    // Recording, or a stopped call still being finished; any thread.
    bool isBusy() const { return isRecording_.load() || stopping_.load(); }
    void toggle() override;
    void start();
    void stop(StopReason reason);
    // At quit: the capture stops, the open segment is completed and the record saved as stopped for
    // the next launch's recovery. Blocks at most 2 s beyond the capture's stop.
    void stopForTermination() override;
    // At launch: finishes the calls a quit or a crash left on disk, one after another.
    void recoverUnfinishedSessions() override;

    // 16 kHz samples recorded in this call (for the status line and log lines; any thread).
    std::int64_t recordedFrames() const { return recordedFrames_.load(); }

    // The frames written into closed segments, by name (CallSession::segmentFrames).
    using SegmentFrames = std::map<std::string, std::int64_t>;
    // The named segments of a folder joined, in order, into one encoded audio file (the clip
    // settings); none without names or when the output could not be made, written or read back.
    // A segment with a count in `frames` gives no more than that; one without, all it reads.
    static std::optional<std::vector<std::uint8_t>> mergeSegments(const std::filesystem::path& folder,
                                                                  const std::vector<std::string>& names,
                                                                  const SegmentFrames& frames = {});
    // The same written into `output` (made new, owner-only), nothing held in memory: `outputFailed`
    // when the output could not be made or written (a full disk), so the segments are worth keeping.
    struct MergeOutcome {
        bool done = false;
        bool outputFailed = false;
    };
    static MergeOutcome mergeInto(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                  const std::filesystem::path& output, const SegmentFrames& frames = {});
    // Into "qv-call-" + UUID + ".m4a" in the private temporary folder; none without names or when the
    // merge failed (the file is gone then). The caller removes the file.
    static std::optional<std::filesystem::path> mergeToTemporary(const std::filesystem::path& folder,
                                                                 const std::vector<std::string>& names,
                                                                 bool* outputFailed = nullptr,
                                                                 const SegmentFrames& frames = {});
    // Only "seg-" with four or more digits and ".m4a" names a segment: the record is read from disk.
    static bool isSegmentName(std::string_view name);
    // The merged file of a recovered call: the application's name without control characters, at
    // most 100 characters ("Mac" when nothing is left), " (восстановлено)", "/" made "-", ".m4a".
    static std::string recoveredFileName(const std::string& app);
    // The system settings at the audio-recording privacy list; the older link when the first fails.
    static void openAudioCaptureSettings();

    // Seconds one chunk may take in the engines.
    double chunkTimeout = 180;
    // Set before a call starts (tests script the engines with it); unset: the dictation controller.
    Transcriber transcribeChunk;

    // What the capture reported about its streams, copied when it stops.
    struct StreamStats {
        int count = 0;
        std::set<int> heard;
    };

    // How long the quit waits for the open segment to be completed and the record saved.
    static constexpr double terminationWait = 2.0;

  private:
    static void toast(std::string_view key);
    // The system can record its own audio (macOS 14.2 and later).
    static bool systemSupportsCapture();
    // Recording (processing and transcribing queues).
    std::optional<std::string> openCapture();
    void captureFailed(const std::string& error);
    void captureStarted();
    void ingest(std::vector<float> samples);
    void transcribe(AudioChunk chunk);
    void promptSilence();
    void watchTick();
    void wokeUp();
    void restartCapture();
    void openCaptureForCall(int call);
    void stopCapture(StopReason reason);
    void stopStep(StopReason reason, std::optional<StreamStats> stats);
    void checkWatchdog(double now);
    void giveUp();
    void snoozeSilence(double at);
    void queueTranscription(AudioChunk chunk);
    // Processing queue: the open segment is completed and no later buffer is taken.
    void closeSegments();
    // Processing queue: the record says stopped, with the seconds recorded.
    void markStopped();
    // Finishing (transcribing queue, then main); `clip` is the one encoded during the call, if any.
    void finalize(StopReason reason, std::optional<StreamStats> stats, std::shared_ptr<TemporaryClip> clip);
    void save(const CallSession& session) const;
    // A finished call's folder stays until the history has its entry on disk (a full disk keeps it).
    void keepUntilSaved(const std::filesystem::path& folder);
    void historySaved();
    std::weak_ptr<CallRecorder> weakSelf() { return weak_from_this(); }

    // Recovery (main thread, the merge on a shared queue).
    void recoverNext();
    void handOver(const std::filesystem::path& folder, const std::filesystem::path& merged);
    void recoveryFinished(const std::filesystem::path& folder, const std::any& outcome);
    void removeRecoveryObserver();

    std::shared_ptr<platform::dispatch::Queue> processing_;
    std::shared_ptr<platform::dispatch::Queue> transcribing_;
    std::shared_ptr<platform::dispatch::Queue> control_;
    // Control queue.
    std::shared_ptr<SystemAudioCapture> capture_;
    // The call the capture belongs to; 0 once it stopped, so a restart queued before the stop
    // opens nothing.
    int controlCall_ = 0;
    // Processing queue.
    std::unique_ptr<MonoResampler> resampler_;
    AudioChunker chunker_;
    SilenceWatch silence_{0};
    int lastSilenceLogMinute_ = 0;
    StreamWatchdog watchdog_{0};
    LiveEnvelope envelope_;
    // The open segment file and its planner; made at a start.
    std::unique_ptr<CallSegmentWriter> segments_;
    // The call's clip, encoded as the audio comes when audio is kept, so that the finish only seals
    // it; a kill leaves the segments to merge instead.
    std::shared_ptr<TemporaryClip> clip_;
    // Buffers are taken from the start to the stop step.
    bool accepting_ = false;
    // The resampler's input rate, for the start's log line; 0 without a resampler.
    std::atomic<double> inputRate_{0};
    // Transcribing queue.
    std::vector<TranscriptAssembler::Piece> pieces_;
    std::atomic<int> chunksDone_{0};
    int chunksFailed_ = 0;
    // Main thread and processing queue, in turn.
    std::optional<CallSession> session_;
    std::optional<std::filesystem::path> sessionDir_;
    std::atomic<std::int64_t> recordedFrames_{0};
    // Main thread.
    std::shared_ptr<platform::dispatch::Timer> watchTimer_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> isRecording_{false};
    // Counts the starts; a step queued for an earlier call does nothing.
    int generation_ = 0;
    // Set on the main thread, read on the control queue.
    std::optional<std::string> micUID_;
    std::optional<platform::foundation::ObserverToken> wakeObserver_;
    // Folders of finished calls whose entry is stored but not yet on disk.
    std::vector<std::filesystem::path> unsavedFolders_;
    // Recovery, main thread.
    std::vector<std::filesystem::path> recoveryQueue_;
    std::optional<platform::foundation::ObserverToken> recoveryObserver_;
};

std::string_view rawValue(CallRecorder::StopReason reason);

} // namespace quorvel
