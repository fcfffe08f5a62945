#pragma once
// Cue playback through one gate that honours the global mute and keeps each sound alive while it
// plays; the next sound on the same channel cuts the previous one off.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Sound.hpp"

namespace quorvel::Sounds {

using SoundRef = std::shared_ptr<platform::ui::Sound>;

bool allMuted();
// The system alert sound, unless every sound is muted.
void beep();
// Makes the sound only after the mute and volume checks passed; returns the sound that plays, or none.
SoundRef play(const std::function<SoundRef()>& make, double volume, const std::string& channel = "default");

} // namespace quorvel::Sounds
