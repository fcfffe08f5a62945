#pragma once
// A media sample buffer of audio as capture delivers it, as a plain value: an optional format
// description, a sample (frame) count and the PCM bytes, copied out into a buffer list with a status.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace platform::audio {

// Status codes of the system's sample-buffer operations.
inline constexpr std::int32_t sampleBufferNoError = 0;
inline constexpr std::int32_t sampleBufferErrorRequiredParameterMissing = -12731;
inline constexpr std::int32_t sampleBufferErrorArrayTooSmall = -12737;
inline constexpr std::int32_t sampleBufferErrorInvalidSampleData = -12742;

struct AudioFormatDescription {
    std::optional<AudioStreamBasicDescription> streamDescription;
};

struct SampleBuffer {
    std::optional<AudioFormatDescription> formatDescription;
    std::int64_t numSamples = 0;
    // Interleaved: frames one after another. Non-interleaved: one block of numSamples frames per
    // channel, one after another.
    std::vector<std::uint8_t> data;

    // Copies `frames` frames from `frameOffset` on into the list's buffers, which must match the
    // stream description (buffer count and room). Returns 0, or a status: a missing description,
    // too little room, or data that does not hold the frames asked for.
    std::int32_t copyPCMData(std::int64_t frameOffset, std::int64_t frames, AudioBufferList& into) const;

    // The buffer list over the sample bytes themselves (the system's audio buffer list with its
    // retained block buffer): one buffer per channel when non-interleaved, one for all channels
    // otherwise, valid while this buffer lives. Returns 0, or required-parameter-missing without a
    // description, or invalid-sample-data when the bytes do not hold numSamples frames.
    std::int32_t audioBufferList(AudioBufferList& list) const;

    // A buffer over the samples of a PCM buffer (its frame length), with its format's description.
    static SampleBuffer fromPCM(const PCMBuffer& buffer);
};

} // namespace platform::audio
