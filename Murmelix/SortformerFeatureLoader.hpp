#pragma once
// Cuts the log-mel features of one whole recording (16 kHz mono) into the Sortformer model's
// chunks: a whole core of chunkLen model frames with as much left context as lies before it (up to
// chunkLeftContext frames) and always the full right context. The mel is computed once; each
// chunk copies only its own frames. Frames after the last full chunk's core are never a core:
// a caller that needs them pads the audio first.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Murmelix/SortformerConfig.hpp"

namespace murmelix {

class SortformerFeatureLoader {
  public:
    struct Chunk {
        std::vector<float> chunkFeatures; // chunkLength frames of melFeatures values, frame-major
        std::int64_t chunkLength = 0;
        std::int64_t leftOffset = 0;  // context frames before the core
        std::int64_t rightOffset = 0; // context frames after it
    };

    // Throws SortformerError::configurationError for a chunkLen below 1 or a negative context,
    // which the tunable fields can hold.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk, or none once no whole core with its full right context is left: exactly
    // numChunks() chunks, and none stays none.
    std::optional<Chunk> next();

    // Counts in mel frames.
    std::int64_t numChunks() const { return numChunks_; }
    std::int64_t lc() const { return lc_; }
    std::int64_t rc() const { return rc_; }
    std::int64_t chunkLen() const { return chunkLen_; }
    std::int64_t melFeatures() const { return melFeatures_; }
    const std::vector<float>& featSeq() const { return featSeq_; }
    std::int64_t featLength() const { return featLength_; }       // frames computed
    std::int64_t featSeqLength() const { return featSeqLength_; } // frames stored
    std::int64_t startFeat() const { return startFeat_; }         // first frame of the next core
    std::int64_t endFeat() const { return endFeat_; }             // end of the last core tried

  private:
    std::int64_t numChunks_ = 0;
    std::int64_t lc_ = 0;
    std::int64_t rc_ = 0;
    std::int64_t chunkLen_ = 0;
    std::int64_t melFeatures_ = 0;
    std::vector<float> featSeq_;
    std::int64_t featLength_ = 0;
    std::int64_t featSeqLength_ = 0;
    std::int64_t startFeat_ = 0;
    std::int64_t endFeat_ = 0;
};

} // namespace murmelix
