#pragma once
// The application delegate with a real engine and status item on a fresh desktop: the engine's tap
// can be created only while the desktop trusts the program with Accessibility. Language data is
// left out (the engine starts without it), and quitting the program is recorded, not done.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
#include "app/MenuBarController.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/EventTap.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "keyboard/TapServices.hpp"
#include "layout/Engine.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/LayoutData.hpp"
#include "layout/UndoLearner.hpp"
#include "layout/Warm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Application.hpp"

namespace quorvel::test {

// An environment variable set for the life of the object, then put back as it was.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

class DelegateTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        settings().setLanguage("en");
        platform::system::setSystemLogSink([](const std::string&) {});
        // No language data: a folder without it keeps the engine's warm-up short.
        emptyResources = platform::foundation::FileLocations::temporary() / "delegate-no-data";
        std::filesystem::create_directories(emptyResources);
        platform::foundation::Bundle::main().setResourcePath(emptyResources);
        platform::foundation::Bundle::main().setBundlePath(
            std::filesystem::path("/Applications/Quorvel.app"));
        exitCodes.clear();
        platform::ui::Application::setExitHandler([this](int code) { exitCodes.push_back(code); });
        app = AppDelegate::make();
        givenEngine = Engine::make();
        app->useEngine(givenEngine, MenuBarController::make(givenEngine->layoutManager()));
    }
    void TearDown() override {
        app.reset();
        givenEngine.reset();
        platform::dispatch::Scheduler::reset();
        AppTest::TearDown();
    }
    static platform::sim::Desktop& desktop() { return platform::sim::Desktop::current(); }
    static void trust(bool trusted) { desktop().setAccessibilityTrusted(trusted); }
    static void inputMonitoring(platform::sim::AccessState state) {
        desktop().setInputMonitoring(state);
        desktop().setInputMonitoringAnswer(state);
    }
    // The system drops the engine's tap behind its back.
    static void killTap() { desktop().events().invalidateTaps(); }
    static void refuseTaps(bool refuse) { desktop().events().setRefuseTapCreation(refuse); }
    static void advance(double seconds) { platform::dispatch::Scheduler::advance(seconds); }
    static double uptime() { return platform::dispatch::Clock::uptime(); }

    // The start-up's part: one attempt, then the retry timer and the watchdog.
    void launchEngine() {
        app->tryStart();
        app->installRetryTimer();
        app->installWatchdog();
    }

    static std::vector<std::string> alertTitles() {
        std::vector<std::string> out;
        for (const auto& a : platform::ui::Alert::shown()) out.push_back(a.messageText);
        return out;
    }

    std::shared_ptr<AppDelegate> app;
    std::shared_ptr<Engine> givenEngine; // the one the delegate was given
    std::vector<int> exitCodes;
    std::filesystem::path emptyResources;
};

} // namespace quorvel::test
