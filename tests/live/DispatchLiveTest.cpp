// Queues, timers and signal sources on real threads and the real clock. Meant for the
// ThreadSanitizer build: every case crosses threads the way the running program does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"

namespace {

using namespace platform::dispatch;

// How long a case waits for something that takes milliseconds, before it gives up.
constexpr double patience = 10.0;

// Taken by the signal sources below; blocked before any thread of the test program starts, so
// that no thread takes them with their default effect.
const bool signalsBlocked = [] {
    SignalSource::blockInProcess({SIGUSR1, SIGUSR2});
    return true;
}();

// A count another thread raises; the test thread waits for a value without sleeping.
class Counter {
  public:
    // Notifies under the lock: a waiter that returns may destroy the counter at once.
    void add(int n = 1) {
        std::lock_guard lock(m_);
        value_ += n;
        cv_.notify_all();
    }
    int value() const {
        std::lock_guard lock(m_);
        return value_;
    }
    bool waitFor(int atLeast) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::duration<double>(patience), [&] { return value_ >= atLeast; });
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    int value_ = 0;
};

// Serves the main queue on this (the main) thread until `done` holds.
bool spinMainUntil(const std::function<bool()>& done, RunLoopMode mode = RunLoopMode::defaultMode) {
    return RunLoop::runFor(patience, mode, done);
}

class DispatchLive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mode(), Mode::live);
        ASSERT_TRUE(signalsBlocked);
        ASSERT_TRUE(isMainThread());
    }
    // What a case left on the main queue runs before the next case starts.
    void TearDown() override { RunLoop::runFor(0.02); }
};

TEST_F(DispatchLive, RepeatingTimerFiresOnTheMainThreadUntilInvalidated) {
    std::atomic<int> ticks{0};
    std::atomic<bool> offMain{false};
    auto timer = Timer::scheduled(0.005, true, [&](Timer& t) {
        if (!isMainThread()) offMain = true;
        if (++ticks == 3) t.invalidate();
    });
    EXPECT_TRUE(spinMainUntil([&] { return !timer->isValid(); }));
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_FALSE(offMain.load());
    // An invalidated timer stays quiet.
    RunLoop::runFor(0.03);
    EXPECT_EQ(ticks.load(), 3);
}

TEST_F(DispatchLive, OneShotTimerWaitsAtLeastItsInterval) {
    double start = Clock::uptime();
    double firedAt = 0;
    auto timer = Timer::scheduled(0.02, false, [&](Timer&) { firedAt = Clock::uptime(); });
    EXPECT_TRUE(spinMainUntil([&] { return firedAt != 0; }));
    EXPECT_GE(firedAt - start, 0.02);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(DispatchLive, SyncToMainFromOtherQueuesRunsOnTheMainThread) {
    auto serial = Queue::makeSerial("ru.quorvel.test.live.sync");
    constexpr int senders = 8;
    int onMain = 0;   // touched only on the main thread
    int returned = 0; // likewise
    for (int i = 0; i < senders; ++i) {
        Queue& from = i % 2 ? *serial : Queue::global(QoS::utility);
        from.async([&] {
            bool wasOff = !isMainThread();
            Queue::main().sync([&] {
                if (isMainThread() && !serial->isCurrent()) ++onMain;
            });
            // sync returns only after the job ran, and leaves the caller on its own queue; the
            // answer goes back as a job, which is what wakes the main run loop.
            bool stillOff = wasOff && !isMainThread();
            Queue::main().async([&returned, stillOff] { returned += stillOff ? 1 : 0; });
        });
    }
    EXPECT_TRUE(spinMainUntil([&] { return returned == senders; }));
    EXPECT_EQ(onMain, senders);
}

TEST_F(DispatchLive, SyncFromManyThreadsRunsOneJobAtATimeOnASerialQueue) {
    auto serial = Queue::makeSerial("ru.quorvel.test.live.exclusive");
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int total = 0; // guarded by the serial queue
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                serial->sync([&] {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    ++total;
                    inside.fetch_sub(1);
                });
        });
    }
    for (auto& t : threads) t.join();
    int seen = 0;
    serial->sync([&] { seen = total; });
    EXPECT_EQ(seen, 200);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(DispatchLive, SyncOnTheQueueItselfRunsInPlace) {
    auto serial = Queue::makeSerial("ru.quorvel.test.live.reentrant");
    Counter done;
    bool inner = false;
    serial->async([&] {
        serial->sync([&] { inner = serial->isCurrent(); });
        done.add();
    });
    ASSERT_TRUE(done.waitFor(1));
    serial->sync([] {});
    EXPECT_TRUE(inner);
}

