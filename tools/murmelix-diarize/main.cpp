// Prints the speaker turns of an audio file (any format the audio layer reads) as the speech
// package's streaming LS-EEND diarizer finds them:
//   murmelix-diarize [--tones] [--enroll NAME=FILE]... FILE
// as RTTM lines "SPEAKER <file-stem> 1 <start> <duration> <NA> <NA> <speaker> <NA> <NA>", seconds
// with three decimals, in start order (then speaker). The model (the package's default variant and
// step, CPU only) comes from the package's model store, read offline; --tones installs the tone set
// into a private store first. The timeline keeps a speaker's pauses under half a second inside one
// turn. Each --enroll, in order and before the recording, enrols FILE's voice (followed by a second
// of silence, so that its last segment settles) as NAME; a speaker is printed under its name, else
// its description with the blank written "_" ("Speaker_2").
// A NAME that is empty or holds white space is status 2; an enrolment that names nobody, a file
// that cannot be read or a model that cannot be loaded is reported, status 1. --help or -h prints
// the usage on standard output.

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/LSEENDDiarizer.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/Rttm.hpp"
#include "platform/sim/ToneLseendModels.hpp"
#include "tools/support/PrivateToneStore.hpp"
#include "tools/support/ToolRun.hpp"

namespace {

const char* const toolName = "murmelix-diarize";
const char* const usage =
    "usage: murmelix-diarize [--tones] [--enroll NAME=FILE]... FILE\n"
    "  --tones             the tone LS-EEND set, installed into a private temporary store\n"
    "  --enroll NAME=FILE  enrols the voice of FILE as NAME before the recording\n";

struct Enrolment {
    std::string name;
    std::filesystem::path file;
};

struct Options {
    bool help = false;
    bool tones = false;
    std::vector<Enrolment> enrolments;
    std::filesystem::path file;
};

std::optional<Options> parse(const std::vector<std::string_view>& args) {
    Options options;
    std::vector<std::string_view> files;
    auto refuse = [](const std::string& why) {
        std::cerr << "murmelix-diarize: " << why << '\n' << usage;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // What follows a help is not read, as with the other tools.
            options.help = true;
            return options;
        }
        if (arg == "--tones") {
            options.tones = true;
        } else if (arg == "--enroll") {
            if (i + 1 == args.size()) return refuse("--enroll needs NAME=FILE");
            const std::string_view value = args[++i];
            const std::size_t equals = value.find('=');
            if (equals == std::string_view::npos || equals + 1 == value.size())
                return refuse("--enroll takes NAME=FILE, not " + std::string(value));
            const std::string_view name = value.substr(0, equals);
            if (name.empty() ||
                std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) != 0; }))
                return refuse("an enrolled name must be a word without white space, not \"" +
                              std::string(name) + "\"");
            options.enrolments.push_back(
                {std::string(name), std::filesystem::path(value.substr(equals + 1))});
        } else if (arg.starts_with("-") && arg != "-") {
            return refuse("unknown option: " + std::string(arg));
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) return refuse(files.empty() ? "no audio file" : "one audio file only");
    options.file = std::filesystem::path(files.front());
    return options;
}

// A speaker's label: its name, else its description with the blanks written "_".
std::string speakerLabel(const murmelix::DiarizerSpeaker& speaker) {
    std::string label = speaker.name().value_or(speaker.description());
    std::replace_if(
        label.begin(), label.end(), [](unsigned char c) { return std::isspace(c) != 0; }, '_');
    return label;
}

int run(const Options& options) {
    murmelix::DiarizerTimelineConfig config = murmelix::LSEENDDiarizer::defaultTimelineConfig();
    config.setMinDurationOff(0.5f);
    murmelix::LSEENDDiarizer diarizer(config);
    std::optional<platform::sim::ToneLseendModelRegistration> toneModels;
    std::optional<quorvel::tools::PrivateToneStore> toneStore;
    if (options.tones) {
        quorvel::tools::PrivateToneStore::sweepLeftovers(toolName);
        toneModels.emplace();
        toneStore.emplace(toolName);
        platform::sim::installToneLseendModels(toneStore->path() / "Models");
        diarizer.initialize(murmelix::ModelNames::LSEEND::defaultVariant,
                            murmelix::ModelNames::LSEEND::defaultStep, toneStore->path() / "Models",
                            platform::ml::ComputeUnits::cpuOnly);
    } else {
        murmelix::DownloadUtils::setEnforceOffline(true);
        diarizer.initialize(murmelix::ModelNames::LSEEND::defaultVariant,
                            murmelix::ModelNames::LSEEND::defaultStep, std::nullopt,
                            platform::ml::ComputeUnits::cpuOnly);
    }

    const murmelix::AudioConverter converter;
    const double rate = static_cast<double>(*diarizer.targetSampleRate());
    for (const Enrolment& enrolment : options.enrolments) {
        std::vector<float> samples = converter.resampleAudioFile(enrolment.file.string());
        samples.resize(samples.size() + static_cast<std::size_t>(rate), 0.0f);
        if (!diarizer.enrollSpeaker(samples, rate, enrolment.name, false)) {
            std::cerr << fmt::format("murmelix-diarize: {}: no speaker to enrol as {}\n",
                                     murmelix::logValue(enrolment.file.string()), enrolment.name);
            return 1;
        }
    }

    const auto timeline = diarizer.processComplete(options.file, std::nullopt, true, {});
    std::vector<platform::sim::RttmTurn> turns;
    const std::string stem = options.file.stem().string();
    for (const auto& [slot, speaker] : timeline->speakers()) {
        const std::string label = speakerLabel(*speaker);
        for (const murmelix::DiarizerSegment& segment : speaker->finalizedSegments())
            turns.push_back({stem, label, segment.startTime(), segment.endTime() - segment.startTime()});
    }
    std::stable_sort(turns.begin(), turns.end(), [](const auto& a, const auto& b) {
        return std::tie(a.startSeconds, a.speaker) < std::tie(b.startSeconds, b.speaker);
    });
    platform::sim::writeRttm(std::cout, turns);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return quorvel::tools::runWithOptions("murmelix-diarize", usage, parse(args), run);
}
