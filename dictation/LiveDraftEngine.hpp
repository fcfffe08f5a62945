#pragma once
// The live draft of a dictation: the microphone's samples go to a sliding-window recogniser (the
// streaming preset) over the Parakeet engine's loaded models, and the running text of its windows
// (the last confirmed window, then the latest volatile one) goes to a callback on the main queue.
// Only shown, never typed. The recogniser and its models stay from one draft to the next.
//
// The recogniser's operations (the start, the finish after a stop, the release) run in order on
// the engine's own serial queue; feed() hands samples straight to the recogniser's input from the
// capture's sample queue, so they reach it in recording order. The fields are kept under one lock.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace murmelix {
class SlidingWindowAsrManager;
class SlidingWindowUpdateStream;
} // namespace murmelix

namespace platform::dispatch {
class Queue;
}

namespace quorvel {

class LiveDraftEngine final : public std::enable_shared_from_this<LiveDraftEngine> {
  public:
    // Held by the process context.
    static LiveDraftEngine& shared();
    static std::shared_ptr<LiveDraftEngine> make();

    // Parakeet chosen (voiceEngine "parakeet") and its model installed.
    static bool available();

    // A draft is being recognised.
    bool running() const;
    // A start is queued or loading and has not yet run or been stopped.
    bool starting() const;

    // Queues a draft's start on the engine's queue and returns at once. It does nothing with another
    // engine than Parakeet chosen, without the model, or while a draft runs or starts. `onText` gets
    // the shown text on the main queue.
    void start(std::function<void(const std::string&)> onText);
    // 16 kHz mono samples of one capture delivery; dropped unless a draft runs. Returns at once.
    void feed(std::span<const float> samples);
    // Ends the draft: nothing more is shown, and the recogniser finishes on the engine's queue. A
    // start still queued or loading is abandoned.
    void stop();
    // stop(), then releases the recogniser on the engine's queue.
    void unload();

    // Makes the draft's recogniser the first time one is needed; tests give one of their own.
    using ManagerFactory = std::function<std::shared_ptr<murmelix::SlidingWindowAsrManager>()>;
    explicit LiveDraftEngine(ManagerFactory makeManager = standardManager);
    // A sliding-window recogniser with the streaming preset.
    static std::shared_ptr<murmelix::SlidingWindowAsrManager> standardManager();
    ~LiveDraftEngine();
    LiveDraftEngine(const LiveDraftEngine&) = delete;
    LiveDraftEngine& operator=(const LiveDraftEngine&) = delete;

  private:
    // On the engine's queue.
    void startNow(std::function<void(const std::string&)> onText, int generation);
    void finishNow();
    void releaseNow();

    ManagerFactory makeManager_;
    std::shared_ptr<platform::dispatch::Queue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<murmelix::SlidingWindowAsrManager> manager_;
    std::shared_ptr<murmelix::SlidingWindowUpdateStream> pump_;
    bool running_ = false;
    bool starting_ = false;
    int generation_ = 0; // moved on by every stop, so a start it overtook knows
};

} // namespace quorvel
