#pragma once
// In-place clean-up filters for synthesised speech, all in 32-bit floats: a first-order high-pass
// against rumble, a first-order low-pass that smooths the top of the spectrum, a second-order
// high-shelf that tames sibilance, and the chain with the package's standard settings.

#include <span>

namespace murmelix::AudioPostProcessor {

// RC high-pass; fewer than 2 samples are left alone, the first sample is kept.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);

// RC low-pass; fewer than 2 samples are left alone, the first sample is kept.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

// High shelf from `cutoffHz` up with a gain of `reductionDb` (negative cuts); fewer than 3 samples are
// left alone.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);

// The 80 Hz high-pass; then, for a negative `deEssAmount` (dB), the 6000 Hz shelf; then, with
// `smoothing`, the 10000 Hz low-pass.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

} // namespace murmelix::AudioPostProcessor
