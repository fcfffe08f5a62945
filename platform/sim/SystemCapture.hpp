#pragma once
// The machine's system-audio capture state behind AudioHardware: taps, aggregate devices and the
// IO cycles of running ones.

#include <memory>

#include "platform/sim/AudioHardware.hpp"

namespace platform::sim {

std::shared_ptr<AudioHardware::SystemCapture> makeSystemCapture();
// The machine goes: running aggregates stop delivering.
void endSystemCapture(AudioHardware::SystemCapture& capture);

} // namespace platform::sim
