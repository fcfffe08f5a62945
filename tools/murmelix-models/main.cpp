// Developer tool over the speech package's model catalogue:
//   murmelix-models repos                    every repository: case, hub identifier, store folder
//   murmelix-models required REPO [VARIANT]  the names REPO's store folder must hold
//   murmelix-models download REPO STORE [VARIANT]
//                                            downloadRepo into STORE: one line per progress report,
//                                            then the files of the repository folder
//   murmelix-models parakeet DIR [VERSION] [--offline]
//                                            whether DIR holds a Parakeet set (the version's, or the
//                                            one its path names), then AsrModels::load of VERSION
//                                            (v3 by default) from DIR: each model with its compute
//                                            units and the vocabulary's size
//   murmelix-models tones FAMILY STORE       installs the tone set of FAMILY (parakeet, ctc,
//                                            streaming, encoder-decoder, multilingual, vad,
//                                            diarizer: its speaker-embedding and segmentation
//                                            bundles, lseend: the twenty LS-EEND step models)
//                                            into the store folder STORE, or kokoro (both variant
//                                            folders) into the synthesis cache STORE: each model
//                                            folder it wrote
//   murmelix-models kokoro STORE [english|mandarin] [--preset P] [--voice NAME]... [--offline]
//                                            loads the Kokoro store of the variant (english by
//                                            default) from the synthesis cache STORE (its "Models"),
//                                            fetching what is missing unless --offline: each stage
//                                            with its bundle and compute units, the vocabulary's
//                                            size, each voice pack loaded, and for mandarin the
//                                            front end's summary. P: standard (the default),
//                                            allNeuralEngine, cpuAndGpu or cpuOnly
// REPO is a case name ("parakeetV3") or a hub identifier ("Vorthane/parakeet-tdt-0.6b-v3-coreml").
// --help or -h prints the usage on standard output.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/KokoroAneComputeUnits.hpp"
#include "Murmelix/KokoroAneModelStore.hpp"
#include "Murmelix/KokoroAneResourceDownloader.hpp"
#include "Murmelix/KokoroAneStage.hpp"
#include "Murmelix/KokoroAneVariant.hpp"
#include "Murmelix/KokoroAneVocab.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmelix/TtsComputeUnitPreset.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneEncoderDecoderModels.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/sim/ToneKokoroModels.hpp"
#include "platform/sim/ToneLseendModels.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneSegmentationModels.hpp"
#include "platform/sim/ToneSpeakerEmbeddingModels.hpp"
#include "platform/sim/ToneStreamingModels.hpp"
#include "platform/sim/ToneVadModels.hpp"
#include "platform/system/Files.hpp"

