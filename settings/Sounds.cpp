/*
 * Plays cue sounds behind one mute setting, read again on each call. A map in the process context,
 * guarded by its mutex, owns the latest sound of each channel. A new sound takes its channel's
 * slot under the lock, then the old one stops and the new one starts.
 */
#include "settings/Sounds.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel::Sounds {

namespace {
// Held by the process context.
struct Held {
    std::mutex m;
    std::map<std::string, SoundRef> byChannel;
};
Held& heldState() { return platform::ProcessContext::current().get<Held>(); }
} // namespace

bool allMuted() { return AppSettings::shared().silentMode(); }

void beep() {
    if (AppSettings::shared().silentMode()) return;
    platform::ui::Sound::beep();
}

SoundRef play(const std::function<SoundRef()>& make, double volume, const std::string& channel) {
    if (AppSettings::shared().silentMode()) return nullptr;
    if (volume <= 0) return nullptr;
    SoundRef sound = make ? make() : nullptr;
    if (!sound) return nullptr;
    sound->setVolume(std::min(volume, 1.0));
    sound->setChannel(channel);
    // Keeps the displaced sound alive past the lock, so that stop() runs without holding the
    // mutex.
    SoundRef previous;
    {
        auto& h = heldState();
        std::lock_guard lock(h.m);
        auto& slot = h.byChannel[channel];
        previous = slot;
        slot = sound;
    }
    if (previous) previous->stop();
    sound->play();
    return sound;
}

} // namespace quorvel::Sounds
