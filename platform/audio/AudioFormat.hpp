#pragma once
// PCM audio formats as the system describes them: a common sample format, a rate, a channel count
// and an interleaving flag, or the stream description of linear PCM they come from.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::audio {

// The system's common-format codes.
enum class CommonFormat : std::uint32_t {
    otherFormat = 0,
    pcmFormatFloat32 = 1,
    pcmFormatFloat64 = 2,
    pcmFormatInt16 = 3,
    pcmFormatInt32 = 4,
};

// Linear PCM's format identifier ('lpcm') and flags, with the system's values.
inline constexpr std::uint32_t audioFormatLinearPCM = 0x6C70636D;
inline constexpr std::uint32_t audioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t audioFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t audioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t audioFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t audioFormatFlagIsNonInterleaved = 1u << 5;

// What a capture device or a sample buffer says about its samples. For a non-interleaved stream the
// byte counts are those of one channel.
struct AudioStreamBasicDescription {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    bool operator==(const AudioStreamBasicDescription&) const = default;
};

class AudioFormat {
  public:
    // None unless the rate is finite and above 0, there is at least one channel and the format is
    // one of the four PCM formats.
    static std::optional<AudioFormat> make(CommonFormat format, double sampleRate, std::uint32_t channels,
                                           bool interleaved);
    // None for anything but packed native-endian linear PCM in one of the four common formats
    // (a mono stream counts as non-interleaved whatever its flag says, as the system's does).
    static std::optional<AudioFormat> make(const AudioStreamBasicDescription& description);

    CommonFormat commonFormat() const { return common_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channels_; }
    bool isInterleaved() const { return interleaved_; }
    // Bytes of one sample of one channel.
    std::uint32_t bytesPerSample() const;
    // Bytes of one frame of one buffer: all channels when interleaved, one channel otherwise.
    std::uint32_t bytesPerFrame() const;
    AudioStreamBasicDescription streamDescription() const;
    // "2 ch, 44100 Hz, Float32, interleaved" (non-interleaved: "non-inter").
    std::string description() const;

    bool operator==(const AudioFormat&) const = default;

  private:
    AudioFormat(CommonFormat format, double sampleRate, std::uint32_t channels, bool interleaved)
        : common_(format), sampleRate_(sampleRate), channels_(channels), interleaved_(interleaved) {}

    CommonFormat common_;
    double sampleRate_;
    std::uint32_t channels_;
    bool interleaved_;
};

} // namespace platform::audio
