#pragma once
// Sounds: the named system sounds, sounds made from audio data, and the alert beep. Playback goes to
// the machine's sound output (UiBackend.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class Sound {
  public:
    // A system sound by name ("Pop", "Tink", ...): one of systemSoundNames() or a sound file of the
    // system sounds folder; none for an unknown name.
    static std::shared_ptr<Sound> named(const std::string& name);
    // The folder holding the system sounds' ".aiff" files.
    static std::filesystem::path systemSoundsFolder();
    // A sound from WAV data; none when the data is not a readable sound.
    static std::shared_ptr<Sound> fromData(std::vector<std::uint8_t> data);
    // The system alert sound.
    static void beep();

    void setVolume(double volume);
    double volume() const { return volume_; }
    // A label the sound sink records with each play (the program's channel).
    void setChannel(std::string channel) { channel_ = std::move(channel); }
    const std::string& name() const { return name_; }
    double duration() const { return duration_; }

    bool play();
    void stop();
    bool isPlaying() const;

    ~Sound();
    Sound(std::string name, std::vector<std::uint8_t> data, double duration);

  private:
    std::string name_;
    std::vector<std::uint8_t> data_;
    double duration_;
    double volume_ = 1.0;
    std::string channel_;
    int playId_ = 0;
    double startedAt_ = 0;
    bool stopped_ = true;
};

// The names of the system sounds.
const std::vector<std::string>& systemSoundNames();

} // namespace platform::ui
