#pragma once
// The output volume of the default output device, lowered (ducked) with a short fade while a
// dictation records and brought back afterwards unless the user changed it meanwhile. Main queue.

#include <optional>

namespace quorvel::SystemVolume {

// 0...1, or none without a default output or a readable volume.
std::optional<float> current();
// Sets it (kept within 0...1); whether any element took the value.
bool set(float value);
// Lowers the output volume to the level (0...1) for a dictation; never raises it, and does nothing
// while already ducked.
void duck(float to);
// Brings back the volume saved by the last duck, unless the user changed it since.
void restore();

// What the ducking holds, for a look from outside.
struct Status {
    std::optional<float> savedBefore; // the volume before ducking; present while ducked
    bool fading = false;              // a fade is in progress
    std::optional<float> appliedByUs; // the volume the last completed fade set
};
Status status();

// The fade's timing: 15 steps of 0.012 s on the smoothstep curve.
inline constexpr int fadeTicks = 15;
inline constexpr double fadeInterval = 0.012;
// A volume that differs from the one the fade set by more than this was changed by the user.
inline constexpr float userChangeThreshold = 0.02f;

} // namespace quorvel::SystemVolume
