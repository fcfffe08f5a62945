#include "platform/sim/Machine.hpp"

#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/sim/SimAudioBackend.hpp"
#include "platform/sim/SimUiBackend.hpp"

namespace platform::sim {

void installMachine() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        [[maybe_unused]] auto& context = ProcessContext::current();
        // Each facade area's backend is bound here, one line an area.
        context.bind<ui::Backend>(uiBackend());       // ui
        context.bind<audio::Backend>(audioBackend()); // audio
    });
}

} // namespace platform::sim
