#pragma once
// The dictation's streaming and live-draft paths: the end-of-utterance stream that types its final
// text instead of a batch transcription, and the live draft shown while the user speaks. The
// controller keeps the take (the capture, the cues, the generations, the history); this keeps the
// sessions, their feed and their queue. Main queue, except where a member says otherwise.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/DictationServices.hpp"

namespace platform::dispatch {
class Queue;
} // namespace platform::dispatch

namespace quorvel {

class AudioRecorder;

class DictationStream final : public std::enable_shared_from_this<DictationStream> {
  public:
    // What a stream asks of its take's controller, on the main queue.
    class Host {
      public:
        virtual ~Host() = default;
        // The take ended, or its start was given up, before its session opened.
        virtual bool streamOpenAborted() const = 0;
        // The session of generation `gen` is over with `heard` (empty when given up on or when
        // nothing was heard; typed already when it could be) and its clip.
        virtual void streamDelivered(int gen, const std::string& heard,
                                     const std::optional<SavedClip>& clip) = 0;
    };

    // One take's session (its fields are the stream's).
    struct Session;

    // `inserted` is told, with the uptime the insertion began at, when the final text has gone in;
    // it may run after the host is gone.
    DictationStream(std::weak_ptr<Host> host, std::shared_ptr<AudioRecorder> recorder,
                    std::function<void(double startedAt)> inserted);

    // The switch is on, Parakeet is chosen and the streaming model is there; says why not in the log.
    bool wanted() const;
    // The take being recorded streams: its own session opened.
    bool active() const { return active_; }

    // Opens a session once the capture runs; `then` runs on the main queue when the session is open
    // or given up (the take then goes the batch way). The engine works on the stream's queue.
    void begin(std::function<void()> then);
    // The take ends: its chunks stop, and its session is handed back for finish() or cancel().
    std::shared_ptr<Session> close();
    // Finishes the closed session as generation `gen`, keeping `samples` as its clip.
    void finish(const std::shared_ptr<Session>& session, int gen, std::vector<float> samples);
    // Cancels the closed session; answers how many typed characters it erased.
    std::size_t cancel(const std::shared_ptr<Session>& session);
    // The watchdog gave up on a streaming generation: its session's late final text is not typed.
    void abandonFinishing(int gen);

    void startLiveDraft();
    void stopLiveDraftIfRunning();

  private:
    class Chunks;

    void load(std::function<void()> then);
    void openAfterLoad(bool loaded, std::function<void()> then);
    void openAfterStart(const std::shared_ptr<Session>& session, std::function<void()> then);
    void cancelOpening(std::function<void()> then);
    bool openAborted() const;
    void finished(const std::shared_ptr<Session>& session, const std::string& finalText,
                  const std::optional<SavedClip>& clip);
    void typeFinal(Session& session, const std::string& finalText);
    // A finish that outlasts its bound: the session is given up and the engine loaded afresh by the
    // next take, on a queue of its own, since the hung call keeps the old one.
    void finishOverdue(const std::shared_ptr<Session>& session);
    void closeChunks();
    // Runs `job` once the last session's finishing or cancelling is over (at once when none runs).
    void afterFinalize(std::function<void()> job);
    void completeFinalize(const std::shared_ptr<Session>& session);

    std::weak_ptr<Host> host_;
    std::shared_ptr<AudioRecorder> recorder_;
    std::function<void(double startedAt)> inserted_;
    bool active_ = false;
    std::shared_ptr<Session> session_;
    // The feed of the open session; every engine call runs in order on queue_.
    std::shared_ptr<Chunks> chunks_;
    std::shared_ptr<platform::dispatch::Queue> queue_;
    // The last session's finishing or cancelling, which the next session waits for.
    std::shared_ptr<Session> finalize_;
};

} // namespace quorvel
