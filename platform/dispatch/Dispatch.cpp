/*
 * Runs jobs posted to queues either on real threads by the monotonic clock or, in virtual time, on
 * the thread that moves a simulated clock. Queue posts, timers, repeating ticks and signal
 * handlers go through postTo, which picks the queue's LiveExecutor or the one VirtualScheduler by
 * the mode at that moment. A LiveExecutor serves its time-ordered items from detached workers, or
 * from the run loop for the main queue; the VirtualScheduler holds the jobs of all queues and
 * moves its clock to each job it takes. Both note the running queue in tCurrent, from which
 * isCurrent() answers.
 */
#include "platform/dispatch/Dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::dispatch {

namespace {

// Read anew at each post and each clock query. Changing it does not move jobs already posted: they
// stay with the scheduler that took them.
std::atomic<Mode> gMode{Mode::live};

// Asked often (every main-queue check): each thread answers once, and again in a forked child,
// whose forking thread is its main thread.
thread_local int tOnProcessMain = -1;
[[maybe_unused]] const int gForgetMainAfterFork =
    ::pthread_atfork(nullptr, nullptr, [] { tOnProcessMain = -1; });

bool onProcessMainThread() {
    // On Linux the main thread's thread id equals the process id.
    if (tOnProcessMain < 0) tOnProcessMain = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid() ? 1 : 0;
    return tOnProcessMain == 1;
}

double realUptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double realWall() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A common job may run in whatever mode the loop is in, any other only while the loop is in the
// default mode.
bool modeAllows(TimerModes modes, RunLoopMode loopMode) {
    return modes == TimerModes::common || loopMode == RunLoopMode::defaultMode;
}

// The live jobs of the process: how many run now, and the generation a job must belong to for it
// to run. Ending the jobs (a reset, the end of the process) starts a new generation, so that what
// was posted before never runs on the state made afterwards, and waits for the running ones.
struct LiveJobs {
    std::mutex m;
    std::condition_variable idle;
    int running = 0;
    // Changed with m held, but atomic because post() reads it without taking m.
    std::atomic<std::uint64_t> generation{0};
};
// Never destroyed: detached workers still end their jobs while the process exits.
LiveJobs& liveJobs() {
    static LiveJobs& jobs = *new LiveJobs;
    return jobs;
}
// The live jobs this thread runs now (a job may serve the main run loop inside itself).
thread_local int tLiveJobsHere = 0;

} // namespace

enum class QueueKind { main, global, serial };

class LiveExecutor;

// Shared by the Queue handle and by whatever posts to it later, so it can outlive the handle. It
// owns its executor, which refers back weakly: a strong reference would make a cycle.
struct QueueState {
    std::string label;
    QoS qos = QoS::defaultQoS;
    QueueKind kind = QueueKind::serial;
    int virtualRunning = 0; // nesting depth of this queue's jobs in virtual mode
    std::mutex liveMutex;
    std::shared_ptr<LiveExecutor> live;
};

namespace {

// The queue whose job the calling thread runs now (innermost first).
thread_local std::vector<QueueState*> tCurrent;

// The pointer may be null, for a live job whose queue is gone. The entry is pushed all the same,
// so that the innermost entry still belongs to the job that is running.
struct CurrentGuard {
    explicit CurrentGuard(QueueState* q) { tCurrent.push_back(q); }
    ~CurrentGuard() { tCurrent.pop_back(); }
    CurrentGuard(const CurrentGuard&) = delete;
    CurrentGuard& operator=(const CurrentGuard&) = delete;
};

// The modes of the run loops nested on this thread, innermost last; with none, the default mode
// applies.
thread_local std::vector<RunLoopMode> tLoopModes;

} // namespace

// ---------------------------------------------------------------------------------------------
// Live mode: a time-ordered job list served by worker threads, or by the main thread's run loop.

class LiveExecutor : public std::enable_shared_from_this<LiveExecutor> {
  public:
    struct Item {
        double due;
        std::uint64_t seq;
        TimerModes modes;
        Job job;
        std::uint64_t generation = 0;
        // Jobs due at the same moment run in posting order. As seq differs for each item, the set
        // never takes two of them for equal and drops one.
        bool operator<(const Item& o) const { return due != o.due ? due < o.due : seq < o.seq; }
    };

    LiveExecutor(std::weak_ptr<QueueState> owner, int workers)
        : owner_(std::move(owner)), workers_(workers) {}

    void post(double due, TimerModes modes, Job job) {
        {
            std::lock_guard lock(m_);
            // Stamped with the generation at posting time; runAsOwner compares it when the job's
            // turn comes.
            items_.insert(Item{due, seq_++, modes, std::move(job), liveJobs().generation.load()});
            // One more worker per post until the limit: a global queue reaches its four threads
            // after four posts. The main queue has a limit of 0 and starts none.
            if (started_ < workers_) startWorker();
        }
        // A sleeper may be waiting for a later due time than the new item's, so it has to wake and
        // look again.
        cv_.notify_all();
    }

