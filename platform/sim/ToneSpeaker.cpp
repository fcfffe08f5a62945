#include "platform/sim/ToneSpeaker.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Converter.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/sim/ToneAlphabet.hpp"

namespace platform::sim {

namespace {

// The next code point of UTF-8 text and its bytes; none for a malformed sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at, std::string_view& bytes) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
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
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
    return buffer;
}

// Token indices of each word, refusing what has no tone.
std::vector<std::vector<std::size_t>> wordsOf(std::string_view text) {
    std::vector<std::vector<std::size_t>> words;
    bool inWord = false;
    std::size_t at = 0;
    while (at < text.size()) {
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
        if (*code < 0x80) {
            char character = static_cast<char>(*code);
            if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
            tone = tones::toneIndexOfCharacter(character);
        }
        if (!tone) {
            const std::string shown =
                *code >= 0x20 && *code != 0x7F ? "\u201c" + std::string(bytes) + "\u201d " : std::string();
            throw std::invalid_argument("no tone for the character " + shown + "(" + codePointName(*code) +
                                        "): only letters a to z, \".\", \",\" and \"?\" can be spoken");
        }
        if (!inWord) words.push_back({tones::wordStartTone});
        inWord = true;
        words.back().push_back(*tone);
    }
    return words;
}

void addTone(std::vector<float>& samples, std::int64_t start, double frequency) {
    constexpr double twoPi = 2 * std::numbers::pi;
    for (std::int64_t i = 0; i < ToneSpeaker::toneSamples; ++i) {
        double gain = 1;
        const std::int64_t fromEnd = ToneSpeaker::toneSamples - 1 - i;
        const std::int64_t edge = std::min(i, fromEnd);
        if (edge < ToneSpeaker::rampSamples)
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(edge) + 0.5) /
                                        ToneSpeaker::rampSamples);
        samples[static_cast<std::size_t>(start + i)] =
            static_cast<float>(ToneSpeaker::amplitude * gain *
                               std::sin(twoPi * frequency * static_cast<double>(i) / tones::sampleRate));
    }
}

} // namespace

SpokenText ToneSpeaker::speak(std::string_view text) const {
    const std::vector<std::vector<std::size_t>> words = wordsOf(text);
    SpokenText spoken;
    std::int64_t at = edgeSamples;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0) at += wordGapSamples - toneGapSamples;
        for (std::size_t tone : words[w]) {
            const tones::Tone& entry = tones::alphabet()[tone];
            spoken.tones.push_back({entry.tokenId, std::string(entry.piece), at});
            at += toneSamples + toneGapSamples;
        }
    }
    if (!spoken.tones.empty()) at -= toneGapSamples;
    spoken.samples.assign(static_cast<std::size_t>(at + edgeSamples), 0.0f);
    for (const SpokenTone& tone : spoken.tones)
        addTone(spoken.samples, tone.startSample,
                tones::alphabet()[*tones::toneIndexOfToken(tone.tokenId)].frequency);
    return spoken;
}

void ToneSpeaker::writeWav(std::string_view text, const std::filesystem::path& path, double sampleRate,
                           std::uint32_t channels) const {
    writeSamplesWav(speak(text).samples, path, sampleRate, channels);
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

    if (samples.size() > UINT32_MAX) throw std::invalid_argument("the text is too long to speak");
    const auto frames = static_cast<std::uint32_t>(samples.size());
    auto input = PCMBuffer::make(*source, frames);
    if (!input) throw std::invalid_argument("the text is too long to speak");
    std::copy(samples.begin(), samples.end(), input->floatChannelData()[0]);
    input->setFrameLength(frames);

    auto file = AudioFile::openForWriting(path, CommonFormat::pcmFormatInt16, sampleRate, channels);
    auto output = PCMBuffer::make(file->processingFormat(), 8192);
    bool handedOver = false;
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
        if (output->frameLength() > 0) file->write(*output);
        if (status != ConverterOutputStatus::haveData) break;
    }
    file->close();
}

} // namespace platform::sim
