#pragma once
// The markers written into field 42 of the program's own events, so that its tap can tell them from
// the user's input. Drawn once per launch from the system's random source.

#include <cstdint>

namespace quorvel {

// Every synthetic key event of the program.
std::int64_t qvSyntheticMarker();
// The engine's pause-fix event; never 0 and never equal to qvSyntheticMarker.
std::int64_t qvPauseFixMarker();

} // namespace quorvel
