/*
 * Checks the two ways the application winds down: an ordinary quit through
 * applicationWillTerminate() and a termination signal handled by signalShutdown(). The fixture
 * installs recording services, gathers their calls in a list and catches exit codes, so a test can
 * compare exact sequences without ending the test program. Simulated signals take effect once the
 * Scheduler runs the main queue. The last test sends real signals to a separate probe process and
 * reads its output and log.
 */
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
#include "app/DelegateCollaborators.hpp"
#include "app/ProbeProcess.hpp"
#include "app/ServiceStandIns.hpp"

namespace quorvel::test {
namespace {

namespace Scheduler = platform::dispatch::Scheduler;
using platform::dispatch::SignalSource;

class ShutdownTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        HardwareServices::shared().guard = &guard;
        HardwareServices::shared().keys = &keys;
        CallServices::shared().recorder = &recorder;
        DictationServices::shared().voice = &voice;
        steps->onExit = [this](int code) { exits.push_back(code); };
        // A detector as a build with the gesture makes it, once a test asks for the gesture.
        steps->slapBuilt = true;
        // Both arguments are ignored, since no test here produces a slap; what counts is that the
        // detector's shutdown shows up in the calls.
        HardwareServices::shared().makeSlapDetector = [](SlapSensitivity,
                                                         std::function<void(const SlapEvent&)>) {
            return std::make_unique<RecSlapDetector>();
        };
        // Kept aside rather than logged: reading the log would run the main queue.
        markSink() = [this](const std::string& call) { calls_.push_back(call); };
    }
    void TearDown() override {
        // The sink captures this fixture but lives in a static, so it has to be cleared before the
        // fixture is destroyed.
        markSink() = nullptr;
        AppTest::TearDown();
    }
    // The calls recorded since the last time this was asked.
    std::vector<std::string> newCalls() { return std::exchange(calls_, {}); }
    RecGuard guard;
    RecKeys keys;
    RecCalls recorder;
    RecVoice voice;
    std::vector<int> exits;
    // Declared before held, whose initialiser passes it on. The delegate is made together with the
    // fixture object, before SetUp() fills in the hooks, so the hooks must go into this same
    // shared object.
    std::shared_ptr<TestCollaborators> steps = std::make_shared<TestCollaborators>();
    std::shared_ptr<AppDelegate> held = AppDelegate::make(AppDelegate::LaunchFacts{}, steps);
    AppDelegate& delegate = *held;