    void release() {
        {
            std::lock_guard lock(m_);
            // Ends no job: the workers still serve what is queued, delayed items included, and
            // leave once the list is empty.
            released_ = true;
        }
        cv_.notify_all();
    }

    // The main run loop: serves due jobs on the calling thread until the deadline, stop() or `until`.
    bool serveMain(double deadline, RunLoopMode loopMode, const std::function<bool()>& until) {
        tLoopModes.push_back(loopMode);
        // A destructor does the pop, so the mode goes on every return and also when a job throws.
        struct Pop {
            ~Pop() { tLoopModes.pop_back(); }
        } pop;
        for (;;) {
            // Called without the lock, since the caller's function may post or stop, and both take
            // m_. It is looked at once per round, so a condition that changes elsewhere is noticed
            // at the next wake-up.
            if (until && until()) return true;
            std::unique_lock lock(m_);
            // One request ends one loop, the innermost that is serving. A request made before the
            // loop began ends it on its first round.
            if (stopRequested_) {
                stopRequested_ = false;
                return false;
            }
            double now = realUptime();
            if (now >= deadline) return false;
            // Items are sorted by due time, so the first one this mode allows is also the
            // earliest. Those it does not allow stay in the list for a later loop.
            auto it = std::find_if(items_.begin(), items_.end(),
                                   [&](const Item& i) { return modeAllows(i.modes, loopMode); });
            if (it != items_.end() && it->due <= now) {
                // Elements of a set are const; extracting the node is what lets the job be moved
                // out.
                Item item = std::move(items_.extract(it).value());
                // The job may post to this queue, stop the loop or run a nested one, which would
                // deadlock with the lock held.
                lock.unlock();
                runAsOwner(item.job, item.generation);
                continue;
            }
            double wakeAt = deadline;
            if (it != items_.end()) wakeAt = std::min(wakeAt, it->due);
            waitUntil(lock, wakeAt);
        }
    }

    void requestStop() {
        {
            std::lock_guard lock(m_);
            stopRequested_ = true;
        }
        cv_.notify_all();
    }

  private:
    // The queue stays alive while its job runs, even when its last owner let it go meanwhile. A job
    // of an ended generation is dropped unrun; what a job captured goes before it counts as done.
    void runAsOwner(Job& job, std::uint64_t generation) {
        auto& jobs = liveJobs();
        {
            std::unique_lock lock(jobs.m);
            // Comparing and counting happen under the same lock in which endLiveJobs changes the
            // generation. So a job is either dropped here or already counted when that call starts
            // to wait.
            if (generation != jobs.generation.load()) {
                // Unlocked first, because destroying the captures can run arbitrary destructors.
                lock.unlock();
                job = nullptr;
                return;
            }
            ++jobs.running;
        }
        struct Done {
            LiveJobs& jobs;
            Job& job;
            ~Done() {
                job = nullptr;
                --tLiveJobsHere;
                {
                    std::lock_guard lock(jobs.m);
                    --jobs.running;
                }
                jobs.idle.notify_all();
            }
        } done{jobs, job};
        ++tLiveJobsHere;
        // May be null when the queue is gone; the job runs nonetheless. The locals go in reverse
        // order: the entry in tCurrent, then the hold on the queue, then Done, which clears the
        // job and counts it out.
        auto owner = owner_.lock();
        CurrentGuard guard(owner.get());
        job();
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, double uptime) {
        double delta = uptime - realUptime();
        if (delta <= 0) return;
        // Capped at an hour because run() passes a deadline of 1e300, far beyond what the clock's
        // ticks can hold. Waking early does no harm: the callers loop and work out the wait again.
        cv_.wait_for(lock, std::chrono::duration<double>(std::min(delta, 3600.0)));
    }

    // Called with m_ held, which guards started_. The thread's own reference keeps the executor
    // alive after the queue has let it go.
    void startWorker() {
        ++started_;
        auto self = shared_from_this();
        std::thread([self] {
            // A queue's thread never takes a termination signal sent to the process, even one made
            // before the process blocked it for its signal sources: the main thread or the signal
            // reader takes it, as the process decided.
            sigset_t termination;
            sigemptyset(&termination);
            for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&termination, signo);
            ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
            self->workerLoop();
        }).detach();
    }

    // A single worker runs its items one after another, which is what makes a queue serial;
    // several workers take different items and run them side by side. Modes play no part here, as
    // they concern the main run loop alone.
    void workerLoop() {
        std::unique_lock lock(m_);
        for (;;) {
            if (items_.empty()) {
                if (released_) return;
                cv_.wait(lock);
                continue;
            }
            auto it = items_.begin();
            if (it->due > realUptime()) {
                // Sleeps until the earliest item is due, or until a post wakes it for an earlier
                // one. Either way the list is read afresh, since another worker may have taken the
                // item.
                waitUntil(lock, it->due);
                continue;
            }
            Item item = std::move(items_.extract(it).value());
            lock.unlock();
            runAsOwner(item.job, item.generation); // what the job captured goes before the next one starts
            lock.lock();
        }
    }

    std::weak_ptr<QueueState> owner_;
    int workers_;
    int started_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::set<Item> items_;
    std::uint64_t seq_ = 0;
    bool released_ = false;
    bool stopRequested_ = false;
};

