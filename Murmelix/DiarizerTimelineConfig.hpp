#pragma once
// The streaming timeline's settings: slots, frame duration, the segmenter's hysteresis thresholds,
// pads and minimum lengths (in frames, with seconds views), the cap on stored predictions, the
// activity measure and whether speakers keep the segments.

#include <cstdint>
#include <optional>

#include "Murmelix/DiarizerActivityType.hpp"

namespace murmelix {

struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    // A silent slot starts speaking at a probability strictly above the onset, and keeps speaking
    // while the probability is at least the offset.
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    // Absent: every finalized frame is kept; 0: chunks store none.
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

    // Absent slots become 1 and an absent frame duration 0.08 s. Throws std::invalid_argument for
    // fewer than one slot or a frame duration that is not finite and positive.
    DiarizerTimelineConfig(std::optional<std::int64_t> slots, std::optional<float> frameSeconds, float onset,
                           float offset, std::int64_t onsetPad, std::int64_t offsetPad, std::int64_t minOn,
                           std::int64_t minOff, DiarizerActivityType activity,
                           std::optional<std::int64_t> maxStored, bool keepSegments);
    // The same with the pads and minimum lengths in seconds, rounded to the nearest frame (ties
    // away from zero); a duration with no frame count throws std::invalid_argument.
    static DiarizerTimelineConfig inSeconds(std::optional<std::int64_t> slots,
                                            std::optional<float> frameSeconds, float onset, float offset,
                                            float onsetPad, float offsetPad, float minOn, float minOff,
                                            DiarizerActivityType activity,
                                            std::optional<std::int64_t> maxStored, bool keepSegments);
    // Thresholds 0.5, no pads or minimum lengths, unbounded storage, sigmoids, segments kept.
    static DiarizerTimelineConfig defaults(std::int64_t slots, float frameSeconds);
    // Four slots of 0.08 s, otherwise the defaults.
    static DiarizerTimelineConfig sortformerDefault();

    float onsetPadSeconds() const;
    void setOnsetPadSeconds(float seconds);
    float offsetPadSeconds() const;
    void setOffsetPadSeconds(float seconds);
    float minDurationOn() const;
    void setMinDurationOn(float seconds);
    float minDurationOff() const;
    void setMinDurationOff(float seconds);

    // Throws std::invalid_argument when the slots or the frame duration are unusable.
    void validate() const;

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

} // namespace murmelix
