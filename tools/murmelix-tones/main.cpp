// Speaks texts as the tones the demonstration speech models recognise, into an audio file:
//   murmelix-tones TEXT [TEXT…] OUT [--alphabet standard|multilingual] [--gap SECONDS] [--rate R]
//                  [--channels C] [--noise SNR] [--weaken N=DB]… [--misread N=C]…
// The tones are those of the standard table, or with --alphabet multilingual those of the
// multilingual models' table, which also spells "ä", "ö", "ü" and "ß" (texts are UTF-8).
// Each text is spoken on its own, one after another (so their 300 ms ends make 0.6 s of silence
// between two), with SECONDS more silence between them. An OUT ending in ".m4a" is AAC with the
// history's clip settings (16 kHz mono); any other OUT is a WAV file at rate R (16000 by default)
// with C channels (1 by default), R from 4000 to 768000 Hz. OUT is written in full beside itself
// and then put in place, so a failed run leaves what was there; it must be a regular file or a new
// name in a folder that exists (a folder, FIFO, socket or device is refused). A text the tones
// cannot spell, a bad option or a file that cannot be written is an error: a message naming the
// file and saying what is wrong, and a non-zero status (2 for the command line, 1 for the rest).
// "--" ends the options: every later argument is a text or OUT.
// A single TEXT may be degraded: white noise SNR dB below the speech, the N-th character (from 1,
// spaces not counted) DB dB quieter, the N-th character misread as C (C's tone at full level, the
// written one's 8 dB below it); a bad value, N beyond the text or several texts is status 2.
// --help or -h prints the usage on standard output.
//
// Conversations of the tone speakers, who each speak in a register of their own:
//   murmelix-tones --speaker N TEXT OUT [--rate R] [--channels C] [--noise SNR]
//   murmelix-tones --conversation TURNS OUT [--rttm TRUTH] [--noise SNR]
// --speaker speaks TEXT as speaker N (1 to 4). --conversation speaks the turns of TURNS, one a
// line, "START SPEAKER TEXT" (START in seconds; blank lines and lines starting with "#" are
// skipped), into one 16 kHz mono recording (a WAV file, or a clip for an OUT ending in ".m4a"),
// and writes TRUTH as one RTTM line per turn in start order, named by OUT's stem and
// "speaker<N>". A bad line (a bad number, a speaker outside 1 to 4, a character without a tone,
// two overlapping turns of one speaker) is status 2 naming it.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "history/VoiceClips.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/Rttm.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

constexpr int usageError = 2;
constexpr const char* usage =
    "usage: murmelix-tones TEXT [TEXT...] OUT [--alphabet standard|multilingual] [--gap SECONDS]\n"
    "                      [--rate R] [--channels C] [--noise SNR] [--weaken N=DB]... [--misread N=C]...\n"
    "                      [--] (every later argument is a TEXT or OUT)\n"
    "       murmelix-tones --speaker N TEXT OUT [--rate R] [--channels C] [--noise SNR]\n"
    "       murmelix-tones --conversation TURNS OUT [--rttm TRUTH] [--noise SNR]\n";
constexpr long long minimumRate = 4000;
constexpr long long maximumRate = 768000;
constexpr long long maximumChannels = 64;
constexpr double maximumGapSeconds = 3600;
constexpr double spokenRate = 16000;

std::optional<long long> wholeNumber(std::string_view text, long long minimum, long long maximum) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum)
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

// What is wrong with OUT as a place to write a file, or nothing.
std::optional<std::string> outputProblem(const std::filesystem::path& out) {
    struct stat status {};
    if (::stat(out.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return "it is a folder, not a file";
        if (!S_ISREG(status.st_mode)) return "it is a FIFO, socket or device, not a file";
        return std::nullopt;
    }
    if (errno != ENOENT) return std::strerror(errno);
    const std::filesystem::path folder = out.parent_path().empty() ? "." : out.parent_path();
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        return "the folder " + folder.string() + " does not exist";
    return std::nullopt;
}

// Why a write into OUT's folder failed, in words, as far as the folder tells.
std::string writeProblem(const std::filesystem::path& out, const std::string& otherwise) {
    const std::filesystem::path folder = out.parent_path().empty() ? "." : out.parent_path();
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) == 0 && room.f_bavail == 0) return "the disk is full";
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return otherwise;
}

// Runs `write` on a new file beside OUT, then renames it over OUT: a FIFO put there meanwhile is
// replaced, never opened, and a failure leaves OUT as it was.
void writeBeside(const std::filesystem::path& out,
                 const std::function<void(const std::filesystem::path&)>& write) {
    const std::filesystem::path folder = out.parent_path().empty() ? "." : out.parent_path();
    const std::string suffix = out.extension().string();
    std::string pattern = (folder / ("." + out.filename().string() + ".XXXXXX")).string() + suffix;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(writeProblem(out, std::strerror(errno)));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    const std::filesystem::path temporary(pattern);
    try {
        write(temporary);
    } catch (const std::exception& error) {
        std::filesystem::remove(temporary);
        throw std::runtime_error(writeProblem(out, error.what()));
    }
    if (::rename(temporary.c_str(), out.c_str()) != 0) {
        const std::string cause = std::strerror(errno);
        std::filesystem::remove(temporary);
        throw std::runtime_error(cause);
    }
}