namespace {

// Made at the first live use, under the queue's own lock, so that two threads posting at once get
// the same executor.
std::shared_ptr<LiveExecutor> liveExecutor(const std::shared_ptr<QueueState>& q) {
    std::lock_guard lock(q->liveMutex);
    if (!q->live) {
        int workers = q->kind == QueueKind::main ? 0 : q->kind == QueueKind::global ? 4 : 1;
        q->live = std::make_shared<LiveExecutor>(q, workers);
    }
    return q->live;
}

// ---------------------------------------------------------------------------------------------
// Virtual mode: one scheduler for every queue.

struct VirtualJob {
    // The clock value at which the job may run. A job taken late runs at the later time, as the
    // clock does not go back.
    double due;
    std::uint64_t seq;
    std::shared_ptr<QueueState> queue;
    TimerModes modes;
    // Set for jobs that post themselves again. Runs that wait for work to end skip them when
    // choosing how far to go, or they would not finish.
    bool repeatingTick;
    Job job;
};

struct VirtualScheduler {
    std::recursive_mutex m;
    std::vector<VirtualJob> jobs; // unordered; small
    std::uint64_t seq = 0;
    double uptime = 1000.0;
    // At uptime 1000 the wall clock reads 1734000000, and ten virtual seconds later 1734000010.
    double wallOffset = 1734000000.0 - 1000.0; // wall = uptime + offset
    bool stopRequested = false;
    // A count rather than a flag, because such waits can nest.
    int mainBlocked = 0; // the main thread waits in blockVirtually

    static VirtualScheduler& shared() {
        static VirtualScheduler s;
        return s;
    }

    void post(double due, std::shared_ptr<QueueState> q, TimerModes modes, bool repeatingTick, Job job) {
        std::lock_guard lock(m);
        jobs.push_back(VirtualJob{due, seq++, std::move(q), modes, repeatingTick, std::move(job)});
    }

    RunLoopMode loopMode() const { return tLoopModes.empty() ? RunLoopMode::defaultMode : tLoopModes.back(); }

    // Main jobs wait while the main thread is blocked or the mode excludes them. A serial queue
    // with a job running starts no other, even when that job runs the scheduler inside itself.
    // Global queues have no limit.
    bool eligible(const VirtualJob& j, RunLoopMode mode) const {
        if (j.queue->kind == QueueKind::main) return mainBlocked == 0 && modeAllows(j.modes, mode);
        if (j.queue->kind == QueueKind::serial) return j.queue->virtualRunning == 0;
        return true;
    }

    // The earliest eligible job due no later than `limit`, optionally skipping repeating ticks.
    std::optional<std::size_t> nextDue(double limit, bool skipRepeating) {
        // Callers hold m and must use the index before letting it go, as any post or removal may
        // change the list.
        std::optional<std::size_t> best;
        RunLoopMode mode = loopMode();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const auto& j = jobs[i];
            if (j.due > limit || !eligible(j, mode)) continue;
            if (skipRepeating && j.repeatingTick) continue;
            // For equal due times the lower seq wins, which keeps posting order although the
            // vector is unsorted.
            if (!best || j.due < jobs[*best].due || (j.due == jobs[*best].due && j.seq < jobs[*best].seq))
                best = i;
        }
        return best;
    }

