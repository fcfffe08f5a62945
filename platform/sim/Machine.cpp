/*
 * Binds the simulated backend of each facade area into the current process context, behind a
 * single call that may be repeated from any thread.
 */
#include "platform/sim/Machine.hpp"

#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/sim/SimAccessibilityBackend.hpp"
#include "platform/sim/SimAudioBackend.hpp"
#include "platform/sim/SimEventsBackend.hpp"
#include "platform/sim/SimFoundationBackend.hpp"
#include "platform/sim/SimHidBackend.hpp"
#include "platform/sim/SimInputSourcesBackend.hpp"
#include "platform/sim/SimLoginBackend.hpp"
#include "platform/sim/SimSystemBackend.hpp"
#include "platform/sim/SimUiBackend.hpp"

namespace platform::sim {

void installMachine() {
    static std::once_flag installed;
    // call_once also covers threads racing here: a second caller waits until the first has
    // finished, so it never returns with only some areas bound. Were a bind to throw, the flag
    // would stay unset and the next call would run the whole list again.
    std::call_once(installed, [] {
        auto& context = ProcessContext::current();
        // Each facade area's backend is bound here, one line an area.
        context.bind<login::Backend>(loginBackend());                 // login
        context.bind<system::Backend>(systemBackend());               // system
        context.bind<foundation::Backend>(foundationBackend());       // foundation
        context.bind<accessibility::Backend>(accessibilityBackend()); // accessibility
        context.bind<inputsources::Backend>(inputSourcesBackend());   // inputsources
        context.bind<events::Backend>(eventsBackend());               // events
        context.bind<hid::Backend>(hidBackend());                     // hid
        context.bind<ui::Backend>(uiBackend());                       // ui
        context.bind<audio::Backend>(audioBackend());                 // audio
    });
}

} // namespace platform::sim
