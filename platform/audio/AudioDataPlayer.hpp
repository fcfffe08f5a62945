#pragma once
// An audio player made from the bytes of a sound file held in memory (an MPEG-4 AAC clip, a WAV,
// anything the audio file reader opens). It plays to the machine's sound output on the uptime clock:
// the position moves on by the rate times the time passed, and at the end the player stops by
// itself and goes back to the start. Each stretch of playing (up to a pause, a seek, a change of
// rate or the end) is one sound of the "clip" channel at the output, with the label, the position it
// started from, the seconds it played and the rate. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

class AudioDataPlayer {
  public:
    // The channel every playback is recorded under at the sound output.
    static constexpr const char* soundChannel = "clip";

    // None for data that is not audio with a length. Only the length is read: the bytes are not
    // kept and never reach a disk file. `label` names the playbacks at the sound output.
    static std::shared_ptr<AudioDataPlayer> make(std::vector<std::uint8_t> data, std::string label);

    ~AudioDataPlayer();
    AudioDataPlayer(const AudioDataPlayer&) = delete;
    AudioDataPlayer& operator=(const AudioDataPlayer&) = delete;

    double duration() const;
    // The position in seconds of the audio.
    double currentTime() const;
    // Clamped to 0 … duration; a playing player goes on from there.
    void setCurrentTime(double seconds);
    // The rate counts only while rate control is enabled; the rate is kept either way.
    bool enableRate() const;
    void setEnableRate(bool enable);
    float rate() const;
    // Clamped to 0.5 … 2, as the system's player does.
    void setRate(float rate);

    bool prepareToPlay();
    // Plays from the current position; answers whether it plays (already playing counts).
    bool play();
    // Stops where it is.
    void pause();
    bool isPlaying() const;

    struct State;
    AudioDataPlayer(std::string label, double duration);

  private:
    std::shared_ptr<State> state_;
};

} // namespace platform::audio
