// Prints the speaker turns of an audio file (any format the audio layer reads) as the speech
// package's streaming LS-EEND diarizer finds them:
//   murmelix-diarize [--tones] [--enroll NAME=FILE]... [--speakers N] FILE
// as RTTM lines "SPEAKER <file-stem> 1 <start> <duration> <NA> <NA> <speaker> <NA> <NA>", seconds
// with three decimals, in start order (then speaker). The model (the package's default variant and
// step, CPU only) comes from the package's model store, read offline; --tones installs the tone set
// into a private store first. The timeline keeps a speaker's pauses under half a second inside one
// turn. Each --enroll, in order and before the recording, enrols FILE's voice (followed by a second
// of silence, so that its last segment settles) as NAME; a speaker is printed under its name, else
// its description with the blank written "_" ("Speaker_2").
// --speakers N says the recording holds at most N speakers: when more than N speakers hold speech,
// each gets the speaker-embedding model's embedding (the recording in 10 s windows, each heard only
// in that speaker's frames, averaged), k-means (seed 0) puts them into N groups, and each group's
// turns are printed under the label of its speaker with the lowest slot, its touching or
// overlapping turns joined. The embedding model is read like the diarizer's (--tones installs its
// tone model too), and only when the grouping is needed. N below 1 is status 2.
// A NAME that is empty or holds white space, or an N that is not a whole number of at least 1, is
// status 2; an enrolment that names nobody, a file that cannot be read or a model that cannot be
// loaded is reported, status 1. --help or -h prints the usage on standard output.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/KMeansClustering.hpp"
#include "Murmelix/LSEENDDiarizer.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"
#include "Murmelix/SpeakerUtilities.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/Rttm.hpp"
#include "platform/sim/ToneLseendModels.hpp"
#include "platform/sim/ToneSpeakerEmbeddingModels.hpp"
#include "tools/support/PrivateToneStore.hpp"
#include "tools/support/ToolRun.hpp"

namespace {

const char* const toolName = "murmelix-diarize";
const char* const usage =
    "usage: murmelix-diarize [--tones] [--enroll NAME=FILE]... [--speakers N] FILE\n"
    "  --tones             the tone LS-EEND set, installed into a private temporary store\n"
    "  --enroll NAME=FILE  enrols the voice of FILE as NAME before the recording\n"
    "  --speakers N        at most N speakers: more are grouped by their voices into N\n";

struct Enrolment {
    std::string name;
    std::filesystem::path file;
};

struct Options {
    bool help = false;
    bool tones = false;
    std::vector<Enrolment> enrolments;
    std::optional<int> speakers;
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
        } else if (arg == "--speakers") {
            if (i + 1 == args.size()) return refuse("--speakers needs a number");
            const std::string_view value = args[++i];
            int count = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
            if (error != std::errc() || end != value.data() + value.size() || count < 1)
                return refuse("--speakers takes a whole number of at least 1, not " + std::string(value));
            options.speakers = count;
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

// The speaker-embedding model, opened on first use from where the diarizer's models are. Its inputs
// are those of the embedding bundle (which the tone set keeps): 10 s at 16 kHz and a weight for
// each frame of 990 samples every 270.
class EmbeddingModel {
  public:
    explicit EmbeddingModel(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}

    // The embedding of one 10 s window (zero-padded), heard only in the frames the mask holds.
    std::vector<float> embed(std::span<const float> window, const std::vector<float>& mask) {
        using platform::ml::FeatureValue;
        using platform::ml::MultiArray;
        using platform::ml::MultiArrayDataType;
        if (!model_) {
            if (!std::filesystem::exists(bundle_))
                throw std::runtime_error(fmt::format("the speaker-embedding model is not in the store: {}",
                                                     murmelix::logValue(bundle_.string())));
            auto configuration = platform::ml::ModelConfiguration::make();
            configuration->setComputeUnits(platform::ml::ComputeUnits::cpuOnly);
            model_ = platform::ml::Model::open(bundle_, configuration);
        }
        auto waveform =
            MultiArray::make({1, platform::sim::toneEmbeddingWaveformSamples}, MultiArrayDataType::float32);
        for (std::int64_t n = 0; n < platform::sim::toneEmbeddingWaveformSamples; ++n)
            waveform->setValue(
                n, n < static_cast<std::int64_t>(window.size()) ? window[static_cast<std::size_t>(n)] : 0.0f);
        auto maskArray =
            MultiArray::make({1, platform::sim::toneEmbeddingMaskFrames}, MultiArrayDataType::float32);
        for (std::int64_t f = 0; f < platform::sim::toneEmbeddingMaskFrames; ++f)
            maskArray->setValue(f, mask[static_cast<std::size_t>(f)]);
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"waveform", FeatureValue::fromMultiArray(waveform)},
             {"mask", FeatureValue::fromMultiArray(maskArray)}});
        const std::shared_ptr<MultiArray> out = model_->prediction(inputs)->multiArray("embedding");
        std::vector<float> values(static_cast<std::size_t>(out->count()));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = out->floatValue(static_cast<std::int64_t>(i));
        return values;
    }

  private:
    std::filesystem::path bundle_;
    std::shared_ptr<platform::ml::Model> model_;
};

// A speaker's label and turns; speakers are kept in slot order.
struct SpeakerTurns {
    std::string label;
    std::vector<std::pair<float, float>> spans; // start, end in seconds, as the timeline gives them
};