TEST_F(DispatchLive, DefaultModeTimerWaitsWhileTheLoopTracksAndCommonModeOneFires) {
    std::atomic<int> plainTicks{0}, commonTicks{0};
    auto plain = Timer::scheduled(0.005, true, [&](Timer&) { ++plainTicks; });
    auto common = Timer::scheduled(
        0.005, true, [&](Timer&) { ++commonTicks; }, TimerModes::common);
    // A menu is tracked: main-queue jobs and common-mode timers go on, the default-mode one waits.
    bool mainJobRan = false;
    Queue::global().async([&] { Queue::main().async([&] { mainJobRan = true; }); });
    EXPECT_TRUE(spinMainUntil([&] { return commonTicks >= 3 && mainJobRan; }, RunLoopMode::eventTracking));
    EXPECT_EQ(plainTicks.load(), 0);
    EXPECT_EQ(RunLoop::currentMode(), RunLoopMode::defaultMode);
    // Back in the default mode it fires again.
    EXPECT_TRUE(spinMainUntil([&] { return plainTicks >= 1; }));
    plain->invalidate();
    common->invalidate();
}

TEST_F(DispatchLive, NestedSpinSeesItsModeAndTheOuterOneResumes) {
    std::vector<RunLoopMode> seen;
    bool outerDone = false;
    Queue::main().async([&] {
        seen.push_back(RunLoop::currentMode());
        bool innerRan = false;
        Queue::main().async([&] {
            seen.push_back(RunLoop::currentMode());
            innerRan = true;
        });
        RunLoop::runFor(patience, RunLoopMode::modalPanel, [&] { return innerRan; });
        seen.push_back(RunLoop::currentMode());
        outerDone = true;
    });
    EXPECT_TRUE(spinMainUntil([&] { return outerDone; }));
    EXPECT_EQ(seen, (std::vector<RunLoopMode>{RunLoopMode::defaultMode, RunLoopMode::modalPanel,
                                              RunLoopMode::defaultMode}));
}

TEST_F(DispatchLive, StopEndsTheRunLoopFromAnotherQueue) {
    bool ran = false;
    Queue::main().async([&] { ran = true; });
    Queue::global().asyncAfter(0.01, [] { Queue::main().async([] { RunLoop::stop(); }); });
    RunLoop::run(); // returns only through stop()
    EXPECT_TRUE(ran);
}

TEST_F(DispatchLive, DelayedJobsRunInDueOrderNotInPostingOrder) {
    auto serial = Queue::makeSerial("ru.quorvel.test.live.after");
    struct Posted {
        double delay;
        double postedAt = 0; // just before it was posted: it is due no earlier than this + delay
        double ranAt = 0;
    };
    std::vector<Posted> jobs = {{0.3}, {0.1}, {0.2}, {0.0}};
    std::vector<std::size_t> order; // written on the serial queue only
    Counter done;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].postedAt = Clock::uptime();
        serial->asyncAfter(jobs[i].delay, [&, i] {
            jobs[i].ranAt = Clock::uptime();
            order.push_back(i);
            done.add();
        });
    }
    ASSERT_TRUE(done.waitFor(static_cast<int>(jobs.size())));
    serial->sync([] {});
    // A busy machine may post late, so the due times come from when each was posted.
    std::vector<std::size_t> byDue = {0, 1, 2, 3};
    std::sort(byDue.begin(), byDue.end(), [&](std::size_t a, std::size_t b) {
        return jobs[a].postedAt + jobs[a].delay < jobs[b].postedAt + jobs[b].delay;
    });
    EXPECT_EQ(order, byDue);
    for (const auto& j : jobs) EXPECT_GE(j.ranAt, j.postedAt + j.delay);
}

TEST_F(DispatchLive, ASerialQueueLetGoWhileItsJobsRunFinishesThem) {
    auto serial = Queue::makeSerial("ru.quorvel.test.live.released");
    std::mutex gate;
    std::unique_lock hold(gate);
    Counter started, finished;
    std::atomic<bool> sawMain{false};
    for (int i = 0; i < 3; ++i)
        serial->async([&] {
            started.add();
            { std::lock_guard wait(gate); }
            // The queue is gone by now: asking where the job runs must still be safe.
            if (isMainThread()) sawMain = true;
            finished.add();
        });
    ASSERT_TRUE(started.waitFor(1));
    serial.reset();
    hold.unlock();
    EXPECT_TRUE(finished.waitFor(3));
    EXPECT_FALSE(sawMain.load());
}