  private:
    std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

TEST_F(ShutdownTest, AQuitWindsDownFirstAndRestoresOnlyInTheRunningCopy) {
    // The same delegate is used for both rounds, so the running copy has to come first:
    // actAsSecondInstance() marks it as secondary and nothing here takes that back.
    for (bool secondary : {false, true}) {
        SCOPED_TRACE(secondary ? "second instance" : "running copy");
        delegate.configureSlapGesture();
        ASSERT_TRUE(delegate.status().observingSlapSettings);
        if (secondary) delegate.actAsSecondInstance();
        ASSERT_EQ(delegate.status().secondaryInstance, secondary);
        auto& center = platform::foundation::NotificationCenter::defaultCenter();
        // Throws away what configuring the gesture recorded, so that the comparison below starts
        // with the quit.
        newCalls();

        delegate.applicationWillTerminate();
        // These three steps happen in either copy. The key and guard steps added below are
        // expected from the running copy alone, because a second copy would otherwise undo
        // settings the first is still using.
        Calls expected = {"calls.stop", "voice.unload", "slap.shutdown"};
        if (!secondary)
            expected.insert(expected.end(),
                            {"keys.removeCapsRemap", "keys.shutdownCapsLED(atExit)", "guard.finishNormally"});
        EXPECT_EQ(newCalls(), expected);
        EXPECT_FALSE(delegate.status().observingSlapSettings);
        // The settings observer is gone: a change reaches no detector.
        center.post("quorvelSlapSettingsChanged");
        // Runs whatever is already due, so a notification delivered through the queue would have
        // shown up before the check.
        Scheduler::advance(0);
        EXPECT_TRUE(newCalls().empty());
        // An ordinary quit does not go through the onExit hook; that belongs to the signal path.
        EXPECT_TRUE(exits.empty());
    }
}

TEST_F(ShutdownTest, ATerminationSignalRestoresOnTheMainQueueAndExitsWithZero) {
    delegate.configureSlapGesture();
    delegate.installTerminationSignalHandlers();
    // One source for each of the four signals in the loop below.
    ASSERT_EQ(delegate.status().signalSources, 4u);
    for (auto [signo, number] : {std::pair{SIGTERM, "15"}, std::pair{SIGINT, "2"}, std::pair{SIGHUP, "1"},
                                 std::pair{SIGQUIT, "3"}}) {
        SCOPED_TRACE(number);
        newCalls();
        exits.clear();
        SignalSource::deliver(signo);
        EXPECT_TRUE(newCalls().empty()); // not inside the signal
        // The work queued by the delivery runs here, on the main queue, where ordinary code may be
        // called.
        Scheduler::runUntilIdle();
        // Shorter than an ordinary quit: the recorder and the voice service are not called on this
        // path.
        EXPECT_EQ(newCalls(), (Calls{"slap.shutdown", "keys.removeCapsRemap", "keys.shutdownCapsLED(atExit)",
                                     "guard.finishNormally"}));
        EXPECT_EQ(exits, std::vector<int>{0});
        // The log grows over the four rounds, so each message has to be unique. The space after
        // the number keeps signal 1 from matching the line for signal 15.
        EXPECT_EQ(logCount(std::string("получен сигнал ") + number +
                           " — сторож останавливает SPU и возвращает 🌐, выхожу\n"),
                  1);
    }
}

TEST_F(ShutdownTest, WithNothingInstalledBothPathsStillEnd) {
    // Takes away the registries the fixture filled, so both shutdown paths have to cope with
    // finding no service at all.
    platform::ProcessContext::current().drop<HardwareServices>();
    platform::ProcessContext::current().drop<CallServices>();
    platform::ProcessContext::current().drop<DictationServices>();
    ASSERT_FALSE(delegate.status().slapDetector);
    delegate.applicationWillTerminate();
    // Called directly, without a signal source, so the exit code is there at once and no queue has
    // to run. It is the single 0 expected below, as the quit before it adds none.
    delegate.signalShutdown(SIGTERM);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(newCalls().empty());
}

TEST_F(ShutdownTest, ASignalAfterTheDelegateIsGoneDoesNothing) {
    // The sources hold the delegate weakly: with its handlers installed it still goes when let go.
    std::weak_ptr<AppDelegate> watched;
    {
        auto goneSteps = std::make_shared<TestCollaborators>();
        goneSteps->onExit = [this](int code) { exits.push_back(code); };
        auto gone = AppDelegate::make(AppDelegate::LaunchFacts{}, goneSteps);
        gone->installTerminationSignalHandlers();
        // A weak reference does not keep the delegate alive. If the signal sources held it
        // strongly, it would survive the closing brace and expired() would be false.
        watched = gone;
    }
    EXPECT_TRUE(watched.expired());
    SignalSource::deliver(SIGTERM);
    Scheduler::runUntilIdle();
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(newCalls().empty());
}

// ---- a real process taking a real signal

TEST(ShutdownProcessTest, ARealSignalEndsTheProcessWithZeroAfterTheRestore) {
    // Termination, Control-C, the terminal closing and quit from the keyboard.
    for (auto [signo, number] : {std::pair{SIGTERM, "15"}, std::pair{SIGINT, "2"}, std::pair{SIGHUP, "1"},
                                 std::pair{SIGQUIT, "3"}}) {
        SCOPED_TRACE(number);
        // A new home for each signal, so the log searched below holds nothing from an earlier
        // round.
        auto home = freshProbeHome();
        ProbeProcess app(home);
        // Waits until the process has reported itself ready; a signal sent too early could meet
        // the default action and kill it instead of reaching the handler.
        ASSERT_TRUE(app.waitForLine("ready")) << app.output();
        app.signal(signo);
        EXPECT_TRUE(exitedWith(app.wait(), 0));
        // Compared as a whole after the process has ended, so an extra, missing or reordered step
        // fails the test.
        EXPECT_EQ(app.output(),
                  "primary\nready\nslap.shutdown\nkeys.removeCapsRemap\nkeys.shutdownCapsLED(atExit)\n"
                  "guard.finishNormally\n");
        std::string line =
            std::string("получен сигнал ") + number + " — сторож останавливает SPU и возвращает 🌐, выхожу\n";
        EXPECT_NE(probeLog(home).find(line), std::string::npos) << probeLog(home);
    }
}

} // namespace
} // namespace quorvel::test
