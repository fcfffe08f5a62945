/*
 * Moves PCM audio between a sample buffer's packed bytes and buffer lists. Both readers rebuild
 * the format from the stream description and check that the bytes hold numSamples frames in every
 * block; then copyPCMData copies a range out, while audioBufferList only points into the bytes.
 * fromPCM goes the other way and packs a PCM buffer's blocks into the layout the readers expect.
 */
#include "platform/audio/SampleBuffer.hpp"

#include <cstdint>
#include <cstring>

namespace platform::audio {

std::int32_t SampleBuffer::copyPCMData(std::int64_t frameOffset, std::int64_t frames,
                                       AudioBufferList& into) const {
    if (!formatDescription || !formatDescription->streamDescription)
        return sampleBufferErrorRequiredParameterMissing;
    const auto format = AudioFormat::make(*formatDescription->streamDescription);
    if (!format) return sampleBufferErrorInvalidSampleData;
    const std::uint64_t bytesPerFrame = format->bytesPerFrame();
    const std::size_t buffers = format->isInterleaved() ? 1 : format->channelCount();
    // The signs are tested first, so the subtraction cannot overflow. An offset past the end
    // leaves a negative remainder, which refuses even 0 frames; with 100 samples and offset 90, a
    // request for 20 fails against 10.
    if (frameOffset < 0 || frames < 0 || numSamples < 0 || frames > numSamples - frameOffset)
        return sampleBufferErrorInvalidSampleData;
    // The data must hold every frame it claims, in every channel block.
    const auto count = static_cast<std::uint64_t>(numSamples);
    // Dividing the size avoids a product that could overflow: 800 bytes, 4 per frame and two
    // blocks hold 100 frames.
    if (count > data.size() / bytesPerFrame / buffers) return sampleBufferErrorInvalidSampleData;
    const std::uint64_t bytes = static_cast<std::uint64_t>(frames) * bytesPerFrame;
    if (into.buffers.size() != buffers) return sampleBufferErrorArrayTooSmall;
    // Every buffer is checked before the first copy, so a refusal leaves the list untouched.
    for (const AudioBuffer& buffer : into.buffers)
        if ((bytes > 0 && buffer.data == nullptr) || buffer.dataByteSize < bytes)
            return sampleBufferErrorArrayTooSmall;
    for (std::size_t b = 0; b < buffers; ++b) {
        // Blocks lie numSamples frames apart, whatever range is asked for: with 100 samples,
        // offset 10 and 4-byte frames, block 1 is read from byte 440.
        const std::uint64_t from = (b * count + static_cast<std::uint64_t>(frameOffset)) * bytesPerFrame;
        if (bytes > 0) std::memcpy(into.buffers[b].data, data.data() + from, bytes);
        // The size now means bytes filled, so reusing the list for a longer copy needs its room
        // set again.
        into.buffers[b].dataByteSize = static_cast<std::uint32_t>(bytes);
    }
    return sampleBufferNoError;
}

std::int32_t SampleBuffer::audioBufferList(AudioBufferList& list) const {
    if (!formatDescription || !formatDescription->streamDescription)
        return sampleBufferErrorRequiredParameterMissing;
    const auto format = AudioFormat::make(*formatDescription->streamDescription);
    if (!format || numSamples < 0) return sampleBufferErrorInvalidSampleData;
    const std::uint64_t bytesPerFrame = format->bytesPerFrame();
    const std::size_t buffers = format->isInterleaved() ? 1 : format->channelCount();
    const auto count = static_cast<std::uint64_t>(numSamples);
    if (count > data.size() / bytesPerFrame / buffers) return sampleBufferErrorInvalidSampleData;
    const std::uint64_t bytes = count * bytesPerFrame;
    if (bytes > UINT32_MAX) return sampleBufferErrorInvalidSampleData;
    // The list points into this buffer's own bytes, as the retained block buffer's would.
    auto* base = const_cast<std::uint8_t*>(data.data());
    // Earlier entries are replaced, and the new pointers hold only until data is resized or
    // reassigned.
    list.buffers.assign(buffers, AudioBuffer{});
    for (std::size_t b = 0; b < buffers; ++b) {
        list.buffers[b].numberChannels = format->isInterleaved() ? format->channelCount() : 1;
        list.buffers[b].dataByteSize = static_cast<std::uint32_t>(bytes);
        list.buffers[b].data = bytes > 0 ? base + b * bytes : nullptr;
    }
    return sampleBufferNoError;
}

SampleBuffer SampleBuffer::fromPCM(const PCMBuffer& buffer) {
    SampleBuffer sample;
    sample.formatDescription = AudioFormatDescription{buffer.format().streamDescription()};
    sample.numSamples = buffer.frameLength();
    // Counts the valid length, not the capacity, so the blocks end up packed without gaps: 30
    // valid frames of 4 bytes put the second block at byte 120.
    const std::size_t bytes = std::size_t{buffer.frameLength()} * buffer.format().bytesPerFrame();
    for (const AudioBuffer& block : buffer.audioBufferList().buffers) {
        const auto* from = static_cast<const std::uint8_t*>(block.data);
        if (bytes > 0) sample.data.insert(sample.data.end(), from, from + bytes);
    }
    return sample;
}

} // namespace platform::audio
