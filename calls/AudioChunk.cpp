/*
 * Gives out a chunk's samples as views of one shared constant array; only the conversion to a
 * vector copies them out.
 */
#include "calls/AudioChunk.hpp"

#include <algorithm>
#include <utility>

#include "calls/AudioImportPolicy.hpp"

namespace quorvel {

ChunkSamples::ChunkSamples(std::vector<float> samples)
    : data_(std::make_shared<const std::vector<float>>(std::move(samples))) {}

ChunkSamples::ChunkSamples(std::initializer_list<float> samples)
    : data_(std::make_shared<const std::vector<float>>(samples)) {}

ChunkSamples::ChunkSamples(std::shared_ptr<const std::vector<float>> shared) : data_(std::move(shared)) {}

ChunkSamples::operator std::vector<float>() const { return {begin(), end()}; }

std::span<const float> ChunkSamples::view() const {
    // A default-made or emptied object has no array, so it reads as zero samples and equals one
    // holding an empty array.
    if (!data_) return {};
    return {data_->data(), data_->size()};
}

bool operator==(const ChunkSamples& a, const ChunkSamples& b) {
    return std::ranges::equal(a.view(), b.view());
}

// 320000 samples at 16000 a second give 20.0.
double AudioChunk::seconds() const {
    return static_cast<double>(samples.size()) / static_cast<double>(AudioImportPolicy::sampleRate);
}

} // namespace quorvel
