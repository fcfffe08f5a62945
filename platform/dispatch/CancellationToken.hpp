#pragma once
// Cooperative cancellation: whoever starts work hands it a token; the work looks at isCancelled()
// between steps, or registers a callback that wakes whatever it waits on. Copies of a token share
// one state, so cancelling any copy cancels them all. Built on std::stop_source, whose callbacks
// are safe to register and drop while another thread cancels.

#include <functional>
#include <memory>
#include <stop_token>

namespace platform::dispatch {

class CancellationToken;

// Keeps a callback registered; dropping it unregisters, waiting for the callback when it is running
// on another thread right then.
class CancellationRegistration {
  public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&&) noexcept = default;
    CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;

  private:
    friend class CancellationToken;
    using Callback = std::stop_callback<std::function<void()>>;
    explicit CancellationRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
    std::unique_ptr<Callback> callback_;
};

class CancellationToken {
  public:
    // A new token nobody has cancelled yet.
    CancellationToken() = default;
    // A token that can never be cancelled (for callers that have nothing to cancel with).
    static CancellationToken never() { return CancellationToken(std::nostopstate); }

    // One atomic load.
    bool isCancelled() const noexcept { return source_.stop_requested(); }
    // True for the call that cancelled; callbacks run on the cancelling thread before it returns.
    bool cancel() noexcept { return source_.request_stop(); }
    bool canBeCancelled() const noexcept { return source_.stop_possible(); }

    // Runs `callback` once when the token is cancelled; at once (on this thread) when it already is.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const {
        return CancellationRegistration(
            std::make_unique<CancellationRegistration::Callback>(source_.get_token(), std::move(callback)));
    }

    // For the standard library's waits (condition_variable_any).
    std::stop_token stopToken() const noexcept { return source_.get_token(); }

  private:
    explicit CancellationToken(std::nostopstate_t) : source_(std::nostopstate) {}
    std::stop_source source_;
};

// How a cancellable wait ended.
enum class WaitResult { elapsed, cancelled };

// Sleeps like sleepFor, but a cancellation of the token ends the sleep early and says so. Virtual
// time: the clock moves on as jobs fall due, and stops at the job that cancelled; a token already
// cancelled returns at once without moving the clock.
WaitResult sleepFor(double seconds, const CancellationToken& token);

} // namespace platform::dispatch
