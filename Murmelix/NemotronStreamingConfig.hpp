#pragma once
// The geometry of an English cache-aware streaming model, read from its folder's "metadata.json".
// A plain value: read-only once made, so any number of recognisers and threads may share one.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Murmelix/NemotronMetadataConfig.hpp"

namespace murmelix {

class NemotronStreamingConfig {
  public:
    // The 2240 ms model's values.
    NemotronStreamingConfig();
    // Reads the "metadata.json" file itself (not its folder). A missing or mistyped key takes its
    // fallback, which for the chunk's frames, length and total frames are the 1120 ms model's (112,
    // 1120, 121), not the 2240 ms values of the default. Throws the file's read error, the JSON
    // reader's error, and ASRError::processingFailed for a top level that is no object ("Invalid
    // metadata.json format") or for values no model can have or
    // beyond their ceilings (named by key and file).
    explicit NemotronStreamingConfig(const std::filesystem::path& from);

    std::int64_t sampleRate() const { return geometry_.sampleRate; }
    std::int64_t melFeatures() const { return geometry_.melFeatures; }
    // Mel frames of new audio per chunk.
    std::int64_t chunkMelFrames() const { return geometry_.chunkMelFrames; }
    std::int64_t chunkMs() const { return geometry_.chunkMs; }
    // Mel frames carried over from the previous chunk.
    std::int64_t preEncodeCache() const { return geometry_.preEncodeCache; }
    // Mel frames the encoder takes per chunk, used as read (not checked against the two above).
    std::int64_t totalMelFrames() const { return geometry_.totalMelFrames; }
    std::int64_t vocabSize() const { return geometry_.vocabSize; }
    std::int64_t blankIdx() const { return geometry_.blankIdx; }
    std::int64_t encoderDim() const { return geometry_.encoderDim; }
    std::int64_t decoderHidden() const { return geometry_.decoderHidden; }
    std::int64_t decoderLayers() const { return geometry_.decoderLayers; }
    const std::vector<std::int64_t>& cacheChannelShape() const { return geometry_.cacheChannelShape; }
    const std::vector<std::int64_t>& cacheTimeShape() const { return geometry_.cacheTimeShape; }

    // chunkMelFrames × 160: one mel frame is 10 ms at 16 kHz.
    std::int64_t chunkSamples() const { return chunkSamples_; }

    bool operator==(const NemotronStreamingConfig&) const = default;

  private:
    NemotronMetadataConfig::Geometry geometry_;
    std::int64_t chunkSamples_ = 0;
};

} // namespace murmelix
