#include "platform/events/WindowList.hpp"

#include <algorithm>

#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/WindowServer.hpp"

namespace platform::events {

std::optional<std::vector<WindowInfo>> copyOnScreenWindowList() {
    return sim::Desktop::current().windowServer().onScreenWindows();
}

int getEventTapList(std::uint32_t maxNumberOfTaps, TapInformation* tapList, std::uint32_t* eventTapCount) {
    auto& server = sim::Desktop::current().windowServer();
    if (int error = server.tapListError()) return error;
    auto taps = server.taps();
    auto count = static_cast<std::uint32_t>(taps.size());
    if (tapList) {
        count = std::min(count, maxNumberOfTaps);
        std::copy_n(taps.begin(), count, tapList);
    }
    if (eventTapCount) *eventTapCount = count;
    return 0;
}

bool isSecureEventInputEnabled() { return sim::Desktop::current().events().secureInput(); }

} // namespace platform::events
