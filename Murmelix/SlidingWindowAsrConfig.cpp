/*
 * Builds window schedules and derives the recogniser's settings from them. The two-argument
 * constructor and custom both end in the seven-argument constructor, which stores its values as
 * given. The presets are shared constants, so applying changes a copy and leaves them as they are.
 */
#include "Murmelix/SlidingWindowAsrConfig.hpp"

#include <algorithm>
#include <utility>

namespace murmelix {

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds_, double hypothesisChunkSeconds_,
                                               double leftContextSeconds_, double rightContextSeconds_,
                                               double minContextForConfirmation_,
                                               double confirmationThreshold_,
                                               std::optional<TdtConfig> tdtConfig_)
    : chunkSeconds(chunkSeconds_), hypothesisChunkSeconds(hypothesisChunkSeconds_),
      leftContextSeconds(leftContextSeconds_), rightContextSeconds(rightContextSeconds_),
      minContextForConfirmation(minContextForConfirmation_), confirmationThreshold(confirmationThreshold_),
      tdtConfig(std::move(tdtConfig_)) {}

// The hypothesis chunk is half the chunk, capped at one second: 1.5 gives 0.75, 15 gives 1. The
// threshold comes first here but second in custom, and since both are doubles a swap still
// compiles.
SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold_, double chunkDuration)
    : SlidingWindowAsrConfig(chunkDuration, std::min(chunkDuration / 2, 1.0), 10, 2, 10,
                             confirmationThreshold_) {}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold_) {
    return SlidingWindowAsrConfig(confirmationThreshold_, chunkDuration);
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    // Made once, on the first call, even if threads race for it; the returned reference stays
    // valid after the call.
    static const SlidingWindowAsrConfig preset(15, 2, 10, 2, 10, 0.85);
    return preset;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig preset(11, 1, 2, 2, 10, 0.8);
    return preset;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig config) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config = ASRConfig::defaultConfig();
    // Without decoder settings of its own, the schedule leaves the default ones in place.
    if (tdtConfig) config.tdtConfig = *tdtConfig;
    return config;
}

} // namespace murmelix
