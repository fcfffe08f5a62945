#include "settings/Sounds.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "settings/AppSettings.hpp"

namespace quorvel::Sounds {

namespace {
std::mutex gMutex;
std::map<std::string, SoundRef>& held() {
    static std::map<std::string, SoundRef> h;
    return h;
}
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
    SoundRef previous;
    {
        std::lock_guard lock(gMutex);
        auto& slot = held()[channel];
        previous = slot;
        slot = sound;
    }
    if (previous) previous->stop();
    sound->play();
    return sound;
}

void releaseAllForTests() {
    std::lock_guard lock(gMutex);
    held().clear();
}

} // namespace quorvel::Sounds