    // Runs due jobs up to `limit`; true when `until` ended the run.
    bool runThrough(double limit, const std::function<bool()>& until, bool heedStop = true) {
        for (;;) {
            if (until && until()) return true;
            VirtualJob job;
            {
                std::lock_guard lock(m);
                // The flag is read but not cleared here: the outer call that was asked to stop
                // decides when to take it.
                if (heedStop && stopRequested) return false;
                auto idx = nextDue(limit, false);
                // Returns with the clock at the last job run, not at `limit`; callers that want
                // the full span move it on themselves.
                if (!idx) return false;
                // Taken out before the lock is released, so a nested run inside the job cannot
                // pick it again.
                job = std::move(jobs[*idx]);
                jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(*idx));
                // An overdue job runs at the present time. With the clock at 1005, a job due at
                // 1002 leaves it at 1005.
                uptime = std::max(uptime, job.due);
            }
            runJob(job);
        }
    }

    void runJob(VirtualJob& job) {
        auto q = job.queue;
        // eligible() reads this count to hold back the other jobs of a serial queue during a
        // nested run.
        ++q->virtualRunning;
        {
            CurrentGuard guard(q.get());
            job.job();
        }
        --q->virtualRunning;
    }

    // From 1000, advance(3) with jobs due at 1002 and 1005 runs the first with the clock at 1002,
    // leaves the second pending and ends at 1003. Negative spans count as 0.
    void advance(double seconds) {
        double target;
        {
            std::lock_guard lock(m);
            target = uptime + std::max(0.0, seconds);
        }
        runThrough(target, {});
        std::lock_guard lock(m);
        uptime = std::max(uptime, target);
    }

    // Goes from one non-repeating job to the next, running the ticks that fall due on the way.
    // With a tick each second and one job due in 10 seconds, it ends after that job though the
    // tick is still pending. The clock is not moved on to the horizon.
    void runUntilIdle(double maxSeconds) {
        double horizon;
        {
            std::lock_guard lock(m);
            horizon = uptime + maxSeconds;
        }
        for (;;) {
            double due;
            {
                std::lock_guard lock(m);
                if (stopRequested) return;
                auto idx = nextDue(horizon, true);
                if (!idx) return;
                due = jobs[*idx].due;
            }
            // Afterwards the list is searched again, so jobs posted meanwhile count too, as long
            // as they fall within the horizon.
            runThrough(due, {});
        }
    }

    void dropJobs(bool resetClocks) {
        std::vector<VirtualJob> dropped;
        {
            std::lock_guard lock(m);
            dropped.swap(jobs);
            if (resetClocks) {
                uptime = 1000.0;
                wallOffset = 1734000000.0 - 1000.0;
            }
            // A stop meant for the dropped work must not end the next run.
            stopRequested = false;
        }
        // Dropped jobs may own timers whose destructors touch the scheduler: release them unlocked.
        dropped.clear();
    }
};

std::shared_ptr<QueueState> makeState(std::string label, QoS qos, QueueKind kind) {
    auto s = std::make_shared<QueueState>();
    s->label = std::move(label);
    s->qos = qos;
    s->kind = kind;
    return s;
}

std::shared_ptr<QueueState>& mainState() {
    static auto s = makeState("com.apple.main-thread", QoS::userInteractive, QueueKind::main);
    return s;
}

void postTo(const std::shared_ptr<QueueState>& q, double delay, TimerModes modes, bool repeatingTick,
            Job job) {
    // A time already past means now, behind the jobs that are due earlier or were posted before
    // it.
    delay = std::max(0.0, delay);
    if (gMode.load() == Mode::virtualTime) {
        auto& vs = VirtualScheduler::shared();
        double due;
        {
            std::lock_guard lock(vs.m);
            due = vs.uptime + delay;
        }
        vs.post(due, q, modes, repeatingTick, std::move(job));
    } else {
        liveExecutor(q)->post(realUptime() + delay, modes, std::move(job));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

void setMode(Mode mode) { gMode.store(mode); }
Mode mode() { return gMode.load(); }

Queue::Queue(std::shared_ptr<QueueState> state) : state_(std::move(state)) {}

Queue::~Queue() {
    // Main and global queues stay for the whole process. Releasing a serial queue lets its worker
    // finish the queued jobs and leave; without it the thread would wait for good.
    if (!state_ || state_->kind != QueueKind::serial) return;
    std::shared_ptr<LiveExecutor> live;
    {
        std::lock_guard lock(state_->liveMutex);
        live = state_->live;
    }
    // There is no executor when the queue had no live job, and then no thread to let go.
    if (live) live->release();
}

Queue& Queue::main() {
    static Queue q(mainState());
    return q;
}

Queue& Queue::global(QoS qos) {
    // The index is the numeric value of the QoS, so names and enum must keep the same order.
    static const char* names[] = {"com.apple.root.user-interactive-qos", "com.apple.root.user-initiated-qos",
                                  "com.apple.root.default-qos", "com.apple.root.utility-qos",
                                  "com.apple.root.background-qos"};
    static Queue* queues[5] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 5; ++i)
            queues[i] = new Queue(makeState(names[i], static_cast<QoS>(i), QueueKind::global));
    });
    return *queues[static_cast<int>(qos)];
}

std::shared_ptr<Queue> Queue::makeSerial(std::string label, QoS qos) {
    return std::make_shared<Queue>(makeState(std::move(label), qos, QueueKind::serial));
}

Queue& Queue::makeLastingSerial(std::string label, QoS qos) {
    static std::mutex m;
    static auto* kept = new std::vector<std::shared_ptr<Queue>>(); // never destroyed
    std::lock_guard lock(m);
    // The vector may move its pointers as it grows, but not the queues they point to, so
    // references given out earlier stay valid.
    kept->push_back(makeSerial(std::move(label), qos));
    return *kept->back();
}

