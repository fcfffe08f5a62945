#include "platform/inputsources/FnUsage.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/SystemState.hpp"

namespace platform::inputsources {

namespace {

// The machine's live Globe action is system-wide: a helper process applying it changes it for the
// application too. Values the system has no action for change nothing.
void fnUsageUpdate(int fnUsageType) {
    if (fnUsageType < 0 || fnUsageType > 3) return;
    sim::Desktop::current().systemState().updateGlobeKey(
        [fnUsageType](sim::GlobeKeyState& s) { s.liveAction = fnUsageType; });
}

} // namespace

std::optional<FnUsageUpdater> lookUpFnUsageUpdater() {
    if (!sim::Desktop::current().systemState().globeKey().liveFunctionPresent) return std::nullopt;
    return &fnUsageUpdate;
}

} // namespace platform::inputsources
