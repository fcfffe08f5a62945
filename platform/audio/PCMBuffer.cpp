/*
 * Keeps the samples of a PCM buffer in one zeroed byte vector and offers two views of it: a buffer
 * list for raw byte copies and typed pointers for access by channel. The factory checks the size,
 * then the constructor lays out the vector, points the list entries into it and derives the
 * channel pointers from those entries. After that the code here changes only the frame length,
 * which refreshList turns into the list's byte sizes.
 */
#include "platform/audio/PCMBuffer.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace platform::audio {

std::shared_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    // Widened to 64 bits before multiplying, so a large capacity meets the limit check with its
    // true size. Passing that check is what lets refreshList store the bytes of any permitted
    // length in 32 bits.
    const std::uint64_t bytesPerBuffer = std::uint64_t{frameCapacity} * format.bytesPerFrame();
    if (bytesPerBuffer > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    try {
        return std::shared_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

std::shared_ptr<PCMBuffer> PCMBuffer::makeMonoFloat(double sampleRate, std::span<const float> samples) {
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    const auto format = AudioFormat::make(CommonFormat::pcmFormatFloat32, sampleRate, 1, false);
    if (!format) return nullptr;
    const auto frames = static_cast<std::uint32_t>(samples.size());
    auto buffer = make(*format, frames);
    if (!buffer) return nullptr;
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    buffer->setFrameLength(frames);
    return buffer;
}

PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t capacity)
    : format_(format), capacity_(capacity) {
    const std::size_t buffers = format_.isInterleaved() ? 1 : format_.channelCount();
    const std::size_t bytesPerBuffer = std::size_t{capacity_} * format_.bytesPerFrame();
    // Sized once, before any address is taken: a later resize could leave list_ and the channel
    // pointers dangling. With 100 frames of 4 bytes and two buffers this is 800 bytes, the second
    // buffer starting at byte 400.
    storage_.assign(bytesPerBuffer * buffers, 0);
    list_.buffers.resize(buffers);
    for (std::size_t b = 0; b < buffers; ++b) {
        list_.buffers[b].numberChannels = format_.isInterleaved() ? format_.channelCount() : 1;
        list_.buffers[b].data = storage_.data() + b * bytesPerBuffer;
    }
    floatChannels_ = channelPointers<float>(CommonFormat::pcmFormatFloat32);
    int16Channels_ = channelPointers<std::int16_t>(CommonFormat::pcmFormatInt16);
    int32Channels_ = channelPointers<std::int32_t>(CommonFormat::pcmFormatInt32);
    refreshList();
}

template <class T> std::vector<T*> PCMBuffer::channelPointers(CommonFormat wanted) {
    std::vector<T*> pointers;
    if (format_.commonFormat() != wanted) return pointers;
    const std::uint32_t channels = format_.channelCount();
    pointers.reserve(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint8_t* base = static_cast<std::uint8_t*>(list_.buffers[format_.isInterleaved() ? 0 : c].data);
        // A zero capacity can leave the storage without an address; null entries still keep one
        // pointer per channel.
        if (base == nullptr) {
            pointers.push_back(nullptr);
            continue;
        }
        // Interleaved channels start one sample apart in the one block.
        pointers.push_back(reinterpret_cast<T*>(base) + (format_.isInterleaved() ? c : 0));
    }
    return pointers;
}

void PCMBuffer::setFrameLength(std::uint32_t frames) {
    length_ = frames < capacity_ ? frames : capacity_;
    refreshList();
}

void PCMBuffer::refreshList() {
    for (AudioBuffer& buffer : list_.buffers) buffer.dataByteSize = length_ * format_.bytesPerFrame();
}

float* const* PCMBuffer::floatChannelData() {
    return floatChannels_.empty() ? nullptr : floatChannels_.data();
}

const float* const* PCMBuffer::floatChannelData() const {
    return floatChannels_.empty() ? nullptr : floatChannels_.data();
}

std::int16_t* const* PCMBuffer::int16ChannelData() {
    return int16Channels_.empty() ? nullptr : int16Channels_.data();
}

std::int32_t* const* PCMBuffer::int32ChannelData() {
    return int32Channels_.empty() ? nullptr : int32Channels_.data();
}

// SampleBuffer::copyPCMData takes these byte sizes as the room available, and they are 0 on a new
// buffer, so setFrameLength must also come before such a copy.
AudioBufferList& PCMBuffer::mutableAudioBufferList() { return list_; }

const AudioBufferList& PCMBuffer::audioBufferList() const { return list_; }

} // namespace platform::audio
