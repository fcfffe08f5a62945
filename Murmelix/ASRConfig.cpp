/*
 * Builds the configuration value, keeps one shared preset, and settles how many chunks run at
 * once, with that preset's concurrency as the ceiling when the caller names no number.
 */
#include "Murmelix/ASRConfig.hpp"

#include <algorithm>
#include <utility>

#include "platform/system/HostFacts.hpp"

namespace murmelix {

// The clamp turns 0 or -3 into 1; the other numbers are not checked.
ASRConfig::ASRConfig(std::int64_t sampleRate_, TdtConfig tdtConfig_, std::int64_t encoderHiddenSize_,
                     std::int64_t parallelChunkConcurrency_, bool streamingEnabled_,
                     std::int64_t streamingThreshold_, bool melChunkContext_, bool dualDecodeArbitration_)
    : sampleRate(sampleRate_), tdtConfig(std::move(tdtConfig_)), encoderHiddenSize(encoderHiddenSize_),
      parallelChunkConcurrency(std::max<std::int64_t>(1, parallelChunkConcurrency_)),
      streamingEnabled(streamingEnabled_), streamingThreshold(streamingThreshold_),
      melChunkContext(melChunkContext_), dualDecodeArbitration(dualDecodeArbitration_) {}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig preset(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, true, false);
    return preset;
}

std::int64_t ASRConfig::chunkConcurrency(std::optional<std::int64_t> asked) {
    // An explicit request bypasses both limits below, so 0 comes back as 0.
    if (asked) return *asked;
    // With 8 usable processors this gives min(4, 8) = 4, with 2 it gives 2.
    return std::min<std::int64_t>(defaultConfig().parallelChunkConcurrency,
                                  platform::system::HostFacts::usableProcessorCount());
}

} // namespace murmelix
