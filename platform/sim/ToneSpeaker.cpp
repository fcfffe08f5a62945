/*
 * Turns text into a sequence of sine tones, one per character with an extra tone before each word,
 * and can write the result as a WAV file. Text is first decoded into words of tone positions,
 * which speak lays out on a time line and then mixes into one buffer. Weakened or misread
 * characters alter the tones as they are mixed, and noise comes last because its level is measured
 * from the finished signal. Bad text or settings are refused with std::invalid_argument before any
 * sample is made.
 */
#include "platform/sim/ToneSpeaker.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <system_error>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Converter.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/sim/ToneAlphabet.hpp"

namespace platform::sim {

namespace {

// The next code point of UTF-8 text and its bytes; none for a malformed sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at, std::string_view& bytes) {
    // The caller must ensure that at lies within the text. Both at and bytes change on success
    // alone, so after a malformed sequence at still points to its first byte.
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the length. A continuation byte or a lead of 0xF8 and above
    // gets 0 and is refused below, as is a sequence cut off by the end of the text.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    // The mask keeps the lead's payload: five bits for two bytes, four for three, three for four.
    // For C3 A4 the lead gives 3, and (3 << 6) | 0x24 is 0xE4, the letter ä.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    bytes = text.substr(at, length);
    at += length;
    return code;
}

std::string codePointName(char32_t code) {
    // Four-byte sequences carry up to 21 bits, so the longest name is U+ and six digits, which
    // fits with its terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
    return buffer;
}

// The UTF-8 bytes of a code point below U+0800.
std::string utf8Of(char32_t code) {
    if (code < 0x80) return std::string(1, static_cast<char>(code));
    // Two bytes carry 11 bits, hence the limit of U+0800 that wordsOf checks before calling. 0xE4
    // becomes C3 A4.
    return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

// Upper-case letters as their lower-case ones: A to Z and the umlauts (ß has no upper case here).
char32_t caseFolded(char32_t code) {
    if (code >= 'A' && code <= 'Z') return code - 'A' + 'a';
    // Ä, Ö and Ü lie 0x20 below their lower-case letters, for example 0xC4 and 0xE4.
    if (code == 0xC4 || code == 0xD6 || code == 0xDC) return code + 0x20;
    return code;
}

// Positions in the table of each word's tones, refusing what has no tone.
std::vector<std::vector<std::size_t>> wordsOf(std::string_view text, ToneTable table) {
    // Every word starts with wordStartTone followed by at least one character, and other functions
    // count on that. "Ab c" gives {start, a, b} and {start, c}. Since a word is opened by its
    // first character and not by white space, repeated, leading or trailing spaces make no empty
    // words, and a blank text gives no words at all.
    std::vector<std::vector<std::size_t>> words;
    bool inWord = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // nextCodePoint moves at, so the start is kept for the error message.
        const std::size_t position = at;
        std::string_view bytes;
        const std::optional<char32_t> code = nextCodePoint(text, at, bytes);
        if (!code)
            throw std::invalid_argument("the text is not valid UTF-8 at byte " + std::to_string(position));
        if (*code == ' ' || *code == '\t' || *code == '\n' || *code == '\r') {
            inWord = false;
            continue;
        }
        std::optional<std::size_t> tone;
        const char32_t folded = caseFolded(*code);
        if (folded < 0x800) tone = tones::toneIndexOfText(table, utf8Of(folded));
        if (!tone) {
            // Control characters are named by code point alone, so that they do not end up raw in
            // the message.
            const std::string shown =
                *code >= 0x20 && *code != 0x7F ? "\u201c" + std::string(bytes) + "\u201d " : std::string();
            const std::string spoken =
                table == ToneTable::multilingual
                    ? "only letters a to z, \u00e4, \u00f6, \u00fc, \u00df, \".\", \",\" and "
                      "\"?\" can be spoken"
                    : "only letters a to z, \".\", \",\" and \"?\" can be spoken";
            throw std::invalid_argument("no tone for the character " + shown + "(" + codePointName(*code) +
                                        "): " + spoken);
        }
        if (!inWord) words.push_back({tones::wordStartTone});
        inWord = true;
        words.back().push_back(*tone);
    }
    return words;
}

// Adds the tone at the gain onto what is there, so that two tones can sound at once.
void addTone(std::vector<float>& samples, std::int64_t start, double frequency, double level) {
    // Expects start + toneSamples to lie within the samples, as the index is not checked; speak
    // sizes the buffer accordingly. The phase starts at zero with each tone, so a tone's waveform
    // does not depend on where it is placed.
    constexpr double twoPi = 2 * std::numbers::pi;
    for (std::int64_t i = 0; i < ToneSpeaker::toneSamples; ++i) {
        double gain = 1;
        const std::int64_t fromEnd = ToneSpeaker::toneSamples - 1 - i;
        // The distance to the nearer end drives one formula for both ramps, making the fade-out
        // the mirror of the fade-in. The half sample added below keeps the raised cosine
        // symmetric, so the outermost samples are quiet but not exactly zero.
        const std::int64_t edge = std::min(i, fromEnd);
        if (edge < ToneSpeaker::rampSamples)
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(edge) + 0.5) /
                                        ToneSpeaker::rampSamples);
        samples[static_cast<std::size_t>(start + i)] +=
            static_cast<float>(ToneSpeaker::amplitude * level * gain *
                               std::sin(twoPi * frequency * static_cast<double>(i) / tones::sampleRate));
    }
}

