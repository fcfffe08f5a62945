#pragma once
// The one shortcut recording of the program: while it runs the event tap leaves every key to the
// recorder. A recorder begins it, notes each key it sees and ends it; the session ends itself when
// it is left alone, runs too long, its window closes or the program is left, and then calls the
// recorder's stop action.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "keyboard/HotkeyMatch.hpp"
#include "platform/foundation/ObserverToken.hpp"

namespace platform::dispatch {
class Timer;
}
namespace platform::ui {
class AppWindow;
}

namespace quorvel::HotkeyRecording {

inline constexpr double watchdogSeconds = 90;
inline constexpr double hardCapSeconds = 180;
// Leaving the program this soon after a key may be the key itself handing the focus away briefly.
inline constexpr double resignGraceSeconds = 3.0;

// Held by the process context; main queue only.
struct Session {
    std::uint64_t number = 0;
    std::function<void()> stop;
    double lastActivity = 0; // system uptime
    std::shared_ptr<platform::dispatch::Timer> watchdog;
    std::shared_ptr<platform::dispatch::Timer> hardCap;
    std::vector<platform::foundation::ObserverToken> observers;
};
Session& session();

// Ends a running session first (its stop action runs), then starts a new one; with a window the
// session also ends when that window closes.
void begin(std::function<void()> stop, const platform::ui::AppWindow* window);
// A key reached the recorder: the inactivity watchdog starts again.
void noteActivity();
// The recorder committed or cancelled; its stop action is not called.
void end();

} // namespace quorvel::HotkeyRecording
