#pragma once
// A queue of floats in rows of `stride` that hands out overlapping padded chunks: each chunk is
// chunkLength rows with leftContextLength rows before it and rightContextLength after it (the right
// context may be negative: chunks then overlap less than their left context). The queue starts with
// the left context's zeros. Chunks are slices of the buffer, valid until the next append or reset;
// the read part of the buffer is dropped only when an append would outgrow its capacity. A value:
// copying a queue copies its floats.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmelix {

class StreamingChunkQueue {
  public:
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                        std::int64_t rightContextLength, std::int64_t stride);

    void append(std::span<const float> values);
    // `count` copies of `value`.
    void append(std::int64_t count, float value);

    // The next padded chunk; the head then moves one chunk on, so the next chunk repeats the
    // context. Nothing, and no change, when no whole padded chunk is queued.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk at once, with its context, as one slice.
    std::optional<std::span<const float>> popAllChunks();

    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer_.size()) - head_; }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }
    std::int64_t readyChunks() const;
    // No float at all in the buffer, read or unread.
    bool isEmpty() const { return buffer_.empty(); }
    // Back to the left context's zeros, keeping the buffer's capacity.
    void reset();

    std::int64_t stride() const { return stride_; }
    std::int64_t contextFloats() const { return contextFloats_; }
    std::int64_t chunkFloats() const { return chunkFloats_; }
    std::int64_t paddedChunkFloats() const { return paddedChunkFloats_; }
    std::int64_t leftContextFloats() const { return leftContextFloats_; }
    std::int64_t head() const { return head_; }
    const std::vector<float>& buffer() const { return buffer_; }
    // The unread floats.
    std::span<const float> unread() const {
        return std::span(buffer_).subspan(static_cast<std::size_t>(head_));
    }

  private:
    // Drops the read floats when `incoming` more would not fit in the capacity.
    void makeRoom(std::int64_t incoming);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t paddedChunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

} // namespace murmelix
