#pragma once
// Speaks a text as the tones of the tone alphabet (ToneAlphabet.hpp), for the demonstration speech
// models to hear: each word starts with the word-start tone, then one tone per character. Tones are
// 120 ms with 5 ms ramps and 40 ms apart, words 250 ms apart, with 300 ms of silence at both ends.
// Letters are case-folded; any other character but ".", ",", "?" and white space between words is
// refused with std::invalid_argument naming it. A speaker of the multilingual table also speaks
// "ä", "ö", "ü" (and "Ä", "Ö", "Ü") and "ß".
//
// The speakers of a conversation (from 1 to 4) each speak in a register of five consecutive tones
// of the standard alphabet: speaker 1 those of "a" to "e", 2 "h" to "l", 3 "o" to "s", 4 "v" to
// "z", two tones unused between registers. The piece the standard speaker sounds at alphabet
// position p sounds as the register's tone p mod 5, at the same time and level, so a text lasts as
// long in every register. Their speech is for telling speakers apart, not for recognisers.
//
// Degradations make speech a recogniser can mishear: white noise at a signal-to-noise ratio
// (against the mean power of the samples inside the tones, from a fixed seed, so the same text and
// degradations give the same samples), characters spoken quieter, and characters misread: the tone
// of another character at full level with the written one's 8 dB below it, both at once.
// Characters are counted from 1, white space not counted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/ToneAlphabet.hpp"

namespace platform::sim {

struct SpokenTone {
    int tokenId;
    std::string piece;        // as written: a speaker sounds it in its register
    std::int64_t startSample; // first sample of the rising ramp, at 16 kHz
    double levelDb = 0;       // against the full level (a weakened character is below 0)
    std::string misreadAs{};  // the louder piece sounding with it, for a misread character
};

struct ToneWeakening {
    std::size_t character; // from 1, white space not counted
    double decibels;       // how much quieter, from 0 to 60
};

struct ToneMisreading {
    std::size_t character; // from 1, white space not counted
    char heardAs;          // a character with a tone, other than the written one
};

struct ToneDegradations {
    static constexpr double misreadWrittenLevelDb = -8;
    static constexpr double mostWeakeningDb = 60;
    static constexpr double leastSnrDb = -20;
    static constexpr double mostSnrDb = 120;
    static constexpr unsigned noiseSeed = 20;

    std::optional<double> noiseSnrDb{};
    std::vector<ToneWeakening> weakened{}; // several on one character add up
    std::vector<ToneMisreading> misread{}; // at most one per character

    // "N=DB", "N=C" and "SNR" as the command line gives them; std::invalid_argument naming what is
    // wrong (a bad number, a character without a tone).
    static ToneWeakening parseWeakening(std::string_view text);
    static ToneMisreading parseMisreading(std::string_view text);
    static double parseSnr(std::string_view text);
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

    static constexpr int speakerCount = 4;
    static constexpr std::size_t registerTones = 5;

    ToneSpeaker() = default;
    explicit ToneSpeaker(ToneTable table) : table_(table) {}
    ToneTable table() const { return table_; }
    // Speaker 1 to speakerCount in its register, with the standard table; std::invalid_argument
    // for another number.
    static ToneSpeaker speakingAs(int speaker);
    // The conversation speaker (from 1), or 0 for the standard speaker.
    int speaker() const { return speaker_; }
    // The position in the standard alphabet of the register's tone k (below registerTones).
    static std::size_t registerTone(int speaker, std::size_t k);

    // Throws std::invalid_argument for a character without a tone or text that is not UTF-8.
    // Also for degradations that do not fit the text: a character beyond it, a misread as the
    // written character itself or twice, a number out of range.
    SpokenText speak(std::string_view text, const ToneDegradations& degradations = {}) const;
    // The characters of the text that sound a tone (white space not counted); throws as speak.
    static std::size_t spokenCharacters(std::string_view text);
    static std::size_t spokenCharacters(std::string_view text, ToneTable table);

    // Writes the spoken text as a 16-bit PCM WAV file at the rate and channel count (each channel
    // the same). Throws std::invalid_argument for the text or for a rate or channel count that
    // cannot be made; the file's errors (platform::foundation::DomainError) pass unchanged.
    void writeWav(std::string_view text, const std::filesystem::path& path, double sampleRate = 16000,
                  std::uint32_t channels = 1, const ToneDegradations& degradations = {}) const;
    // The same for samples already spoken (16 kHz mono), such as several texts one after another.
    static void writeSamplesWav(const std::vector<float>& samples, const std::filesystem::path& path,
                                double sampleRate = 16000, std::uint32_t channels = 1);
    // Adds the white noise of ToneDegradations at snrDb against the mean power of the samples in
    // `sounding` (sample spans [first, second), disjoint and in order); nothing sounding adds
    // nothing. std::invalid_argument for an SNR out of range.
    static void addNoise(std::vector<float>& samples,
                         const std::vector<std::pair<std::int64_t, std::int64_t>>& sounding, double snrDb);

  private:
    ToneTable table_ = ToneTable::standard;
    int speaker_ = 0;
};

} // namespace platform::sim
