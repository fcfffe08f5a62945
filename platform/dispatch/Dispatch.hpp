#pragma once
// Queues, the main run loop, timers, signal sources and the clocks.
//
// Two modes. Live: the main queue is the run loop of the process's main thread, serial queues are
// threads of their own, global queues share a small pool, and time is real. Virtual (tests and
// scenarios): every queue's jobs go to one deterministic scheduler and run on the calling thread in
// time order when time is moved with Scheduler::advance or Scheduler::runUntilIdle; nothing sleeps.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::dispatch {

using Job = std::function<void()>;

enum class Mode { live, virtualTime };

// Chooses the mode; call before any queue is used (tests switch to virtual in their main).
void setMode(Mode mode);
Mode mode();

enum class QoS { userInteractive, userInitiated, defaultQoS, utility, background };

// Run-loop modes of the main run loop. Jobs of the main queue run in every mode; a timer added in
// the default mode waits while the loop is spun in another one (a menu tracking, a modal panel).
enum class RunLoopMode { defaultMode, eventTracking, modalPanel };
enum class TimerModes { defaultMode, common };

struct QueueState;
class Queue;

namespace detail {
// Runs `tick` on the queue after `delaySeconds`, then again after each delay it answers, until it
// answers none. Virtual time counts these as a repeating timer's firings: runUntilIdle and the
// virtual run loop do not wait for them. The queue lives while ticks are pending.
void repeatOn(Queue& queue, double delaySeconds, std::function<std::optional<double>()> tick);
// Posts jobs to the queue, which it keeps alive: what a source needs for its target queue.
std::function<void(Job)> retainingPoster(Queue& queue);
// Virtual time: the calling thread blocks until `until` answers true, while the jobs of other
// queues run as they fall due (a RunLoop::stop() meant for the main loop does not hold them). The
// main queue's jobs wait when the caller is the main thread. With a time limit the clock stands at
// its end when `until` never held; without one the wait gives up once nothing but repeating timers
// is left. Returns whether `until` ended the wait.
bool blockVirtually(std::optional<double> seconds, const std::function<bool()>& until);
} // namespace detail

class Queue {
  public:
    // The main queue: jobs run on the main run loop.
    static Queue& main();
    // The shared concurrent queue of a quality of service.
    static Queue& global(QoS qos = QoS::defaultQoS);
    // A new serial queue; jobs run one at a time in the order they were enqueued.
    static std::shared_ptr<Queue> makeSerial(std::string label, QoS qos = QoS::defaultQoS);
    // A new serial queue that is never destroyed: a job still running while the process exits
    // (on another queue) may post to it after the exit handlers ran.
    static Queue& makeLastingSerial(std::string label, QoS qos = QoS::defaultQoS);

    void async(Job job);
    void asyncAfter(double delaySeconds, Job job);
    // Runs the job on the queue and waits for it; runs inline when the caller is already on it.
    void sync(const Job& job);

    const std::string& label() const;
    QoS qos() const;
    // True while the calling code runs as a job of this queue (the main queue: on the main thread
    // and not inside another queue's job).
    bool isCurrent() const;

    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    explicit Queue(std::shared_ptr<QueueState> state);

  private:
    friend class SignalSource;
    friend void detail::repeatOn(Queue&, double, std::function<std::optional<double>()>);
    friend std::function<void(Job)> detail::retainingPoster(Queue&);
    std::shared_ptr<QueueState> state_;
};

// True when the caller runs on the main queue (see Queue::isCurrent).
bool isMainThread();

// Posts `object->method(args...)` to the queue, holding the object weakly: the call runs only if
// the object still lives then. The arguments are copied (or moved) into the job.
template <class T, class Method, class... Args>
void postWeakAfter(Queue& queue, double delaySeconds, std::weak_ptr<T> weak, Method method, Args&&... args) {
    queue.asyncAfter(delaySeconds, [weak = std::move(weak), method, ... saved = std::forward<Args>(args)]() {
        if (auto self = weak.lock()) std::invoke(method, *self, saved...);
    });
}
template <class T, class Method, class... Args>
void postWeak(Queue& queue, std::weak_ptr<T> weak, Method method, Args&&... args) {
    queue.async([weak = std::move(weak), method, ... saved = std::forward<Args>(args)]() {
        if (auto self = weak.lock()) std::invoke(method, *self, saved...);
    });
}

namespace detail {
// Says which function ran off the main queue and where, then aborts.
[[noreturn]] void offMainQueue(const char* function);
// Says which function ran off the queue of that label and where, then aborts.
[[noreturn]] void offQueue(const char* function, const std::string& label);
} // namespace detail

// Blocks the calling queue for a while. Live: the thread sleeps. Virtual: the clock moves on by the
// time, and jobs of other queues that fall due meanwhile run (as they would on their own threads).
void sleepFor(double seconds);

