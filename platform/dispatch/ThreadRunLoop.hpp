#pragma once
// The run loop of a thread of our own (the main thread's is RunLoop in Dispatch.hpp): blocks
// performed on it, timers scheduled on it, a port that keeps it alive while nothing else is there,
// and stop. Live: a real thread serves the loop. Virtual: the thread is a serial queue of the
// deterministic scheduler; its body runs as a job, and the loop's blocks and timers run as later
// jobs of that queue, so nothing runs concurrently and no time passes for real.

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

class ThreadRunLoop : public std::enable_shared_from_this<ThreadRunLoop> {
  public:
    // Starts a thread with its own run loop and runs `body` on it. The thread ends when the body
    // returns (after the loop's run, when the body runs it).
    static void startThread(std::string name, QoS qos, Job body);
    // The calling thread's run loop: a thread started here has one; any other thread none.
    static std::shared_ptr<ThreadRunLoop> current();

    // A source that never fires: the loop runs on while no block or timer is waiting.
    void addPort();
    // On the loop's own thread: serves blocks and timers until stop(), then runs `afterStop` on
    // the same thread. Live: returns after `afterStop` (at once, without a port and with nothing
    // waiting). Virtual: returns at once; what follows runs as jobs of the thread's queue.
    void run(Job afterStop);
    // Any thread: the loop returns from run after the block or timer that runs now.
    void stop();
    // Any thread: the block runs on the loop in a later turn; wakeUp() makes a sleeping loop see it.
    void perform(Job block);
    void wakeUp();
    bool isCurrent() const;
    const std::string& name() const;

    struct State;
    explicit ThreadRunLoop(std::shared_ptr<State> state);
    std::shared_ptr<State> state() const { return state_; }

  private:
    std::shared_ptr<State> state_;
};

// A timer on a thread's run loop. Only the loop's thread fires it; invalidate() from that thread
// means it never fires again.
class LoopTimer {
  public:
    using Block = std::function<void()>;
    static std::shared_ptr<LoopTimer> scheduled(const std::shared_ptr<ThreadRunLoop>& loop, double interval,
                                                bool repeats, Block block);
    void invalidate();
    bool isValid() const;

    LoopTimer() = default;

  private:
    struct Flag;
    std::shared_ptr<Flag> flag_;
};

} // namespace platform::dispatch