// The turns of a TURNS file and the line (from 1) of each.
struct TurnLines {
    std::vector<platform::sim::ConversationTurn> turns;
    std::vector<std::size_t> lines;
};

// A TURNS line that cannot be a turn: what() names no file or line.
struct TurnLineError : std::runtime_error {
    TurnLineError(std::size_t at, const std::string& what) : std::runtime_error(what), line(at) {}
    std::size_t line;
};

TurnLines readTurns(std::istream& in) {
    constexpr std::string_view space = " \t\r";
    TurnLines read;
    std::string text;
    for (std::size_t line = 1; std::getline(in, text); ++line) {
        std::string_view rest = text;
        auto field = [&]() {
            const std::size_t from = std::min(rest.find_first_not_of(space), rest.size());
            rest.remove_prefix(from);
            const std::size_t to = std::min(rest.find_first_of(space), rest.size());
            const std::string_view word = rest.substr(0, to);
            rest.remove_prefix(to);
            return word;
        };
        const std::string_view start = field();
        if (start.empty() || start.starts_with('#')) continue;
        const std::string_view speaker = field();
        const std::size_t from = std::min(rest.find_first_not_of(space), rest.size());
        const std::size_t to = rest.find_last_not_of(space);
        const std::string_view words =
            to == std::string_view::npos ? std::string_view() : rest.substr(from, to + 1 - from);
        double seconds = 0;
        const auto [startEnd, startError] =
            std::from_chars(start.data(), start.data() + start.size(), seconds);
        if (startError != std::errc() || startEnd != start.data() + start.size() || !std::isfinite(seconds) ||
            seconds < 0 || seconds > platform::sim::ToneConversation::mostStartSeconds)
            throw TurnLineError(line, fmt::format("the start is seconds from 0 to {}, not \"{}\"",
                                                  platform::sim::ToneConversation::mostStartSeconds, start));
        const auto number = wholeNumber(speaker, 1, platform::sim::ToneSpeaker::speakerCount);
        if (!number)
            throw TurnLineError(line, fmt::format("the speaker is a number from 1 to {}, not \"{}\"",
                                                  platform::sim::ToneSpeaker::speakerCount, speaker));
        if (words.empty()) throw TurnLineError(line, "the turn has no text (START SPEAKER TEXT)");
        read.turns.push_back({seconds, static_cast<int>(*number), std::string(words)});
        read.lines.push_back(line);
    }
    return read;
}

