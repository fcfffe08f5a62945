#pragma once
// What the health flags mean for the user: the status icon's state, its dimming and tool tip, the
// one-line problem text and the time since launch. Main thread only.

#include <optional>
#include <string>

#include "keyboard/AppHealth.hpp"

namespace quorvel::AppHealth {

// In this order; the status item compares the last shown state by equality.
enum class IconState { ok, tapSuspended, engineDown, secureInput, paused, autoOff };

// First match wins: tap suspended, engine down, secure input, paused, then ok or auto off.
IconState iconState();
bool iconDimmed(IconState state);
std::string iconTip(IconState state);
// What blocks the program, or none; the row width does not change the text.
std::optional<std::string> problem(std::optional<double> rowWidth);
std::optional<std::string> blockingProblem();
// The time since launch, short and in Russian ("45с", "12мин", "2ч 5мин"), for diagnostics.
std::string uptimeDescription();

} // namespace quorvel::AppHealth
