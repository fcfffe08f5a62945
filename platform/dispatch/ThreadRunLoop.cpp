/*
 * Runs jobs one at a time on a loop that belongs to a thread, in two forms chosen by mode(). Live,
 * startThread() starts a detached thread, and run() sleeps on a condition variable and takes jobs
 * from a list ordered by due time. In virtual time the loop's serial queue takes the place of
 * both, run() just stores what comes after the stop, and a flag makes leftover jobs do nothing.
 * perform() and timers reach either form through threadRunLoopPost(). A thread-local pointer tells
 * code which loop it runs on.
 */
#include "platform/dispatch/ThreadRunLoop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <pthread.h>

namespace platform::dispatch {

struct ThreadRunLoop::State {
    std::string name;
    std::shared_ptr<Queue> queue; // virtual time only
    std::mutex m;
    std::condition_variable cv;
    struct Item {
        double due;
        std::uint64_t seq;
        Job job;
        // Jobs due at the same moment run in the order they were posted, as seq grows with each
        // insertion.
        bool operator<(const Item& o) const { return due != o.due ? due < o.due : seq < o.seq; }
    };
    std::multiset<Item> items;
    std::uint64_t seq = 0;
    bool hasPort = false;
    // Live, run() consumes it. In virtual time it remembers a stop that came before run().
    bool stopRequested = false;
    bool stopped = false; // virtual: the loop ended; its remaining jobs are dropped
    Job afterStop;        // virtual
};

namespace {

thread_local std::shared_ptr<ThreadRunLoop> tThreadRunLoopCurrent;

// Virtual time: a job of the loop's queue runs with the loop current, as on its own thread.
struct ThreadRunLoopScope {
    // Saved and put back because a virtual job that blocks can let another loop's job run inside
    // it on the same thread.
    std::shared_ptr<ThreadRunLoop> saved;
    explicit ThreadRunLoopScope(std::shared_ptr<ThreadRunLoop> loop)
        : saved(std::move(tThreadRunLoopCurrent)) {
        tThreadRunLoopCurrent = std::move(loop);
    }
    ~ThreadRunLoopScope() { tThreadRunLoopCurrent = std::move(saved); }
    ThreadRunLoopScope(const ThreadRunLoopScope&) = delete;
    ThreadRunLoopScope& operator=(const ThreadRunLoopScope&) = delete;
};

bool threadRunLoopVirtual() { return mode() == Mode::virtualTime; }

// Posts a job after `delay` that runs only while the loop has not ended.
void threadRunLoopPost(const std::shared_ptr<ThreadRunLoop>& loop, double delay, Job job) {
    auto state = loop->state();
    if (threadRunLoopVirtual()) {
        state->queue->asyncAfter(delay, [loop, job = std::move(job)] {
            if (loop->state()->stopped) return;
            ThreadRunLoopScope scope(loop);
            job();
        });
        return;
    }
    {
        std::lock_guard lock(state->m);
        // A negative delay counts as 0, so the job is due at once but still waits its turn behind
        // earlier ones.
        state->items.insert({Clock::uptime() + std::max(0.0, delay), state->seq++, std::move(job)});
    }
    state->cv.notify_all();
}

} // namespace

ThreadRunLoop::ThreadRunLoop(std::shared_ptr<State> state) : state_(std::move(state)) {}

void ThreadRunLoop::startThread(std::string name, QoS qos, Job body) {
    auto state = std::make_shared<State>();
    state->name = name;
    auto loop = std::make_shared<ThreadRunLoop>(state);
    if (threadRunLoopVirtual()) {
        state->queue = Queue::makeSerial(name, qos);
        state->queue->async([loop, body = std::move(body)] {
            ThreadRunLoopScope scope(loop);
            body();
        });
        return;
    }
    // The closure holds the loop, so the detached thread needs no other owner to keep it alive
    // while the body runs.
    std::thread([loop, name, body = std::move(body)] {
        // The system's limit is 15 characters; the full name stays with the loop.
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        tThreadRunLoopCurrent = loop;
        body();
        tThreadRunLoopCurrent.reset();
    }).detach();
}

std::shared_ptr<ThreadRunLoop> ThreadRunLoop::current() { return tThreadRunLoopCurrent; }

void ThreadRunLoop::addPort() {
    std::lock_guard lock(state_->m);
    state_->hasPort = true;
}

void ThreadRunLoop::run(Job afterStop) {
    if (threadRunLoopVirtual()) {
        std::lock_guard lock(state_->m);
        if (state_->stopRequested) {
            // A stop asked before the loop ran: the loop returns at its first turn.
            state_->stopRequested = false;
            // Posted rather than called, since stop() locks the mutex held here; by the time the
            // job runs, afterStop is stored below.
            state_->queue->async([self = shared_from_this()] { self->stop(); });
        }
        state_->afterStop = std::move(afterStop);
        return;
    }
    std::unique_lock lock(state_->m);
    for (;;) {
        if (state_->stopRequested) {
            // Cleared so that a later run() does not end on this old request.
            state_->stopRequested = false;
            break;
        }
        if (state_->items.empty()) {
            if (!state_->hasPort) break;
            // With a port and no jobs there is no due time to wake for, so the sleep lasts until a
            // notification. The loop then checks everything afresh, which makes a spurious wake-up
            // harmless.
            state_->cv.wait(lock);
            continue;
        }
        auto first = state_->items.begin();
        const double left = first->due - Clock::uptime();
        if (left > 0) {
            // Sleeps at most an hour at a time: with 7200 seconds left it wakes halfway, works out
            // the rest and sleeps again. An earlier job posted meanwhile wakes it too.
            state_->cv.wait_for(lock, std::chrono::duration<double>(std::min(left, 3600.0)));
            continue;
        }
        // Elements of a set are const, so the node is extracted to move the job out.
        Job job = std::move(state_->items.extract(first).value().job);
        // The job runs unlocked, so it can call perform() or stop() on its own loop. Its captures
        // are also destroyed before the lock is taken back.
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    // Jobs still waiting when the loop ends are dropped without running.
    state_->items.clear();
    lock.unlock();
    if (afterStop) afterStop();
}

void ThreadRunLoop::stop() {
    if (threadRunLoopVirtual()) {
        std::lock_guard lock(state_->m);
        if (state_->stopped) return;
        // A call from outside the loop with no afterStop stored is taken as coming before run(),
        // which then posts the stop itself.
        if (!state_->afterStop && !isCurrent()) {
            state_->stopRequested = true;
            return;
        }
        // From here on pending blocks and timers return without running. The job below goes
        // straight to the queue, not through threadRunLoopPost(), so this flag does not hold it
        // back.
        state_->stopped = true;
        // The loop's thread ends after the job that runs now: what follows run comes next.
        state_->queue->async([self = shared_from_this()] {
            Job after;
            {
                std::lock_guard inner(self->state_->m);
                after = std::move(self->state_->afterStop);
            }
            ThreadRunLoopScope scope(self);
            if (after) after();
        });
        return;
    }
    {
        std::lock_guard lock(state_->m);
        state_->stopRequested = true;
    }
    state_->cv.notify_all();
}

void ThreadRunLoop::perform(Job block) { threadRunLoopPost(shared_from_this(), 0, std::move(block)); }

void ThreadRunLoop::wakeUp() { state_->cv.notify_all(); }

bool ThreadRunLoop::isCurrent() const {
    return tThreadRunLoopCurrent && tThreadRunLoopCurrent->state_ == state_;
}

const std::string& ThreadRunLoop::name() const { return state_->name; }

// Shared by the timer and its pending firings. The firings hold this flag and not the LoopTimer,
// so dropping the timer without invalidate() does not stop them.
struct LoopTimer::Flag {
    std::atomic<bool> valid{true};
};

std::shared_ptr<LoopTimer> LoopTimer::scheduled(const std::shared_ptr<ThreadRunLoop>& loop, double interval,
                                                bool repeats, Block block) {
    auto timer = std::make_shared<LoopTimer>();
    timer->flag_ = std::make_shared<Flag>();
    interval = std::max(0.0, interval);
    auto flag = timer->flag_;
    auto shared = std::make_shared<Block>(std::move(block));
    if (repeats && threadRunLoopVirtual()) {
        // A repeating timer does not hold runUntilIdle, as on the main loop.
        auto state = loop->state();
        detail::repeatOn(*state->queue, interval, [loop, flag, shared, interval]() -> std::optional<double> {
            if (!flag->valid || loop->state()->stopped) return std::nullopt;
            ThreadRunLoopScope scope(loop);
            (*shared)();
            // The block may have invalidated its own timer.
            if (!flag->valid) return std::nullopt;
            // The floor keeps an interval of 0 from firing endlessly at one instant of virtual
            // time.
            return std::max(interval, 0.0001);
        });
        return timer;
    }
    // Live, or one-shot: each firing posts the next one.
    auto fire = std::make_shared<std::function<void()>>();
    // A strong reference inside the function would make it own itself and leak. The pending job
    // owns it instead and hands it on to the next job.
    std::weak_ptr<std::function<void()>> weakFire = fire;
    *fire = [loop, flag, shared, interval, repeats, weakFire] {
        if (!flag->valid) return;
        // Cleared before the block runs, so a one-shot timer already reads as invalid inside its
        // own block.
        if (!repeats) flag->valid = false;
        (*shared)();
        if (repeats && flag->valid)
            if (auto next = weakFire.lock())
                threadRunLoopPost(loop, std::max(interval, 0.0001), [next] { (*next)(); });
    };
    // Live, the next firing is posted after the block returns: an interval of 1 second with a
    // block of 0.2 gives firings about 1.2 seconds apart.
    threadRunLoopPost(loop, interval, [fire] { (*fire)(); });
    return timer;
}

void LoopTimer::invalidate() {
    if (flag_) flag_->valid = false;
}

bool LoopTimer::isValid() const { return flag_ && flag_->valid; }

} // namespace platform::dispatch
