#pragma once
// The updates of a sliding-window recogniser for one listener, buffered without bound so that the
// recogniser never waits for its listener. The listener takes them one by one, or has each handed to
// a queue of its choice in the order they were published. The recogniser ends the stream when it is
// cancelled; the listener ends it with cancel() when it stops listening.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Murmelix/SlidingWindowTranscriptionUpdate.hpp"

namespace platform::dispatch {
class Queue;
}

namespace murmelix {

class SlidingWindowUpdateStream : public std::enable_shared_from_this<SlidingWindowUpdateStream> {
  public:
    using Update = SlidingWindowTranscriptionUpdate;
    using Handler = std::function<void(const Update&)>;

    // The oldest buffered update, if any; never waits.
    std::optional<Update> tryNext();
    // Hands the buffered updates, then every later one, to `handler` on `queue` (a serial queue or
    // the main queue keeps their order), until the stream ends; then `onEnd` runs there once. Nothing
    // is handed over once the listener has cancelled, not even a job already queued. One handler per
    // stream: a second call replaces the first.
    void deliver(platform::dispatch::Queue& queue, Handler handler, std::function<void()> onEnd = {});
    // The listener stops: what is buffered is dropped, nothing more arrives, and the recogniser stops
    // writing to this stream.
    void cancel();
    // Ended by the recogniser or cancelled by the listener.
    bool isFinished() const;
    bool isCancelled() const;

    SlidingWindowUpdateStream() = default;
    SlidingWindowUpdateStream(const SlidingWindowUpdateStream&) = delete;
    SlidingWindowUpdateStream& operator=(const SlidingWindowUpdateStream&) = delete;

  private:
    friend class SlidingWindowAsrManager;
    // The producer's end. Both are ignored once the stream has ended.
    void yield(Update update);
    void finish();
    // Runs once when the listener cancels.
    void setOnTermination(std::function<void()> onTermination);
    void postLocked(Update update);
    void postEndLocked();

    mutable std::mutex mutex_;
    std::deque<Update> buffered_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::function<void(std::function<void()>)> post_; // to the listener's queue, kept alive
    Handler handler_;
    std::function<void()> onEnd_;
    std::function<void()> onTermination_;
};

} // namespace murmelix
