#include "platform/dispatch/CancellationToken.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

WaitResult sleepFor(double seconds, const CancellationToken& token) {
    if (token.isCancelled()) return WaitResult::cancelled;
    if (!(seconds > 0)) return WaitResult::elapsed;
    if (mode() == Mode::live) {
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock lock(m);
        wake.wait_for(lock, token.stopToken(), std::chrono::duration<double>(seconds), [] { return false; });
        return token.isCancelled() ? WaitResult::cancelled : WaitResult::elapsed;
    }
    // Virtual: run what falls due meanwhile, stopping right after the job that cancelled.
    const double target = Clock::uptime() + seconds;
    bool cancelled = RunLoop::runFor(seconds, RunLoop::currentMode(), [&] { return token.isCancelled(); });
    if (cancelled) return WaitResult::cancelled;
    if (Clock::uptime() < target) {
        // A RunLoop::stop() ended the spin and was taken by it: hand it back to the loop it was
        // meant for and finish the sleep the way sleepFor does.
        RunLoop::stop();
        dispatch::sleepFor(target - Clock::uptime());
    }
    return token.isCancelled() ? WaitResult::cancelled : WaitResult::elapsed;
}

} // namespace platform::dispatch
