#pragma once
// The dictation controller: decides whether a dictation may start, starts and ends the capture,
// reports its state to the shell, the indicator and the output ducking, and hands kept takes on to
// transcription. Main queue, except where a member says otherwise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/ASRResult.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/DictationStream.hpp"
#include "dictation/TranscriptionRoute.hpp"
#include "platform/ui/Sound.hpp"

namespace platform::dispatch {
class MemoryPressureSource;
class Queue;
class WorkItem;
} // namespace platform::dispatch

namespace quorvel {

class AudioRecorder;
class WhisperBridge;
class AppSettings;

class VoiceController final : public VoiceControllerService,
                              public std::enable_shared_from_this<VoiceController>,
                              private DictationStream::Host {
  public:
    using State = VoiceState;

    // Held by the process context; made on first use with its recorder.
    static VoiceController& shared();
    // A controller over a recorder of its own (tests make one per case through shared()).
    static std::shared_ptr<VoiceController> make();

    // "voice-busy" in the data directory, rewritten with the time at every state report.
    static std::filesystem::path busyMarker();

    void toggleRecording();
    void begin();
    void end();
    // Escape: the take goes to the history only when escSaveToHistory asks for it, else is dropped.
    void cancel();

    bool isRecording() const; // any thread
    bool isActive() const;    // any thread
    bool isBusyWithDictation() const;

    // Any thread: some engine can recognise: Parakeet installed, or a usable Whisper model. The
    // chosen engine is taken when it can; otherwise the other one (TranscriptionRoute).
    bool hasUsableModel() const;

    // Switches the speech package offline and warms the selected model in the background; with the
    // unload setting on it gives the models back instead.
    void preload() override;
    // After the unload switch changed: release now when on, warm again when off.
    void applyUnloadSetting();
    // Gives the Whisper model back at quit, waiting at most 2.0 s for a transcription holding the
    // queue.
    void unloadForTermination() override;

    // One piece of long audio (16 kHz mono) to text, Parakeet first with Whisper behind it; none on
    // failure. Any thread; the completion runs on one of the controller's queues.
    void transcribeImported(std::vector<float> samples,
                            std::function<void(std::optional<std::string>)> completion);
    // The same with the recogniser's whole result: Parakeet's carries its token timings, Whisper's
    // only the text. The samples are only read, and let go once the answer is given.
    void transcribeImportedTimed(std::shared_ptr<const std::vector<float>> samples,
                                 std::function<void(std::optional<murmelix::ASRResult>)> completion);
    // Any thread: a whole import or call is done; arms the release after disuse.
    void importFinished();

    // Default to the shell's callbacks in DictationServices, so the order of installation does not
    // matter.
    std::function<void(State)> onStateChange;
    std::function<void()> onNeedModel;

    AudioRecorder& recorder() { return *recorder_; }

    // Any thread: the output options of typed dictation, each when its setting is on: no final
    // period, lower-case sentence starts, no em or en dash.
    static std::string applyOutputOptions(const std::string& text);
    static std::string lowercasedSentenceStarts(std::string_view text);
    // How long a transcription of a take of `duration` seconds may run before it is abandoned.
    static double watchdogDelay(double duration, bool coldLoad);
    // Dictated text was inserted; `startedAt` is the uptime its insertion began at.
    static void postVoiceInserted(double startedAt);

    explicit VoiceController(std::shared_ptr<AudioRecorder> recorder);
    ~VoiceController();
    VoiceController(const VoiceController&) = delete;
    VoiceController& operator=(const VoiceController&) = delete;

  private:
    // The benchmarks time the main queue's share of a delivery.
    friend struct VoiceControllerBenchAccess;

    void install();
    void continueStart();
    void startAfterAccess(bool granted);
    void finishStart();

    void setState(State s);
    void reportProcessing();
    void refreshIndicator();
    void markBusy(bool busy);
    void playCue(const std::shared_ptr<platform::ui::Sound>& sound, const char* channel);
    void removeUnclaimedHistoryMark();
    void inputLost();
    // End steps from the live draft on: the take is over, released or with its input gone.
    void finishTake(bool inputLost);

    bool hasTypedTranscription() const;
    void transcribeTake(std::vector<float> samples);
    int beginTranscription(double duration, bool streaming, bool coldLoad);
    void watchdogFired(int gen, double delay, bool streaming);
    // The route's hooks into this controller, each holding it weakly.
    TranscriptionRoute::Owner routeOwner();
    std::optional<std::string> whisperTranscribe(const std::vector<float>& samples,
                                                 const std::string& language); // transcribeQueue
    void completeTranscription(int gen, const std::string& text, const std::optional<SavedClip>& clip);
    void deliver(const std::string& raw, bool historyOnly, const std::optional<std::string>& audio,
                 const std::optional<std::vector<std::uint8_t>>& wave);
    void noteVoiceStats(const std::string& text);
    // The history store's hook in DictationServices, a no-op while unset; main queue.
    static void addToHistory(const std::string& text, const std::optional<std::string>& audio,
                             const std::optional<std::vector<std::uint8_t>>& wave);

    // The streaming and live-draft paths (their switches read false in this release); made on
    // first use, holding this controller weakly.
    DictationStream& stream();
    // The streaming take's end and cancel: the capture, the cues and the generation here, the
    // session in the stream.
    void endStreamingTake();
    void cancelStreamingTake();
    bool streamOpenAborted() const override;
    void streamDelivered(int gen, const std::string& heard, const std::optional<SavedClip>& clip) override;

    void loadModelIfNeeded(); // transcribeQueue
    void dropWhisper();       // transcribeQueue
    void releaseModelsNow();
    void scheduleModelRelease();
    void idleReleaseFired(std::int64_t minutes);
    void setupMemoryPressureUnload();
    void memoryPressure();
    void whisperPiece(const std::vector<float>& samples, const std::string& language,
                      const std::function<void(std::optional<std::string>)>& completion); // transcribeQueue

    AppSettings& settings;
    std::shared_ptr<AudioRecorder> recorder_;
    std::unique_ptr<WhisperBridge> whisper; // transcribeQueue only
    std::atomic<bool> whisperLoaded{false}; // what other threads may test of `whisper`
    bool starting = false;
    bool abortStart = false;
    std::shared_ptr<platform::dispatch::Queue> transcribeQueue;
    // Made on first use: its hooks hold the controller weakly.
    std::optional<TranscriptionRoute> route;
    // The voice-busy marker's writes, in the order of the reports, off the main queue.
    std::shared_ptr<platform::dispatch::Queue> markerQueue;
    int transcribing = 0;
    int transcribeGen = 0;
    std::set<int> liveTranscriptions;
    std::set<int> historyOnlyGens;
    // The streaming and live-draft sessions (stream()).
    std::shared_ptr<DictationStream> stream_;
    double lastVoiceUseAt = -1e300; // seconds since 2001; the distant past
    std::shared_ptr<platform::ui::Sound> startSound, stopSound, failSound;
    bool sendGestureArmed = false;
    std::optional<double> stopStamp; // seconds since 2001
    std::shared_ptr<platform::dispatch::WorkItem> modelIdleRelease;
    std::shared_ptr<platform::dispatch::MemoryPressureSource> memoryPressureSource;
};

} // namespace quorvel
