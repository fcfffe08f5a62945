/*
 * Plays sounds by handing the UI backend a copy of their data and settings, then judges from the
 * uptime clock alone whether they still sound. Two factories decide what can be played: a known or
 * installed name, or WAV bytes whose length can be worked out. play() records an id and a start
 * time, on which isPlaying(), stop() and the destructor rely.
 */
#include "platform/ui/Sound.hpp"

#include <algorithm>
#include <cstring>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/UiBackend.hpp"

namespace platform::ui {

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// The duration of a RIFF/WAVE file, or a negative number when it is not one.
double wavDuration(const std::vector<std::uint8_t>& d) {
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return -1;
    std::uint32_t byteRate = 0;
    std::size_t at = 12;
    while (at + 8 <= d.size()) {
        std::uint32_t size = le32(d, at + 4);
        // The byte rate lies 8 bytes into the chunk's payload, so 12 payload bytes must exist
        // before it is read.
        if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && at + 8 + 12 <= d.size())
            byteRate = le32(d, at + 16);
        if (std::memcmp(d.data() + at, "data", 4) == 0) {
            // A data chunk ahead of a usable format chunk is refused, which also keeps the
            // division below from dividing by zero.
            if (byteRate == 0) return -1;
            // A declared size running past the end counts just the bytes present; 88200 bytes at
            // 44100 a second last 2 seconds.
            std::size_t available = std::min<std::size_t>(size, d.size() - at - 8);
            return static_cast<double>(available) / byteRate;
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

} // namespace

const std::vector<std::string>& systemSoundNames() {
    static const std::vector<std::string> names = {"Basso", "Blow",   "Bottle",    "Frog", "Funk",
                                                   "Glass", "Hero",   "Morse",     "Ping", "Pop",
                                                   "Purr",  "Sosumi", "Submarine", "Tink"};
    return names;
}

std::shared_ptr<Sound> Sound::named(const std::string& name) {
    auto& names = systemSoundNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        // A name, never a path: the file must lie in the folder itself.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return nullptr;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(systemSoundsFolder() / (name + ".aiff"), ec)) return nullptr;
    }
    // A named sound carries no audio, just its name and a nominal half second, after which
    // isPlaying() turns false.
    return std::make_shared<Sound>(name, std::vector<std::uint8_t>{}, 0.5);
}

std::filesystem::path Sound::systemSoundsFolder() { return backend().systemSoundsFolder(); }

std::shared_ptr<Sound> Sound::fromData(std::vector<std::uint8_t> data) {
    double d = wavDuration(data);
    if (d < 0) return nullptr;
    return std::make_shared<Sound>(std::string(), std::move(data), d);
}

void Sound::beep() {
    SoundPlayback s;
    s.name = "beep";
    backend().soundStarted(std::move(s));
}

Sound::Sound(std::string name, std::vector<std::uint8_t> data, double duration)
    : name_(std::move(name)), data_(std::move(data)), duration_(duration) {}

Sound::~Sound() {
    // A sound released while it plays stops, as the real one does.
    if (isPlaying()) stop();
}

// A change takes effect at the next play(), which copies the volume; a playback under way is not
// told.
void Sound::setVolume(double volume) { volume_ = std::clamp(volume, 0.0, 1.0); }

bool Sound::play() {
    if (isPlaying()) return false;
    SoundPlayback s;
    s.name = name_;
    s.data = data_;
    s.volume = volume_;
    s.channel = channel_;
    playId_ = backend().soundStarted(std::move(s));
    startedAt_ = dispatch::Clock::uptime();
    stopped_ = false;
    return true;
}

void Sound::stop() {
    if (stopped_) return;
    stopped_ = true;
    // Once the duration has run out there is nothing to stop, so the backend is not called.
    if (dispatch::Clock::uptime() < startedAt_ + duration_) backend().soundStopped(playId_);
}

bool Sound::isPlaying() const { return !stopped_ && dispatch::Clock::uptime() < startedAt_ + duration_; }

} // namespace platform::ui
