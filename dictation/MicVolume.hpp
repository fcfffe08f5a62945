#pragma once
// The input volume of the default input device: read, set, and raised before a dictation when the
// setting asks for it; never lowered. The volume found before the raise is put back when the take
// ends, unless the user or another program changed it during the take. Main queue.

#include <optional>

namespace quorvel::MicVolume {

// 0...1, or none without a default input or a readable volume.
std::optional<float> current();
// The default input has a volume that can be set (the settings window asks).
bool supported();
// Sets the input volume (kept within 0...1) and answers whether the device now reports it, within
// 0.03.
bool apply(float value);
// Before each capture start: raises the volume to the setting's level when it is more than 0.03
// below it, and remembers what it was.
void raiseIfEnabled();
// When the take ends: the raised device's elements get back their volumes from before the raise.
// A volume that moved by more than 0.02 since the raise was someone's choice and stays; a device
// that has gone is left alone.
void restore();

// A volume that differs from the one the raise left by more than this was changed by someone else.
inline constexpr float otherChangeThreshold = 0.02f;

} // namespace quorvel::MicVolume
