/*
 * Answers the events facade from the simulated desktop. Each call looks up Desktop::current()
 * afresh and the object keeps no state, so one process-wide instance follows whichever desktop is
 * current. Stamping, posting, mouse monitors, secure input and hot keys go to the desktop's event
 * pipeline, while the window and tap lists come from its window server. Creating a tap involves
 * both: permissions are checked first, then the pipeline makes the tap and the window server is
 * told of it.
 */
#include "platform/sim/SimEventsBackend.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/WindowServer.hpp"

namespace platform::sim {

namespace {

class SimEventsBackend final : public events::Backend {
  public:
    // The simulated machine has one keyboard and posts nothing of its own, so every state table
    // agrees.
    events::EventFlags heldFlags() override { return Desktop::current().keyboard().heldFlags(); }
    double secondsSinceLastInput() override { return Desktop::current().secondsSinceLastInput(); }

    std::optional<std::uint64_t> stampNewEvent() override {
        auto& pipeline = Desktop::current().events();
        // Checked first, so a creation that is set to fail asks for no stamp.
        if (pipeline.failEventCreation()) return std::nullopt;
        return pipeline.stampNow();
    }

    std::shared_ptr<events::TapState> createTap(events::EventTapLocation location,
                                                events::EventTapPlacement placement,
                                                events::EventTapOptions options,
                                                std::uint64_t eventsOfInterest, events::TapCallback callback,
                                                void* userInfo) override {
        auto& desktop = Desktop::current();
        bool trusted = desktop.accessibilityTrusted();
        // An active filter needs Accessibility; listening is also allowed with Input Monitoring.
        if (options == events::EventTapOptions::defaultTap && !trusted) return nullptr;
        // One of the two permissions is enough here: without Accessibility, a granted Input
        // Monitoring lets the tap through, while undetermined is refused just as denied is.
        if (options == events::EventTapOptions::listenOnly && !trusted &&
            desktop.inputMonitoring() != AccessState::granted)
            return nullptr;
        auto state =
            desktop.events().createTap(location, placement, options, eventsOfInterest, callback, userInfo);
        if (!state) return nullptr;
        // Reached only with a tap the pipeline really made; the window server is not told of
        // refused or failed ones.
        desktop.windowServer().noteOwnTap(state);
        return state;
    }

    void post(events::EventTapLocation location, const events::EventRef& event) override {
        Desktop::current().events().post(location, event);
    }
    void postFromTap(events::TapProxy proxy, const events::EventRef& event) override {
        Desktop::current().events().postFromTap(proxy, event);
    }
    events::MonitorToken addMouseMonitor(std::uint64_t mask,
                                         std::function<void(const events::MouseEvent&)> handler) override {
        return Desktop::current().events().addMouseMonitor(mask, std::move(handler));
    }
    void removeMouseMonitor(events::MonitorToken token) override {
        Desktop::current().events().removeMouseMonitor(token);
    }
    bool secureInput() override { return Desktop::current().events().secureInput(); }
    events::HotKeyCenter& hotKeys() override { return Desktop::current().events().hotKeys(); }

    std::optional<std::vector<events::WindowInfo>> onScreenWindows() override {
        return Desktop::current().windowServer().onScreenWindows();
    }
    int taps(std::vector<events::TapInformation>& into) override {
        auto& server = Desktop::current().windowServer();
        // A non-zero error goes back as it is and leaves the caller's vector untouched; on success
        // the vector's old contents are replaced, not added to.
        if (int error = server.tapListError()) return error;
        into = server.taps();
        return 0;
    }
};

} // namespace

events::Backend& eventsBackend() {
    static SimEventsBackend backend;
    return backend;
}

} // namespace platform::sim