namespace {

// Runs one command per process: main matches the command word, for most commands together with the
// argument count, and calls one function whose return value becomes the exit status. That is 0 for
// success, 1 when the work threw and the command caught it, and this constant for a command line
// that was not understood. Results go to standard output and complaints to standard error. The
// commands that load or list a repository's models first turn text into enum values through small
// lookup helpers that return nullopt for an unknown word. The offline option is a process-wide
// switch, so it has to be set before the load it is meant to govern.
constexpr int usageError = 2;

const char* const usage =
    "usage: murmelix-models repos\n"
    "       murmelix-models required REPO [VARIANT]\n"
    "       murmelix-models download REPO STORE [VARIANT]\n"
    "       murmelix-models parakeet DIR [VERSION] [--offline]\n"
    "       murmelix-models tones FAMILY STORE\n"
    "       murmelix-models kokoro STORE [english|mandarin] [--preset standard|allNeuralEngine|"
    "cpuAndGpu|cpuOnly] [--voice NAME]... [--offline]\n";

// Tries the text as a raw value first and scans the case names only if that fails, so a raw value
// wins if a text could be read both ways. The case-name comparison is exact, including upper and
// lower case: "parakeetV3" matches but "parakeetv3" does not match that name.
std::optional<murmelix::Repo> repoNamed(std::string_view text) {
    if (auto repo = murmelix::fromRaw<murmelix::Repo>(text)) return repo;
    for (murmelix::Repo repo : murmelix::Repos::allCases)
        if (murmelix::caseName(repo) == text) return repo;
    return std::nullopt;
}

// Writes three tab-separated columns per repository. The first two are the spellings repoNamed
// accepts, so either can be pasted back as REPO.
int printRepos() {
    for (murmelix::Repo repo : murmelix::Repos::allCases)
        std::cout << murmelix::caseName(repo) << '\t' << murmelix::rawValue(repo) << '\t'
                  << murmelix::folderName(repo) << '\n';
    return 0;
}

// Reports an unknown name itself, so a caller that gets nullopt only has to return usageError and
// must not print a second message.
std::optional<murmelix::Repo> knownRepo(std::string_view repoText) {
    auto repo = repoNamed(repoText);
    if (!repo)
        std::cerr << "murmelix-models: unknown repository: " << repoText << "\n"
                  << "(a case or an identifier that \"murmelix-models repos\" lists)\n";
    return repo;
}

// An absent variant is passed on as nullopt, not as an empty name, and the names are printed in
// the order the catalogue returns them.
int printRequired(std::string_view repoText, std::optional<std::string_view> variant) {
    auto repo = knownRepo(repoText);
    if (!repo) return usageError;
    for (const std::string& name : murmelix::ModelNames::getRequiredModelNames(*repo, variant))
        std::cout << name << '\n';
    return 0;
}

// Builds one line without its newline, which the caller adds. With a fraction of 0.5 and 3 of 12
// files done while downloading, the result is "progress 0.500 downloading 3/12".
std::string progressLine(const murmelix::DownloadUtils::DownloadProgress& progress) {
    using Kind = murmelix::DownloadUtils::DownloadPhase::Kind;
    char fraction[32];
    // The size argument makes snprintf cut a long number short and still terminate it, so the
    // buffer cannot overrun. A fraction between 0 and 1 needs only five characters, such as
    // "0.250".
    std::snprintf(fraction, sizeof fraction, "%.3f", progress.fractionCompleted);
    std::string line = std::string("progress ") + fraction + " ";
    switch (progress.phase.kind) {
    case Kind::listing: return line + "listing";
    case Kind::compiling: return line + "compiling " + progress.phase.modelName;
    case Kind::downloading:
        return line + "downloading " + std::to_string(progress.phase.completedFiles) + "/" +
               std::to_string(progress.phase.totalFiles);
    }
    // Reached only when the kind matches none of the cases above; the line then ends after the
    // fraction and its blank.
    return line;
}

int download(std::string_view repoText, const std::filesystem::path& store,
             std::optional<std::string_view> variant) {
    auto repo = knownRepo(repoText);
    if (!repo) return usageError;
    try {
        // Each report is flushed as it arrives, so a reader at the other end of a pipe sees
        // progress during the download instead of in one block at the end.
        murmelix::DownloadUtils::downloadRepo(*repo, store, variant, {}, [](const auto& progress) {
            std::cout << progressLine(progress) << '\n' << std::flush;
        });
        // The listing covers only this repository's own folder, so other repositories already in
        // the same store do not show up. If the folder does not exist, the iterator below throws
        // and the command ends with status 1, after any progress lines already printed.
        const std::filesystem::path folder = store / murmelix::folderName(*repo);
        std::vector<std::string> files;
        // Directories are walked but not listed. The path is made relative by text alone: with the
        // folder "store/x", the entry "store/x/a/b.bin" is listed as "a/b.bin".
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).string());
        // Directory iteration has no specified order; sorting gives the same listing for the same
        // files on each run.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) std::cout << file << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "murmelix-models: " << murmelix::logValue(e.what()) << "\n";
        return 1;
    }
}

// A value without a known name is shown by its raw number, for example "unknown(9)", so the output
// still tells which value was met.
std::string unitsText(platform::ml::ComputeUnits units) {
    if (auto known = platform::ml::name(units)) return std::string(*known);
    return "unknown(" + std::to_string(platform::ml::rawValue(units)) + ")";
}