// Decibels of amplitude, not power: -20 gives 0.1.
double levelOfDb(double decibels) { return std::pow(10.0, decibels / 20); }

std::size_t characterCount(const std::vector<std::vector<std::size_t>>& words) {
    std::size_t count = 0;
    // Leaves out the word-start tone. The subtraction cannot wrap, because wordsOf puts that tone
    // into every word.
    for (const auto& word : words) count += word.size() - 1;
    return count;
}

std::size_t parseCharacterNumber(std::string_view text, std::string_view whole) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "3x", "-1", "+3" and an empty string fail, as do 0
    // and values too large for size_t. Whether the text to be spoken has that many characters is
    // left to speak.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1)
        throw std::invalid_argument("\"" + std::string(whole) +
                                    "\" does not start with a character number from 1");
    return value;
}

double parseDecibels(std::string_view text, double least, double most, std::string_view what) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "nan" and "inf". The finite check is needed for NaN, which would
    // slip through both range comparisons; the limits themselves are allowed.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < least || value > most)
        throw std::invalid_argument(std::string(what) + " takes decibels from " + std::to_string(least) +
                                    " to " + std::to_string(most) + ", not \"" + std::string(text) + "\"");
    return value;
}

std::pair<std::string_view, std::string_view> splitAssignment(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        throw std::invalid_argument("\"" + std::string(text) + "\" is not of the form N=VALUE");
    // Splits at the first equals sign, so a further one stays in the value and is left to the
    // value's own parser.
    return {text.substr(0, equals), text.substr(equals + 1)};
}

std::optional<std::size_t> toneOfCharacter(char character) {
    // Folds ASCII capitals alone. A single char cannot hold a UTF-8 umlaut, which takes two bytes.
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    return tones::toneIndexOfCharacter(character);
}

} // namespace

ToneWeakening ToneDegradations::parseWeakening(std::string_view text) {
    // "3=6" means that the third character is 6 dB quieter. The decibels are given as a positive
    // loss, and speak subtracts them.
    const auto [number, decibels] = splitAssignment(text);
    return {parseCharacterNumber(number, text),
            parseDecibels(decibels, 0, mostWeakeningDb, "a weakening of \"" + std::string(text) + "\"")};
}

ToneMisreading ToneDegradations::parseMisreading(std::string_view text) {
    const auto [number, character] = splitAssignment(text);
    const std::size_t at = parseCharacterNumber(number, text);
    // The size is tested first, so character[0] is not read from an empty value.
    if (character.size() != 1 || !toneOfCharacter(character[0]))
        throw std::invalid_argument("a misreading of \"" + std::string(text) +
                                    "\" needs one character with a tone (a to z, \".\", \",\", \"?\")");
    // toneOfCharacter accepts capitals, so the stored character is folded here and "2=B" yields
    // {2, 'b'}.
    char heard = character[0];
    if (heard >= 'A' && heard <= 'Z') heard = static_cast<char>(heard - 'A' + 'a');
    return {at, heard};
}

