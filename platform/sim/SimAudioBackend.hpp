#pragma once
// The simulated machine's audio hardware behind the audio facades.

#include <memory>

#include "platform/audio/AudioBackend.hpp"

namespace platform::sim {

class AudioHardware;

// The audio facades' view of one machine's hardware; the hardware owns it.
std::unique_ptr<audio::Machine> makeAudioMachine(AudioHardware& hardware);

// Lives for the process; answers the current desktop's audio hardware.
audio::Backend& audioBackend();

} // namespace platform::sim
