#pragma once
// Fixed numbers of the Parakeet transducer models.

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace murmelix::ASRConstants {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr std::int64_t maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr std::int64_t melHopSize = 160;
inline constexpr std::int64_t encoderSubsampling = 8;
inline constexpr std::int64_t encoderHiddenSize = 1024;
inline constexpr std::int64_t decoderHiddenSize = 640;
inline constexpr std::int64_t samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr double highWERThreshold = 0.15;
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";
inline constexpr std::int64_t standardOverlapFrames = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
// Vocabulary ids of the punctuation tokens.
inline constexpr std::array<int, 3> punctuationTokens = {7883, 7952, 7948};

constexpr bool isPunctuationToken(int token) {
    for (int id : punctuationTokens)
        if (id == token) return true;
    return false;
}

// The encoder frames that cover a number of samples: 1 to 1280 give 1, 1281 gives 2.
inline std::int64_t calculateEncoderFrames(std::int64_t samples) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

// The fewest samples recognised at a rate: 0.3 s worth, truncated (4800 at 16 kHz).
inline std::int64_t minimumRequiredSamples(std::int64_t rate) {
    return static_cast<std::int64_t>(static_cast<double>(rate) * minimumAudioDurationSeconds);
}

} // namespace murmelix::ASRConstants
