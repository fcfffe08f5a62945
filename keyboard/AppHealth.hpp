#pragma once
// The health flags behind the status icon. Written by the event tap and the engine, read by the
// application shell and the menu bar; main thread only.

#include <functional>
#include <optional>
#include <string>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace quorvel::AppHealth {

struct Flags {
    // The tap stepped aside after repeated system disables.
    bool tapSuspended = false;
    // Set by the shell: run after a suspension (asynchronously) and after a resume (synchronously).
    std::function<void()> onTapSuspended;
    // Installed by the tap: whether the tap still exists and is enabled.
    std::function<bool()> isEngineLive;
    // Another process holds secure keyboard input, and the name of its application.
    bool secureInputOn = false;
    std::optional<std::string> secureInputHolder;
    // Set by the shell: secure input went on or off, or its holder became known (the menu redraws).
    std::function<void()> onSecureInputChanged;
    // Set by a developer switch: secure input is shown as on, for trying the icon and its texts.
    bool fakeSecureInput = false;
    // The launch moment in seconds of system uptime, fixed by its first read (the start-up reads it
    // right after taking the single-instance lock).
    std::optional<double> launchedAtValue;
};

// The process's flags, held by its context.
inline Flags& flags() { return platform::ProcessContext::current().get<Flags>(); }

// The engine runs exactly while its tap does: asked of the tap each time, so a later start, a
// revival and a tap the system took away all show at once; false before any tap was made.
inline bool engineRunning() {
    auto& f = flags();
    return f.isEngineLive && f.isEngineLive();
}

inline double launchedAt() {
    auto& f = flags();
    if (!f.launchedAtValue) f.launchedAtValue = platform::dispatch::Clock::uptime();
    return *f.launchedAtValue;
}

} // namespace quorvel::AppHealth
