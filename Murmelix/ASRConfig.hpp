#pragma once
// The batch recogniser's configuration.

#include <cstdint>
#include <optional>

#include "Murmelix/TdtConfig.hpp"

namespace murmelix {

struct ASRConfig {
    // Stores every value as given except the concurrency, which is at least 1.
    ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
              std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
              bool melChunkContext, bool dualDecodeArbitration);

    // 16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, true, false; built once.
    static const ASRConfig& defaultConfig();
    // The chunk concurrency for a caller that asked for `asked` (kept as given), else the preset's,
    // but no more than the processors the calling thread may run on: on one core, one worker.
    static std::int64_t chunkConcurrency(std::optional<std::int64_t> asked);

    std::int64_t sampleRate;
    TdtConfig tdtConfig;
    std::int64_t encoderHiddenSize;
    std::int64_t parallelChunkConcurrency;
    bool streamingEnabled;
    std::int64_t streamingThreshold;
    bool melChunkContext;
    bool dualDecodeArbitration;

    bool operator==(const ASRConfig&) const = default;
};

} // namespace murmelix
