#include "platform/sim/ToneAlphabet.hpp"

#include <cmath>

namespace platform::sim::tones {

namespace {

constexpr double slaneyLinearStep = 200.0 / 3.0; // Hz per mel below 1 kHz
constexpr double slaneyBreakHz = 1000.0;
constexpr double slaneyBreakMel = slaneyBreakHz / slaneyLinearStep;

// The tones' band peaks, evenly spread (3 or 4 points apart) from about 300 Hz to about 6 kHz.
constexpr int firstPeakPoint = 13;
constexpr int lastPeakPoint = 117;

std::array<Tone, toneCount> makeAlphabet() {
    // Token ids: the word start and the letters are ours; the punctuation takes the ids the
    // Parakeet vocabulary gives it.
    struct Piece {
        int id;
        std::string_view piece;
        char character;
    };
    std::array<Piece, toneCount> pieces{};
    pieces[0] = {1, "\u2581", ' '};
    static constexpr std::string_view letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                                   "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                                   "s", "t", "u", "v", "w", "x", "y", "z"};
    for (int i = 0; i < 26; ++i)
        pieces[static_cast<std::size_t>(i + 1)] = {i + 2, letters[i], static_cast<char>('a' + i)};
    pieces[27] = {7883, ".", '.'};
    pieces[28] = {7952, ",", ','};
    pieces[29] = {7948, "?", '?'};

    std::array<Tone, toneCount> table{};
    for (std::size_t k = 0; k < toneCount; ++k) {
        const double spread = static_cast<double>(lastPeakPoint - firstPeakPoint) / (toneCount - 1);
        const int point = firstPeakPoint + static_cast<int>(std::lround(static_cast<double>(k) * spread));
        const int band = point - 1;
        table[k] = {pieces[k].id, pieces[k].piece, pieces[k].character, band, bandCentreFrequency(band)};
    }
    return table;
}

} // namespace

const std::array<Tone, toneCount>& alphabet() {
    static const std::array<Tone, toneCount> table = makeAlphabet();
    return table;
}

std::optional<std::size_t> toneIndexOfCharacter(char character) {
    if (character == ' ') return std::nullopt;
    for (std::size_t k = 0; k < toneCount; ++k)
        if (alphabet()[k].character == character) return k;
    return std::nullopt;
}

std::optional<std::size_t> toneIndexOfToken(int tokenId) {
    for (std::size_t k = 0; k < toneCount; ++k)
        if (alphabet()[k].tokenId == tokenId) return k;
    return std::nullopt;
}

double melOfFrequency(double hertz) {
    if (hertz < slaneyBreakHz) return hertz / slaneyLinearStep;
    return slaneyBreakMel + std::log(hertz / slaneyBreakHz) / (std::log(6.4) / 27.0);
}

double frequencyOfMel(double mel) {
    if (mel < slaneyBreakMel) return mel * slaneyLinearStep;
    return slaneyBreakHz * std::exp((mel - slaneyBreakMel) * (std::log(6.4) / 27.0));
}

double bandCentreFrequency(int band) {
    const double step = melOfFrequency(sampleRate / 2) / (melBands + 1);
    return frequencyOfMel(step * (band + 1));
}

} // namespace platform::sim::tones
