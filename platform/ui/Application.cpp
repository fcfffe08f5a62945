/*
 * Keeps the program's application state in one mutex-guarded struct and passes activation, key
 * window, policy and Dock image calls to the UI backend. `run` queues the delegate's launch
 * callback before it enters the main loop; `terminate` claims the quit, tells the delegate, then
 * hands over to the exit handler or std::exit. A context reset and a process end both clear the
 * state through hooks registered at static initialisation.
 */
#include "platform/ui/Application.hpp"

#include "platform/context/ProcessContext.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/UiBackend.hpp"

namespace platform::ui {

namespace {
struct AppState {
    std::mutex m;
    ApplicationDelegate* delegate = nullptr;
    bool terminating = false;
    std::shared_ptr<Menu> mainMenu;
    std::function<void(int)> exitHandler;
    std::string appearance;
};
AppState& state() {
    static AppState s;
    return s;
}
} // namespace

void Application::setDelegate(ApplicationDelegate* delegate) {
    std::lock_guard lock(state().m);
    state().delegate = delegate;
}

ApplicationDelegate* Application::delegate() const {
    std::lock_guard lock(state().m);
    return state().delegate;
}

void Application::run() {
    // The delegate is looked up when the job runs, so one set after this call but before the
    // loop's first job still hears of the launch.
    dispatch::Queue::main().async([this] {
        if (auto* d = delegate()) d->applicationDidFinishLaunching();
    });
    dispatch::RunLoop::run();
}

void Application::terminate() {
    {
        std::lock_guard lock(state().m);
        if (state().terminating) return;
        // Claimed under the lock, which is released before the delegate is called: the mutex isn't
        // recursive, and a delegate may call back into this object. A nested `terminate` finds the
        // flag set and returns.
        state().terminating = true;
    }
    if (auto* d = delegate()) d->applicationWillTerminate();
    std::function<void(int)> handler;
    {
        std::lock_guard lock(state().m);
        // Copied out so that it runs unlocked and may itself set a new handler or call
        // `forgetProcess`.
        handler = state().exitHandler;
    }
    if (handler) {
        handler(0);
        // A handler that returns leaves `terminating` set, so later quits do nothing until
        // `forgetProcess` clears it.
        return;
    }
    std::exit(0);
}

void Application::setExitHandler(std::function<void(int)> handler) {
    std::lock_guard lock(state().m);
    state().exitHandler = std::move(handler);
}

void Application::setMainMenu(std::shared_ptr<Menu> menu) {
    std::lock_guard lock(state().m);
    state().mainMenu = std::move(menu);
}

std::shared_ptr<Menu> Application::mainMenu() const {
    std::lock_guard lock(state().m);
    return state().mainMenu;
}

void Application::forgetProcess() {
    std::lock_guard lock(state().m);
    state().delegate = nullptr;
    state().terminating = false;
    state().mainMenu.reset();
    state().exitHandler = nullptr;
    state().appearance.clear();
}

void Application::setAppearanceName(std::string name) {
    std::lock_guard lock(state().m);
    state().appearance = std::move(name);
}

std::string Application::appearanceName() const {
    std::lock_guard lock(state().m);
    return state().appearance;
}

Application& Application::shared() {
    static Application application;
    return application;
}

bool Application::isActive() const { return backend().isActive(); }

std::shared_ptr<Window> Application::keyWindow() const { return backend().keyWindow(); }

bool Application::setActivationPolicy(ActivationPolicy policy) {
    backend().setActivationPolicy(policy);
    return true;
}

ActivationPolicy Application::activationPolicy() const { return backend().activationPolicy(); }

void Application::setApplicationIconImage(std::shared_ptr<const Image> image) {
    backend().setDockImage(std::move(image));
}

std::shared_ptr<const Image> Application::applicationIconImage() const { return backend().dockImage(); }

namespace {
[[maybe_unused]] const bool applicationForgetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::shell,
                            [] { Application::shared().forgetProcess(); }) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::shell,
                                 [] { Application::shared().forgetProcess(); });
} // namespace

} // namespace platform::ui
