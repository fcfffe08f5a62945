#include "platform/foundation/OpenApplication.hpp"

#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/system/ProcessIdentity.hpp"

namespace platform::foundation {

namespace {

struct OpenApplicationState {
    std::mutex m;
    OpenApplicationHandler handler;
};

OpenApplicationState& openApplicationState() { return ProcessContext::current().get<OpenApplicationState>(); }

} // namespace

std::string openApplication(const std::filesystem::path& bundlePath) {
    {
        auto& state = openApplicationState();
        std::lock_guard lock(state.m);
        if (state.handler) return state.handler(bundlePath);
    }
    // Here a bundle is the folder of the executable: its application is the file named like the one
    // we were started from, which after an update is the new executable.
    const auto executable = bundlePath / Bundle::main().launchedExecutablePath().filename();
    return system::launchDetached(executable.string(), {});
}

void setOpenApplicationHandler(OpenApplicationHandler handler) {
    auto& state = openApplicationState();
    std::lock_guard lock(state.m);
    state.handler = std::move(handler);
}

} // namespace platform::foundation