void Queue::async(Job job) { postTo(state_, 0, TimerModes::common, false, std::move(job)); }

void Queue::asyncAfter(double delaySeconds, Job job) {
    postTo(state_, delaySeconds, TimerModes::common, false, std::move(job));
}

// Virtual time runs the job at once on the calling thread, ahead of what is queued. Live, it waits
// its turn on the queue's thread unless the caller is already on that queue, where waiting would
// deadlock.
void Queue::sync(const Job& job) {
    if (gMode.load() == Mode::virtualTime) {
        // Raised as runJob does, so that a nested run inside this job starts no other job of a
        // serial queue.
        ++state_->virtualRunning;
        {
            CurrentGuard guard(state_.get());
            job();
        }
        --state_->virtualRunning;
        return;
    }
    // Live and already on this queue: run in place. The nesting count is the virtual scheduler's
    // alone; a global queue's threads would race on it.
    if (isCurrent()) {
        CurrentGuard guard(state_.get());
        job();
        return;
    }
    std::promise<void> done;
    auto fut = done.get_future();
    // Capturing by reference works because this frame waits below until the job has finished.
    liveExecutor(state_)->post(realUptime(), TimerModes::common, [&] {
        job();
        done.set_value();
    });
    fut.wait();
}

const std::string& Queue::label() const { return state_->label; }
QoS Queue::qos() const { return state_->qos; }

// While the thread runs a job, the innermost entry decides: a serial job run on the main thread in
// virtual time is not on the main queue. With no job running, only the main queue can be current,
// and only on the process's main thread.
bool Queue::isCurrent() const {
    if (!tCurrent.empty()) {
        for (auto it = tCurrent.rbegin(); it != tCurrent.rend(); ++it) {
            if (*it == state_.get()) return true;
            // A serial queue's job is current only as the innermost one (main counts while
            // nested spins run other jobs on it).
            if (state_->kind != QueueKind::main) return false;
            if (!*it || (*it)->kind != QueueKind::main) return false;
        }
        return false;
    }
    return state_->kind == QueueKind::main && onProcessMainThread();
}

// Asks about the queue rather than the thread: a global queue's job that virtual time runs on the
// main thread answers false.
bool isMainThread() { return Queue::main().isCurrent(); }

namespace {
// The tick's result is the delay to its next run, counted from the moment it returns; no value
// ends the series. The job holds the queue's state, so the series goes on without the Queue
// object.
void postTick(const std::shared_ptr<QueueState>& q, double delay,
              std::shared_ptr<std::function<std::optional<double>()>> tick) {
    postTo(q, delay, TimerModes::common, true, [q, tick] {
        if (auto next = (*tick)()) postTick(q, *next, tick);
    });
}
} // namespace

namespace detail {
void repeatOn(Queue& queue, double delaySeconds, std::function<std::optional<double>()> tick) {
    postTick(queue.state_, delaySeconds,
             std::make_shared<std::function<std::optional<double>()>>(std::move(tick)));
}

// Holds the state and not the Queue, so calling the poster does not touch a Queue that may be
// gone.
std::function<void(Job)> retainingPoster(Queue& queue) {
    return [q = queue.state_](Job job) { postTo(q, 0, TimerModes::common, false, std::move(job)); };
}

// Waits in virtual time by running other jobs on this thread. True when `until` came true, false
// when the time ran out or nothing was left that could change it. Without `seconds`, `until` must
// not be empty, as it is called unchecked.
bool blockVirtually(std::optional<double> seconds, const std::function<bool()>& until) {
    auto& vs = VirtualScheduler::shared();
    // The main thread is blocked: also when its job waits inside a nested run of other jobs.
    const bool blocksMain =
        onProcessMainThread() &&
        (tCurrent.empty() || std::any_of(tCurrent.begin(), tCurrent.end(),
                                         [](QueueState* q) { return q && q->kind == QueueKind::main; }));
    {
        std::lock_guard lock(vs.m);
        if (blocksMain) ++vs.mainBlocked;
    }
    // Lowers the count on each way out; if it stayed raised, no main job would be eligible again.
    struct Unblock {
        VirtualScheduler& vs;
        bool blocksMain;
        ~Unblock() {
            std::lock_guard lock(vs.m);
            if (blocksMain) --vs.mainBlocked;
        }
    } unblock{vs, blocksMain};

    if (seconds) {
        double target;
        {
            std::lock_guard lock(vs.m);
            target = vs.uptime + std::max(0.0, *seconds);
        }
        // The last argument ignores RunLoop::stop(): a stop concerns a loop and must not cut a
        // wait short.
        if (vs.runThrough(target, until, false)) return true;
        std::lock_guard lock(vs.m);
        vs.uptime = std::max(vs.uptime, target);
        return false;
    }
    for (;;) {
        if (until()) return true;
        double due;
        {
            std::lock_guard lock(vs.m);
            // Repeating ticks do not count as something to wait for. If they are all that is left,
            // the wait gives up instead of ticking for ever.
            auto idx = vs.nextDue(std::numeric_limits<double>::infinity(), true);
            if (!idx) return false;
            due = vs.jobs[*idx].due;
        }
        if (vs.runThrough(due, until, false)) return true;
    }
}

namespace {
std::string whereNow() {
    // A null entry is a live job whose queue was let go before it ran.
    if (!tCurrent.empty())
        return tCurrent.back() ? "a job of the queue \"" + tCurrent.back()->label + "\""
                               : std::string("a job of a released queue");
    if (!onProcessMainThread()) return "a thread other than the main thread";
    return "a thread outside every queue";
}
} // namespace

void offMainQueue(const char* function) {
    std::fprintf(stderr, "QV_ASSERT_MAIN: %s runs on %s, not on the main queue\n", function,
                 whereNow().c_str());
    // Written out before abort(), which ends the process on the spot.
    std::fflush(stderr);
    std::abort();
}

void offQueue(const char* function, const std::string& label) {
    std::fprintf(stderr, "QV_ASSERT_ON: %s runs on %s, not on the queue \"%s\"\n", function,
                 whereNow().c_str(), label.c_str());
    std::fflush(stderr);
    std::abort();
}
} // namespace detail