int parakeet(const std::filesystem::path& directory, std::optional<murmelix::AsrModelVersion> version,
             bool offline) {
    using murmelix::AsrModels;
    // Must come before the load below, which would otherwise run without the restriction.
    if (offline) murmelix::DownloadUtils::setEnforceOffline(true);
    // With a version, the check asks for that version's set with the int8 encoder; without one, it
    // has only the directory to go by. The answer is only printed: the load is attempted even when
    // it is false.
    const bool present =
        version ? AsrModels::modelsExist(directory, *version, murmelix::ParakeetEncoderPrecision::int8)
                : AsrModels::modelsExist(directory);
    // Flushed so that the answer is visible before the load starts, and stays ahead of any error
    // the load reports.
    std::cout << "modelsExist " << (present ? "true" : "false") << '\n' << std::flush;
    try {
        // A missing version becomes v3 here and not earlier, because the check above needs to know
        // that none was given.
        const AsrModels models =
            AsrModels::load(directory, nullptr, version.value_or(murmelix::AsrModelVersion::v3));
        std::cout << "loaded " << murmelix::caseName(models.version) << '\n';
        // The table fixes the order of the output and holds pointers to the handles, so no handle
        // is copied.
        const std::pair<const char*, const AsrModels::ModelHandle*> parts[] = {
            {"preprocessor", &models.preprocessor},
            {"encoder", &models.encoder},
            {"decoder", &models.decoder},
            {"joint", &models.joint},
            {"ctcHead", &models.ctcHead}};
        // A handle may be null, in which case its role is left out, so a set without a CTC head
        // prints no "ctcHead" line.
        for (const auto& [role, model] : parts)
            if (*model)
                std::cout << role << ' ' << (*model)->name() << ' '
                          << unitsText((*model)->configuration()->computeUnits()) << '\n';
        std::cout << "vocabulary " << models.vocabulary->size() << " tokens\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "murmelix-models: " << murmelix::logValue(e.what()) << "\n";
        return 1;
    }
}

// parakeet DIR [VERSION] [--offline]
int parakeetCommand(const std::vector<std::string_view>& args) {
    std::optional<murmelix::AsrModelVersion> version;
    bool offline = false;
    // The min keeps the start of the range inside args when DIR is missing: with only "parakeet"
    // given, the offset is 1, which is the end, and rest is empty.
    std::vector<std::string_view> rest(args.begin() + std::min<std::size_t>(args.size(), 2), args.end());
    // The option counts only as the last argument. Removing it leaves just the version, if any:
    // "parakeet DIR v2 --offline" leaves "v2".
    if (!rest.empty() && rest.back() == "--offline") {
        offline = true;
        rest.pop_back();
    }
    // The size test comes first because args[1] may not exist. The second test stops "parakeet
    // --offline" from taking the option as a folder. The third refuses leftovers: "parakeet DIR
    // --offline v2" keeps two words in rest, since the option was not last.
    if (args.size() < 2 || args[1] == "--offline" || rest.size() > 1) {
        std::cerr << "murmelix-models: wrong number of arguments for parakeet\n" << usage;
        return usageError;
    }
    if (!rest.empty()) {
        // At most one word is left here, and it has to be a version name; a second "--offline"
        // also ends up here and is reported as an unknown version.
        version = murmelix::AsrModelVersions::named(rest[0]);
        if (!version) {
            std::cerr << "murmelix-models: unknown Parakeet version: " << rest[0] << "\n"
                      << "(v2, v3, tdtCtc110m, ctcZhCn or tdtJa)\n"
                      << usage;
            return usageError;
        }
    }
    return parakeet(std::filesystem::path(args[1]), version, offline);
}

// tones FAMILY STORE
int tones(std::string_view family, const std::filesystem::path& store) {
    // Filled by whichever installer runs and printed only after it has succeeded, so a failure
    // prints no folder even if some were already written. Installers that return a single path are
    // appended, the others replace the list.
    std::vector<std::filesystem::path> folders;
    try {
        if (family == "parakeet") {
            folders.push_back(platform::sim::installToneModels(store));
        } else if (family == "ctc") {
            folders = platform::sim::installToneCtcModels(store);
        } else if (family == "streaming") {
            folders = platform::sim::installToneStreamingModels(store);
        } else if (family == "encoder-decoder") {
            folders.push_back(platform::sim::installToneEncoderDecoderModels(store));
        } else if (family == "multilingual") {
            folders = platform::sim::installToneMultilingualModels(store);
            // Marked complete, as a finished download leaves a variant.
            for (const std::filesystem::path& folder : folders) {
                const std::filesystem::path marker =
                    folder / murmelix::StreamingNemotronMultilingualAsrManager::variantCompleteMarker;
                // A false result is turned into an exception so that a failed marker takes the
                // same way out as a failed install: message and status 1. The marker is an empty
                // file that only its owner may read or write, and it is written after the models
                // are in place.
                if (!platform::system::writeFileAtomically(marker, "", 0600))
                    throw std::runtime_error("could not write " + marker.string());
            }
        } else if (family == "vad") {
            folders.push_back(platform::sim::installToneVadModels(store));
        } else if (family == "diarizer") {
            // Both bundles share the one folder.
            platform::sim::installToneSpeakerEmbeddingModel(store);
            folders.push_back(platform::sim::installToneSegmentationModel(store));
        } else if (family == "lseend") {
            folders = platform::sim::installToneLseendModels(store);
        } else if (family == "kokoro") {
            // STORE is a synthesis cache: the voice's folders go under its "Models".
            folders = platform::sim::installToneKokoroModels(store);
        } else {
            // No installer has run on this path, so an unknown family leaves the store untouched.
            std::cerr << "murmelix-models: unknown tone family: " << family
                      << "\n(parakeet, ctc, streaming, encoder-decoder, multilingual, vad, diarizer,"
                         " lseend or kokoro)\n"
                      << usage;
            return usageError;
        }
    } catch (const std::exception& e) {
        std::cerr << "murmelix-models: " << murmelix::logValue(e.what()) << "\n";
        return 1;
    }
    for (const std::filesystem::path& folder : folders) std::cout << folder.string() << '\n';
    return 0;
}

