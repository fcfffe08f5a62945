#include "platform/audio/AudioDataPlayer.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileDecoder.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/UiBackend.hpp"

namespace platform::audio {

namespace {

// The length in seconds of the audio the bytes hold, read through an anonymous memory file so that
// decrypted audio never lands on a disk; none when they are not audio or hold no frames.
std::optional<double> dataPlayerLength(const std::vector<std::uint8_t>& data) {
    if (data.empty()) return std::nullopt;
    OpenedDescriptor memory;
    memory.fd = ::memfd_create("quorvel-audio-data", MFD_CLOEXEC);
    if (memory.fd < 0) return std::nullopt;
    for (std::size_t written = 0; written < data.size();) {
        const ssize_t n = ::write(memory.fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        written += static_cast<std::size_t>(n);
    }
    // The length the container states, read without decoding the audio.
    try {
        const AudioFileDecoder probe(memory.source(), memory.source());
        const std::int64_t stated = probe.headerDuration();
        const AVRational base = probe.stream().time_base;
        if (stated != AV_NOPTS_VALUE && stated > 0 && base.num > 0 && base.den > 0)
            return static_cast<double>(stated) * base.num / base.den;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // None stated (a fragmented file): the reader counts the frames.
    try {
        const auto file = AudioFile::openForReading(memory.source());
        const double rate = file->processingFormat().sampleRate();
        if (file->length() <= 0 || rate <= 0) return std::nullopt;
        return static_cast<double>(file->length()) / rate;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

struct AudioDataPlayer::State {
    std::string label;
    double duration = 0;
    bool enableRate = false;
    float rate = 1;
    bool playing = false;
    double position = 0;  // at `startedAt` while playing, else the current position
    double startedAt = 0; // uptime
    int sound = 0;        // the output's id of the stretch playing
    // Bumped whenever a scheduled end no longer holds.
    std::uint64_t generation = 0;

    double effectiveRate() const { return enableRate ? static_cast<double>(rate) : 1.0; }
    double now() const {
        if (!playing) return position;
        return std::min(duration, position + (dispatch::Clock::uptime() - startedAt) * effectiveRate());
    }

    void startStretch(const std::shared_ptr<State>& self) {
        startedAt = dispatch::Clock::uptime();
        ui::SoundPlayback playback;
        playback.channel = soundChannel;
        playback.clip = ui::ClipPlayback{label, position, effectiveRate()};
        sound = ui::backend().soundStarted(std::move(playback));
        const std::uint64_t mine = ++generation;
        const double remaining = std::max(0.0, duration - position) / effectiveRate();
        std::weak_ptr<State> weak = self;
        dispatch::Queue::main().asyncAfter(remaining, [weak, mine] {
            auto state = weak.lock();
            if (!state || state->generation != mine || !state->playing) return;
            state->stopStretch();
            state->position = 0;
        });
    }
    // Folds the time played into the position and ends the stretch at the output.
    void stopStretch() {
        position = now();
        playing = false;
        ++generation;
        ui::backend().soundStopped(sound);
    }
    // A change of position or rate: a playing player goes on from there as a new stretch.
    template <class Change> void change(const std::shared_ptr<State>& self, Change apply) {
        if (!playing) {
            apply();
            return;
        }
        stopStretch();
        apply();
        playing = true;
        startStretch(self);
    }
};

std::shared_ptr<AudioDataPlayer> AudioDataPlayer::make(std::vector<std::uint8_t> data, std::string label) {
    const auto length = dataPlayerLength(data);
    if (!length) return nullptr;
    return std::make_shared<AudioDataPlayer>(std::move(label), *length);
}

AudioDataPlayer::AudioDataPlayer(std::string label, double duration) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->duration = duration;
}

AudioDataPlayer::~AudioDataPlayer() {
    // A player released while it plays falls silent, as the system's does.
    if (state_->playing) state_->stopStretch();
}

double AudioDataPlayer::duration() const { return state_->duration; }
double AudioDataPlayer::currentTime() const { return state_->now(); }

void AudioDataPlayer::setCurrentTime(double seconds) {
    QV_ASSERT_MAIN();
    const double to = std::clamp(seconds, 0.0, state_->duration);
    state_->change(state_, [&] { state_->position = to; });
}

bool AudioDataPlayer::enableRate() const { return state_->enableRate; }

void AudioDataPlayer::setEnableRate(bool enable) {
    QV_ASSERT_MAIN();
    if (state_->enableRate == enable) return;
    if (state_->rate == 1.0f) {
        state_->enableRate = enable;
        return;
    }
    state_->change(state_, [&] { state_->enableRate = enable; });
}

float AudioDataPlayer::rate() const { return state_->rate; }

void AudioDataPlayer::setRate(float rate) {
    QV_ASSERT_MAIN();
    const float to = std::clamp(rate, 0.5f, 2.0f);
    if (to == state_->rate) return;
    if (!state_->enableRate) {
        state_->rate = to;
        return;
    }
    state_->change(state_, [&] { state_->rate = to; });
}

bool AudioDataPlayer::prepareToPlay() { return state_->duration > 0; }

bool AudioDataPlayer::play() {
    QV_ASSERT_MAIN();
    auto& s = *state_;
    if (s.playing) return true;
    if (s.duration <= 0) return false;
    s.playing = true;
    s.startStretch(state_);
    return true;
}

void AudioDataPlayer::pause() {
    QV_ASSERT_MAIN();
    if (state_->playing) state_->stopStretch();
}

bool AudioDataPlayer::isPlaying() const { return state_->playing; }

} // namespace platform::audio