// Speaks the conversation of TURNS into OUT and its truth into TRUTH (when given).
int speakConversation(const std::filesystem::path& turnsPath, const std::filesystem::path& out,
                      const std::optional<std::filesystem::path>& truth, std::optional<double> noiseSnrDb) {
    std::ifstream in(turnsPath);
    if (!in) {
        std::cerr << "murmelix-tones: " << turnsPath.string() << ": cannot be read\n";
        return 1;
    }
    TurnLines read;
    try {
        read = readTurns(in);
    } catch (const TurnLineError& error) {
        std::cerr << "murmelix-tones: " << turnsPath.string() << ":" << error.line << ": " << error.what()
                  << "\n";
        return usageError;
    }
    if (in.bad()) {
        std::cerr << "murmelix-tones: " << turnsPath.string() << ": cannot be read\n";
        return 1;
    }
    if (read.turns.empty()) {
        std::cerr << "murmelix-tones: " << turnsPath.string()
                  << ": no turns (START SPEAKER TEXT, one a line)\n";
        return usageError;
    }
    for (const std::filesystem::path& path : {out, truth.value_or(out)})
        if (const auto problem = outputProblem(path)) {
            std::cerr << "murmelix-tones: " << path.string() << ": " << *problem << "\n";
            return 1;
        }
    platform::sim::SpokenConversation spoken;
    try {
        spoken = platform::sim::ToneConversation::speak(read.turns, noiseSnrDb);
    } catch (const platform::sim::ConversationTurnError& error) {
        std::cerr << "murmelix-tones: " << turnsPath.string() << ":" << read.lines[error.turn()] << ": ";
        if (error.otherTurn())
            std::cerr << "the turn overlaps the one on line " << read.lines[*error.otherTurn()] << ": ";
        std::cerr << error.detail() << "\n";
        return usageError;
    }
    std::vector<platform::sim::RttmTurn> rttm;
    for (const platform::sim::TurnTruth& turn : spoken.truth.turns)
        rttm.push_back({out.stem().string(), fmt::format("speaker{}", turn.speaker), turn.startSeconds,
                        turn.endSeconds - turn.startSeconds});
    if (truth && out.stem().string().find_first_of(" \t\r\n") != std::string::npos) {
        std::cerr << "murmelix-tones: " << out.string()
                  << ": an RTTM line cannot name a file with white space\n";
        return usageError;
    }
    std::filesystem::path writing = out;
    try {
        writeBeside(out, [&](const std::filesystem::path& file) {
            if (out.extension() == ".m4a")
                writeClip(spoken.samples, file);
            else
                platform::sim::ToneSpeaker::writeSamplesWav(spoken.samples, file);
        });
        if (truth) {
            writing = *truth;
            writeBeside(*truth, [&](const std::filesystem::path& file) {
                std::ofstream lines(file, std::ios::trunc);
                platform::sim::writeRttm(lines, rttm);
                lines.close();
                if (!lines) throw std::runtime_error("the lines could not be written");
            });
        }
    } catch (const std::exception& error) {
        std::cerr << "murmelix-tones: " << writing.string() << ": cannot be written: " << error.what()
                  << "\n";
        return 1;
    }
    return 0;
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
    std::optional<int> speaker;
    std::optional<std::filesystem::path> turns;
    std::optional<std::filesystem::path> truth;
    std::vector<std::string_view> given; // the options given, for the ones a mode refuses
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (optionsEnded) {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        }
        const bool degradation = argument == "--noise" || argument == "--weaken" || argument == "--misread";
        if (argument != "--rate" && argument != "--channels" && argument != "--gap" &&
            argument != "--alphabet" && argument != "--speaker" && argument != "--conversation" &&
            argument != "--rttm" && !degradation) {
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
        given.push_back(argument);
        if (argument == "--speaker") {
            const auto number = wholeNumber(value, 1, platform::sim::ToneSpeaker::speakerCount);
            if (!number) {
                std::cerr << "murmelix-tones: --speaker takes a speaker from 1 to "
                          << platform::sim::ToneSpeaker::speakerCount << ", not \"" << value << "\"\n";
                return usageError;
            }
            speaker = static_cast<int>(*number);
            continue;
        }
        if (argument == "--conversation" || argument == "--rttm") {
            (argument == "--rttm" ? truth : turns) = std::filesystem::path(value);
            continue;
        }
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
        const long long minimum = isRate ? minimumRate : 1;
        const long long maximum = isRate ? maximumRate : maximumChannels;
        const auto number = wholeNumber(value, minimum, maximum);
        if (!number) {
            std::cerr << "murmelix-tones: " << argument << " takes a whole number from " << minimum << " to "
                      << maximum << ", not \"" << value << "\"\n";
            return usageError;
        }
        (isRate ? rate : channels) = *number;
        formatGiven = true;
    }
    // Each mode takes its own options only.
    const std::vector<std::string_view> speakerOptions = {"--speaker", "--rate", "--channels", "--noise"};
    const std::vector<std::string_view> conversationOptions = {"--conversation", "--rttm", "--noise"};
    const std::vector<std::string_view> textOptions = {"--rate",  "--channels", "--gap",    "--alphabet",
                                                       "--noise", "--weaken",   "--misread"};
    const std::vector<std::string_view>& allowed = turns     ? conversationOptions
                                                   : speaker ? speakerOptions
                                                             : textOptions;
    for (const std::string_view option : given)
        if (std::find(allowed.begin(), allowed.end(), option) == allowed.end()) {
            std::cerr << "murmelix-tones: " << option << " does not go with "
                      << (turns     ? "--conversation"
                          : speaker ? "--speaker"
                                    : "texts in the standard voice")
                      << "\n"
                      << usage;
            return usageError;
        }
    if (turns) {
        if (positional.size() != 1) {
            std::cerr << "murmelix-tones: --conversation TURNS takes one OUT and no text\n" << usage;
            return usageError;
        }
        return speakConversation(*turns, positional.front(), truth, degradations.noiseSnrDb);
    }
    if (speaker && positional.size() != 2) {
        std::cerr << "murmelix-tones: --speaker N takes one TEXT and OUT\n" << usage;
        return usageError;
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
    if (const auto problem = outputProblem(out)) {
        std::cerr << "murmelix-tones: " << out.string() << ": " << *problem << "\n";
        return 1;
    }
    try {
        const platform::sim::ToneSpeaker voice =
            speaker ? platform::sim::ToneSpeaker::speakingAs(*speaker) : platform::sim::ToneSpeaker(table);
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
                spoken = voice.speak(positional[i], degradations);
            } catch (const std::invalid_argument& error) {
                if (!degraded) throw;
                std::cerr << "murmelix-tones: " << error.what() << "\n";
                return usageError;
            }
            samples.insert(samples.end(), spoken.samples.begin(), spoken.samples.end());
        }
        try {
            writeBeside(out, [&](const std::filesystem::path& file) {
                if (clip)
                    writeClip(samples, file);
                else
                    platform::sim::ToneSpeaker::writeSamplesWav(samples, file, static_cast<double>(rate),
                                                                static_cast<std::uint32_t>(channels));
            });
        } catch (const std::exception& error) {
            std::cerr << "murmelix-tones: " << out.string() << ": cannot be written: " << error.what()
                      << "\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "murmelix-tones: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
