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
// The multilingual table's 36 tones, 3 or 4 points apart up to about 7.4 kHz.
constexpr int multilingualLastPeakPoint = 126;

// Tone k of `count` spread evenly over the peak points.
int peakBand(std::size_t k, std::size_t count, int lastPoint) {
    const double spread = static_cast<double>(lastPoint - firstPeakPoint) / static_cast<double>(count - 1);
    return firstPeakPoint + static_cast<int>(std::lround(static_cast<double>(k) * spread)) - 1;
}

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
        const int band = peakBand(k, toneCount, lastPeakPoint);
        // The word start is spelt by the space between words, not by a character of its own.
        const std::string_view text = k == wordStartTone ? std::string_view() : pieces[k].piece;
        table[k] = {pieces[k].id, pieces[k].piece,           pieces[k].character,
                    band,         bandCentreFrequency(band), text};
    }
    return table;
}

std::array<Tone, multilingualToneCount> makeMultilingualAlphabet() {
    struct Extra {
        std::string_view piece;
        std::string_view text;
    };
    static constexpr Extra extras[] = {{"\u00e4", "\u00e4"}, {"\u00f6", "\u00f6"}, {"\u00fc", "\u00fc"},
                                       {"\u00df", "\u00df"}, {"<en>", ""},         {"<de>", ""}};
    static_assert(toneCount + std::size(extras) == multilingualToneCount);
    std::array<Tone, multilingualToneCount> table{};
    for (std::size_t k = 0; k < multilingualToneCount; ++k) {
        Tone tone = k < toneCount ? alphabet()[k] : Tone{0, extras[k - toneCount].piece, '\0', 0,
                                                         0, extras[k - toneCount].text};
        // Token ids are positions; no char spells a letter outside ASCII, and the tags none.
        tone.tokenId = static_cast<int>(k);
        tone.melBand = peakBand(k, multilingualToneCount, multilingualLastPeakPoint);
        tone.frequency = bandCentreFrequency(tone.melBand);
        table[k] = tone;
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

const std::array<Tone, multilingualToneCount>& multilingualAlphabet() {
    static const std::array<Tone, multilingualToneCount> table = makeMultilingualAlphabet();
    return table;
}

std::span<const Tone> toneTable(ToneTable table) {
    if (table == ToneTable::multilingual) return multilingualAlphabet();
    return alphabet();
}

std::optional<std::size_t> toneIndexOfText(ToneTable table, std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::span<const Tone> tones = toneTable(table);
    for (std::size_t k = 0; k < tones.size(); ++k)
        if (tones[k].text == text) return k;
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
