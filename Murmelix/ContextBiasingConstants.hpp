#pragma once
// The tuning defaults of custom-vocabulary boosting, in one place: the spotter's special token ids
// and thresholds, the vocabulary file's thresholds, the rescorer's similarity rules and the tiers
// that pick its similarity threshold and weight from the vocabulary's size. Some are published
// defaults that nothing here reads (the blank id, the similarity floor, the weight 3.0, the 0.1 s
// margin); the sliding window uses 4.5 and 0.5 s of its own.

#include <cstdint>

namespace murmelix::ContextBiasingConstants {

struct VocabSizeConfig {
    float minSimilarity;
    float cbw; // context-biasing weight, in natural-log units
    bool operator==(const VocabSizeConfig&) const = default;
};

// A wildcard position of a spotted token list: matches any frames at no cost, not counted in
// normalisation.
inline constexpr std::int64_t wildcardTokenId = -1;
inline constexpr std::int64_t defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.8f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr std::int64_t largeVocabThreshold = 10;
inline constexpr std::int64_t extraLargeVocabThreshold = 100;
inline constexpr std::int64_t baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr std::int64_t defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr std::int64_t shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr std::int64_t bkTreeMaxDistance = 3;
// A term replaces heard words only when its best alignment accounts for every sound heard firmly in
// them: such a sound (a run of frames whose most likely piece, the blank aside, is the same and
// reaches the firmness on one of them) must be given to a token that lies, on one of those frames,
// no further than the floor below that piece. A letter spoken quieter under a louder one comes to
// about -2; a piece that does not sound at all to about -30; and a sound heard as clearly as the
// recogniser hears any (about -0.005) is firm, one it was unsure of (-0.25 and less) is not. A
// token placed before the first or after the last sound heard must itself reach the floor.
inline constexpr float minTokenSupport = -10.0f;
inline constexpr float firmlyHeardLogProb = -0.1f;

// 0.5 up to 10 terms, 0.55 up to 100, 0.6 beyond (a negative count is the first tier); the weight
// is 4.5 in every tier.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

} // namespace murmelix::ContextBiasingConstants
