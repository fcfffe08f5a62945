#pragma once
// The streaming diarization pipeline's settings: a plain value, stored as given (no range check).
// Fields left out of a designated initialiser keep the preset's value.

#include <cstdint>

namespace murmelix {

struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;          // seconds
    float minEmbeddingUpdateDuration = 2.0f; // seconds
    float minSilenceGap = 0.5f;              // seconds
    std::int64_t numClusters = -1;
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f; // seconds
    float chunkOverlap = 0.0f;   // seconds

    static const DiarizerConfig& defaultConfig();

    friend bool operator==(const DiarizerConfig&, const DiarizerConfig&) = default;
};

} // namespace murmelix
