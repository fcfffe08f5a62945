#pragma once
// Records the microphone for one dictation at a time and hands back every sample at its end. The
// capture output already delivers 16 kHz mono float32, so nothing downstream resamples. Keeps the
// session warm for a while after a dictation, rebuilds it when the device goes away, the session
// fails or the system input changes, and notices inputs that deliver nothing or digital zero.
//
// Made with std::make_shared (the capture output holds it weakly as its delegate, and the delayed
// jobs hold it weakly). start/stop/releaseNow and the callbacks run on the main queue; the sample
// callback and the three hooks run on the sample queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/AudioDevices.hpp"
#include "platform/audio/Capture.hpp"
#include "platform/foundation/ObserverToken.hpp"

namespace platform::dispatch {
class Queue;
class WorkItem;
} // namespace platform::dispatch

namespace quorvel {

class AudioRecorder : public platform::audio::capture::SampleBufferDelegate,
                      public std::enable_shared_from_this<AudioRecorder> {
  public:
    static constexpr const char* errorDomain = "quorvel.voice";
    static constexpr int errorNoInputDevice = 1;
    static constexpr int errorSessionRefused = 2;
    static constexpr double sampleRate = 16000.0;
    static constexpr const char* builtInMicrophoneUID = "BuiltInMicrophoneDevice";

    AudioRecorder();
    ~AudioRecorder() override;
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // The microphone authorisation is granted.
    static bool authorized();
    // True at once when granted, the user's answer when undecided, false when denied or
    // restricted. The completion runs on the main queue.
    static void requestAccess(std::function<void(bool)> completion);

    // Main queue. Throws DomainError "quorvel.voice" 1 (no input device), 2 (the session takes
    // neither the input nor the output), or the device input's own error; a failure leaves the
    // recorder released.
    void start();
    // Main queue. Every sample kept since start(); keeps the session warm or releases it.
    std::vector<float> stop();
    // Main queue. Releases at once, without a warm window (a discarded take).
    void releaseNow();

    bool isRecording() const;
    double duration() const; // seconds kept since start()

    // Take effect from the next buffer; they run on the sample queue, outside the lock. The chunk
    // and draft hooks get the buffer's samples, valid for the call.
    void setChunkHook(std::function<void(const std::vector<float>&)> hook);
    void setDraftHook(std::function<void(const std::vector<float>&)> hook);
    void setLevelHook(std::function<void(float)> hook);

    // Main queue: capture ended by itself (the dictation must end), and a message for the user.
    std::function<void()> onDied;
    std::function<void(const std::string&)> onNotice;

    // The sample callback (sample queue).
    void captureOutput(platform::audio::capture::AudioDataOutput& output,
                       const platform::audio::SampleBuffer& buffer) override;

  private:
    // The benchmark of the sample callback runs it on the sample queue.
    friend struct AudioRecorderBenchAccess;

    void buildEngine(bool ignorePin, const std::optional<std::string>& forceUID);
    void armWatchdog();
    void handleDeviceChange(const std::string& reason, bool ignorePin,
                            const std::optional<std::string>& forceUID);
    void teardownSession();
    void releaseEngine();
    void scheduleWarmRelease();
    void noBufferCheck();
    void deadSignalCheck();
    void sessionDidNotStart(const std::shared_ptr<platform::audio::capture::Session>& failed);
    void defaultInputChanged();

    using SamplesHook = std::function<void(const std::vector<float>&)>;
    using LevelHook = std::function<void(float)>;

    std::shared_ptr<platform::audio::capture::Session> session;
    std::string pinnedUID;
    std::string activeDeviceUID;
    std::optional<platform::foundation::ObserverToken> disconnectObserver;
    std::optional<platform::foundation::ObserverToken> runtimeErrorObserver;
    std::optional<AudioDevices::ListenerHandle> defaultInputListener;
    bool rebuilding = false;
    std::optional<std::string> lastDefaultInputUID;
    std::shared_ptr<platform::dispatch::WorkItem> watchdog;
    std::shared_ptr<platform::dispatch::WorkItem> deadSignalWatchdog;
    int rebuildStrikes = 0;
    int deadStrikes = 0; // guarded
    std::shared_ptr<platform::dispatch::Queue> sessionQueue;
    std::shared_ptr<platform::dispatch::Queue> sampleQueue;
    mutable std::mutex lock;
    std::vector<float> samples;     // guarded
    bool loggedInput = false;       // guarded
    bool firstBufferSeen = false;   // guarded
    bool nonZeroSeen = false;       // guarded
    std::int64_t levelFrameAcc = 0; // guarded
    bool capturing = false;         // guarded
    std::shared_ptr<platform::dispatch::WorkItem> warmRelease;
    // Shared so that the sample callback takes them without copying what they capture.
    std::shared_ptr<const SamplesHook> onChunk_; // guarded
    std::shared_ptr<const SamplesHook> onDraft_; // guarded
    std::shared_ptr<const LevelHook> onLevel_;   // guarded
    // Sample queue only, reused from buffer to buffer: the buffer's list and its samples handed to
    // the chunk and draft hooks.
    platform::audio::AudioBufferList bufferList_;
    std::vector<float> hookCopy_;
    // Main queue: sessions of this take that never ran; the second one ends the take.
    int sessionsNotStarted_ = 0;
};

} // namespace quorvel