void sleepFor(double seconds) {
    if (seconds <= 0) return;
    if (gMode.load() == Mode::live) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    auto& vs = VirtualScheduler::shared();
    double target;
    {
        std::lock_guard lock(vs.m);
        target = vs.uptime + seconds;
    }
    // Runs what falls due during the sleep on this thread. A pending stop cuts that short, yet the
    // clock still moves to the target, and jobs left behind run late.
    vs.runThrough(target, {});
    std::lock_guard lock(vs.m);
    vs.uptime = std::max(vs.uptime, target);
}

// ---------------------------------------------------------------------------------------------

namespace RunLoop {

void run() {
    if (gMode.load() == Mode::virtualTime) {
        auto& vs = VirtualScheduler::shared();
        // Unlike the live loop, this one returns when no non-repeating job is left. The stop flag
        // is cleared after it, so the request ends this run and not the next.
        vs.runUntilIdle(1e9);
        std::lock_guard lock(vs.m);
        vs.stopRequested = false;
        return;
    }
    // The deadline is out of reach, so only stop() ends the loop.
    liveExecutor(mainState())->serveMain(1e300, RunLoopMode::defaultMode, {});
}

void stop() {
    if (gMode.load() == Mode::virtualTime) {
        auto& vs = VirtualScheduler::shared();
        std::lock_guard lock(vs.m);
        // Stays set until a run takes it, so a stop before the loop starts still counts.
        vs.stopRequested = true;
        return;
    }
    liveExecutor(mainState())->requestStop();
}

bool runFor(double seconds, RunLoopMode mode, const std::function<bool()>& until) {
    if (gMode.load() == Mode::virtualTime) {
        auto& vs = VirtualScheduler::shared();
        double target;
        {
            std::lock_guard lock(vs.m);
            target = vs.uptime + std::max(0.0, seconds);
        }
        // nextDue reads the mode from this stack. The live branch does not push here, because
        // serveMain does it itself.
        tLoopModes.push_back(mode);
        bool ended = vs.runThrough(target, until);
        tLoopModes.pop_back();
        std::lock_guard lock(vs.m);
        // Only a run that used up its time moves on to the target. From 1000, runFor(5) ended by
        // `until` after a job at 1002 leaves the clock at 1002; with nothing to do it ends at
        // 1005. A stop is taken here and leaves the clock where it was.
        if (vs.stopRequested)
            vs.stopRequested = false;
        else if (!ended)
            vs.uptime = std::max(vs.uptime, target);
        return ended;
    }
    return liveExecutor(mainState())->serveMain(realUptime() + std::max(0.0, seconds), mode, until);
}

RunLoopMode currentMode() { return tLoopModes.empty() ? RunLoopMode::defaultMode : tLoopModes.back(); }

} // namespace RunLoop

// ---------------------------------------------------------------------------------------------

Timer::Timer(double interval, bool repeats, Block block, TimerModes modes)
    : interval_(interval), repeats_(repeats), block_(std::move(block)), modes_(modes),
      valid_(std::make_shared<bool>(true)) {}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Block block, TimerModes modes) {
    auto t = std::make_shared<Timer>(std::max(0.0, interval), repeats, std::move(block), modes);
    // Armed only after make_shared: arm() needs shared_from_this(), which does not work inside the
    // constructor.
    t->arm(Clock::uptime() + t->interval_);
    return t;
}

