/*
 * Builds audio for tests from signals, which are functions of frame and channel, and reads it back
 * for comparison. The WAV writers either go through the platform's AudioFile or put the bytes
 * together by hand when the header has to disagree with the data. Buffers of any format are filled
 * and read sample by sample through sampleAt, with store and load converting to and from float.
 * levelDb then measures how strongly one frequency is present in such samples.
 */
#include "support/AudioFixture.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "platform/audio/AudioFile.hpp"

namespace quorvel::test::audio {

namespace fs = std::filesystem;
using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;

Signal sine(double frequency, double sampleRate, float amplitude) {
    // Captures by value, since the returned function outlives this call. The phase comes from the
    // frame number rather than a running sum, so frames can be asked for in any order and no error
    // builds up.
    return [=](std::int64_t frame, std::uint32_t) {
        return static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / sampleRate));
    };
}

Signal channelRamp() {
    return [](std::int64_t frame, std::uint32_t channel) {
        // Frames are 16 steps apart and the channel fills the gap: frame 0, channel 3 gives -1024
        // * 16 + 3 = -16381, and frame 2047, channel 15 gives 1023 * 16 + 15 = 16383. Frame 2048
        // or channel 16 repeats the values of 0.
        const auto step = ((frame % 2048) - 1024) * 16 + static_cast<std::int64_t>(channel % 16);
        return static_cast<float>(step) / 32768.0f;
    };
}

Signal silence() {
    return [](std::int64_t, std::uint32_t) { return 0.0f; };
}

void writeWav(const fs::path& path, double sampleRate, std::uint32_t channels, std::int64_t frames,
              const Signal& signal, CommonFormat sampleFormat) {
    auto file = AudioFile::openForWriting(path, sampleFormat, sampleRate, channels);
    const std::uint32_t block = 4096;
    auto buffer = PCMBuffer::make(file->processingFormat(), block);
    if (!buffer) throw std::runtime_error("writeWav: no buffer");
    // 10000 frames go out as blocks of 4096, 4096 and 1808. With zero frames the loop does not run
    // and no samples are written.
    for (std::int64_t start = 0; start < frames; start += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(block, frames - start));
        float* const* data = buffer->floatChannelData();
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < n; ++i) data[c][i] = signal(start + i, c);
        // The one buffer is reused for each block, so its length must be set before every write;
        // otherwise a short last block would carry old samples from the block before.
        buffer->setFrameLength(n);
        file->write(*buffer);
    }
    file->close();
}

void writeEmptyWav(const fs::path& path, double sampleRate, std::uint32_t channels) {
    AudioFile::openForWriting(path, CommonFormat::pcmFormatInt16, sampleRate, channels)->close();
}

void writeCorruptFile(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Text no demuxer recognises, then bytes that match no container's magic.
    out << "This is not audio. It only carries the name of a sound file.\n";
    // The remainder keeps every value within 0 to 250, starting 11, 48, 85.
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 37 + 11) % 251));
    // A failed open or write leaves the stream in a failed state, and later output does nothing,
    // so one check at the end covers the steps above.
    if (!out) throw std::runtime_error("writeCorruptFile: cannot write " + path.string());
}

namespace {

template <class T> T scaled(float value, double scale) {
    const double x = std::round(static_cast<double>(value) * scale);
    return static_cast<T>(std::clamp(x, -scale, scale - 1));
}

void store(std::uint8_t* at, CommonFormat format, float value) {
    switch (format) {
    case CommonFormat::pcmFormatFloat32: *reinterpret_cast<float*>(at) = value; break;
    case CommonFormat::pcmFormatFloat64: *reinterpret_cast<double*>(at) = value; break;
    case CommonFormat::pcmFormatInt16:
        *reinterpret_cast<std::int16_t*>(at) = scaled<std::int16_t>(value, 32768.0);
        break;
    case CommonFormat::pcmFormatInt32:
        *reinterpret_cast<std::int32_t*>(at) = scaled<std::int32_t>(value, 2147483648.0);
        break;
    case CommonFormat::otherFormat: break;
    }
}

// Reverses store by dividing by the same scale. An int16 value survives exactly, while an int32
// value is rounded to the 24 significant bits of a float.
float load(const std::uint8_t* at, CommonFormat format) {
    switch (format) {
    case CommonFormat::pcmFormatFloat32: return *reinterpret_cast<const float*>(at);
    case CommonFormat::pcmFormatFloat64: return static_cast<float>(*reinterpret_cast<const double*>(at));
    case CommonFormat::pcmFormatInt16:
        return static_cast<float>(*reinterpret_cast<const std::int16_t*>(at) / 32768.0);
    case CommonFormat::pcmFormatInt32:
        return static_cast<float>(*reinterpret_cast<const std::int32_t*>(at) / 2147483648.0);
    case CommonFormat::otherFormat: break;
    }
    return 0;
}

// Where frame f of channel c lies in a buffer's memory.
const std::uint8_t* sampleAt(const PCMBuffer& buffer, std::uint32_t frame, std::uint32_t channel) {
    const AudioFormat& format = buffer.format();
    const auto& list = buffer.audioBufferList();
    const std::size_t bytes = format.bytesPerSample();
    // Interleaved samples share one block of memory: in 16-bit stereo, frame 3 of channel 1 lies
    // at (3 * 2 + 1) * 2 = byte 14. The size_t cast keeps the product from wrapping at 32 bits.
    if (format.isInterleaved())
        return static_cast<const std::uint8_t*>(list.buffers[0].data) +
               (std::size_t{frame} * format.channelCount() + channel) * bytes;
    // Otherwise each channel has its own memory, and the same sample lies at byte 6 of buffers[1].
    return static_cast<const std::uint8_t*>(list.buffers[channel].data) + std::size_t{frame} * bytes;
}

} // namespace

