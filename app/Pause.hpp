#pragma once
// The user's timed pause of automatic correction ("Do not disturb"). The end time is kept in the
// setting "pausedUntil", so a pause outlives a restart. Main thread only.

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::Pause {

// The offered lengths in minutes.
inline constexpr std::array<int, 4> lengths = {15, 60, 180, 300};

// The pause's state in the process context: the end time read from the settings and the handler.
struct State;

// Called on the main queue after every start, every manual stop and at the end of a pause.
std::function<void()>& onChange();

// Now is before the end time.
bool active();
// The end time in seconds since 1970, also once it has passed; none when no pause is set.
std::optional<double> until();
// "Paused until HH:MM" for the end time; none when no pause is set.
std::optional<std::string> untilText();
// "pause.len." and the minutes, from the text table.
std::string lengthLabel(int minutes);

// Starts a pause of that many minutes, replacing a running one.
void start(int minutes);
// Ends the pause now; nothing when none was set.
void stop();
// The quick action: ends a running pause, else starts one of that many minutes; true when a pause
// runs afterwards.
bool toggle(int minutes);

// Lets the layout-correction engine see the pause.
void installEngineHook();

} // namespace quorvel::Pause
