/*
 * Checks the input before allocating, then walks the samples twice: once to find the peak, once to
 * scale and store them. The header goes to fixed offsets in a vector already at its final size,
 * and numbers are stored byte by byte, lowest first, so the host's byte order does not matter.
 */
#include "Murmelix/AudioWAV.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmelix::AudioWAV {

namespace {

constexpr std::size_t headerSize = 44;

void putU32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

void putU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The array type accepts just four-letter literals; the terminating zero is not copied.
void putTag(std::uint8_t* at, const char (&tag)[5]) { std::copy(tag, tag + 4, at); }

// Whether the whole part of a rate field fits 32 bits unsigned.
bool fitsField(double value) {
    return std::trunc(value) <= double{std::numeric_limits<std::uint32_t>::max()};
}

// A NaN or infinity would otherwise become the peak and turn the whole file into noise or silence.
float finiteOrZero(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

// Symmetric full scale: -1.0 and below give -32767, never -32768.
std::int16_t pcm16(float x) {
    // The cast truncates towards zero: 0.5 gives 16383.
    return x >= 1.0f ? std::int16_t{32767} : static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
}

} // namespace

std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate) {
    if (samples.size() > maxSampleCount) throw AudioWAVError::tooManySamples(samples.size(), maxSampleCount);
    // The range is tested before the casts below, which are undefined for values that do not fit.
    // The doubled rate is the tighter bound, so rates from 2147483648 up are refused, while 0
    // passes.
    if (!std::isfinite(sampleRate) || sampleRate < 0 || !fitsField(sampleRate) || !fitsField(sampleRate * 2))
        throw AudioWAVError::invalidSampleRate(sampleRate);

    float peak = 0.0f;
    for (float sample : samples) peak = std::max(peak, std::fabs(finiteOrZero(sample)));
    // Silence has no peak, and dividing by it would turn zeros into NaN.
    const bool scale = peak > 0.0f;

    // At maxSampleCount this is 4294967258, and the 36 added below still fits 32 bits.
    const std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> bytes(headerSize + dataSize);
    std::uint8_t* header = bytes.data();
    putTag(header, "RIFF");
    putU32(header + 4, dataSize + 36);
    putTag(header + 8, "WAVE");
    putTag(header + 12, "fmt ");
    putU32(header + 16, 16);
    putU16(header + 20, 1);
    putU16(header + 22, 1);
    putU32(header + 24, static_cast<std::uint32_t>(sampleRate));
    putU32(header + 28, static_cast<std::uint32_t>(sampleRate * 2));
    putU16(header + 32, 2);
    putU16(header + 34, 16);
    putTag(header + 36, "data");
    putU32(header + 40, dataSize);

    std::uint8_t* out = bytes.data() + headerSize;
    for (float sample : samples) {
        float x = finiteOrZero(sample);
        if (scale) x /= peak;
        putU16(out, static_cast<std::uint16_t>(pcm16(x)));
        out += 2;
    }
    return bytes;
}

} // namespace murmelix::AudioWAV
