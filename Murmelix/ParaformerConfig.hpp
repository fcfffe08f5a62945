#pragma once
// The fixed numbers of the Paraformer recogniser: the CIF stage's thresholds, encoder and decoder
// sizes, the fixed encoder input lengths and the special token ids.

#include <array>

namespace murmelix::ParaformerConfig {

inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr int encoderDim = 512;
inline constexpr int featureDim = 560;
// Ascending.
inline constexpr std::array<int, 5> encoderBuckets{128, 256, 512, 1024, 1800};
inline constexpr int decoderEncFrames = 512;
inline constexpr int decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;

// The first bucket that holds `frames`; the largest when none does.
int pickEncoderBucket(int frames);

} // namespace murmelix::ParaformerConfig
