/*
 * Judges from header values alone whether an audio file states a believable rate and length.
 * checkStated runs the sequence on an opened decoder: the rate, then a WAV file's data size, then
 * the stream's duration, stopping at the first refusal. Both lengths are turned into frames and go
 * through checkLength, which needs a rate already found valid because it divides by it. A refusal
 * holds a code and a reason until error() joins them with the file's name.
 */
#include "platform/audio/AudioReadLimits.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "platform/audio/AudioFileDecoder.hpp"

namespace platform::audio {

namespace fs = std::filesystem;
using foundation::DomainError;

namespace {

// The byte count a WAV file's data chunk states, which the demuxer drops when it runs past the end
// of the file. None for the sizes a writer that could not go back leaves (0 and the largest).
std::optional<std::uint64_t> readLimitsWavDataBytes(int fd) {
    unsigned char head[12];
    // pread takes its own offset, so the descriptor's position stays where it was.
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
    off_t at = 12;
    // The data chunk comes after a few small ones; a header that wanders further states nothing.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char header[8];
        if (::pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header))
            return std::nullopt;
        // Sizes are little-endian whatever the host: bytes 10 B1 02 00 give 0x2B110 = 176400.
        const std::uint32_t size = std::uint32_t{header[4]} | std::uint32_t{header[5]} << 8 |
                                   std::uint32_t{header[6]} << 16 | std::uint32_t{header[7]} << 24;
        if (std::memcmp(header, "data", 4) == 0) {
            if (size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
            return size;
        }
        // Chunks are padded to an even length, and the pad byte is not in the stated size: a
        // 17-byte chunk moves on by 8 + 17 + 1 = 26. Without it the next header would be read one
        // byte early.
        at += 8 + static_cast<off_t>(size) + (size & 1);
    }
    return std::nullopt;
}

std::string readLimitsNumber(double value, const char* format) {
    // Longer text is cut at 63 characters, which a large double printed with "%.0f" can reach.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

DomainError AudioReadRefusal::error(const fs::path& path) const {
    std::string name = path.filename().string();
    // A path ending in a slash has no filename, so the whole path is shown instead.
    if (name.empty()) name = path.string();
    return DomainError(audioFileErrorDomain, code,
                       {{std::string(DomainError::filePathErrorKey), path.string()},
                        {std::string(DomainError::localizedDescriptionKey),
                         "The file \u201c" + name + "\u201d couldn\u2019t be opened because " + because}});
}

namespace AudioReadLimits {

std::optional<AudioReadRefusal> checkRate(double rate) {
    // Written as a test for acceptance so that NaN, which fails both comparisons, is refused. Both
    // limits are themselves allowed.
    if (rate >= minimumRate && rate <= maximumRate) return std::nullopt;
    return AudioReadRefusal{audioFileUnsupportedDataFormatError,
                            "its sample rate of " + readLimitsNumber(rate, "%.0f") +
                                " Hz is outside the rates that can be read (4000 to 768000 Hz)."};
}

std::optional<AudioReadRefusal> checkLength(double frames, double rate, std::uint32_t channels,
                                            std::optional<double> heldBytes) {
    const double seconds = frames / rate;
    // Exactly a day passes: at 48000 Hz that is 4147200000 frames, and one more is refused.
    if (seconds > maximumSeconds)
        return AudioReadRefusal{audioFileInvalidFileError,
                                "it states " + readLimitsNumber(seconds / 3600, "%.4g") +
                                    " hours of audio, more than the 24 hours that can be read."};
    const double samples = frames * channels;
    // A 1000-byte file may state 64000 samples, so 32000 stereo frames pass and 32001 do not. The
    // floor of 1 byte keeps the limit above zero for an empty file.
    if (heldBytes && samples > maximumSamplesPerByte * std::max(*heldBytes, 1.0))
        return AudioReadRefusal{audioFileInvalidFileError, "it states " + readLimitsNumber(samples, "%.0f") +
                                                               " samples, far more than its " +
                                                               readLimitsNumber(*heldBytes, "%.0f") +
                                                               " bytes can hold."};
    return std::nullopt;
}

std::optional<double> heldBytes(const AudioFileDecoder& decoder, double fileBytes) {
    // An empty result makes checkLength skip its samples-per-byte test and apply the length limit
    // alone.
    if (!isPcmCodec(decoder.stream().codecpar->codec_id)) return std::nullopt;
    return fileBytes;
}

std::optional<AudioReadRefusal> checkStated(const AudioFileDecoder& decoder, int fd, double fileBytes) {
    const double rate = decoder.rate();
    if (auto refusal = checkRate(rate)) return refusal;
    const auto channels = static_cast<std::uint32_t>(decoder.channels());
    const std::optional<double> held = heldBytes(decoder, fileBytes);
    if (decoder.container().iformat && std::string_view(decoder.container().iformat->name) == "wav") {
        const int blockAlign = decoder.stream().codecpar->block_align;
        // The division drops a partial last frame: 176402 bytes at 4 a frame count as 44100. A
        // stated 4294967280 bytes of mono 16-bit PCM at 48000 Hz is about 12.4 hours, within the
        // day, but its 2147483640 samples are refused for a 1000-byte file.
        if (auto bytes = readLimitsWavDataBytes(fd); bytes && blockAlign > 0)
            if (auto refusal =
                    checkLength(static_cast<double>(*bytes / static_cast<std::uint64_t>(blockAlign)), rate,
                                channels, held))
                return refusal;
    }
    // Runs even when the WAV data size passed, since the two lengths can differ. The duration
    // counts time base units: 10000 at 1/1000 is 10 seconds, or 480000 frames at 48000 Hz. Casting
    // to double first keeps the product out of integer overflow.
    if (const std::int64_t stated = decoder.headerDuration(); stated != AV_NOPTS_VALUE && stated > 0) {
        const AVRational base = decoder.stream().time_base;
        if (base.num > 0 && base.den > 0)
            return checkLength(static_cast<double>(stated) * base.num / base.den * rate, rate, channels,
                               held);
    }
    return std::nullopt;
}

} // namespace AudioReadLimits

} // namespace platform::audio
