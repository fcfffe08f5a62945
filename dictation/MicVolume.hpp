#pragma once
// The input volume of the default input device: read, set, and raised before a dictation when the
// setting asks for it. It is never lowered and never put back afterwards. Main queue.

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
// below it.
void raiseIfEnabled();

} // namespace quorvel::MicVolume
