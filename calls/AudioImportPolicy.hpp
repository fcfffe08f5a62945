#pragma once
// The constants of the long-audio pipeline: framing, chunk lengths, silence and paragraph breaks,
// and the waveform's size.

namespace quorvel::AudioImportPolicy {

inline constexpr int sampleRate = 16000;
inline constexpr double frameSeconds = 0.02;
inline constexpr int frameSamples = 320;
inline constexpr double minChunkSeconds = 20;
inline constexpr double maxChunkSeconds = 45;
inline constexpr double hardCutLookbackSeconds = 6;
inline constexpr float silenceRMS = 0.006f;
inline constexpr double silenceMinSeconds = 0.35;
inline constexpr double paragraphGapSeconds = 1.6;
inline constexpr int envelopeBuckets = 64;

} // namespace quorvel::AudioImportPolicy