void Timer::arm(double fireAt) {
    nextFire_ = fireAt;
    // The run loop keeps a valid timer alive, as the real one retains scheduled timers.
    auto self = shared_from_this();
    double delay = fireAt - Clock::uptime();
    postTo(mainState(), delay, modes_, repeats_, [self, fireAt] {
        // An invalidated timer's job stays posted until it is due; it then ends here without
        // arming again.
        if (!*self->valid_) return;
        if (self->repeats_) {
            // Counted from the planned time, not from now, so that small delays do not add up.
            double next = fireAt + self->interval_;
            double now = Clock::uptime();
            // Firings missed meanwhile are skipped, not made up: planned for 10 with an interval
            // of 1 and run at 12.3, the next is 13. An interval of 0 would never get past now in
            // this loop, hence the small fixed step.
            if (self->interval_ > 0)
                while (next <= now) next += self->interval_;
            else
                next = now + 0.0001;
            // Armed before the block runs, so the timer can fire again while the block serves a
            // nested loop. If the block invalidates it, the job just posted finds that out and
            // does nothing.
            self->arm(next);
        } else {
            *self->valid_ = false;
        }
        Block block = self->block_; // the block may invalidate and drop the timer
        block(*self);
        // Frees what the block captured once no firing can follow, even if someone still holds the
        // timer.
        if (!*self->valid_) self->block_ = nullptr;
    });
}

// Takes nothing out of the queue: the pending job keeps the timer alive until its due time.
void Timer::invalidate() { *valid_ = false; }

bool Timer::isValid() const { return *valid_; }

// ---------------------------------------------------------------------------------------------
// Signal sources.

namespace {

struct SignalRegistration {
    int signo;
    std::shared_ptr<QueueState> queue;
    Job handler;
    // Cleared by cancel: a handler posted just before it never starts after it.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
};

struct SignalRegistry {
    std::mutex m;
    // Ids only grow, so walking the map posts a signal's handlers in the order they were
    // registered.
    std::map<std::uint64_t, SignalRegistration> sources;
    std::uint64_t nextId = 1;
    // Grows only: cancelling a source leaves its signal here, and the reader then gives it the
    // default action.
    sigset_t watched;
    int fd = -1; // the signalfd the reader thread reads

    SignalRegistry() { sigemptyset(&watched); }

    // Never destroyed: the reader thread may still use it while the process exits.
    static SignalRegistry& shared() {
        static auto* r = new SignalRegistry;
        return *r;
    }

    // The caller holds m. Each job has its own copy of the handler and shares the live flag, so it
    // can run after its registration is gone.
    std::vector<std::pair<std::shared_ptr<QueueState>, Job>> targets(int signo) {
        std::vector<std::pair<std::shared_ptr<QueueState>, Job>> out;
        for (auto& [id, reg] : sources)
            if (reg.signo == signo)
                out.emplace_back(reg.queue, [live = reg.live, handler = reg.handler] {
                    // Checked when the job starts, not when it is posted, as cancel() may come in
                    // between.
                    if (live->load()) handler();
                });
        return out;
    }
};

// A signal nobody listens to does what it would have done unblocked: for SIGTERM and SIGINT that
// ends the process. Runs on the reader thread, never inside a signal handler.
sigset_t signalSet(std::initializer_list<int> signos) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signos) sigaddset(&set, s);
    return set;
}

// Posts the signal's handlers to their queues; false when no source listens to it.
bool postSignal(int signo) {
    auto& r = SignalRegistry::shared();
    std::vector<std::pair<std::shared_ptr<QueueState>, Job>> targets;
    {
        std::lock_guard lock(r.m);
        // Copied under the lock and posted after it, so the registry is not held while postTo
        // takes other locks.
        targets = r.targets(signo);
    }
    for (auto& [q, h] : targets) postTo(q, 0, TimerModes::common, false, h);
    return !targets.empty();
}

void takeDefaultAction(int signo) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signo, &sa, nullptr);
    // raise() sends to the calling thread, where the signal is blocked, so it must be unblocked
    // for the default to take effect. If the process survives, it is blocked again so that the
    // next one reaches the signalfd.
    sigset_t one = signalSet({signo});
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signo);
    ::pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void readSignals(int fd) {
    for (;;) {
        signalfd_siginfo info{};
        ssize_t n = ::read(fd, &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        // Anything but a whole record ends the reader thread.
        if (n != static_cast<ssize_t>(sizeof info)) return;
        int signo = static_cast<int>(info.ssi_signo);
        if (!postSignal(signo)) takeDefaultAction(signo);
    }
}

// Blocks the signals in the calling thread and has the reader thread take them from a signalfd.
void watchLocked(SignalRegistry& r, const sigset_t& add) {
    ::pthread_sigmask(SIG_BLOCK, &add, nullptr);
    for (int signo = 1; signo < NSIG; ++signo)
        if (sigismember(&add, signo) == 1) sigaddset(&r.watched, signo);
    // Given an existing descriptor, signalfd() replaces its set of signals, so the reader goes on
    // with the same one and no second thread is needed.
    if (r.fd >= 0) {
        ::signalfd(r.fd, &r.watched, 0);
        return;
    }
    r.fd = ::signalfd(-1, &r.watched, SFD_CLOEXEC);
    if (r.fd < 0) return;
    // Started after the mask is set, so the reader inherits it.
    std::thread([fd = r.fd] { readSignals(fd); }).detach();
}

} // namespace