// Matches the spelling exactly; the caller words the refusal, so this stays silent on nullopt.
std::optional<murmelix::TtsComputeUnitPreset> presetNamed(std::string_view name) {
    const std::pair<std::string_view, murmelix::TtsComputeUnitPreset> presets[] = {
        {"standard", murmelix::TtsComputeUnitPreset::standard},
        {"allNeuralEngine", murmelix::TtsComputeUnitPreset::allNeuralEngine},
        {"cpuAndGpu", murmelix::TtsComputeUnitPreset::cpuAndGpu},
        {"cpuOnly", murmelix::TtsComputeUnitPreset::cpuOnly}};
    for (const auto& [known, preset] : presets)
        if (name == known) return preset;
    return std::nullopt;
}

// kokoro STORE [english|mandarin] [--preset P] [--voice NAME]... [--offline]
int kokoroCommand(const std::vector<std::string_view>& args) {
    // Returns the status as well as printing, so each bad argument can leave the function with a
    // single "return refuse(...)".
    const auto refuse = [](const std::string& why) {
        std::cerr << "murmelix-models: " << why << "\n" << usage;
        return usageError;
    };
    // A word starting with "-" is read as an option given in place of STORE. A folder whose name
    // really starts that way can be passed as "./-name".
    if (args.size() < 2 || args[1].starts_with("-")) return refuse("kokoro needs a synthesis cache folder");
    murmelix::KokoroAneVariant variant = murmelix::KokoroAneVariant::english;
    murmelix::TtsComputeUnitPreset preset = murmelix::TtsComputeUnitPreset::standard;
    std::vector<std::string> voices;
    bool offline = false;
    bool variantGiven = false;
    // Starts at 2, past the command word and STORE. Options and the variant may come in any order;
    // a repeated --preset keeps the last value, while repeated --voice values are collected in
    // order, duplicates included.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--offline") {
            offline = true;
        } else if (arg == "--preset" || arg == "--voice") {
            // Checked before the index moves on, so the read of args[++i] stays in range. The
            // value is taken as it stands, even if it looks like an option.
            if (i + 1 == args.size()) return refuse(std::string(arg) + " needs a value");
            const std::string_view value = args[++i];
            if (arg == "--voice") {
                voices.emplace_back(value);
            } else if (const auto named = presetNamed(value)) {
                preset = *named;
            } else {
                return refuse("unknown preset: " + std::string(value) +
                              " (standard, allNeuralEngine, cpuAndGpu or cpuOnly)");
            }
        } else if (const auto named = murmelix::fromRaw<murmelix::KokoroAneVariant>(arg);
                   named && !variantGiven) {
            variant = *named;
            // Allows the variant only once: in "english mandarin" the second word no longer meets
            // the condition and is refused as unexpected, and so is a repeated "english".
            variantGiven = true;
        } else {
            return refuse("unexpected argument for kokoro: " + std::string(arg) + " (english or mandarin)");
        }
    }
    // Set only after the whole command line has been accepted, and before the store below can
    // start fetching.
    if (offline) murmelix::DownloadUtils::setEnforceOffline(true);
    // Only bundles of the tone sets open with these; any other stays unsupported here.
    const platform::sim::ToneKokoroRegistration stages;
    // Both registrations are named objects outside the try block, so they last until the function
    // returns and outlive the store, which is destroyed at the end of the block. Moving them
    // inside, after the store, would reverse that order.
    const platform::sim::ToneG2pwRegistration polyphone;
    try {
        murmelix::KokoroAneModelStore store(std::filesystem::path(args[1]) /
                                                murmelix::KokoroAneResourceDownloader::modelsSubdirectory,
                                            murmelix::KokoroAneComputeUnits(preset), variant);
        // Comes before the queries below, which ask the store for its stage models and vocabulary.
        store.loadIfNeeded();
        for (const murmelix::KokoroAneStage stage : murmelix::KokoroAneStages::allCases)
            std::cout << murmelix::rawValue(stage) << '\t' << murmelix::bundleName(stage) << '\t'
                      << unitsText(store.model(stage)->configuration()->computeUnits()) << '\n';
        std::cout << "vocab " << store.vocabulary()->map().size() << '\n';
        // This line names the variant's default voice and needs no --voice; naming the same voice
        // with the option prints it a second time.
        std::cout << "voice " << murmelix::defaultVoice(variant) << '\n' << std::flush;
        for (const std::string& voice : voices) {
            // Called for its effect alone, and the result is dropped. If it throws, the voice's
            // line is not printed, so the output shows which voices were loaded before the
            // failure.
            store.voicePack(voice);
            std::cout << "voice " << voice << '\n' << std::flush;
        }
        if (variant == murmelix::KokoroAneVariant::mandarin) {
            // The jieba model and the g2pw model can each be absent from the pipeline, which the
            // summary shows as "false" and "off" instead of failing.
            const murmelix::MandarinG2P pipeline = store.mandarinG2PPipeline();
            std::cout << "Loaded Mandarin G2P (phrases=" << pipeline.dict().phrases().size()
                      << ", singles=" << pipeline.dict().singles().size()
                      << ", jieba=" << (pipeline.jiebaHmm() ? "true" : "false")
                      << ", g2pw=" << (pipeline.g2pw() ? "on" : "off") << ")\n";
        }
        return 0;
    } catch (const std::exception& e) {
        // Pushes out the stage and voice lines already printed, so that they come before the error
        // message when both streams go to the same terminal.
        std::cout.flush();
        std::cerr << "murmelix-models: " << murmelix::logValue(e.what()) << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    // Skips the program name. The views point into argv, which lasts as long as the process, so
    // the commands can keep them without copying.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument; "repos --help" falls through to the
    // argument-count message and status 2.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << usage;
        return 0;
    }
    // The tests for repos, required, download and tones include the argument count, so a known
    // command with the wrong number of arguments falls through to the messages at the end.
    if (args.size() == 1 && args[0] == "repos") return printRepos();
    if (!args.empty() && args[0] == "required" && (args.size() == 2 || args.size() == 3))
        return printRequired(args[1], args.size() == 3 ? std::optional(args[2]) : std::nullopt);
    if (!args.empty() && args[0] == "download" && (args.size() == 3 || args.size() == 4))
        return download(args[1], std::filesystem::path(args[2]),
                        args.size() == 4 ? std::optional(args[3]) : std::nullopt);
    // These two commands take options, so they receive the whole list, command word included, and
    // check the count themselves.
    if (!args.empty() && args[0] == "parakeet") return parakeetCommand(args);
    if (!args.empty() && args[0] == "kokoro") return kokoroCommand(args);
    if (args.size() == 3 && args[0] == "tones") return tones(args[1], std::filesystem::path(args[2]));
    // Tells an unknown command from a known one with a wrong count: "required" alone gets the
    // second message. The list can leave out parakeet and kokoro because they have already
    // returned, but a new command matched by count above has to be added here too. With no
    // arguments, the message carries no name.
    if (args.empty() ||
        (args[0] != "repos" && args[0] != "required" && args[0] != "download" && args[0] != "tones"))
        std::cerr << "murmelix-models: unknown command" << (args.empty() ? "" : ": ")
                  << (args.empty() ? std::string_view() : args[0]) << "\n";
    else
        std::cerr << "murmelix-models: wrong number of arguments for " << args[0] << "\n";
    std::cerr << usage;
    return usageError;
}