double ToneDegradations::parseSnr(std::string_view text) {
    return parseDecibels(text, leastSnrDb, mostSnrDb, "the noise");
}

std::size_t ToneSpeaker::spokenCharacters(std::string_view text) {
    return spokenCharacters(text, ToneTable::standard);
}

std::size_t ToneSpeaker::spokenCharacters(std::string_view text, ToneTable table) {
    // Punctuation counts and white space does not, so "Hi, you" has 6. Text that speak would
    // refuse for lack of a tone throws here as well.
    return characterCount(wordsOf(text, table));
}

// Works in stages: check every degradation against the text, lay out the tones to learn their
// start samples and the total length, then allocate the buffer and mix into it. The layout has to
// be finished first because the buffer's size comes from it.
SpokenText ToneSpeaker::speak(std::string_view text, const ToneDegradations& degradations) const {
    const std::vector<std::vector<std::size_t>> words = wordsOf(text, table_);
    const std::span<const tones::Tone> table = tones::toneTable(table_);
    const std::size_t characters = characterCount(words);
    // Character numbers start at 1 and are used below as index number - 1; without this check 0
    // would wrap to a huge index.
    auto checkCharacter = [&](std::size_t character, std::string_view what) {
        if (character < 1 || character > characters)
            throw std::invalid_argument(std::string(what) + " of character " + std::to_string(character) +
                                        " is beyond the text's " + std::to_string(characters) +
                                        " characters");
    };
    // Per character, from 0: its level and the tone it is misread as.
    std::vector<double> levelDb(characters, 0);
    std::vector<std::optional<std::size_t>> misreadAs(characters);
    for (const ToneWeakening& weakening : degradations.weakened) {
        checkCharacter(weakening.character, "a weakening");
        if (!std::isfinite(weakening.decibels) || weakening.decibels < 0 ||
            weakening.decibels > ToneDegradations::mostWeakeningDb)
            throw std::invalid_argument("a weakening takes decibels from 0 to 60, not " +
                                        std::to_string(weakening.decibels));
        // Several weakenings of one character add up: 6 dB and 3 dB leave it at -9 dB.
        levelDb[weakening.character - 1] -= weakening.decibels;
    }
    // The text's tones in one row without the word starts, so that character n is at n - 1
    // whatever word it belongs to.
    std::vector<std::size_t> written;
    for (const auto& word : words) written.insert(written.end(), word.begin() + 1, word.end());
    for (const ToneMisreading& misreading : degradations.misread) {
        checkCharacter(misreading.character, "a misreading");
        const std::optional<std::size_t> tone = toneOfCharacter(misreading.heardAs);
        // A space is refused by name, whether or not the lookup finds a tone for it.
        if (!tone || misreading.heardAs == ' ')
            throw std::invalid_argument("a misreading of character " + std::to_string(misreading.character) +
                                        " as a character without a tone (" +
                                        codePointName(static_cast<unsigned char>(misreading.heardAs)) + ")");
        // Unlike weakenings, misreadings cannot be combined, so a filled slot means a second one
        // for the same character.
        std::optional<std::size_t>& slot = misreadAs[misreading.character - 1];
        if (slot)
            throw std::invalid_argument("character " + std::to_string(misreading.character) +
                                        " is misread twice");
        if (*tone == written[misreading.character - 1])
            throw std::invalid_argument("character " + std::to_string(misreading.character) +
                                        " would be misread as itself");
        slot = tone;
    }
    if (degradations.noiseSnrDb && (!std::isfinite(*degradations.noiseSnrDb) ||
                                    *degradations.noiseSnrDb < ToneDegradations::leastSnrDb ||
                                    *degradations.noiseSnrDb > ToneDegradations::mostSnrDb))
        throw std::invalid_argument("the noise takes decibels from -20 to 120, not " +
                                    std::to_string(*degradations.noiseSnrDb));

    SpokenText spoken;
    // Runs parallel to spoken.tones and spokenTones: the three get one entry each per tone, and
    // the mixing loop reads them by the same index.
    std::vector<std::optional<std::size_t>> louder; // per spoken tone
    std::vector<std::size_t> spokenTones;
    std::int64_t at = edgeSamples;
    std::size_t character = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
        // The previous tone has already added its tone gap, which is taken back here so that the
        // silence between words is exactly wordGapSamples.
        if (w > 0) at += wordGapSamples - toneGapSamples;
        for (std::size_t i = 0; i < words[w].size(); ++i) {
            const tones::Tone& entry = table[words[w][i]];
            SpokenTone tone{entry.tokenId, std::string(entry.piece), at};
            std::optional<std::size_t> heard;
            // Index 0 is the word-start tone. It belongs to no character, so it keeps its full
            // level, cannot be misread and does not advance the character counter.
            if (i > 0) {
                tone.levelDb = levelDb[character];
                heard = misreadAs[character];
                if (heard) tone.misreadAs = std::string(table[*heard].piece);
                ++character;
            }
            spoken.tones.push_back(std::move(tone));
            louder.push_back(heard);
            spokenTones.push_back(words[w][i]);
            at += toneSamples + toneGapSamples;
        }
    }
    // Takes back the gap after the last tone, leaving edgeSamples of silence at the end as at the
    // start. An empty text has no gap to remove and yields just the two edges.
    if (!spoken.tones.empty()) at -= toneGapSamples;
    spoken.samples.assign(static_cast<std::size_t>(at + edgeSamples), 0.0f);
    // A speaker sounds alphabet position p as its register's tone p mod 5.
    auto frequencyOf = [&](std::size_t position) {
        // Speaker 0 sounds the tones of the table itself; the others are mapped into their
        // register. For speaker 2, position 8 becomes register tone 3, which is alphabet position
        // 1 + 7 + 3 = 11.
        if (speaker_ == 0) return table[position].frequency;
        return tones::alphabet()[registerTone(speaker_, position % registerTones)].frequency;
    };
    for (std::size_t t = 0; t < spoken.tones.size(); ++t) {
        const SpokenTone& tone = spoken.tones[t];
        const double frequency = frequencyOf(spokenTones[t]);
        // A misread character sounds both tones at once: the wrong one at the character's own
        // level and the written one shifted by misreadWrittenLevelDb. A weakening applies to both,
        // so their ratio stays the same.
        if (louder[t]) {
            addTone(spoken.samples, tone.startSample, frequencyOf(*louder[t]), levelOfDb(tone.levelDb));
            addTone(spoken.samples, tone.startSample, frequency,
                    levelOfDb(tone.levelDb + ToneDegradations::misreadWrittenLevelDb));
        } else {
            addTone(spoken.samples, tone.startSample, frequency, levelOfDb(tone.levelDb));
        }
    }
    if (degradations.noiseSnrDb) {
        // Half-open sample ranges of the tones, so that gaps and edges do not lower the measured
        // signal power.
        std::vector<std::pair<std::int64_t, std::int64_t>> sounding;
        sounding.reserve(spoken.tones.size());
        for (const SpokenTone& tone : spoken.tones)
            sounding.emplace_back(tone.startSample, tone.startSample + toneSamples);
        addNoise(spoken.samples, sounding, *degradations.noiseSnrDb);
    }
    return spoken;
}

