#pragma once
// The sizes, defaults and languages every part of the Supertonic-3 voice shares.

#include <array>
#include <cstdint>
#include <string_view>

namespace murmelix::Supertonic3Constants {

// The languages the voice accepts, in the order the unsupported-language message lists them.
inline constexpr std::array<std::string_view, 32> availableLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na",
};
// Languages whose text is chunked with the CJK chunk length.
inline constexpr std::array<std::string_view, 2> cjkLanguages = {"ko", "ja"};

// Longest input chunk, in characters.
inline constexpr std::int64_t maxChunkLengthCJK = 90;
inline constexpr std::int64_t maxChunkLengthLatin = 110;
// Text positions of one encoded text.
inline constexpr std::int64_t textTFixed = 128;
inline constexpr std::int64_t sampleRate = 44100; // Hz
// Waveform samples per latent step before compression.
inline constexpr std::int64_t baseChunkSize = 512;
// Latent steps folded into one latent frame.
inline constexpr std::int64_t chunkCompressFactor = 6;
// Channels of one latent step.
inline constexpr std::int64_t latentDim = 24;
// Shapes of the two style tensors: [1, ttlStyleTokens, ttlStyleDim] and [1, dpStyleTokens, dpStyleDim].
inline constexpr std::int64_t ttlStyleTokens = 50;
inline constexpr std::int64_t ttlStyleDim = 256;
inline constexpr std::int64_t dpStyleTokens = 8;
inline constexpr std::int64_t dpStyleDim = 16;
// Channels of the text encoder's embedding.
inline constexpr std::int64_t textEmbDim = 256;
inline constexpr std::int64_t defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.3f; // seconds

// Categories of the voice's loggers (each made with AppLogger(category)).
inline constexpr std::string_view modelStoreLogCategory = "Supertonic3ModelStore";
inline constexpr std::string_view managerLogCategory = "Supertonic3Manager";

} // namespace murmelix::Supertonic3Constants
