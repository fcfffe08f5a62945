#include "Murmelix/ASRConfig.hpp"

#include <algorithm>
#include <utility>

namespace murmelix {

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

} // namespace murmelix
