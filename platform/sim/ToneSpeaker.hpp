#pragma once
// Speaks a text as the tones of the tone alphabet (ToneAlphabet.hpp), for the demonstration speech
// models to hear: each word starts with the word-start tone, then one tone per character. Tones are
// 120 ms with 5 ms ramps and 40 ms apart, words 250 ms apart, with 300 ms of silence at both ends.
// Letters are case-folded; any other character but ".", ",", "?" and white space between words is
// refused with std::invalid_argument naming it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

struct SpokenTone {
    int tokenId;
    std::string piece;
    std::int64_t startSample; // first sample of the rising ramp, at 16 kHz
};

struct SpokenText {
    std::vector<float> samples; // 16 kHz mono
    std::vector<SpokenTone> tones;
};

class ToneSpeaker {
  public:
    static constexpr std::int64_t toneSamples = 1920;    // 120 ms
    static constexpr std::int64_t rampSamples = 80;      // 5 ms
    static constexpr std::int64_t toneGapSamples = 640;  // 40 ms
    static constexpr std::int64_t wordGapSamples = 4000; // 250 ms
    static constexpr std::int64_t edgeSamples = 4800;    // 300 ms
    static constexpr float amplitude = 0.5f;

    // Throws std::invalid_argument for a character without a tone or text that is not UTF-8.
    SpokenText speak(std::string_view text) const;

    // Writes the spoken text as a 16-bit PCM WAV file at the rate and channel count (each channel
    // the same). Throws std::invalid_argument for the text or for a rate or channel count that
    // cannot be made; the file's errors (platform::foundation::DomainError) pass unchanged.
    void writeWav(std::string_view text, const std::filesystem::path& path, double sampleRate = 16000,
                  std::uint32_t channels = 1) const;
    // The same for samples already spoken (16 kHz mono), such as several texts one after another.
    static void writeSamplesWav(const std::vector<float>& samples, const std::filesystem::path& path,
                                double sampleRate = 16000, std::uint32_t channels = 1);
};

} // namespace platform::sim
