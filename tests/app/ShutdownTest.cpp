#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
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
        delegate.exitProcess = [this](int code) { exits.push_back(code); };
        delegate.slapDetector = std::make_unique<RecSlapDetector>();
        // Kept aside rather than logged: reading the log would run the main queue.
        markSink() = [this](const std::string& call) { calls_.push_back(call); };
    }
    void TearDown() override {
        markSink() = nullptr;
        AppTest::TearDown();
    }
    // The calls recorded since the last time this was asked.
    std::vector<std::string> newCalls() { return std::exchange(calls_, {}); }
    RecGuard guard;
    RecKeys keys;
    RecCalls recorder;
    RecVoice voice;
    std::shared_ptr<AppDelegate> held = AppDelegate::make();
    AppDelegate& delegate = *held;
    std::vector<int> exits;

  private:
    std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

TEST_F(ShutdownTest, AQuitWindsDownFirstAndRestoresOnlyInTheRunningCopy) {
    for (bool secondary : {false, true}) {
        SCOPED_TRACE(secondary ? "second instance" : "running copy");
        newCalls();
        delegate.slapDetector = std::make_unique<RecSlapDetector>();
        delegate.isSecondaryInstance = secondary;
        auto& center = platform::foundation::NotificationCenter::defaultCenter();
        int observed = 0;
        delegate.slapSettingsObserver = center.addObserver("quorvelSlapSettingsChanged", nullptr, nullptr,
                                                           [&](const auto&) { ++observed; });

        delegate.applicationWillTerminate();
        Calls expected = {"calls.stop", "voice.unload", "slap.shutdown"};
        if (!secondary)
            expected.insert(expected.end(),
                            {"keys.removeCapsRemap", "keys.shutdownCapsLED(atExit)", "guard.finishNormally"});
        EXPECT_EQ(newCalls(), expected);
        EXPECT_FALSE(delegate.slapSettingsObserver);
        center.post("quorvelSlapSettingsChanged");
        EXPECT_EQ(observed, 0);
        EXPECT_TRUE(exits.empty());
    }
}

TEST_F(ShutdownTest, ATerminationSignalRestoresOnTheMainQueueAndExitsWithZero) {
    delegate.installTerminationSignalHandlers();
    ASSERT_EQ(delegate.signalSources.size(), 4u);
    for (auto [signo, number] : {std::pair{SIGTERM, "15"}, std::pair{SIGINT, "2"}, std::pair{SIGHUP, "1"},
                                 std::pair{SIGQUIT, "3"}}) {
        SCOPED_TRACE(number);
        newCalls();
        exits.clear();
        SignalSource::deliver(signo);
        EXPECT_TRUE(newCalls().empty()); // not inside the signal
        Scheduler::runUntilIdle();
        EXPECT_EQ(newCalls(), (Calls{"slap.shutdown", "keys.removeCapsRemap", "keys.shutdownCapsLED(atExit)",
                                     "guard.finishNormally"}));
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_EQ(logCount(std::string("получен сигнал ") + number +
                           " — сторож останавливает SPU и возвращает 🌐, выхожу\n"),
                  1);
    }
}

TEST_F(ShutdownTest, WithNothingInstalledBothPathsStillEnd) {
    platform::ProcessContext::current().drop<HardwareServices>();
    platform::ProcessContext::current().drop<CallServices>();
    platform::ProcessContext::current().drop<DictationServices>();
    delegate.slapDetector.reset();
    delegate.applicationWillTerminate();
    delegate.signalShutdown(SIGTERM);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(newCalls().empty());
}

TEST_F(ShutdownTest, ASignalAfterTheDelegateIsGoneDoesNothing) {
    std::vector<std::unique_ptr<SignalSource>> kept;
    {
        auto goneHeld = AppDelegate::make();
        AppDelegate& gone = *goneHeld;
        gone.exitProcess = [this](int code) { exits.push_back(code); };
        gone.installTerminationSignalHandlers();
        kept = std::move(gone.signalSources);
    }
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
        auto home = freshProbeHome();
        ProbeProcess app(home);
        ASSERT_TRUE(app.waitForLine("ready")) << app.output();
        app.signal(signo);
        EXPECT_TRUE(exitedWith(app.wait(), 0));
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
