/*
 * Filters a span of samples in place with short recursive filters. Coefficients are worked out
 * from the sample rate and cutoff at the start of a call, and the filter memory lives in locals,
 * so a signal passed in pieces would restart the filters at each cut. The last function chains the
 * three, each working on the output of the one before.
 */
#include "Murmelix/AudioPostProcessor.hpp"

#include <cmath>
#include <cstddef>

namespace murmelix::AudioPostProcessor {

namespace {

constexpr float twoPi = 6.283185f;

constexpr float rumbleCutoffHz = 80.0f;
constexpr float deEssCutoffHz = 6000.0f;
constexpr float smoothingCutoffHz = 10000.0f;

} // namespace

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (cutoffHz * twoPi);
    const float dt = 1.0f / sampleRate;
    // Nearer to 1 the lower the cutoff: 80 Hz at 24000 samples a second gives about 0.979.
    const float alpha = rc / (dt + rc);
    float y = 0.0f;
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Copied out first, since the write below replaces the raw value the next round needs.
        const float x = samples[i];
        // The difference is taken on the unfiltered input.
        y = alpha * (y + x - previous);
        previous = x;
        samples[i] = y;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (cutoffHz * twoPi);
    const float dt = 1.0f / sampleRate;
    const float alpha = dt / (dt + rc);
    float y = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        y = (1.0f - alpha) * y + alpha * samples[i];
        samples[i] = y;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    // The square root of the shelf's linear gain: -12 dB gives about 0.5 here and scales the top
    // of the spectrum by its square, about 0.25, while a constant signal keeps its level.
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float omega = cutoffHz * twoPi / sampleRate;
    const float alpha = std::sin(omega) / 1.414f;
    const float c = std::cos(omega);
    const float k = 2.0f * std::sqrt(a) * alpha;

    const float a0 = (a + 1.0f) - (a - 1.0f) * c + k;
    const float b0 = a * ((a + 1.0f) + (a - 1.0f) * c + k) / a0;
    const float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c) / a0;
    const float b2 = a * ((a + 1.0f) + (a - 1.0f) * c - k) / a0;
    const float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c) / a0;
    const float a2 = ((a + 1.0f) - (a - 1.0f) * c - k) / a0;

    // Transposed direct form II.
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        sample = y;
    }
}

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, rumbleCutoffHz);
    // At 0 dB the shelf's gain would be 1 everywhere, so skipping it loses nothing; positive
    // amounts are skipped too.
    if (deEssAmount < 0.0f && samples.size() >= 3) deEss(samples, sampleRate, deEssCutoffHz, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, smoothingCutoffHz);
}

} // namespace murmelix::AudioPostProcessor
