#pragma once
// The batch recogniser's configuration.

#include <cstdint>

#include "Murmelix/TdtConfig.hpp"

namespace murmelix {

struct ASRConfig {
    // Stores every value as given except the concurrency, which is at least 1.
    ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
              std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
              bool melChunkContext, bool dualDecodeArbitration);

    // 16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, true, false; built once.
    static const ASRConfig& defaultConfig();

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
