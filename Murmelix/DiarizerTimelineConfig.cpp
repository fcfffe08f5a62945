/*
 * Builds and checks the settings of a diarizer timeline. Pads and minimum lengths are held as
 * whole frame counts; the seconds accessors convert on each call using the frame duration, so no
 * second copy in seconds has to be kept in step. Every way of building a configuration here goes
 * through the one constructor, which ends in the validation.
 */
#include "Murmelix/DiarizerTimelineConfig.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Murmelix/DiarizerSegment.hpp"

namespace murmelix {

// Absent slots become 1 and an absent frame duration becomes 0.08 s.
DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<std::int64_t> slots,
                                               std::optional<float> frameSeconds, float onset, float offset,
                                               std::int64_t onsetPad, std::int64_t offsetPad,
                                               std::int64_t minOn, std::int64_t minOff,
                                               DiarizerActivityType activity,
                                               std::optional<std::int64_t> maxStored, bool keepSegments)
    : numSpeakers(slots.value_or(1)), frameDurationSeconds(frameSeconds.value_or(0.08f)),
      onsetThreshold(onset), offsetThreshold(offset), onsetPadFrames(onsetPad), offsetPadFrames(offsetPad),
      minFramesOn(minOn), minFramesOff(minOff), maxStoredFrames(maxStored), activityType(activity),
      storeSegments(keepSegments) {
    // Runs after the defaults are filled in, so it judges the values in effect; a throw here means
    // no object comes into being.
    validate();
}

DiarizerTimelineConfig
DiarizerTimelineConfig::inSeconds(std::optional<std::int64_t> slots, std::optional<float> frameSeconds,
                                  float onset, float offset, float onsetPad, float offsetPad, float minOn,
                                  float minOff, DiarizerActivityType activity,
                                  std::optional<std::int64_t> maxStored, bool keepSegments) {
    // The four lengths start at zero because the setters below divide time by the frame duration,
    // which must already be set and validated.
    DiarizerTimelineConfig config(slots, frameSeconds, onset, offset, 0, 0, 0, 0, activity, maxStored,
                                  keepSegments);
    config.setOnsetPadSeconds(onsetPad);
    config.setOffsetPadSeconds(offsetPad);
    config.setMinDurationOn(minOn);
    config.setMinDurationOff(minOff);
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaults(std::int64_t slots, float frameSeconds) {
    // Onset and offset share 0.5, so there is no hysteresis band between the thresholds, and zero
    // pads and minimums neither widen nor filter segments.
    return DiarizerTimelineConfig(slots, frameSeconds, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                                  std::nullopt, true);
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return defaults(4, 0.08f); }

float DiarizerTimelineConfig::onsetPadSeconds() const {
    // For example, 5 frames of 0.08 s read back as about 0.4 s.
    return frameDurationSeconds * static_cast<float>(onsetPadFrames);
}
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = diarizerFrameOfSeconds(seconds, frameDurationSeconds);
}
float DiarizerTimelineConfig::offsetPadSeconds() const {
    return frameDurationSeconds * static_cast<float>(offsetPadFrames);
}
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = diarizerFrameOfSeconds(seconds, frameDurationSeconds);
}
float DiarizerTimelineConfig::minDurationOn() const {
    return frameDurationSeconds * static_cast<float>(minFramesOn);
}
void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = diarizerFrameOfSeconds(seconds, frameDurationSeconds);
}
float DiarizerTimelineConfig::minDurationOff() const {
    return frameDurationSeconds * static_cast<float>(minFramesOff);
}
void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = diarizerFrameOfSeconds(seconds, frameDurationSeconds);
}

// Covers the slot count and frame duration only; thresholds, pads, minimums and the storage limit
// are accepted as given.
void DiarizerTimelineConfig::validate() const {
    if (numSpeakers < 1)
        throw std::invalid_argument(
            fmt::format("A timeline needs at least one speaker slot, not {}.", numSpeakers));
    // The finite test is needed besides the sign test: NaN compares false with `<= 0`, and
    // positive infinity is above it.
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0)
        throw std::invalid_argument(fmt::format(
            "A timeline's frame duration must be finite and positive, not {} s.", frameDurationSeconds));
}

} // namespace murmelix
