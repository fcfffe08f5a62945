#pragma once
// Mono float samples to the bytes of a complete in-memory WAV file: a 44-byte RIFF/WAVE header and
// 16-bit PCM, the audio first scaled so that its loudest sample reaches full scale.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Murmelix/AudioWAVError.hpp"

namespace murmelix::AudioWAV {

// The most samples whose byte count (+ 36 for the RIFF size) still fits the header's 32-bit fields.
inline constexpr std::size_t maxSampleCount = 2147483629;

// Non-finite samples count as silence. Throws AudioWAVError for more than maxSampleCount samples, or
// a rate that is negative, not finite, or whose whole part or doubled whole part exceeds 32 bits.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate);

} // namespace murmelix::AudioWAV
