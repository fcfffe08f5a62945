#pragma once
// The window schedule of the sliding-window live recogniser: each window decodes `chunkSeconds` of
// new audio (also the step to the next window) with some audio before it decoded again and some
// after it looked ahead at, and is confirmed once its confidence and the audio heard so far allow.

#include <optional>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/TdtConfig.hpp"

namespace murmelix {

struct SlidingWindowAsrConfig {
    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation,
                           double confirmationThreshold, std::optional<TdtConfig> tdtConfig = std::nullopt);
    // chunk = the duration, hypothesis = min(duration / 2, 1), left 10, right 2, min context 10.
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    // 15, 2, 10, 2, 10, 0.85.
    static const SlidingWindowAsrConfig& defaultConfig();
    // 11, 1, 2, 2, 10, 0.8: the live draft's.
    static const SlidingWindowAsrConfig& streaming();

    SlidingWindowAsrConfig applying(TdtConfig config) const;
    // ASRConfig::defaultConfig() with this configuration's decoder settings when it has them.
    ASRConfig asrConfig() const;

    double chunkSeconds;
    double hypothesisChunkSeconds; // carried; the schedule does not read it
    double leftContextSeconds;
    double rightContextSeconds;
    double minContextForConfirmation; // seconds of audio received before a window can be confirmed
    double confirmationThreshold;     // window confidence, 0 to 1
    std::optional<TdtConfig> tdtConfig;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

} // namespace murmelix
