/*
 * Checks PCM format values and converts them to and from stream descriptions. Both make overloads
 * return an empty optional for input they refuse. The one taking a description picks a sample
 * format from flags and bit depth, sends it through the other for the rate and channel checks,
 * then compares the byte counts with the result. Those counts come from one size table, which
 * streamDescription uses too.
 */
#include "platform/audio/AudioFormat.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform::audio {

namespace {

// A size of 0 marks a format that is not PCM here, and make relies on it to refuse otherFormat.
std::uint32_t commonFormatBytes(CommonFormat format) {
    switch (format) {
    case CommonFormat::pcmFormatFloat32: return 4;
    case CommonFormat::pcmFormatFloat64: return 8;
    case CommonFormat::pcmFormatInt16: return 2;
    case CommonFormat::pcmFormatInt32: return 4;
    case CommonFormat::otherFormat: break;
    }
    return 0;
}

const char* commonFormatName(CommonFormat format) {
    switch (format) {
    case CommonFormat::pcmFormatFloat32: return "Float32";
    case CommonFormat::pcmFormatFloat64: return "Float64";
    case CommonFormat::pcmFormatInt16: return "Int16";
    case CommonFormat::pcmFormatInt32: return "Int32";
    case CommonFormat::otherFormat: break;
    }
    return "Other";
}

// The largest channel count whose frame still has a 32-bit byte count in every format.
constexpr std::uint32_t maxFormatChannels = std::numeric_limits<std::uint32_t>::max() / 8;

} // namespace

std::optional<AudioFormat> AudioFormat::make(CommonFormat format, double sampleRate, std::uint32_t channels,
                                             bool interleaved) {
    if (commonFormatBytes(format) == 0) return std::nullopt;
    // The finite test is needed beside the comparison: infinity is above 0 and NaN makes the
    // comparison false, so both would get through.
    if (!std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
    if (channels == 0 || channels > maxFormatChannels) return std::nullopt;
    return AudioFormat(format, sampleRate, channels, interleaved);
}

std::optional<AudioFormat> AudioFormat::make(const AudioStreamBasicDescription& d) {
    if (d.formatID != audioFormatLinearPCM) return std::nullopt;
    if (d.formatFlags & audioFormatFlagIsBigEndian) return std::nullopt;
    const bool isFloat = d.formatFlags & audioFormatFlagIsFloat;
    const bool isSigned = d.formatFlags & audioFormatFlagIsSignedInteger;
    CommonFormat format = CommonFormat::otherFormat;
    // Float and signed set together, or neither, match none of the four cases, nor does a depth
    // such as 24 bits; format then stays otherFormat and is refused.
    if (isFloat && !isSigned && d.bitsPerChannel == 32) format = CommonFormat::pcmFormatFloat32;
    if (isFloat && !isSigned && d.bitsPerChannel == 64) format = CommonFormat::pcmFormatFloat64;
    if (!isFloat && isSigned && d.bitsPerChannel == 16) format = CommonFormat::pcmFormatInt16;
    if (!isFloat && isSigned && d.bitsPerChannel == 32) format = CommonFormat::pcmFormatInt32;
    if (format == CommonFormat::otherFormat) return std::nullopt;
    // An interleaved mono format therefore comes back non-interleaved, and unequal, after a trip
    // through streamDescription.
    const bool interleaved = d.channelsPerFrame > 1 && !(d.formatFlags & audioFormatFlagIsNonInterleaved);
    auto made = make(format, d.sampleRate, d.channelsPerFrame, interleaved);
    if (!made) return std::nullopt;
    // Packed: the byte counts are exactly the samples', one frame per packet.
    if (d.framesPerPacket != 1 || d.bytesPerFrame != made->bytesPerFrame() ||
        d.bytesPerPacket != made->bytesPerFrame())
        return std::nullopt;
    return made;
}

std::uint32_t AudioFormat::bytesPerSample() const { return commonFormatBytes(common_); }

// The product cannot wrap: make caps channels at 536870911, and 8 bytes times that is 4294967288.
std::uint32_t AudioFormat::bytesPerFrame() const { return bytesPerSample() * (interleaved_ ? channels_ : 1); }

AudioStreamBasicDescription AudioFormat::streamDescription() const {
    AudioStreamBasicDescription d;
    d.sampleRate = sampleRate_;
    d.formatID = audioFormatLinearPCM;
    const bool isFloat =
        common_ == CommonFormat::pcmFormatFloat32 || common_ == CommonFormat::pcmFormatFloat64;
    // Interleaved stereo Int16 gets flags 4 | 8 = 12 and 4 bytes per frame; non-interleaved it
    // gets 44 and 2 bytes.
    d.formatFlags =
        (isFloat ? audioFormatFlagIsFloat : audioFormatFlagIsSignedInteger) | audioFormatFlagIsPacked;
    if (!interleaved_) d.formatFlags |= audioFormatFlagIsNonInterleaved;
    d.bytesPerFrame = bytesPerFrame();
    d.bytesPerPacket = d.bytesPerFrame;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels_;
    d.bitsPerChannel = bytesPerSample() * 8;
    return d;
}

std::string AudioFormat::description() const {
    // Whole rates without a fraction ("44100 Hz"), others in their shortest form.
    char rate[64];
    // The shortest form would turn 100000 into "1e+05", hence the integer path for whole rates;
    // the 1e15 bound keeps the cast within long long. to_chars writes no terminator, so the text
    // is built from the range up to end.
    char* end = std::floor(sampleRate_) == sampleRate_ && sampleRate_ < 1e15
                    ? std::to_chars(rate, rate + sizeof rate, static_cast<long long>(sampleRate_)).ptr
                    : std::to_chars(rate, rate + sizeof rate, sampleRate_).ptr;
    return std::to_string(channels_) + " ch, " + std::string(rate, end) + " Hz, " +
           commonFormatName(common_) + ", " + (interleaved_ ? "interleaved" : "non-inter");
}

} // namespace platform::audio
