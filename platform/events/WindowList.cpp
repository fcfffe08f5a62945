/*
 * Answers the window, event tap and secure input queries by passing them to the events backend.
 */
#include "platform/events/WindowList.hpp"

#include <algorithm>

#include "platform/events/EventsBackend.hpp"

namespace platform::events {

std::optional<std::vector<WindowInfo>> copyOnScreenWindowList() { return backend().onScreenWindows(); }

int getEventTapList(std::uint32_t maxNumberOfTaps, TapInformation* tapList, std::uint32_t* eventTapCount) {
    std::vector<TapInformation> taps;
    if (int error = backend().taps(taps)) return error;
    auto count = static_cast<std::uint32_t>(taps.size());
    // With five taps and room for three, three are copied and the count is 3; with no buffer the
    // count is 5.
    if (tapList) {
        count = std::min(count, maxNumberOfTaps);
        std::copy_n(taps.begin(), count, tapList);
    }
    if (eventTapCount) *eventTapCount = count;
    return 0;
}

bool isSecureEventInputEnabled() { return backend().secureInput(); }

} // namespace platform::events
