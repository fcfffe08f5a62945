#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
#include "app/ProbeProcess.hpp"
#include "app/ShellRecorders.hpp"

namespace quorvel::test {
namespace {

namespace Scheduler = platform::dispatch::Scheduler;
using platform::dispatch::SignalSource;

class ShutdownTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        services.install();
        delegate.exitProcess = [this](int code) { exits.push_back(code); };
        delegate.slapDetector = services.slap();
    }
    ShellRecorders services;
    AppDelegate delegate;
    std::vector<int> exits;
};

TEST_F(ShutdownTest, AQuitWindsDownFirstAndRestoresOnlyInTheRunningCopy) {
    for (bool secondary : {false, true}) {
        SCOPED_TRACE(secondary ? "second instance" : "running copy");
        services.calls.clear();
        delegate.slapDetector = services.slap();
        delegate.isSecondaryInstance = secondary;
        auto& center = platform::foundation::NotificationCenter::defaultCenter();
        int observed = 0;
        delegate.slapSettingsObserver = center.addObserver("quorvelSlapSettingsChanged", nullptr, nullptr,
                                                           [&](const auto&) { ++observed; });

        delegate.applicationWillTerminate();
        CallLog expected = {"recorder stop", "voice unload", "slap shutdown"};
        if (!secondary)
            expected.insert(expected.end(),
                            {"caps remap removed", "caps light atExit=1", "guard finishNormally"});
        EXPECT_EQ(services.calls, expected);
        EXPECT_FALSE(delegate.slapSettingsObserver);
        center.post("quorvelSlapSettingsChanged");
        EXPECT_EQ(observed, 0);
        EXPECT_TRUE(exits.empty());
    }
}

TEST_F(ShutdownTest, ATerminationSignalRestoresOnTheMainQueueAndExitsWithZero) {
    delegate.installTerminationSignalHandlers();
    ASSERT_EQ(delegate.signalSources.size(), 2u);
    for (auto [signo, number] : {std::pair{SIGTERM, "15"}, std::pair{SIGINT, "2"}}) {
        SCOPED_TRACE(number);
        services.calls.clear();
        exits.clear();
        SignalSource::deliver(signo);
        EXPECT_TRUE(services.calls.empty()); // not inside the signal
        Scheduler::runUntilIdle();
        EXPECT_EQ(services.calls, (CallLog{"slap shutdown", "caps remap removed", "caps light atExit=1",
                                           "guard finishNormally"}));
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_EQ(logCount(std::string("получен сигнал ") + number +
                           " — сторож останавливает SPU и возвращает 🌐, выхожу\n"),
                  1);
    }
}

TEST_F(ShutdownTest, WithNothingInstalledBothPathsStillEnd) {
    HardwareServices::resetForTests();
    CallServices::resetForTests();
    DictationServices::resetForTests();
    delegate.slapDetector.reset();
    delegate.applicationWillTerminate();
    delegate.signalShutdown(SIGTERM);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(ShutdownTest, ASignalAfterTheDelegateIsGoneDoesNothing) {
    std::vector<std::unique_ptr<SignalSource>> kept;
    {
        AppDelegate gone;
        gone.exitProcess = [this](int code) { exits.push_back(code); };
        gone.installTerminationSignalHandlers();
        kept = std::move(gone.signalSources);
    }
    SignalSource::deliver(SIGTERM);
    Scheduler::runUntilIdle();
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(services.calls.empty());
}

// ---- a real process taking a real signal

TEST(ShutdownProcessTest, ARealSignalEndsTheProcessWithZeroAfterTheRestore) {
    for (auto [signo, number] : {std::pair{SIGTERM, "15"}, std::pair{SIGINT, "2"}}) {
        SCOPED_TRACE(number);
        auto home = freshProbeHome();
        ProbeProcess app(home);
        ASSERT_TRUE(app.waitForLine("ready")) << app.output();
        app.signal(signo);
        EXPECT_TRUE(exitedWith(app.wait(), 0));
        EXPECT_EQ(
            app.output(),
            "primary\nready\nslap shutdown\ncaps remap removed\ncaps light atExit=1\nguard finishNormally\n");
        std::string line =
            std::string("получен сигнал ") + number + " — сторож останавливает SPU и возвращает 🌐, выхожу\n";
        EXPECT_NE(probeLog(home).find(line), std::string::npos) << probeLog(home);
    }
}

} // namespace
} // namespace quorvel::test
