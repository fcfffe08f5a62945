#include "Murmelix/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/system/FileLock.hpp"

namespace murmelix {

namespace {

// The stretch of a source of `available` samples that a copy takes: its first index and length.
struct Stretch {
    std::int64_t start;
    std::int64_t length;
};

std::optional<Stretch> stretch(std::int64_t available, std::int64_t offset, std::int64_t count) {
    if (count < 1 || available <= 0) return std::nullopt;
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= available) return std::nullopt;
    return Stretch{start, std::min(count, available - start)};
}

} // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto s = stretch(sampleCount(), offset, count);
    if (!s) return;
    std::copy_n(samples_.data() + s->start, s->length, destination);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(
    platform::system::MappedData mappedData, std::filesystem::path fileURL,
    std::shared_ptr<const platform::system::HeldPath> hold)
    : mappedData_(std::move(mappedData)), fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_.size() / floatStride)), hold_(std::move(hold)) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                              std::int64_t count) const {
    const auto s = stretch(sampleCount_, offset, count);
    if (!s) return;
    // Through the file rather than the mapping's pages, which would stay resident: hours of audio
    // read window by window would otherwise end up in memory whole.
    mappedData_.copyBytes(static_cast<std::size_t>(s->start * floatStride),
                          static_cast<std::size_t>(s->length * floatStride), destination);
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

} // namespace murmelix
