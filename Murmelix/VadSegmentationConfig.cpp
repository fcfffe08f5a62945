/*
 * Checks segmentation settings as they enter a configuration and derives the lower speech
 * threshold from the upper one. The constructor that takes values tests them one by one, and the
 * first failure throws, which leaves no object behind. The preset is default-constructed and so
 * skips these checks: a changed default in the header has to lie within the ranges listed here.
 */
#include "Murmelix/VadSegmentationConfig.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace murmelix {

namespace {

// Comparisons written so that a value that is not a number fails them all.
void requireVadSetting(bool inRange, const char* field, const char* range, double value) {
    if (!inRange) {
        throw std::invalid_argument(
            fmt::format("VadSegmentationConfig: {} must be {}, but is {}", field, range, value));
    }
}

} // namespace

VadSegmentationConfig::VadSegmentationConfig(const Values& values) : values_(values) {
    requireVadSetting(values.minSpeechDuration >= 0, "minSpeechDuration", "at least 0",
                      values.minSpeechDuration);
    requireVadSetting(values.minSilenceDuration >= 0, "minSilenceDuration", "at least 0",
                      values.minSilenceDuration);
    // Infinity passes, being above 0; zero is refused.
    requireVadSetting(values.maxSpeechDuration > 0, "maxSpeechDuration", "above 0", values.maxSpeechDuration);
    requireVadSetting(values.speechPadding >= 0, "speechPadding", "at least 0", values.speechPadding);
    requireVadSetting(values.silenceThresholdForSplit >= 0 && values.silenceThresholdForSplit <= 1,
                      "silenceThresholdForSplit", "within [0, 1]", values.silenceThresholdForSplit);
    if (values.negativeThreshold) {
        requireVadSetting(*values.negativeThreshold >= 0 && *values.negativeThreshold <= 1,
                          "negativeThreshold", "within [0, 1]", *values.negativeThreshold);
    }
    requireVadSetting(values.negativeThresholdOffset >= 0, "negativeThresholdOffset", "at least 0",
                      values.negativeThresholdOffset);
    requireVadSetting(values.minSilenceAtMaxSpeech >= 0, "minSilenceAtMaxSpeech", "at least 0",
                      values.minSilenceAtMaxSpeech);
}

const VadSegmentationConfig& VadSegmentationConfig::defaultConfig() {
    // Made on the first call, which the language makes thread-safe, and shared by later calls.
    static const VadSegmentationConfig preset{};
    return preset;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    // A set threshold is returned as it stands, without the 0.01 floor, so 0 stays 0.
    if (values_.negativeThreshold) return *values_.negativeThreshold;
    // With an offset of 0.15, a base of 0.5 gives 0.35, while 0.1 gives -0.05 and so 0.01.
    const float lower = baseThreshold - values_.negativeThresholdOffset;
    return lower <= 0.01f ? 0.01f : lower;
}

} // namespace murmelix
