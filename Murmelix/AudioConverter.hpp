#pragma once
// Brings audio of any PCM form (buffers, sample buffers, files, bare float arrays) to mono 32-bit
// float samples at one target rate, 16 kHz unless told otherwise. Holds no mutable state: each
// conversion makes its own converter and buffers, so one instance serves concurrent callers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AudioConverterError.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/foundation/URL.hpp"

namespace platform::audio {
class AudioFile;
} // namespace platform::audio

namespace murmelix {

class AudioStream;

class AudioConverter {
  public:
    // Mono 32-bit float, non-interleaved, 16000 Hz.
    static platform::audio::AudioFormat defaultTargetFormat();

    // No format means the default target format.
    explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt,
                            bool debug = false);
    // Mono 32-bit float, non-interleaved, at the rate. Throws failedToCreateSourceFormat for a rate
    // no format can have (not finite, or not above 0).
    explicit AudioConverter(double sampleRate, bool debug = false);

    const platform::audio::AudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    std::vector<float> resampleBuffer(const platform::audio::PCMBuffer& buffer) const;
    // The file's errors (opening, reading) come through with their domain and code, described as
    // describeAudioFileError describes them.
    std::vector<float> resampleAudioFile(const platform::foundation::URL& url) const;
    std::vector<float> resampleAudioFile(const std::string& path) const;
    // Mono samples at `sampleRate`.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    std::vector<float> resampleSampleBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;
    // A buffer in the sample buffer's own format holding a copy of its samples.
    std::shared_ptr<platform::audio::PCMBuffer>
    extractAVAudioPCMBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;
    // Mono samples from one rate to another through the platform converter.
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                           double destinationRate) const;

    // Opens an audio file for reading; a failure is described as describeAudioFileError does.
    static std::unique_ptr<platform::audio::AudioFile> openAudioFile(const std::filesystem::path& path);

    // Frames read from a file at a time: one second of audio, but at least 4096 frames.
    static std::uint32_t fileChunkFrames(double processingSampleRate);

  private:
    // The stream converts sample buffers with the converting path directly.
    friend class AudioStream;

    bool isTargetFormat(const platform::audio::AudioFormat& format) const;
    std::vector<float> convertBuffer(const platform::audio::PCMBuffer& buffer,
                                     const platform::audio::AudioFormat& outputFormat) const;
    std::vector<float> linearResample(const platform::audio::PCMBuffer& buffer,
                                      const platform::audio::AudioFormat& outputFormat) const;
    std::vector<float> extractMonoFloat32(const platform::audio::PCMBuffer& buffer) const;
    std::vector<float> resampleFile(const std::filesystem::path& path) const;

    AppLogger logger_;
    platform::audio::AudioFormat targetFormat_;
    bool debug_;
};

} // namespace murmelix
