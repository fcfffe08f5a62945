#pragma once
// The tone alphabet of the demonstration speech models: one pure tone per vocabulary piece (the
// word start "▁", "a" to "z", ".", ",", "?"), each at the centre frequency of its own band of the
// tone models' mel filter bank, with at least two bands between neighbouring tones. The speaker
// that makes the tones and the models that hear them both read this one table. The multilingual
// table has the same pieces with "ä", "ö", "ü", "ß" and the language tags "<en>", "<de>" after them,
// its tones spread over a wider range of bands.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::sim {

// Which tone table a speaker speaks and a tone model hears.
enum class ToneTable { standard, multilingual };

} // namespace platform::sim

namespace platform::sim::tones {

inline constexpr double sampleRate = 16000;
inline constexpr int blankId = 8192;
// The mel front end: 25 ms Hann windows every 10 ms, a 512-point transform, 128 bands.
inline constexpr int windowLength = 400;
inline constexpr int hopLength = 160;
inline constexpr int fftLength = 512;
inline constexpr int melBands = 128;
// Mel frames per encoder frame, and the encoder's outputs.
inline constexpr int subsampling = 8;
inline constexpr int encoderWidth = 1024;
inline constexpr int predictionWidth = 640;
inline constexpr int predictionLayers = 2;

struct Tone {
    int tokenId;
    std::string_view piece;
    char character; // what the text spells it with; ' ' for the word start, '\0' for none
    int melBand;    // the band whose centre the tone sits at
    double frequency;
    std::string_view text{}; // its UTF-8 spelling; empty for the word start and the tags
};

inline constexpr std::size_t toneCount = 30;

// Every tone, word start first, then the letters, then ".", ",", "?".
const std::array<Tone, toneCount>& alphabet();
// The tone of a character (lower-case letters, ".", ",", "?"), or none.
std::optional<std::size_t> toneIndexOfCharacter(char character);
// The position in alphabet() of a token id, or none.
std::optional<std::size_t> toneIndexOfToken(int tokenId);
inline constexpr std::size_t wordStartTone = 0;

// The multilingual table: alphabet()'s 30 pieces in their order, then "ä", "ö", "ü", "ß", "<en>",
// "<de>"; token id = position.
inline constexpr std::size_t multilingualToneCount = 36;
inline constexpr std::size_t englishTagTone = 34;
inline constexpr std::size_t germanTagTone = 35;
// The most tones a table holds.
inline constexpr std::size_t mostTableTones = 64;
const std::array<Tone, multilingualToneCount>& multilingualAlphabet();
std::span<const Tone> toneTable(ToneTable table);
// The tone of a table spelt by these UTF-8 bytes (one lower-case character), or none.
std::optional<std::size_t> toneIndexOfText(ToneTable table, std::string_view text);

// The Slaney mel scale (linear to 1 kHz, logarithmic above) and its inverse.
double melOfFrequency(double hertz);
double frequencyOfMel(double mel);
// The centre frequency of a mel band: the filter bank's points lie evenly on the mel scale from 0
// to half the sample rate, band b rising from point b to its peak at point b + 1.
double bandCentreFrequency(int band);

} // namespace platform::sim::tones
