#pragma once
// How speech segmentation turns chunk probabilities into segments. The values are checked when the
// configuration is made: one out of its range, or not a number, throws std::invalid_argument
// naming the field, so a configuration that exists is always usable.

#include <optional>

namespace murmelix {

class VadSegmentationConfig {
  public:
    // The nine settings, as a designated initialiser names them; unnamed ones keep the preset's.
    struct Values {
        double minSpeechDuration = 0.15;  // seconds, >= 0: shortest speech kept
        double minSilenceDuration = 0.75; // seconds, >= 0: silence that ends a speech
        // Seconds, > 0: longest speech before it is split; infinity means no limit.
        double maxSpeechDuration = 14.0;
        double speechPadding = 0.1; // seconds, >= 0: added before and after each segment
        // [0, 1]: a pause whose lowest probability is at or below this is preferred for a split.
        float silenceThresholdForSplit = 0.3f;
        // [0, 1] when set: the lower threshold; when absent it is derived from the upper one.
        std::optional<float> negativeThreshold{};
        float negativeThresholdOffset = 0.15f; // >= 0: distance between the thresholds
        // Seconds, >= 0: a pause must be longer than this to be a split candidate.
        double minSilenceAtMaxSpeech = 0.098;
        // Fallback split choice: the longest pause (true) or the most recent one (false).
        bool useMaxPossibleSilenceAtMaxSpeech = true;

        friend bool operator==(const Values&, const Values&) = default;
    };

    VadSegmentationConfig() = default;
    explicit VadSegmentationConfig(const Values& values);

    static const VadSegmentationConfig& defaultConfig();

    double minSpeechDuration() const { return values_.minSpeechDuration; }
    double minSilenceDuration() const { return values_.minSilenceDuration; }
    double maxSpeechDuration() const { return values_.maxSpeechDuration; }
    double speechPadding() const { return values_.speechPadding; }
    float silenceThresholdForSplit() const { return values_.silenceThresholdForSplit; }
    std::optional<float> negativeThreshold() const { return values_.negativeThreshold; }
    float negativeThresholdOffset() const { return values_.negativeThresholdOffset; }
    double minSilenceAtMaxSpeech() const { return values_.minSilenceAtMaxSpeech; }
    bool useMaxPossibleSilenceAtMaxSpeech() const { return values_.useMaxPossibleSilenceAtMaxSpeech; }
    const Values& values() const { return values_; }

    // The lower threshold: negativeThreshold when set, otherwise baseThreshold minus the offset,
    // raised to 0.01 when that is 0.01 or less.
    float effectiveNegativeThreshold(float baseThreshold) const;

    friend bool operator==(const VadSegmentationConfig&, const VadSegmentationConfig&) = default;

  private:
    Values values_;
};

} // namespace murmelix
