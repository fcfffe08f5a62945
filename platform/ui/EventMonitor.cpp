/*
 * Keeps the keyboard monitors in one list held by the current process context and passes each
 * event along it, every handler receiving what the one before returned. Handlers may add or remove
 * monitors while an event is under way, so the run works from tokens and not from positions in the
 * list.
 */
#include "platform/ui/EventMonitor.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::ui {

namespace {

struct LocalMonitor {
    EventMonitorToken token;
    std::uint64_t mask;
    // Shared: a handler that removes its own monitor keeps running to its end.
    std::shared_ptr<LocalMonitorHandler> handler;
};

// The process's monitors, in the order they were added.
struct LocalMonitors {
    // Tokens only count up, so a removed monitor's token is not handed to a later one.
    EventMonitorToken next = 1;
    std::vector<LocalMonitor> list;
};

LocalMonitors& monitors() { return ProcessContext::current().get<LocalMonitors>(); }

constexpr std::uint64_t kSeen = EventMask::keyDown | EventMask::flagsChanged;

} // namespace

EventMonitorToken addLocalMonitor(std::uint64_t mask, LocalMonitorHandler handler) {
    QV_ASSERT_MAIN();
    auto& m = monitors();
    const EventMonitorToken token = m.next++;
    // A mask with neither bit of kSeen becomes 0: the monitor is still listed and counted, but its
    // handler is never called.
    m.list.push_back({token, mask & kSeen, std::make_shared<LocalMonitorHandler>(std::move(handler))});
    return token;
}

void removeLocalMonitor(EventMonitorToken token) {
    QV_ASSERT_MAIN();
    std::erase_if(monitors().list, [token](const LocalMonitor& m) { return m.token == token; });
}

std::size_t localMonitorCount() {
    QV_ASSERT_MAIN();
    return monitors().list.size();
}

std::optional<KeyboardEvent> runLocalMonitors(KeyboardEvent event) {
    QV_ASSERT_MAIN();
    const std::uint64_t bit = events::eventMaskBit(event.type);
    // The tokens are fixed before the first handler runs, so a monitor added by a handler waits
    // for the next event. With 1, 2 and 3 hearing, if 1 removes 2, then 3 gets what 1 returned.
    std::vector<EventMonitorToken> hearing;
    for (const auto& m : monitors().list)
        if (m.mask & bit) hearing.push_back(m.token);
    for (EventMonitorToken token : hearing) {
        // Looked up again: an earlier handler may have removed it.
        const auto& list = monitors().list;
        auto it = std::find_if(list.begin(), list.end(),
                               [token](const LocalMonitor& m) { return m.token == token; });
        if (it == list.end()) continue;
        auto handler = it->handler;
        auto passed = (*handler)(event);
        if (!passed) return std::nullopt;
        // A handler that changes the event's type does not change who hears it, as the masks were
        // tested against the original type.
        event = std::move(*passed);
    }
    return event;
}

} // namespace platform::ui
