#include "app/EntryPoint.hpp"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppDelegate.hpp"
#include "hardware/HardwareWiring.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/Application.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {
// Held by the process context, which the exit never destroys: the process ends inside the
// delegate's own calls. A reset takes the delegate away from the application first.
struct DelegateHolder {
    std::shared_ptr<AppDelegate> delegate;
    ~DelegateHolder() {
        if (delegate) platform::ui::Application::shared().setDelegate(nullptr);
    }
};
std::shared_ptr<AppDelegate>& delegateHolder() {
    return platform::ProcessContext::current().get<DelegateHolder>().delegate;
}

std::optional<std::string> environmentValue(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}
} // namespace

bool globeFixRequested(const std::optional<std::string>& value) { return value && *value == "1"; }

std::optional<int> prepareLaunch(int argc, char** argv,
                                 std::shared_ptr<AppDelegate::Collaborators> collaborators) {
    using platform::dispatch::SignalSource;
    // Before anything can replace the binary under us: a relaunch starts whatever is there then.
    platform::foundation::Bundle::main().rememberLaunchedExecutable();
    // A process we started (the guard helper) inherits our blocked signals; every role starts
    // from the default.
    SignalSource::unblockInProcess(terminationSignals);

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (auto* guard = HardwareServices::shared().guard) {
        if (auto code = guard->runIfRequested(arguments)) {
            qvLogFlush();
            return code;
        }
    }

    // Before any other thread exists, so that every thread inherits the block; the delegate's
    // signal sources read them on the main queue once the start-up installs them.
    SignalSource::blockInProcess(terminationSignals);

    AppDelegate::LaunchFacts facts;
    facts.globeFixRequested = globeFixRequested(environmentValue("QUORVEL_GLOBEFIX"));
    facts.arguments = std::move(arguments);

    // Read by the tensor library beneath the Whisper recogniser when it initialises, later.
    ::setenv("GGML_METAL_NO_RESIDENCY", "1", 1);

    auto& app = platform::ui::Application::shared();
    delegateHolder() = AppDelegate::make(std::move(facts), std::move(collaborators));
    app.setDelegate(delegateHolder().get());
    // What is logged on the way out (a second copy's line, the will-terminate steps) reaches the file.
    platform::ui::Application::setExitHandler([](int code) {
        qvLogFlush();
        std::exit(code);
    });
    app.setActivationPolicy(platform::ui::ActivationPolicy::accessory);
    return std::nullopt;
}

AppDelegate* applicationDelegate() { return delegateHolder().get(); }

int quorvelMain(int argc, char** argv, const std::function<void()>& beforeRun) {
    installHardwareServices();
    if (auto code = prepareLaunch(argc, argv)) return *code;
    if (beforeRun) beforeRun();
    platform::ui::Application::shared().run();
    return 0;
}

} // namespace quorvel
