#pragma once
// Internal to platform/audio: the one bound every reader of outside audio (the audio file, the asset
// reader) holds a file to before it decodes or resamples a frame of it. A rate no recording is made
// at, a length beyond a day, or PCM beyond what the file's bytes can hold, is a header that lies, and
// reading or resampling it would cost far more than the file holds. A compressed stream is held to
// the day only: its bytes say little of its samples (silence packs a hundred or more into a byte).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/DomainError.hpp"

namespace platform::audio {

class AudioFileDecoder;

// What is wrong with a file, as the file errors say it: a status code and the reason that follows
// "The file “NAME” couldn’t be opened because ".
struct AudioReadRefusal {
    int code = 0;
    std::string because;

    foundation::DomainError error(const std::filesystem::path& path) const;
};

namespace AudioReadLimits {

inline constexpr double minimumRate = 4000;
inline constexpr double maximumRate = 768000;
inline constexpr double maximumSeconds = 24 * 3600;
inline constexpr double maximumSamplesPerByte = 64;

// A stream at `rate` frames a second.
std::optional<AudioReadRefusal> checkRate(double rate);
// `frames` frames of `channels` channels at `rate`; with `heldBytes`, the PCM file's size in bytes.
std::optional<AudioReadRefusal> checkLength(double frames, double rate, std::uint32_t channels,
                                            std::optional<double> heldBytes);
// The bytes that bound the samples of the decoder's stream: the file's size for PCM, none for a
// compressed stream.
std::optional<double> heldBytes(const AudioFileDecoder& decoder, double fileBytes);
// What an opened decoder states before a frame is decoded: its rate, then each length its header
// gives (a WAV file's data size, the stream's duration). `fd` is the file the decoder reads.
std::optional<AudioReadRefusal> checkStated(const AudioFileDecoder& decoder, int fd, double fileBytes);

} // namespace AudioReadLimits

} // namespace platform::audio