void ToneSpeaker::addNoise(std::vector<float>& samples,
                           const std::vector<std::pair<std::int64_t, std::int64_t>>& sounding, double snrDb) {
    if (!std::isfinite(snrDb) || snrDb < ToneDegradations::leastSnrDb || snrDb > ToneDegradations::mostSnrDb)
        throw std::invalid_argument("the noise takes decibels from -20 to 120, not " + std::to_string(snrDb));
    double power = 0;
    std::int64_t count = 0;
    for (const auto& [first, end] : sounding)
        for (std::int64_t s = first; s < end; ++s) {
            // at() throws std::out_of_range for a range that leaves the samples, before any of
            // them has been changed.
            const double x = samples.at(static_cast<std::size_t>(s));
            power += x * x;
            ++count;
        }
    // Without a sounding sample there is no power to relate the noise to, and the division below
    // would be by zero; the samples stay as they are.
    if (count == 0) return;
    power /= static_cast<double>(count);
    // The fixed seed makes the noise repeatable: the same samples and ratio give the same result
    // on each run with the same standard library.
    std::mt19937 random(ToneDegradations::noiseSeed);
    // The deviation is the square root of the noise power. Tones with a mean square of 0.125 at 20
    // dB need a noise power of 0.00125, a deviation of about 0.035.
    std::normal_distribution<double> noise(0.0, std::sqrt(power / std::pow(10.0, snrDb / 10)));
    // Noise covers the whole buffer, silent gaps and edges included, though its level came from
    // the tones alone.
    for (float& x : samples) x += static_cast<float>(noise(random));
}

