// Speaks texts as the tones the demonstration speech models recognise, into an audio file:
//   murmelix-tones TEXT [TEXT…] OUT [--alphabet standard|multilingual] [--gap SECONDS] [--rate R]
//                  [--channels C] [--noise SNR] [--weaken N=DB]… [--misread N=C]…
// The tones are those of the standard table, or with --alphabet multilingual those of the
// multilingual models' table, which also spells "ä", "ö", "ü" and "ß" (texts are UTF-8).
// Each text is spoken on its own, one after another (so their 300 ms ends make 0.6 s of silence
// between two), with SECONDS more silence between them. An OUT ending in ".m4a" is AAC with the
// history's clip settings (16 kHz mono); any other OUT is a WAV file at rate R (16000 by default)
// with C channels (1 by default). A text the tones cannot spell, a bad option or a file that cannot
// be written is an error: a message and a non-zero status (2 for the command line, 1 for the rest).
// A single TEXT may be degraded: white noise SNR dB below the speech, the N-th character (from 1,
// spaces not counted) DB dB quieter, the N-th character misread as C (C's tone at full level, the
// written one's 8 dB below it); a bad value, N beyond the text or several texts is status 2.
// --help or -h prints the usage on standard output.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "history/VoiceClips.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

constexpr int usageError = 2;
constexpr const char* usage =
    "usage: murmelix-tones TEXT [TEXT...] OUT [--alphabet standard|multilingual] [--gap SECONDS]\n"
    "                      [--rate R] [--channels C] [--noise SNR] [--weaken N=DB]... [--misread N=C]...\n";
constexpr long long maximumRate = 384000;
constexpr long long maximumChannels = 64;
constexpr double maximumGapSeconds = 3600;
constexpr double spokenRate = 16000;

std::optional<long long> wholeNumber(std::string_view text, long long maximum) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > maximum)
        return std::nullopt;
    return value;
}

std::optional<double> seconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
        value > maximumGapSeconds)
        return std::nullopt;
    return value;
}

void writeClip(const std::vector<float>& samples, const std::filesystem::path& path) {
    auto file = platform::audio::AudioFile::openForWriting(path, quorvel::VoiceClips::encoderSettings());
    constexpr std::uint32_t slice = 1 << 16;
    auto buffer = platform::audio::PCMBuffer::make(file->processingFormat(), slice);
    if (!buffer) throw std::runtime_error("cannot make an audio buffer");
    for (std::size_t at = 0; at < samples.size(); at += slice) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(slice, samples.size() - at));
        std::copy_n(samples.data() + at, n, buffer->floatChannelData()[0]);
        buffer->setFrameLength(n);
        file->write(*buffer);
    }
    file->close();
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    std::vector<std::string_view> positional;
    long long rate = 16000;
    long long channels = 1;
    bool formatGiven = false;
    double gap = 0;
    platform::sim::ToneDegradations degradations;
    bool degraded = false;
    platform::sim::ToneTable table = platform::sim::ToneTable::standard;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        }
        const bool degradation = argument == "--noise" || argument == "--weaken" || argument == "--misread";
        if (argument != "--rate" && argument != "--channels" && argument != "--gap" &&
            argument != "--alphabet" && !degradation) {
            if (argument.starts_with("--")) {
                std::cerr << "murmelix-tones: unknown option: " << argument << "\n" << usage;
                return usageError;
            }
            positional.push_back(argument);
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "murmelix-tones: missing value: " << argument << "\n" << usage;
            return usageError;
        }
        const std::string_view value = argv[++i];
        if (degradation) {
            try {
                if (argument == "--noise")
                    degradations.noiseSnrDb = platform::sim::ToneDegradations::parseSnr(value);
                else if (argument == "--weaken")
                    degradations.weakened.push_back(platform::sim::ToneDegradations::parseWeakening(value));
                else
                    degradations.misread.push_back(platform::sim::ToneDegradations::parseMisreading(value));
            } catch (const std::invalid_argument& error) {
                std::cerr << "murmelix-tones: " << argument << ": " << error.what() << "\n";
                return usageError;
            }
            degraded = true;
            continue;
        }
        if (argument == "--alphabet") {
            if (value == "standard") {
                table = platform::sim::ToneTable::standard;
            } else if (value == "multilingual") {
                table = platform::sim::ToneTable::multilingual;
            } else {
                std::cerr << "murmelix-tones: --alphabet takes standard or multilingual, not \"" << value
                          << "\"\n"
                          << usage;
                return usageError;
            }
            continue;
        }
        if (argument == "--gap") {
            const auto parsed = seconds(value);
            if (!parsed) {
                std::cerr << "murmelix-tones: --gap takes seconds from 0 to " << maximumGapSeconds
                          << ", not \"" << value << "\"\n";
                return usageError;
            }
            gap = *parsed;
            continue;
        }
        const bool isRate = argument == "--rate";
        const auto number = wholeNumber(value, isRate ? maximumRate : maximumChannels);
        if (!number) {
            std::cerr << "murmelix-tones: " << argument << " takes a whole number from 1 to "
                      << (isRate ? maximumRate : maximumChannels) << ", not \"" << value << "\"\n";
            return usageError;
        }
        (isRate ? rate : channels) = *number;
        formatGiven = true;
    }
    if (positional.size() < 2) {
        std::cerr << usage;
        return usageError;
    }
    const std::filesystem::path out(positional.back());
    positional.pop_back();
    const bool clip = out.extension() == ".m4a";
    if (clip && formatGiven) {
        std::cerr << "murmelix-tones: an .m4a file has the clip settings (16000 Hz, 1 channel): no --rate "
                     "or --channels\n";
        return usageError;
    }
    if (degraded && positional.size() > 1) {
        std::cerr << "murmelix-tones: --noise, --weaken and --misread are for a single text\n";
        return usageError;
    }
    try {
        const platform::sim::ToneSpeaker speaker(table);
        // A text it cannot spell fails here (status 1), so what fails in speaking it degraded is
        // a degradation that does not fit the text: the command line's fault.
        if (degraded) platform::sim::ToneSpeaker::spokenCharacters(positional.front(), table);
        // Every text is spoken before the file is made, so a text it cannot spell leaves no file.
        std::vector<float> samples;
        const auto gapSamples = static_cast<std::size_t>(std::lround(gap * spokenRate));
        for (std::size_t i = 0; i < positional.size(); ++i) {
            if (i > 0) samples.insert(samples.end(), gapSamples, 0.0f);
            platform::sim::SpokenText spoken;
            try {
                spoken = speaker.speak(positional[i], degradations);
            } catch (const std::invalid_argument& error) {
                if (!degraded) throw;
                std::cerr << "murmelix-tones: " << error.what() << "\n";
                return usageError;
            }
            samples.insert(samples.end(), spoken.samples.begin(), spoken.samples.end());
        }
        if (clip)
            writeClip(samples, out);
        else
            platform::sim::ToneSpeaker::writeSamplesWav(samples, out, static_cast<double>(rate),
                                                        static_cast<std::uint32_t>(channels));
    } catch (const std::exception& error) {
        std::cerr << "murmelix-tones: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
