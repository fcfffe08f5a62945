/*
 * Gives the decoder's configuration the blank id 1024, by rebuilding it around a changed copy of
 * its TDT settings and handing the other settings listed here over as they are.
 */
#include "Murmelix/TdtDecoderV2.hpp"

namespace murmelix {

namespace {

constexpr int v2BlankId = 1024;

ASRConfig withV2Blank(const ASRConfig& config) {
    if (config.tdtConfig.blankId == v2BlankId) return config;
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = v2BlankId;
    return ASRConfig(config.sampleRate, tdt, config.encoderHiddenSize, config.parallelChunkConcurrency,
                     config.streamingEnabled, config.streamingThreshold, config.melChunkContext,
                     config.dualDecodeArbitration);
}

} // namespace

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config_) : config(withV2Blank(config_)) {}

} // namespace murmelix
