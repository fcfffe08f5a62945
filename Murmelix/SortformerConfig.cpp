/*
 * Turns the caller's lengths into a consistent set of settings and derives frame counts from them.
 * The constructor does the clamping through two saturating helpers; the presets pass through the
 * same constructor, each built on first use and shared from then on. The derived counts are
 * computed anew from the public fields at each call, so they follow later changes to those fields,
 * and the compatibility check rests on one of them.
 */
#include "Murmelix/SortformerConfig.hpp"

#include <algorithm>
#include <limits>

namespace murmelix {

namespace {

std::int64_t sortformerSaturatedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // An addition overflows only when both operands have the same sign, so the sign of b alone
    // tells which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sortformerSaturatedTimesFour(std::int64_t a) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(a, std::int64_t{4}, &product)) return product;
    return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

SortformerConfig sortformerPreset(SortformerConfig::Variant variant, std::int64_t chunkLen,
                                  std::int64_t chunkRightContext, std::int64_t fifoLen,
                                  std::int64_t spkcacheUpdatePeriod) {
    return SortformerConfig(variant, chunkLen, 1, chunkRightContext, fifoLen, 188, spkcacheUpdatePeriod);
}

} // namespace

// The update period reads the member chunkLen, already clamped, which works because chunkLen is
// declared before it in the class. For fastV2 the period is max(6, min(40 + 6, 31)) = 31 and the
// cache length max((3 + 1) x 4, 188) = 188.
SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant_, std::int64_t chunkLen_,
                                   std::int64_t chunkLeftContext_, std::int64_t chunkRightContext_,
                                   std::int64_t fifoLen_, std::int64_t spkcacheLen_,
                                   std::int64_t spkcacheUpdatePeriod_, float silenceThreshold_,
                                   std::int64_t spkcacheSilFramesPerSpk_, float predScoreThreshold_,
                                   float scoresBoostLatest_, float strongBoostRate_, float weakBoostRate_,
                                   float minPosScoresRate_, bool debugMode_)
    : variant_(modelVariant_), chunkLen(std::max<std::int64_t>(chunkLen_, 1)),
      chunkLeftContext(chunkLeftContext_), chunkRightContext(chunkRightContext_), fifoLen(fifoLen_),
      spkcacheLen(std::max(sortformerSaturatedTimesFour(sortformerSaturatedAdd(spkcacheSilFramesPerSpk_, 1)),
                           spkcacheLen_)),
      spkcacheUpdatePeriod(
          std::max(chunkLen, std::min(sortformerSaturatedAdd(fifoLen_, chunkLen), spkcacheUpdatePeriod_))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk_), debugMode(debugMode_),
      silenceThreshold(silenceThreshold_), predScoreThreshold(predScoreThreshold_),
      scoresBoostLatest(scoresBoostLatest_), strongBoostRate(strongBoostRate_), weakBoostRate(weakBoostRate_),
      minPosScoresRate(minPosScoresRate_) {}

const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig preset = sortformerPreset(Variant::fastV2, 6, 7, 40, 31);
    return preset;
}
const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig preset = sortformerPreset(Variant::fastV2_1, 6, 7, 40, 31);
    return preset;
}
const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig preset = sortformerPreset(Variant::balancedV2, 6, 7, 188, 144);
    return preset;
}
const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig preset = sortformerPreset(Variant::balancedV2_1, 6, 7, 188, 144);
    return preset;
}
const SortformerConfig& SortformerConfig::highContextV2() {
    // Here the chunk is longer than the FIFO: the period's bounds are 340 and 40 + 340 = 380, so
    // 340 sits on the lower one.
    static const SortformerConfig preset = sortformerPreset(Variant::highContextV2, 340, 40, 40, 340);
    return preset;
}
const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig preset = sortformerPreset(Variant::highContextV2_1, 340, 40, 40, 340);
    return preset;
}
const SortformerConfig& SortformerConfig::defaultConfig() { return fastV2_1(); }

float SortformerConfig::frameDurationSeconds() const {
    // Converted before dividing, since 1280 / 16000 in integers would be 0.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) /
           static_cast<float>(sampleRate);
}

std::int64_t SortformerConfig::chunkMelFrames() const {
    // For fastV2 this is (6 + 1 + 7) x 8 = 112 mel frames.
    return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

std::int64_t SortformerConfig::coreFrames() const { return chunkLen * subsamplingFactor; }

// Only the total window counts, so contexts split as 6 + 1 + 7 and 7 + 1 + 6 match. fastV2 and
// balancedV2 share a window of 112 but differ in FIFO, 40 against 188, so they do not.
bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
           spkcacheLen == other.spkcacheLen;
}

} // namespace murmelix
