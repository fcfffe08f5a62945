#pragma once
// Random access to mono 32-bit float samples at one rate (the maker of a source knows which), for
// readers that take windows at arbitrary, often overlapping positions: samples in memory, or a
// file of raw samples mapped into memory so that hours of audio never exist as one array.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/system/FileHandle.hpp"

namespace platform::system {
class HeldPath;
} // namespace platform::system

namespace murmelix {

class AudioSampleSource {
  public:
    virtual ~AudioSampleSource() = default;

    virtual std::int64_t sampleCount() const = 0;
    // Copies up to `count` samples from `offset` on (a negative offset reads from 0) into
    // destination[0 …]. Positions past the available samples are left as they were; a count below
    // 1 or an offset at or past the end copies nothing.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;

  protected:
    AudioSampleSource() = default;
    AudioSampleSource(const AudioSampleSource&) = default;
    AudioSampleSource& operator=(const AudioSampleSource&) = default;
};

class ArrayAudioSampleSource : public AudioSampleSource {
  public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const { return samples_; }
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

  private:
    std::vector<float> samples_;
};

// Over a file of raw native-endian floats without a header. Windows are read through the file, so
// only what a reader asks for is ever in memory, whatever the length. Copies share the mapped bytes
// and the file; the bytes go with the last copy, the file only with cleanup(). A source made by the
// factory also shares the lock on its file, which tells a sweep that the file is in use; it goes
// with the last copy too.
class DiskBackedAudioSampleSource : public AudioSampleSource {
  public:
    static constexpr std::int64_t floatStride = 4;

    DiskBackedAudioSampleSource(platform::system::MappedData mappedData, std::filesystem::path fileURL,
                                std::shared_ptr<const platform::system::HeldPath> hold = nullptr);

    const platform::system::MappedData& mappedData() const { return mappedData_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    // Whole samples in the bytes.
    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

    // Removes the file; a file already gone, or any other failure, is no concern of the caller's.
    void cleanup() const;

  private:
    platform::system::MappedData mappedData_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_;
    std::shared_ptr<const platform::system::HeldPath> hold_;
};

} // namespace murmelix
