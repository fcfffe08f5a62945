#pragma once
// The transcription-progress stream: one stream of fractions in [0, 1] per transcription, opened
// when it starts or when a caller first asks for it, and ended normally or with the error. One
// operation at a time; the stream buffers without bound, so a slow consumer never blocks the
// recogniser.

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace murmelix {

class ProgressEmitter {
  public:
    // A small thread-safe channel of progress values that ends normally or with an error.
    class Stream {
      public:
        // The next value, waiting for one; none once the stream ended normally and is drained. A
        // failed stream rethrows its error after its buffered values.
        std::optional<double> next();
        // The next value only if one is buffered now; rethrows as next() does once ended.
        std::optional<double> tryNext();
        bool isFinished() const;

      private:
        friend class ProgressEmitter;
        void send(double value);
        void finish(std::exception_ptr error);
        std::optional<double> takeLocked(std::unique_lock<std::mutex>& lock);

        mutable std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<double> values_;
        bool finished_ = false;
        std::exception_ptr error_;
    };

    ProgressEmitter() = default;
    ProgressEmitter(const ProgressEmitter&) = delete;
    ProgressEmitter& operator=(const ProgressEmitter&) = delete;

    // The current stream, or a new one that begins with 0.0.
    std::shared_ptr<Stream> startSession();
    // Nothing in the program needs more than the stream itself, so the same as startSession().
    std::shared_ptr<Stream> ensureSession();
    // Sent clamped to [0, 1]; dropped while no session is open.
    void report(double progress);
    // Sends 1.0 and ends the stream normally; nothing while idle.
    void finishSession();
    // Ends the stream with the error and goes idle.
    void failSession(std::exception_ptr error);

  private:
    std::shared_ptr<Stream> startSessionLocked();

    std::mutex mutex_;
    std::shared_ptr<Stream> continuation_;
    std::shared_ptr<Stream> streamStorage_;
    bool isActive_ = false;
};

} // namespace murmelix
