#pragma once
// One piece of a long recording as it goes to the recognisers: its 16 kHz mono audio, where it starts
// in the stream, how much silence was dropped before it, and how much of its start the chunk before
// also holds (the overlap of a hard cut).

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace quorvel {

// A chunk's samples, shared with the engines that read them: the chunker takes the storage back for
// a later chunk once nobody holds it any more, so a long job keeps reusing the same few buffers.
class ChunkSamples {
  public:
    ChunkSamples() = default;
    ChunkSamples(std::vector<float> samples);
    ChunkSamples(std::initializer_list<float> samples);
    explicit ChunkSamples(std::shared_ptr<const std::vector<float>> shared);

    // A copy, for a transcriber that wants its own.
    operator std::vector<float>() const;

    std::span<const float> view() const;
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    const float* begin() const { return view().data(); }
    const float* end() const { return view().data() + size(); }
    const std::shared_ptr<const std::vector<float>>& shared() const { return data_; }

    friend bool operator==(const ChunkSamples& a, const ChunkSamples& b);

  private:
    std::shared_ptr<const std::vector<float>> data_;
};

struct AudioChunk {
    ChunkSamples samples;
    double startSeconds = 0;
    double gapBefore = 0;
    double overlapBefore = 0;

    double seconds() const;

    bool operator==(const AudioChunk&) const = default;
};

} // namespace quorvel