ToneSpeaker ToneSpeaker::speakingAs(int speaker) {
    if (speaker < 1 || speaker > speakerCount)
        throw std::invalid_argument("speaker " + std::to_string(speaker) +
                                    " does not exist: speakers are 1 to " + std::to_string(speakerCount));
    // Speakers are built on the standard table; a non-zero speaker_ is what makes speak use a
    // register.
    ToneSpeaker made(ToneTable::standard);
    made.speaker_ = speaker;
    return made;
}

std::size_t ToneSpeaker::registerTone(int speaker, std::size_t k) {
    if (speaker < 1 || speaker > speakerCount || k >= registerTones)
        throw std::invalid_argument("no tone " + std::to_string(k) + " in the register of speaker " +
                                    std::to_string(speaker));
    // Registers start at "a" and are five tones wide with two unused tones after each.
    return 1 + static_cast<std::size_t>(speaker - 1) * (registerTones + 2) + k;
}

void ToneSpeaker::writeWav(std::string_view text, const std::filesystem::path& path, double sampleRate,
                           std::uint32_t channels, const ToneDegradations& degradations) const {
    // speak runs first, so text or degradations it refuses throw before the path is touched.
    writeSamplesWav(speak(text, degradations).samples, path, sampleRate, channels);
}

void ToneSpeaker::writeSamplesWav(const std::vector<float>& samples, const std::filesystem::path& path,
                                  double sampleRate, std::uint32_t channels) {
    using namespace platform::audio;
    const auto source = AudioFormat::make(CommonFormat::pcmFormatFloat32, tones::sampleRate, 1, false);
    const auto target = AudioFormat::make(CommonFormat::pcmFormatFloat32, sampleRate, channels, false);
    if (!target)
        throw std::invalid_argument("no audio format of " + std::to_string(sampleRate) + " Hz and " +
                                    std::to_string(channels) + " channels");
    auto converter = Converter::make(*source, *target);
    if (!converter)
        throw std::invalid_argument("cannot convert the tones to " + std::to_string(sampleRate) + " Hz and " +
                                    std::to_string(channels) + " channels");
    converter->setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(audioQualityMax);

    // Buffer lengths are 32-bit; without this check the cast below would silently cut a longer
    // signal short.
    if (samples.size() > UINT32_MAX) throw std::invalid_argument("the text is too long to speak");
    const auto frames = static_cast<std::uint32_t>(samples.size());
    auto input = PCMBuffer::make(*source, frames);
    if (!input) throw std::invalid_argument("the text is too long to speak");
    std::copy(samples.begin(), samples.end(), input->floatChannelData()[0]);
    // The buffer was made with this capacity; the frame length says how much of it holds signal.
    input->setFrameLength(frames);

    // Opened after the format, converter and length checks, so a request they refuse does not
    // create or overwrite a file.
    auto file = AudioFile::openForWriting(path, CommonFormat::pcmFormatInt16, sampleRate, channels);
    auto output = PCMBuffer::make(file->processingFormat(), 8192);
    bool handedOver = false;
    // The converter pulls its input through this block. The first call hands over the whole signal
    // and later ones report the end of the stream, which tells the converter that no more input
    // will come.
    const ConverterInputBlock block = [&](std::uint32_t, ConverterInputStatus& status) {
        if (handedOver) {
            status = ConverterInputStatus::endOfStream;
            return std::shared_ptr<PCMBuffer>();
        }
        handedOver = true;
        status = ConverterInputStatus::haveData;
        return input;
    };
    for (;;) {
        std::optional<foundation::DomainError> error;
        const ConverterOutputStatus status = converter->convert(*output, error, block);
        if (status == ConverterOutputStatus::error) throw *error;
        // Written before the status is examined, because the call that reports the end may still
        // deliver the last frames. Each pass carries at most the 8192 frames of the output buffer.
        if (output->frameLength() > 0) file->write(*output);
        if (status != ConverterOutputStatus::haveData) break;
    }
    file->close();
}

} // namespace platform::sim
