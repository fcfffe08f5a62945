#pragma once
// A counting semaphore. Copies share one count, so a job that signals after its waiter gave up
// still signals something that lives.

#include <memory>

namespace platform::dispatch {

enum class TimeoutResult { success, timedOut };

class Semaphore {
  public:
    explicit Semaphore(long value = 0);

    // Raises the count, waking one waiter.
    void signal();
    // Takes one from the count, waiting while there is none. Virtual time: jobs of the other
    // queues run as they fall due until one signals (main-queue jobs wait when the caller is the
    // main thread, as they would live); when nothing left could signal, the process stops with a
    // message instead of hanging.
    void wait();
    // The same for at most `seconds`. Virtual time: on a time-out the clock stands `seconds` on (or
    // later, when a job of another queue ran past it); a signal that came after that point in time
    // stays in the count.
    TimeoutResult wait(double seconds);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