TEST_F(DispatchLive, ManyThreadsPostingToMainLoseNothing) {
    constexpr int perThread = 200;
    int received = 0; // main thread only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) Queue::main().async([&] { ++received; });
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(spinMainUntil([&] { return received == 4 * perThread; }));
}

TEST_F(DispatchLive, ARealSignalRunsItsHandlerOnItsQueue) {
    auto serial = Queue::makeSerial("ru.quorvel.test.live.signal");
    Counter got;
    std::atomic<bool> onItsQueue{true};
    SignalSource source(SIGUSR1, *serial, [&] {
        if (!serial->isCurrent()) onItsQueue = false;
        got.add();
    });
    bool mainGot = false;
    SignalSource onMain(SIGUSR2, Queue::main(), [&] { mainGot = isMainThread(); });
    ::kill(::getpid(), SIGUSR1);
    EXPECT_TRUE(got.waitFor(1));
    EXPECT_TRUE(onItsQueue.load());
    ::kill(::getpid(), SIGUSR2);
    EXPECT_TRUE(spinMainUntil([&] { return mainGot; }));
}

// A signal nobody listens to would end the process: this source listens to SIGUSR1 for the
// process's whole life, on a queue of its own.
Counter& usr1Heard() {
    static auto* heard = new Counter;
    static auto* queue = new std::shared_ptr<Queue>(Queue::makeSerial("ru.quorvel.test.live.keeper"));
    static auto* keeper = new SignalSource(SIGUSR1, **queue, [] { heard->add(); });
    (void)keeper;
    return *heard;
}

TEST_F(DispatchLive, ACancelledSourceStartsNoHandlerAfterTheCancel) {
    Counter& heard = usr1Heard();
    auto serial = Queue::makeSerial("ru.quorvel.test.live.cancel");
    auto handled = std::make_shared<std::atomic<int>>(0);
    SignalSource source(SIGUSR1, *serial, [handled] { ++*handled; });
    // Signals arrive while the source is cancelled from this thread.
    std::thread sender([] {
        for (int i = 0; i < 50; ++i) ::kill(::getpid(), SIGUSR1);
    });
    std::this_thread::yield();
    source.cancel();
    serial->sync([] {}); // a handler that had started is done
    int settled = handled->load();
    sender.join();
    // Whatever was still posted or pending reaches only the keeper now.
    int before = heard.value();
    ::kill(::getpid(), SIGUSR1);
    ASSERT_TRUE(heard.waitFor(before + 1));
    serial->sync([] {});
    EXPECT_EQ(handled->load(), settled);
}

TEST_F(DispatchLive, TimerInvalidatedBeforeItIsDueNeverFires) {
    std::atomic<int> fired{0};
    double due = Clock::uptime() + 0.3;
    auto timer = Timer::scheduled(0.3, false, [&](Timer&) { ++fired; });
    double invalidatedAt = 0;
    // Another queue asks main to invalidate it; the run loop already holds its firing.
    Queue::global().async([&] {
        Queue::main().async([&] {
            timer->invalidate();
            invalidatedAt = Clock::uptime();
        });
    });
    EXPECT_TRUE(spinMainUntil([&] { return invalidatedAt != 0; }));
    ASSERT_LT(invalidatedAt, due);
    RunLoop::runFor(due + 0.05 - Clock::uptime());
    EXPECT_EQ(fired.load(), 0);
}

// What a reset or the end of the process asks before the state goes: the job that runs ends first,
// the ones still queued never start, and the queue serves what is posted afterwards.
TEST_F(DispatchLive, EndingTheJobsWaitsForTheRunningOneAndDropsTheQueued) {
    auto queue = Queue::makeSerial("test.end-jobs");
    Counter started;
    std::atomic<bool> finished{false};
    std::atomic<bool> queuedRan{false};
    queue->async([&] {
        started.add();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    queue->async([&] { queuedRan = true; });
    ASSERT_TRUE(started.waitFor(1));
    EXPECT_TRUE(Scheduler::endLiveJobs(patience));
    EXPECT_TRUE(finished.load());
    Counter after;
    queue->async([&] { after.add(); });
    ASSERT_TRUE(after.waitFor(1));
    EXPECT_FALSE(queuedRan.load());
}

} // namespace
