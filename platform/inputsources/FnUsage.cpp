#include "platform/inputsources/FnUsage.hpp"

#include "platform/inputsources/InputSourcesBackend.hpp"

namespace platform::inputsources {

namespace {

// The machine's live Globe action is system-wide: a helper process applying it changes it for the
// application too. Values the system has no action for change nothing.
void fnUsageUpdate(int fnUsageType) {
    if (fnUsageType < 0 || fnUsageType > 3) return;
    backend().setLiveGlobeAction(fnUsageType);
}

} // namespace

std::optional<FnUsageUpdater> lookUpFnUsageUpdater() {
    if (!backend().liveGlobeFunctionPresent()) return std::nullopt;
    return &fnUsageUpdate;
}

} // namespace platform::inputsources
