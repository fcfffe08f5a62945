#pragma once
// The health flags behind the status icon. Written by the event tap and the engine, read by the
// application shell and the menu bar; main thread only.

#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.hpp"

namespace quorvel::AppHealth {

// The tap stepped aside after repeated system disables.
inline bool tapSuspended = false;
// Set by the shell: run after a suspension (asynchronously) and after a resume (synchronously).
inline std::function<void()> onTapSuspended;
// Installed by the tap: whether the tap still exists and is enabled.
inline std::function<bool()> isEngineLive;
// The engine runs exactly while its tap does: asked of the tap each time, so a later start, a
// revival and a tap the system took away all show at once; false before any tap was made.
inline bool engineRunning() { return isEngineLive && isEngineLive(); }
// Another process holds secure keyboard input, and the name of its application.
inline bool secureInputOn = false;
inline std::optional<std::string> secureInputHolder;
// Set by the shell: secure input went on or off, or its holder became known (the menu redraws).
inline std::function<void()> onSecureInputChanged;
// Set by a developer switch: secure input is shown as on, for trying the icon and its texts.
inline bool fakeSecureInput = false;

// The launch moment in seconds of system uptime, fixed by its first read (the start-up reads it
// right after taking the single-instance lock).
inline std::optional<double> launchedAtValue;
inline double launchedAt() {
    if (!launchedAtValue) launchedAtValue = platform::dispatch::Clock::uptime();
    return *launchedAtValue;
}

inline void resetForTests() {
    tapSuspended = false;
    onTapSuspended = nullptr;
    isEngineLive = nullptr;
    secureInputOn = false;
    secureInputHolder.reset();
    onSecureInputChanged = nullptr;
    fakeSecureInput = false;
    launchedAtValue.reset();
}

} // namespace quorvel::AppHealth
