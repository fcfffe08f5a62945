#pragma once
// The application delegate on a fresh desktop with a recording stand-in for every service the
// start-up calls, its trace read back from the application log.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
#include "app/DelegateCollaborators.hpp"
#include "app/ServiceStandIns.hpp"
#include "calls/CallServices.hpp"
#include "dictation/DictationServices.hpp"
#include "hardware/HardwareServices.hpp"
#include "history/HistoryServices.hpp"
#include "keyboard/VoiceGate.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/LayoutData.hpp"
#include "layout/UndoLearner.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/login/LoginItem.hpp"
#include "platform/ui/Application.hpp"
#include "settings/Log.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::test {

// The developer switches a test may set; all are unset around every test.
inline const std::vector<const char*>& startupSwitches() {
    static const std::vector<const char*> names = {"QUORVEL_UPDATER",
                                                   "QUORVEL_DUMP",
                                                   "QUORVEL_WINSHOT",
                                                   "QUORVEL_WELCOMESHOT",
                                                   "QUORVEL_LIVEDIAG",
                                                   "QUORVEL_HISTDUMP",
                                                   "QUORVEL_HISTLIVE",
                                                   "QUORVEL_BANNERSHOT",
                                                   "QUORVEL_BANNER",
                                                   "QUORVEL_FBDUMP",
                                                   "QUORVEL_WHATSNEW",
                                                   "QUORVEL_SNIPPICK",
                                                   "QUORVEL_HUDSHOT",
                                                   "QUORVEL_LIVESHOT",
                                                   "QUORVEL_LIVETEXT",
                                                   "QUORVEL_TOAST",
                                                   "QUORVEL_TOAST_KEY",
                                                   "QUORVEL_SIHELP",
                                                   "QUORVEL_OPEN_SETTINGS",
                                                   "QUORVEL_HKREC",
                                                   "QUORVEL_SECUREPROBE",
                                                   "QUORVEL_SECUREPROBE_HOLDER",
                                                   "QUORVEL_FAKEHOLD",
                                                   "QUORVEL_APP_AQUA",
                                                   "QUORVEL_MENUSHOT",
                                                   "QUORVEL_SLAP_DIAG",
                                                   "TMPDIR"};
    return names;
}

class StartupTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // TMPDIR is one of the switches; the runner's value comes back after the test.
        if (const char* tmpdir = std::getenv("TMPDIR")) runnerTmpdir = tmpdir;
        clearSwitches();
        settings().setLanguage("en");
        auto& bundle = platform::foundation::Bundle::main();
        // The login item is a file in the test's home that outlives a test.
        auto identifier = bundle.bundleIdentifier();
        for (const char* id : {"ru.quorvel.app.dev", "ru.quorvel.app"}) {
            bundle.setBundleIdentifier(std::string(id));
            platform::login::MainApp::unregisterApp();
        }
        // The build's own identifier: the settings object keeps the defaults domain named by it.
        bundle.setBundleIdentifier(identifier);
        bundle.setInfoString("CFBundleShortVersionString", std::string("2.4.0"));
        bundle.setInfoString("QuorvelBuildStamp", std::string("abc123"));

        HardwareServices::shared().guard = &guard;
        HardwareServices::shared().keys = &keys;
        DictationServices::shared().voice = &voice;
        DictationServices::shared().microphone = &microphone;
        HistoryServices::shared().launch = &historyLaunch;
        CallServices::shared().recorder = &callRecorder;
        UiServices::shared().updater = &updater;
        UiServices::shared().scanCrashNotesAtLaunch = [] { mark("crash.scan"); };
        UiServices::shared().makeSettingsWindow = [] {
            mark("settings.make");
            return std::make_unique<RecSettingsWindow>();
        };
        UiServices::shared().makeHistoryWindow = [this] {
            mark("history.make");
            auto window = std::make_unique<RecHistoryWindow>(historyFrontmost);
            historyWindow = window.get();
            return window;
        };
        UiServices::shared().makeWelcomeWindow = [this] {
            mark("welcome.make");
            auto window = std::make_unique<RecWelcomeWindow>();
            welcomeWindow = window.get();
            return window;
        };
        UiServices::shared().developerViews = &views;
        platform::ui::Application::setExitHandler(
            [](int code) { mark("exit(" + std::to_string(code) + ")"); });
    }
    void TearDown() override {
        delegate.reset();
        clearSwitches();
        if (runnerTmpdir) setenv("TMPDIR", runnerTmpdir->c_str(), 1);
        AppTest::TearDown();
    }
    // The bundle's language data, read once for the whole test program and taken by the process
    // before its launch: for suites whose launches do not depend on how the data loads, which
    // would otherwise read megabytes of it at every launch.
    static void adoptLayoutData() {
        static const std::shared_ptr<const LayoutData> data =
            std::make_shared<const LayoutData>(LayoutData::load());
        LayoutData::adopt(data);
    }
    // A release build's identity, whatever this build is. The defaults domain then differs from
    // the one the settings object keeps, so such a test reads settings through settings() only.
    static void releaseBuild() {
        platform::foundation::Bundle::main().setBundleIdentifier(std::string("ru.quorvel.app"));
    }
    static void clearSwitches() {
        for (const char* name : startupSwitches()) unsetenv(name);
    }

    // A delegate whose calls of the shell's other parts are recorded too.
    AppDelegate& make(AppDelegate::LaunchFacts facts = {}) {
        steps = std::make_shared<TestCollaborators>();
        steps->onExit = [](int code) { mark("exitProcess(" + std::to_string(code) + ")"); };
        steps->onSleep = [](double s) {
            mark("sleep(" + std::to_string(static_cast<int>(s * 1000)) + "ms)");
        };
        steps->lock = [this] {
            mark("seam.lock");
            steps->lockFault = lockFault;
            return lockGranted;
        };
        steps->secondInstance = [] { mark("seam.secondInstance"); };
        steps->signalHandlers = [] { mark("seam.signalHandlers"); };
        steps->secondCopies = [] { mark("seam.observeSecondCopies"); };
        steps->start = [] { mark("seam.tryStart"); };
        steps->retryTimer = [] { mark("seam.retryTimer"); };
        steps->watchdog = [] { mark("seam.watchdog"); };
        steps->punto = [] { mark("seam.punto"); };
        steps->hotkeyClash = [] { mark("seam.hotkeyClash"); };
        delegate = AppDelegate::make(std::move(facts), steps);
        return *delegate;
    }
    AppDelegate& launch(AppDelegate::LaunchFacts facts = {}) {
        auto& d = make(std::move(facts));
        launchedAt = platform::dispatch::Clock::uptime();
        d.applicationDidFinishLaunching();
        return d;
    }
    // A later launch of the same installation: the previous process is gone.
    AppDelegate& relaunch(AppDelegate::LaunchFacts facts = {}) {
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        return launch(std::move(facts));
    }

    // Moves virtual time to that many seconds after the launch.
    void at(double secondsAfterLaunch) {
        double now = platform::dispatch::Clock::uptime() - launchedAt;
        platform::dispatch::Scheduler::advance(std::max(0.0, secondsAfterLaunch - now));
    }

    // The log lines without their dates, oldest first.
    std::vector<std::string> trace() { return logLines(logText()); }
    int count(const std::string& entry) {
        int n = 0;
        for (const auto& line : trace()) n += line == entry;
        return n;
    }
    bool has(const std::string& entry) { return count(entry) > 0; }
    // The recorded calls only.
    std::vector<std::string> recorded() { return recordedCalls(logText()); }

    RecGuard guard;
    RecKeys keys;
    RecVoice voice;
    RecMicrophone microphone;
    RecHistoryLaunch historyLaunch;
    RecCalls callRecorder;
    RecUpdater updater;
    RecViews views;
    bool historyFrontmost = false;
    // The windows the delegate had made, the newest of each kind.
    HistoryWindow* historyWindow = nullptr;
    WelcomeWindow* welcomeWindow = nullptr;
    bool lockGranted = true;
    std::optional<std::string> lockFault; // what the lock's seam reports as wrong with the lock file
    double launchedAt = 0;
    std::shared_ptr<TestCollaborators> steps;
    std::shared_ptr<AppDelegate> delegate;
    std::optional<std::string> runnerTmpdir;
};

// The entries appear in the trace in this order (others may lie between them).
inline ::testing::AssertionResult inOrder(const std::vector<std::string>& trace,
                                          const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const auto& e : expected) {
        while (at < trace.size() && trace[at] != e) ++at;
        if (at == trace.size()) {
            std::string all;
            for (const auto& t : trace) all += "\n  " + t;
            return ::testing::AssertionFailure() << "missing or out of order: \"" << e << "\" in" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

} // namespace quorvel::test