std::shared_ptr<PCMBuffer> makeBuffer(CommonFormat format, double sampleRate, std::uint32_t channels,
                                      bool interleaved, std::uint32_t frames, const Signal& signal) {
    auto made = AudioFormat::make(format, sampleRate, channels, interleaved);
    if (!made) throw std::invalid_argument("makeBuffer: no such format");
    auto buffer = PCMBuffer::make(*made, frames);
    if (!buffer) throw std::runtime_error("makeBuffer: no buffer");
    buffer->setFrameLength(frames);
    // sampleAt takes a const buffer so that channelSamples can share it; casting the const away is
    // allowed because this function made the buffer and may write to it.
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            store(const_cast<std::uint8_t*>(sampleAt(*buffer, f, c)), format, signal(f, c));
    return buffer;
}

std::vector<float> samples(const Signal& signal, std::int64_t frames, std::uint32_t channel) {
    // A negative count would turn into a huge size_t, so it is raised to 0 and gives an empty
    // result.
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = signal(static_cast<std::int64_t>(i), channel);
    return out;
}

std::vector<float> channelSamples(const PCMBuffer& buffer, std::uint32_t channel) {
    // Sized by the frames in use, not by the buffer's capacity. The channel must be below the
    // buffer's channel count.
    std::vector<float> out(buffer.frameLength());
    for (std::uint32_t f = 0; f < buffer.frameLength(); ++f)
        out[f] = load(sampleAt(buffer, f, channel), buffer.format().commonFormat());
    return out;
}

double levelDb(std::span<const float> samples, double sampleRate, double frequency) {
    const std::size_t n = samples.size();
    // With a single sample the window below would divide by n - 1 = 0.
    if (n < 2) return -std::numeric_limits<double>::infinity();
    std::complex<double> sum = 0;
    double windowSum = 0;
    const double omega = 2 * std::numbers::pi * frequency / sampleRate;
    for (std::size_t i = 0; i < n; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        windowSum += w;
        sum += w * static_cast<double>(samples[i]) * std::polar(1.0, -omega * static_cast<double>(i));
    }
    // A real sine splits evenly between its positive and negative frequency, and the sum catches
    // only one half, hence the 2. Dividing by the window's sum undoes its weighting, so a sine of
    // amplitude 0.5 reads about -6 dB.
    const double amplitude = 2 * std::abs(sum) / windowSum;
    // The floor keeps the logarithm finite: digital silence reads -6000 dB.
    return 20 * std::log10(std::max(amplitude, 1e-300));
}

void writeStatedWav(const fs::path& path, std::uint32_t rate, std::uint32_t statedBytes,
                    std::uint32_t heldBytes) {
    std::vector<unsigned char> bytes;
    auto put = [&](std::uint32_t value, int size) {
        // WAV numbers are little-endian, so the lowest byte goes first: 16000 (0x3E80) in four
        // bytes is 80 3E 00 00.
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
    tag("RIFF");
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the
    // data header, then the data. The unknown size is passed on as it is, since adding 36 would
    // wrap it to 35.
    put(statedBytes == 0xFFFFFFFFu ? 0xFFFFFFFFu : 36 + statedBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // integer PCM
    put(1, 2);
    put(rate, 4);
    // Bytes per second, then bytes per frame: one channel of two bytes.
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(statedBytes, 4);
    // The bytes held follow heldBytes alone, so the file can end before or after the stated size.
    for (std::uint32_t i = 0; i < heldBytes; ++i) bytes.push_back(static_cast<unsigned char>(i * 37));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace quorvel::test::audio
