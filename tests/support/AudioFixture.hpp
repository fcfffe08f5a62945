#pragma once
// Generated audio for the tests: signals, WAV files written through the platform's writer, an empty
// and a corrupt file, PCM buffers of any format, and the level of one frequency for quality checks.
//
//   TemporaryFolder folder;
//   audio::writeWav(folder.path() / "tone.wav", 16000, 1, 16000, audio::sine(440, 16000));
//   auto buffer = audio::makeBuffer(CommonFormat::pcmFormatInt16, 44100, 2, true, 4410, audio::channelRamp());

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace quorvel::test::audio {

// Frame f, channel c -> a sample in [-1, 1].
using Signal = std::function<float(std::int64_t frame, std::uint32_t channel)>;

// The same sine on every channel.
Signal sine(double frequency, double sampleRate, float amplitude = 0.5f);
// Values distinct across 2048 frames and 16 channels, each a multiple of 1/32768 within [-0.5, 0.5),
// so int16 and float hold them exactly and a mean of channels can be checked to the bit.
Signal channelRamp();
// Silence on every channel.
Signal silence();

// A PCM WAV file (16-bit integer or 32-bit float samples) written through AudioFile::openForWriting.
void writeWav(const std::filesystem::path& path, double sampleRate, std::uint32_t channels,
              std::int64_t frames, const Signal& signal,
              platform::audio::CommonFormat sampleFormat = platform::audio::CommonFormat::pcmFormatInt16);
// A WAV file with its header and no samples.
void writeEmptyWav(const std::filesystem::path& path, double sampleRate, std::uint32_t channels);
// Bytes no demuxer or decoder takes as audio.
void writeCorruptFile(const std::filesystem::path& path);
// A 16-bit mono PCM WAV at `rate` whose data chunk states `statedBytes` (0xFFFFFFFF: a streamed
// file's unknown size) and holds `heldBytes`: a header that may lie about the length.
void writeStatedWav(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t statedBytes,
                    std::uint32_t heldBytes);

// A buffer of any of the four formats, interleaved or not, holding `frames` frames of the signal
// (int16 scaled by 32768, int32 by 2^31, both clipped). Throws when the format cannot be made.
std::shared_ptr<platform::audio::PCMBuffer> makeBuffer(platform::audio::CommonFormat format,
                                                       double sampleRate, std::uint32_t channels,
                                                       bool interleaved, std::uint32_t frames,
                                                       const Signal& signal);
// The signal's frames of one channel, as floats.
std::vector<float> samples(const Signal& signal, std::int64_t frames, std::uint32_t channel = 0);
// One channel of a buffer of any format as floats (int16 divided by 32768, int32 by 2^31).
std::vector<float> channelSamples(const platform::audio::PCMBuffer& buffer, std::uint32_t channel);

// The level of one frequency in a mono signal in dBFS (a full-scale sine is 0 dB): the Hann-windowed
// transform evaluated at exactly that frequency, so there is no loss between bins.
double levelDb(std::span<const float> samples, double sampleRate, double frequency);

} // namespace quorvel::test::audio
