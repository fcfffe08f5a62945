#pragma once
// Cuts a stream of 16 kHz mono samples into chunks of 20 to 45 s, at a silence where there is one,
// and drops the silence around each cut. Where speech runs on without a pause, the cut falls at the
// quietest frame near the end and the next chunk begins the look-back before it, so the two chunks'
// texts can be joined where their decodings agree. One chunker per job, used from that job's queue
// only; a chunk's samples are handed out shared, and their storage comes back for a later chunk
// once nobody holds them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "calls/AudioChunk.hpp"
#include "calls/AudioImportPolicy.hpp"

namespace quorvel {

class AudioChunker {
  public:
    AudioChunker() = default;

    // Takes samples of any count and returns the chunks they complete, in stream order.
    std::vector<AudioChunk> feed(std::span<const float> samples);
    // Ends the stream: the last partial frame is padded with zeros; returns none, one or two chunks.
    std::vector<AudioChunk> flush();

    // Root-mean-square level in single precision; 0 for no samples.
    static float rms(std::span<const float> samples);

  private:
    // One frame of exactly `frame` samples.
    std::optional<AudioChunk> push(std::span<const float> oneFrame);
    // The first n samples of `buffer` as a chunk, in storage taken back from an earlier chunk when
    // one is free.
    AudioChunk emit(std::int64_t upTo);
    // Empties the chunk being built; the arrays keep their storage for the next one.
    void endChunk();

    std::int64_t frame = AudioImportPolicy::frameSamples;
    std::vector<float> pending;
    std::vector<float> buffer;
    std::vector<float> frameRMS;
    bool speechSeen = false;
    std::int64_t silenceRun = 0;
    std::int64_t gapFrames = 0;
    std::int64_t consumed = 0;
    std::int64_t chunkStart = 0;
    // Samples at the start of `buffer` that the chunk before also holds.
    std::int64_t overlapSamples = 0;
    // Storage of chunks handed out; one that only the chunker still holds is reused.
    std::vector<std::shared_ptr<std::vector<float>>> spare;
};

} // namespace quorvel
