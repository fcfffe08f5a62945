/*
 * Keeps one end time for the pause, in memory and in the settings, and derives the rest from it by
 * comparing it with the clock. start and stop write both copies and then notify the handler
 * through the main queue. No timer ends a pause: active simply turns false once the time has
 * passed, and a delayed check tells the handler.
 */
#include "app/Pause.hpp"

#include "app/LocalClock.hpp"
#include "layout/EngineServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel::Pause {

struct State {
    // Read from the setting on first use; afterwards memory is the authority.
    std::optional<double> untilCache;
    std::function<void()> onChange;
};

namespace {

namespace Clock = platform::dispatch::Clock;
using platform::dispatch::Queue;

State& state() { return platform::ProcessContext::current().get<State>(); }

// Returns a reference, so start and stop change the cached value directly; they must also write
// the setting.
double& cachedUntil() {
    auto& cache = state().untilCache;
    if (!cache) cache = AppSettings::shared().pausedUntil();
    return *cache;
}

void notify() {
    Queue::main().async([] {
        // The handler is looked up when the block runs, so one installed in the meantime is used.
        if (auto& handler = onChange()) handler();
    });
}

} // namespace

std::function<void()>& onChange() { return state().onChange; }

bool active() { return Clock::secondsSince1970() < cachedUntil(); }

std::optional<double> until() {
    double end = cachedUntil();
    if (end > 0) return end;
    return std::nullopt;
}

std::optional<std::string> untilText() {
    auto end = until();
    if (!end) return std::nullopt;
    return L10n::tf("menu.pausedUntil", {LocalClock::hourMinute(*end)});
}

std::string lengthLabel(int minutes) { return L10n::t("pause.len." + std::to_string(minutes)); }

void start(int minutes) {
    double now = Clock::secondsSince1970();
    double& end = cachedUntil();
    end = now + minutes * 60.0;
    AppSettings::shared().setPausedUntil(end);
    qvLog("пауза: молчу {} мин, до {}", minutes, LocalClock::hourMinute(end));
    notify();
    // One end check per start, never cancelled: a later start or a stop makes it a no-op or a
    // harmless extra notification.
    Queue::main().asyncAfter(end - now + 0.5, [] {
        // For 15 minutes this runs after 900.5 seconds; the extra half second puts it past the
        // end.
        if (cachedUntil() <= Clock::secondsSince1970()) notify();
    });
}

void stop() {
    double& end = cachedUntil();
    // An expired end is not zero, so it is still cleared here.
    if (end == 0) return;
    end = 0;
    AppSettings::shared().setPausedUntil(0);
    qvLog("пауза: снята вручную");
    notify();
}

bool toggle(int minutes) {
    if (active()) {
        stop();
        return false;
    }
    start(minutes);
    return true;
}

void installEngineHook() {
    EngineServices::shared().pauseActive = [] { return active(); };
}

} // namespace quorvel::Pause
