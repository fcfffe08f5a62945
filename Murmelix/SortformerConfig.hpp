#pragma once
// The streaming Sortformer diarizer's configuration. Lengths count model frames of 80 ms (one is
// subsamplingFactor mel frames). The model's fixed geometry is a set of type constants and the
// variant is fixed at construction; the tunable fields are plain members, stored as set (the
// initialiser's clamps apply only to what it is given).

#include <cstdint>
#include <optional>

namespace murmelix {

namespace ModelNames::Sortformer {
// The model variants; their names and bundles are in ModelNames.hpp.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1 };
} // namespace ModelNames::Sortformer

class SortformerConfig {
  public:
    using Variant = ModelNames::Sortformer::Variant;

    static constexpr std::int64_t numSpeakers = 4;
    static constexpr std::int64_t preEncoderDims = 512;  // values per frame embedding in cache and FIFO
    static constexpr std::int64_t subsamplingFactor = 8; // mel frames per model frame
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t maxIndex = 99999;

    // chunkLen is raised to 1; spkcacheLen to (spkcacheSilFramesPerSpk + 1) x 4, room for the kept
    // silence frames of all four speakers and one more each; spkcacheUpdatePeriod is held between
    // the clamped chunkLen and fifoLen + chunkLen. Sums and products that leave 64 bits saturate, which
    // gives each clamp its exact answer wherever one is representable.
    SortformerConfig(std::optional<Variant> modelVariant, std::int64_t chunkLen,
                     std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                     std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                     float silenceThreshold = 0.2f, std::int64_t spkcacheSilFramesPerSpk = 3,
                     float predScoreThreshold = 0.25f, float scoresBoostLatest = 0.05f,
                     float strongBoostRate = 0.75f, float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f,
                     bool debugMode = false);

    // The presets, one per model variant; defaultConfig() is fastV2_1().
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& defaultConfig();

    std::optional<Variant> modelVariant() const { return variant_; }

    // subsamplingFactor x melStride / sampleRate in single precision: 0.08 s.
    float frameDurationSeconds() const;
    // (chunkLen + chunkLeftContext + chunkRightContext) x subsamplingFactor: the model's input window.
    std::int64_t chunkMelFrames() const;
    // chunkLen x subsamplingFactor.
    std::int64_t coreFrames() const;
    // Same window, FIFO and speaker cache; nothing else is compared.
    bool isCompatible(const SortformerConfig& other) const;

    bool operator==(const SortformerConfig&) const = default;

  private:
    std::optional<Variant> variant_;

  public:
    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    std::int64_t spkcacheUpdatePeriod;
    std::int64_t spkcacheSilFramesPerSpk;
    bool debugMode;
    float silenceThreshold;
    float predScoreThreshold;
    float scoresBoostLatest;
    float strongBoostRate;
    float weakBoostRate;
    float minPosScoresRate;
};

} // namespace murmelix
