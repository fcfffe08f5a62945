#include "app/AppDelegate.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/MenuBarController.hpp"
#include "layout/Engine.hpp"
#include "settings/Log.hpp"

namespace quorvel {

std::shared_ptr<AppDelegate> AppDelegate::make() { return make(LaunchFacts{}); }

std::shared_ptr<AppDelegate> AppDelegate::make(LaunchFacts facts) {
    return std::make_shared<AppDelegate>(Passkey{}, std::move(facts));
}

AppDelegate::AppDelegate(Passkey, LaunchFacts facts) : launch(std::move(facts)) {
    exitProcess = [](int code) {
        qvLogFlush();
        std::exit(code);
    };
    sleepMainThread = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
}

AppDelegate::~AppDelegate() = default;

} // namespace quorvel
