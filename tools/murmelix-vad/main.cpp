// Prints the speech segments of an audio file (any format the audio layer reads) as the speech
// package's voice-activity manager finds them with the default segmentation:
//   murmelix-vad [--tones] [--threshold T] FILE
// one "START END" line per segment, in seconds with three decimals. The model comes from the
// package's model store (Application Support "Murmelix/Models"), read offline; --tones installs the
// tone set into a private store first. --threshold T is the manager's voice threshold, T in (0, 1].
// A file that cannot be read or a model that cannot be loaded is reported with its description,
// status 1; a bad option status 2. --help or -h prints the usage on standard output.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/VadManager.hpp"
#include "Murmelix/VadSegmentation.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneVadModels.hpp"
#include "tools/support/PrivateToneStore.hpp"
#include "tools/support/ToolRun.hpp"

namespace {

const char* const toolName = "murmelix-vad";
const char* const usage =
    "usage: murmelix-vad [--tones] [--threshold T] FILE\n"
    "  --tones        the tone voice-activity set, installed into a private temporary store\n"
    "  --threshold T  a chunk is speech from this probability on, T in (0, 1] (default 0.85)\n";

struct Options {
    bool help = false;
    bool tones = false;
    std::optional<float> threshold;
    std::filesystem::path file;
};

std::optional<Options> parse(const std::vector<std::string_view>& args) {
    Options options;
    std::vector<std::string_view> files;
    auto refuse = [](const std::string& why) {
        std::cerr << "murmelix-vad: " << why << '\n' << usage;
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
        } else if (arg == "--threshold") {
            if (i + 1 == args.size()) return refuse("--threshold needs a number");
            const std::string_view value = args[++i];
            float number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || end != value.data() + value.size() || !(number > 0 && number <= 1))
                return refuse("--threshold takes a number above 0 and at most 1, not " + std::string(value));
            options.threshold = number;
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

// The recording's length at the manager's rate, as its converter delivers it.
std::int64_t samplesAt16k(const std::filesystem::path& file) {
    const auto audio = murmelix::AudioConverter::openAudioFile(file);
    const double rate = audio->fileFormat().sampleRate();
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(audio->length()) * murmelix::VadManager::sampleRate / rate));
}

int run(const Options& options) {
    murmelix::VadConfig config = murmelix::VadConfig::defaultConfig();
    if (options.threshold) config.defaultThreshold = *options.threshold;
    std::optional<platform::sim::ToneVadModelRegistration> toneModels;
    std::optional<quorvel::tools::PrivateToneStore> toneStore;
    std::optional<murmelix::VadManager> manager;
    if (options.tones) {
        quorvel::tools::PrivateToneStore::sweepLeftovers(toolName);
        toneModels.emplace();
        toneStore.emplace(toolName);
        platform::sim::installToneVadModels(toneStore->path() / "Models");
        manager.emplace(config, toneStore->path());
    } else {
        murmelix::DownloadUtils::setEnforceOffline(true);
        manager.emplace(config);
    }
    const std::vector<murmelix::VadResult> results =
        manager->process(platform::foundation::URL::fileURL(options.file));
    const auto segments = manager->segmentSpeech(results, samplesAt16k(options.file));
    for (const murmelix::VadSegment& segment : segments)
        std::cout << fmt::format("{:.3f} {:.3f}\n", segment.startTime, segment.endTime);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return quorvel::tools::runWithOptions("murmelix-vad", usage, parse(args), run);
}
