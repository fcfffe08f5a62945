#include "app/AppDelegate.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/MenuBarController.hpp"
#include "layout/Engine.hpp"
#include "settings/Log.hpp"

namespace quorvel {

AppDelegate::AppDelegate() : AppDelegate(LaunchFacts{}) {}

AppDelegate::AppDelegate(LaunchFacts facts)
    : launch(std::move(facts)), self_(std::make_shared<AppDelegate*>(this)) {
    exitProcess = [](int code) {
        qvLogFlush();
        std::exit(code);
    };
    sleepMainThread = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
}

AppDelegate::~AppDelegate() { *self_ = nullptr; }

} // namespace quorvel
