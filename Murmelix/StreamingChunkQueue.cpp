/*
 * Buffers a stream of floats and hands it out in overlapping chunks with left and right context.
 * Appending adds at the end, popping only moves head_ forward, and makeRoom later drops what lies
 * before it. Popped spans point into the buffer, so use them before the next append or reset.
 */
#include "Murmelix/StreamingChunkQueue.hpp"

#include <algorithm>

namespace murmelix {

// Lengths are multiplied by the stride: chunk 4, contexts 1 and 1, stride 2 give 8 chunk, 4
// context and 12 padded floats. Zeros stand in as left context for the first chunk.
StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride), contextFloats_((leftContextLength + rightContextLength) * stride),
      chunkFloats_(chunkLength * stride),
      paddedChunkFloats_((chunkLength + leftContextLength + rightContextLength) * stride),
      leftContextFloats_(leftContextLength * stride) {
    buffer_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(2 * paddedChunkFloats_, 0)));
    buffer_.assign(static_cast<std::size_t>(std::max<std::int64_t>(leftContextFloats_, 0)), 0.0f);
}

void StreamingChunkQueue::makeRoom(std::int64_t incoming) {
    if (static_cast<std::int64_t>(buffer_.size()) + incoming <= static_cast<std::int64_t>(buffer_.capacity()))
        return;
    // Consumed floats are erased only when capacity runs out, which spares a shift on every pop.
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(static_cast<std::int64_t>(values.size()));
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(std::int64_t count, float value) {
    if (count <= 0) return;
    makeRoom(count);
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(count), value);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats_ <= 0) return 0;
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (!hasChunk() || paddedChunkFloats_ <= 0) return std::nullopt;
    const auto chunk = std::span<const float>(buffer_).subspan(static_cast<std::size_t>(head_),
                                                               static_cast<std::size_t>(paddedChunkFloats_));
    // Advances by the chunk without its context, so the next chunk overlaps this one.
    head_ += chunkFloats_;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (!hasChunk() || paddedChunkFloats_ <= 0 || chunkFloats_ <= 0) return std::nullopt;
    // With the sizes above, 20 unread floats give (20 - 4) / 8 = 2 chunks; the span covers all 20
    // and head_ moves 16.
    const std::int64_t n = (unreadFloats() - contextFloats_) / chunkFloats_;
    const auto chunks = std::span<const float>(buffer_).subspan(
        static_cast<std::size_t>(head_), static_cast<std::size_t>(n * chunkFloats_ + contextFloats_));
    head_ += n * chunkFloats_;
    return chunks;
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(std::max<std::int64_t>(leftContextFloats_, 0)),
                   0.0f);
}

} // namespace murmelix