// The speaker's voice over the whole recording (16 kHz): one embedding per 10 s window in which it
// speaks, heard in the frames whose middle lies in one of its turns, averaged.
std::vector<double> voiceOf(const SpeakerTurns& speaker, const std::vector<float>& samples,
                            EmbeddingModel& model) {
    constexpr double rate = 16000;
    const auto window = static_cast<std::size_t>(platform::sim::toneEmbeddingWaveformSamples);
    std::vector<std::vector<float>> embeddings;
    for (std::size_t from = 0; from < samples.size(); from += window) {
        std::vector<float> mask(static_cast<std::size_t>(platform::sim::toneEmbeddingMaskFrames), 0.0f);
        bool heard = false;
        for (std::size_t f = 0; f < mask.size(); ++f) {
            const double middle = static_cast<double>(from + f * platform::sim::toneEmbeddingFrameHop +
                                                      platform::sim::toneEmbeddingFrameSamples / 2) /
                                  rate;
            for (const auto& [start, end] : speaker.spans)
                if (middle >= start && middle < end) {
                    mask[f] = 1.0f;
                    heard = true;
                }
        }
        if (!heard) continue;
        const std::size_t length = std::min(window, samples.size() - from);
        embeddings.push_back(model.embed(std::span<const float>(samples).subspan(from, length), mask));
    }
    const std::optional<std::vector<float>> average =
        murmelix::SpeakerUtilities::averageEmbeddings(embeddings);
    if (!average)
        return std::vector<double>(static_cast<std::size_t>(platform::sim::toneEmbeddingWidth), 0.0);
    return {average->begin(), average->end()};
}

// At most `most` speakers: the speakers grouped by voice, each group under its lowest slot's label
// with its touching or overlapping turns joined.
std::vector<SpeakerTurns> grouped(std::vector<SpeakerTurns> speakers, int most,
                                  const std::vector<float>& samples, EmbeddingModel& model) {
    std::vector<std::vector<double>> voices;
    for (const SpeakerTurns& speaker : speakers) voices.push_back(voiceOf(speaker, samples, model));
    const std::vector<int> groups =
        murmelix::KMeansClustering::clusterWithCentroids(voices, most, 100, 0).clusters;
    // Speakers come in slot order, so a group's first speaker has its lowest slot.
    std::map<int, SpeakerTurns> byGroup;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        auto [it, added] = byGroup.try_emplace(groups[i], speakers[i]);
        if (!added)
            it->second.spans.insert(it->second.spans.end(), speakers[i].spans.begin(),
                                    speakers[i].spans.end());
    }
    std::vector<SpeakerTurns> result;
    for (auto& [group, speaker] : byGroup) {
        std::sort(speaker.spans.begin(), speaker.spans.end());
        std::vector<std::pair<float, float>> joined;
        for (const auto& span : speaker.spans) {
            if (!joined.empty() && span.first <= joined.back().second)
                joined.back().second = std::max(joined.back().second, span.second);
            else
                joined.push_back(span);
        }
        speaker.spans = std::move(joined);
        result.push_back(std::move(speaker));
    }
    return result;
}

int run(const Options& options) {
    murmelix::DiarizerTimelineConfig config = murmelix::LSEENDDiarizer::defaultTimelineConfig();
    config.setMinDurationOff(0.5f);
    murmelix::LSEENDDiarizer diarizer(config);
    std::optional<platform::sim::ToneLseendModelRegistration> toneModels;
    std::optional<platform::sim::ToneSpeakerEmbeddingRegistration> toneEmbedding;
    std::optional<quorvel::tools::PrivateToneStore> toneStore;
    std::filesystem::path embeddingBundle =
        murmelix::MLModelConfigurationUtils::defaultModelsDirectory(murmelix::Repo::diarizer) /
        murmelix::ModelNames::Diarizer::embeddingFile;
    if (options.tones) {
        quorvel::tools::PrivateToneStore::sweepLeftovers(toolName);
        toneModels.emplace();
        toneStore.emplace(toolName);
        platform::sim::installToneLseendModels(toneStore->path() / "Models");
        if (options.speakers) {
            toneEmbedding.emplace();
            embeddingBundle = platform::sim::installToneSpeakerEmbeddingModel(toneStore->path() / "Models") /
                              platform::sim::toneSpeakerEmbeddingBundle;
        }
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
    std::vector<SpeakerTurns> speakers;
    for (const auto& [slot, speaker] : timeline->speakers()) {
        SpeakerTurns turns{speakerLabel(*speaker), {}};
        for (const murmelix::DiarizerSegment& segment : speaker->finalizedSegments())
            turns.spans.emplace_back(segment.startTime(), segment.endTime());
        if (!turns.spans.empty()) speakers.push_back(std::move(turns));
    }
    if (options.speakers && static_cast<std::size_t>(*options.speakers) < speakers.size()) {
        EmbeddingModel model(embeddingBundle);
        speakers = grouped(std::move(speakers), *options.speakers,
                           murmelix::AudioConverter().resampleAudioFile(options.file.string()), model);
    }
    std::vector<platform::sim::RttmTurn> turns;
    const std::string stem = options.file.stem().string();
    for (const SpeakerTurns& speaker : speakers)
        for (const auto& [start, end] : speaker.spans)
            turns.push_back({stem, speaker.label, start, end - start});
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
