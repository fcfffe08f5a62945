#pragma once
// A buffer of PCM frames in one format: a fixed capacity and a valid length, both 32-bit frame
// counts, over one block of samples per channel (non-interleaved) or one block of frames
// (interleaved). Buffer lists describe the same memory for raw copies.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace platform::audio {

struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// One buffer per channel when non-interleaved, one for all channels when interleaved.
struct AudioBufferList {
    std::vector<AudioBuffer> buffers;
};

class PCMBuffer {
  public:
    // Null when the capacity's bytes cannot be allocated (or do not fit the byte counts of a buffer
    // list). The samples start zeroed; the frame length starts at 0.
    static std::shared_ptr<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);
    // A mono, non-interleaved 32-bit float buffer at the rate holding a copy of the samples, its
    // length their count. Null when the format or the buffer cannot be made.
    static std::shared_ptr<PCMBuffer> makeMonoFloat(double sampleRate, std::span<const float> samples);

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    // Lengths above the capacity are cut to it. The buffer list's byte sizes follow the length.
    void setFrameLength(std::uint32_t frames);

    // One pointer per channel, only for 32-bit float formats (null otherwise). Non-interleaved: a
    // block per channel and a stride of 1. Interleaved: the pointers lie one sample apart in the
    // one block and the stride is the channel count.
    float* const* floatChannelData();
    const float* const* floatChannelData() const;
    std::int16_t* const* int16ChannelData();
    std::int32_t* const* int32ChannelData();
    std::size_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

    // The buffers' byte sizes cover the frame length; a raw copy that sets them sets the length
    // with setFrameLength afterwards.
    AudioBufferList& mutableAudioBufferList();
    const AudioBufferList& audioBufferList() const;

    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

  private:
    PCMBuffer(const AudioFormat& format, std::uint32_t capacity);
    void refreshList();
    template <class T> std::vector<T*> channelPointers(CommonFormat wanted);

    AudioFormat format_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::vector<std::uint8_t> storage_; // operator new's alignment suits every sample type
    std::vector<float*> floatChannels_;
    std::vector<std::int16_t*> int16Channels_;
    std::vector<std::int32_t*> int32Channels_;
    AudioBufferList list_;
};

} // namespace platform::audio