// The main run loop.
namespace RunLoop {
// Live: runs the main loop on the calling (main) thread until stop(). Virtual: runs jobs until stop()
// or until nothing but repeating timers is left.
void run();
void stop();
// A nested spin "for up to N seconds": runs due jobs re-entrantly in the given mode until the time is
// over or `until` answers true. Returns true when `until` ended the spin.
bool runFor(double seconds, RunLoopMode mode = RunLoopMode::defaultMode,
            const std::function<bool()>& until = {});
RunLoopMode currentMode();
} // namespace RunLoop

// A timer on the main run loop.
class Timer : public std::enable_shared_from_this<Timer> {
  public:
    using Block = std::function<void(Timer&)>;
    // Creates and schedules a timer that first fires `interval` seconds from now.
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Block block,
                                            TimerModes modes = TimerModes::defaultMode);
    void invalidate();
    bool isValid() const;
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }

    Timer(double interval, bool repeats, Block block, TimerModes modes);

  private:
    void arm(double fireAt);
    double interval_;
    bool repeats_;
    Block block_;
    TimerModes modes_;
    std::shared_ptr<bool> valid_;
    double nextFire_ = 0;
};

// A timer on the main run loop that calls `object->method()` while the object lives, holding it
// weakly, so the timer never keeps its owner alive.
template <class T, class Method>
std::shared_ptr<Timer> scheduledWeak(double interval, bool repeats, std::weak_ptr<T> weak, Method method,
                                     TimerModes modes = TimerModes::defaultMode) {
    return Timer::scheduled(
        interval, repeats,
        [weak = std::move(weak), method](Timer&) {
            if (auto self = weak.lock()) std::invoke(method, *self);
        },
        modes);
}

// A signal source: the handler runs on the queue after the process received the signal. Live mode
// takes the real signal: it stays blocked in every thread and one reader thread takes it from a
// signalfd, so no handler ever runs inside the signal. Scheduler-driven tests deliver one with
// `deliver`.
class SignalSource {
  public:
    // Live: blocks the signal in the calling thread, so create sources (or call blockInProcess)
    // before other threads start.
    SignalSource(int signo, Queue& queue, Job handler);
    ~SignalSource();
    // After it returns no handler starts, not even one already posted to the queue.
    void cancel();
    static void deliver(int signo);
    // Blocks the signals in the calling thread, and so in every thread it starts later, and starts
    // reading them. Call in main before any other thread exists. Until a source listens to one of
    // them, that signal has its default effect (SIGTERM and SIGINT end the process). Processes
    // started later inherit the block: a program that must start with the default unblocks.
    static void blockInProcess(std::initializer_list<int> signos);
    static void unblockInProcess(std::initializer_list<int> signos);

    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

  private:
    int signo_;
    std::uint64_t id_;
};

// The deterministic scheduler of virtual mode.
namespace Scheduler {
// Runs every job due within the next `seconds` in time order, then leaves the clock at the end.
void advance(double seconds);
// Runs jobs in time order, moving the clock, until nothing but repeating timers is left (at most
// `maxSeconds` ahead).
void runUntilIdle(double maxSeconds = 3600);
// Drops every pending job and timer and a stop asked of the run loop; the clocks go on.
void dropPending();
// Live mode: no job posted until now will start, and waits (at most `maxSeconds`) for those that
// run on other threads to end. False when some still run.
bool endLiveJobs(double maxSeconds);
// The same, and the clocks back to their start.
void reset();
std::size_t pendingCount();
} // namespace Scheduler

// The clocks: system uptime, the media clock and the wall clock.
namespace Clock {
double uptime();             // seconds since boot, not counting sleep
double mediaTime();          // the media clock, seconds
double secondsSince1970();   // wall clock
double secondsSince2001();   // wall clock from 2001-01-01 00:00:00 UTC
std::uint64_t uptimeNanos(); // uptime in nanoseconds
// Virtual mode only: sets the wall clock (the uptime goes on unchanged).
void setWallClock(double secondsSince1970);
inline constexpr double referenceDateOffset = 978307200.0; // 2001-01-01 in seconds since 1970
} // namespace Clock

} // namespace platform::dispatch

// Main-only code states it on entry: off the main queue (another thread, or a job of another queue
// run on the calling thread in virtual time) the process stops with the function's name. Compiled
// out when QUORVEL_THREAD_CHECKS is off (the release build).
#if QUORVEL_THREAD_CHECKS
#define QV_ASSERT_MAIN()                                                                                     \
    (::platform::dispatch::isMainThread() ? static_cast<void>(0)                                             \
                                          : ::platform::dispatch::detail::offMainQueue(__PRETTY_FUNCTION__))
// The same for code that belongs to one queue of its own (a Queue, not a pointer).
#define QV_ASSERT_ON(queue)                                                                                  \
    ((queue).isCurrent() ? static_cast<void>(0)                                                              \
                         : ::platform::dispatch::detail::offQueue(__PRETTY_FUNCTION__, (queue).label()))
#else
#define QV_ASSERT_MAIN() static_cast<void>(0)
#define QV_ASSERT_ON(queue) static_cast<void>(0)
#endif