// The mask changes for the calling thread and those it starts later. Threads already running keep
// theirs, so this belongs before they are started.
void SignalSource::blockInProcess(std::initializer_list<int> signos) {
    sigset_t set = signalSet(signos);
    auto& r = SignalRegistry::shared();
    std::lock_guard lock(r.m);
    watchLocked(r, set);
}

// Changes the calling thread's mask only; the signals stay in the watched set.
void SignalSource::unblockInProcess(std::initializer_list<int> signos) {
    sigset_t set = signalSet(signos);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalSource::SignalSource(int signo, Queue& queue, Job handler) : signo_(signo) {
    auto& r = SignalRegistry::shared();
    std::lock_guard lock(r.m);
    id_ = r.nextId++;
    // Registered before the signal is watched and under the same lock: a signal that arrives at
    // once finds its handler instead of taking the default action.
    r.sources.emplace(id_, SignalRegistration{signo, queue.state_, std::move(handler)});
    // Virtual mode leaves the process's signals alone; there deliver() posts the handlers.
    if (gMode.load() == Mode::live && sigismember(&r.watched, signo) != 1) watchLocked(r, signalSet({signo}));
}

SignalSource::~SignalSource() { cancel(); }

// Can be called again, as the destructor does: an id that is gone is ignored. It does not wait for
// a handler that has already started.
void SignalSource::cancel() {
    auto& r = SignalRegistry::shared();
    std::lock_guard lock(r.m);
    auto it = r.sources.find(id_);
    if (it == r.sources.end()) return;
    it->second.live->store(false);
    r.sources.erase(it);
}

// With no source listening nothing happens; the default action belongs to the reader thread alone.
void SignalSource::deliver(int signo) { postSignal(signo); }

// ---------------------------------------------------------------------------------------------

namespace Scheduler {
void advance(double seconds) { VirtualScheduler::shared().advance(seconds); }
void runUntilIdle(double maxSeconds) { VirtualScheduler::shared().runUntilIdle(maxSeconds); }
// Keeps the clocks as they are, but clears a pending stop along with the jobs.
void dropPending() { VirtualScheduler::shared().dropJobs(false); }
bool endLiveJobs(double maxSeconds) {
    auto& jobs = liveJobs();
    std::unique_lock lock(jobs.m);
    // Jobs posted before this are dropped when their turn comes; jobs posted after it run as
    // usual.
    jobs.generation.fetch_add(1);
    // The calling thread's own jobs cannot end while it waits here.
    return jobs.idle.wait_for(lock, std::chrono::duration<double>(maxSeconds),
                              [&] { return jobs.running <= tLiveJobsHere; });
}
void reset() { VirtualScheduler::shared().dropJobs(true); }
// Virtual jobs only, including repeating ticks and the jobs of invalidated timers that are not yet
// due.
std::size_t pendingCount() {
    auto& vs = VirtualScheduler::shared();
    std::lock_guard lock(vs.m);
    return vs.jobs.size();
}
} // namespace Scheduler

namespace Clock {
double uptime() {
    if (gMode.load() == Mode::virtualTime) {
        auto& vs = VirtualScheduler::shared();
        std::lock_guard lock(vs.m);
        return vs.uptime;
    }
    return realUptime();
}
double mediaTime() { return uptime(); }
double secondsSince1970() {
    if (gMode.load() == Mode::virtualTime) {
        auto& vs = VirtualScheduler::shared();
        std::lock_guard lock(vs.m);
        return vs.uptime + vs.wallOffset;
    }
    return realWall();
}
double secondsSince2001() { return secondsSince1970() - referenceDateOffset; }
std::uint64_t uptimeNanos() { return static_cast<std::uint64_t>(uptime() * 1e9); }
// Shifts the virtual wall clock and leaves uptime alone, so due times do not change. Set to 5000
// at uptime 1000, the offset is 4000 and ten virtual seconds later the clock reads 5010. Live time
// takes no notice.
void setWallClock(double s) {
    auto& vs = VirtualScheduler::shared();
    std::lock_guard lock(vs.m);
    vs.wallOffset = s - vs.uptime;
}
} // namespace Clock

} // namespace platform::dispatch
