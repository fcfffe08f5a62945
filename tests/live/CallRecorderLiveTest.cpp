// The call recorder on real threads: the capture delivering on its own queue while the main thread
// starts and quits, for ThreadSanitizer to watch, and the quit's bounded wait when the audio queue
// is stuck.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "calls/CallRecorder.hpp"
#include "calls/CallSession.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/ToneModels.hpp"
#include "settings/AppSettings.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds a wait may take before it gives up, so a stalled thread fails the test instead of
// hanging it.
constexpr double patience = 10.0;

// A gate the audio queue waits at until the test opens it.
class Gate {
  public:
    void close() {
        std::lock_guard lock(m_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        // With the gate open the predicate holds at once and the lock is never released, so a
        // passing thread is not seen as waiting. With it closed, the wait releases the lock and
        // the raised count becomes visible.
        std::unique_lock lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    bool waitForSomeoneWaiting() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::duration<double>(patience), [&] { return waiting_ > 0; });
    }

  private:
    std::mutex m_;
    // Shared by threads waiting for the gate to open and by the test waiting for someone to
    // arrive, hence notify_all on both changes.
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
};

class CallRecorderLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ProcessContext::current().reset();
        quorvel::AppSettings::shared().registerDefaults();
        platform::sim::installToneModels(quorvel::ParakeetEngine::modelDir().parent_path());
        quorvel::VoiceController::shared();
    }
    // The gate opens first, so an audio thread still held in pass() is let go even when an
    // assertion ended the test early. The delivery callback captures this fixture and is removed
    // before the fixture goes away.
    void TearDown() override {
        gate.open();
        platform::sim::Desktop::current().audio().setDeliveryGate({});
        platform::ProcessContext::current().reset();
    }
    static bool spinMainUntil(const std::function<bool()>& done) {
        return platform::dispatch::RunLoop::runFor(patience, platform::dispatch::RunLoopMode::defaultMode,
                                                   done);
    }
    // Reads the saved record from disk, taking the first entry found. The error code turns a
    // directory that does not exist yet into an empty range, so polling can begin before anything
    // is saved.
    static std::optional<quorvel::CallSession> record() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(quorvel::CallSession::callsDirectory(), ec))
            return quorvel::CallSession::load(entry.path());
        return std::nullopt;
    }
    Gate gate;
};

TEST_F(CallRecorderLiveTest, TheQuitWaitsAtMostTwoSecondsForAStuckAudioQueue) {
    auto& recorder = quorvel::CallRecorder::shared();
    recorder.start();
    // Audio arrives and the first segment is listed.
    ASSERT_TRUE(spinMainUntil([] {
        const auto session = record();
        return session && !session->segments.empty();
    }));
    // Closed before it is installed, so the very next delivery blocks.
    gate.close();
    platform::sim::Desktop::current().audio().setDeliveryGate([this] { gate.pass(); });
    // Timing may begin only once the queue is really held; otherwise the stop could finish before
    // the gate had any effect.
    ASSERT_TRUE(gate.waitForSomeoneWaiting());

    const auto before = Clock::now();
    recorder.stopForTermination();
    const double waited = std::chrono::duration<double>(Clock::now() - before).count();
    // The lower bound shows that the quit did wait for the queue, with a little room for timer
    // error; the upper one shows that it gave up.
    EXPECT_GE(waited, quorvel::CallRecorder::terminationWait - 0.1);
    EXPECT_LT(waited, quorvel::CallRecorder::terminationWait + 1.0);

    // Once the queue moves again the record is saved as stopped.
    gate.open();
    ASSERT_TRUE(spinMainUntil([] {
        const auto session = record();
        return session && session->state == quorvel::CallSession::State::stopped;
    }));
}

TEST_F(CallRecorderLiveTest, AQuitWithTheQueueFreeReturnsAtOnceWithTheRecordSaved) {
    auto& recorder = quorvel::CallRecorder::shared();
    recorder.start();
    ASSERT_TRUE(spinMainUntil([] {
        const auto session = record();
        return session && !session->segments.empty();
    }));
    const auto before = Clock::now();
    recorder.stopForTermination();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 1.0);
    // Read without spinning the main loop, so the record must already be on disk when
    // stopForTermination returns.
    const auto session = record();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->state, quorvel::CallSession::State::stopped);
    EXPECT_GT(session->recordedSeconds, 0);
}

} // namespace
