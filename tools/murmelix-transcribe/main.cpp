// Transcribes audio files with the Parakeet v3 set, as the application's recogniser is set up, or
// through the package's other recognisers. `murmelix-transcribe --help` shows a usage line for each
// recogniser and every option with its help (the table of options below).
// One line of text per file. A file that cannot be transcribed is reported on standard error with
// what is wrong, and the others are still transcribed; the status is then 1. Wrong arguments end
// with status 2. SIGINT, SIGTERM and SIGHUP stop the run through its normal clean-up: no decoded
// audio or tone store is left, and what a killed run left is removed by the next.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Murmelix/ARPALanguageModel.hpp"
#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/AudioSourceFactory.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "Murmelix/CoherePipeline.hpp"
#include "Murmelix/CtcDecoders.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/Language.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/PackageVocabularyBoosting.hpp"
#include "Murmelix/SlidingWindowAsrConfig.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/VocabularyBoosting.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneEncoderDecoderModels.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneStreamingModels.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "tools/support/PrivateToneStore.hpp"
#include "tools/support/ToneEncoderDecoderFrontEnd.hpp"

namespace {

constexpr int usageError = 2;
constexpr std::size_t streamPieceSamples = 2560; // 160 ms at 16 kHz

struct Options {
    bool help = false; // --help or -h: the usage and the options, nothing else
    bool tones = false;
    std::optional<std::filesystem::path> store;
    std::optional<murmelix::Language> language;
    std::optional<std::string> languageCode; // as given, read by the chosen recogniser
    bool timings = false;
    bool json = false;
    bool verbose = false;
    std::optional<std::int64_t> workers; // none: as many as fit the machine
    bool melContext = false;
    bool dualDecode = false;
    bool progress = false;
    std::optional<std::filesystem::path> spot; // the vocabulary file
    bool stream = false;
    std::optional<std::filesystem::path> vocabulary; // boosts the stream's windows
    bool streamingModel = false;                     // --model streaming
    bool encoderDecoder = false;                     // --model encoder-decoder
    bool multilingual = false;                       // --model multilingual
    std::int64_t chunkMs = 2240;                     // its chunk size
    std::optional<std::string> ctc;                  // "greedy" or "beam"
    std::optional<std::filesystem::path> lm;         // an ARPA bigram model for the beam search
    std::int64_t beam = 8;                           // beams, and candidate tokens a frame
    float lmWeight = 0.5f;
    float wordBonus = murmelix::defaultCtcWordBonus;
    bool beamOptions = false; // --lm, --beam, --lm-weight or --word-bonus given
    bool chunkGiven = false;
    bool optionsEnded = false; // after "--" every argument is a file
    std::vector<std::filesystem::path> files;
};

// The recognisers the tool runs through: one usage line each.
enum Mode : unsigned {
    transducerMode = 1 << 0,     // the v3 set, the default
    spotMode = 1 << 1,           // --spot
    slidingMode = 1 << 2,        // --stream or --vocabulary
    streamingMode = 1 << 3,      // --model streaming
    ctcMode = 1 << 4,            // --ctc
    encoderDecoderMode = 1 << 5, // --model encoder-decoder
    multilingualMode = 1 << 6,   // --model multilingual --stream
    everyMode = (1 << 7) - 1,
};

// A mode's usage line: the options every mode takes, the words that choose the mode, the other
// options of the mode, the files.
struct ModeLine {
    Mode mode;
    std::string_view chosenBy;
};

constexpr ModeLine modeLines[] = {
    {transducerMode, ""},
    {spotMode, "--spot VOCAB"},
    {slidingMode, ""},
    {streamingMode, "--model streaming"},
    {ctcMode, "--ctc greedy|beam"},
    {encoderDecoderMode, "--model encoder-decoder"},
    {multilingualMode, "--model multilingual --stream"},
};

using Refusal = std::optional<std::string>;

// A whole number in [low, high], else nothing.
std::optional<std::int64_t> wholeNumber(std::string_view value, std::int64_t low, std::int64_t high) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number < low || number > high)
        return std::nullopt;
    return number;
}

Refusal readModel(Options& o, std::string_view value) {
    if (o.streamingModel || o.encoderDecoder || o.multilingual) return "--model is given twice";
    if (value == "streaming")
        o.streamingModel = true;
    else if (value == "encoder-decoder")
        o.encoderDecoder = true;
    else if (value == "multilingual")
        o.multilingual = true;
    else
        return "--model needs streaming, encoder-decoder or multilingual: " + std::string(value);
    return std::nullopt;
}

Refusal readChunk(Options& o, std::string_view value) {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), o.chunkMs);
    if (error != std::errc() || end != value.data() + value.size() ||
        !murmelix::fromRaw<murmelix::NemotronChunkSize>(static_cast<int>(o.chunkMs)))
        return "--chunk needs 560, 1120 or 2240: " + std::string(value);
    o.chunkGiven = true;
    return std::nullopt;
}

Refusal readLmWeight(Options& o, std::string_view value) {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), o.lmWeight);
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(o.lmWeight))
        return "--lm-weight needs a number: " + std::string(value);
    o.beamOptions = true;
    return std::nullopt;
}

Refusal readWordBonus(Options& o, std::string_view value) {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), o.wordBonus);
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(o.wordBonus))
        return "--word-bonus needs a number: " + std::string(value);
    o.beamOptions = true;
    return std::nullopt;
}

// Every option: its spelling, the argument it takes (none for a switch) and what a missing one is
// refused with, the modes it belongs to, options of one group that exclude each other (shown as
// [a | b]), its help, and its reader, which takes the argument (or nothing) into the options.
struct OptionRow {
    std::string_view spelling;
    std::string_view argument;
    std::string_view needs; // "--store needs a folder"
    unsigned modes;
    int group;
    std::string_view help;
    Refusal (*read)(Options& o, std::string_view value);
};

constexpr int modelsGroup = 1, outputGroup = 2, longAudioGroup = 3;

// In the order of the usage lines.
const OptionRow optionRows[] = {
    {"--tones", "", "", everyMode, modelsGroup,
     "the tone demonstration set, installed into a private temporary store",
     [](Options& o, std::string_view) -> Refusal {
         o.tones = true;
         return std::nullopt;
     }},
    {"--store", "DIR", "a folder", everyMode, modelsGroup,
     "a model store folder (default: the package's own store), read offline",
     [](Options& o, std::string_view value) -> Refusal {
         o.store = std::filesystem::path(value);
         return std::nullopt;
     }},
    {"--lang", "CODE", "a language code", transducerMode | encoderDecoderMode | multilingualMode, 0,
     "a language hint (\"ru\", \"de\", ...); with --model encoder-decoder the language to write (one of "
     "its 14 codes, default \"en\")",
     [](Options& o, std::string_view value) -> Refusal {
         o.languageCode = std::string(value);
         return std::nullopt;
     }},
    {"--timings", "", "", transducerMode, outputGroup,
     "each token's start, end, confidence and piece after the text",
     [](Options& o, std::string_view) -> Refusal {
         o.timings = true;
         return std::nullopt;
     }},
    {"--json", "", "", transducerMode, outputGroup, "the whole result as JSON instead of the text",
     [](Options& o, std::string_view) -> Refusal {
         o.json = true;
         return std::nullopt;
     }},
    {"--verbose", "", "", transducerMode | slidingMode | streamingMode | multilingualMode, 0,
     "duration, confidence, processing time and RTFx after the text",
     [](Options& o, std::string_view) -> Refusal {
         o.verbose = true;
         return std::nullopt;
     }},
    {"--workers", "N", "a number", transducerMode, 0,
     "how many chunks of long audio are decoded at once (default 4, or fewer when the process may run on "
     "fewer cores)",
     [](Options& o, std::string_view value) -> Refusal {
         o.workers = wholeNumber(value, 1, 64);
         if (!o.workers) return "--workers needs a number from 1 to 64: " + std::string(value);
         return std::nullopt;
     }},
    {"--mel-context", "", "", transducerMode, longAudioGroup,
     "long audio in chunks with mel context on the regular grid, not at quiet points",
     [](Options& o, std::string_view) -> Refusal {
         o.melContext = true;
         return std::nullopt;
     }},
    {"--dual-decode", "", "", transducerMode, longAudioGroup,
     "long audio (without mel context) by dual-decode arbitration: three chunkings tried on the first "
     "chunks, the best kept for the rest; with --verbose the choice's probe line on standard error",
     [](Options& o, std::string_view) -> Refusal {
         o.dualDecode = true;
         return std::nullopt;
     }},
    {"--progress", "", "", transducerMode, 0,
     "the progress of long audio on standard error, one fraction a line",
     [](Options& o, std::string_view) -> Refusal {
         o.progress = true;
         return std::nullopt;
     }},
    {"--spot", "VOCAB", "a vocabulary file", spotMode, 0,
     "no transcript: the terms of the vocabulary file VOCAB (JSON when its first non-blank character is "
     "\"{\" or \"[\", else the line format) found in each file by the CTC model set (ctc110m), one detection a "
     "line: term, start and end in seconds, score",
     [](Options& o, std::string_view value) -> Refusal {
         o.spot = std::filesystem::path(value);
         return std::nullopt;
     }},
    {"--stream", "", "", slidingMode | multilingualMode, 0,
     "through the sliding-window live recogniser instead: the file fed in 160 ms pieces with the live "
     "draft's windows (11 s, 2 s either side), printing the final text. A window is confirmed as soon as "
     "its confidence allows, however little audio has been heard: only confirmed windows are rescored, "
     "and a recording shorter than the live draft's 10 s of context would otherwise never be",
     [](Options& o, std::string_view) -> Refusal {
         o.stream = true;
         return std::nullopt;
     }},
    {"--vocabulary", "FILE", "a vocabulary file", slidingMode, 0,
     "implies --stream: the confirmed windows rescored with the terms of FILE (either format, as for "
     "--spot) against the CTC model set (ctc110m); with --verbose each replacement on standard error, one "
     "a line: original, replacement, reason, tab-separated. A vocabulary that cannot be read is status 1",
     [](Options& o, std::string_view value) -> Refusal {
         o.vocabulary = std::filesystem::path(value);
         o.stream = true;
         return std::nullopt;
     }},
    {"--model", "streaming|encoder-decoder|multilingual", "streaming, encoder-decoder or multilingual",
     streamingMode | encoderDecoderMode | multilingualMode, 0,
     "streaming: through the English cache-aware streaming recogniser instead, fed in 160 ms pieces; "
     "with --verbose each partial transcript on standard error. encoder-decoder: through the "
     "encoder-decoder recogniser instead (the store's \"cohere-transcribe/q8\" set with its v2 decoder): "
     "each file in 35 s windows every 30 s, their tokens joined where they overlap. multilingual, with "
     "--stream: through the multilingual streaming recogniser, fed in 160 ms pieces: the store's 1120 ms "
     "variant of the language's family (latin or multilingual), the language's prompt set with --lang "
     "(any code; one the models lack takes their default prompt)",
     readModel},
    {"--chunk", "560|1120|2240", "560, 1120 or 2240", streamingMode, 0,
     "with --model streaming: its chunk size in milliseconds (default 2240)", readChunk},
    {"--ctc", "greedy|beam", "greedy or beam", ctcMode, 0,
     "no transducer: each file's text as the CTC model set (ctc110m) hears it, its log-probabilities "
     "decoded by the best path or by the prefix beam search",
     [](Options& o, std::string_view value) -> Refusal {
         o.ctc = std::string(value);
         if (*o.ctc != "greedy" && *o.ctc != "beam") return "--ctc needs greedy or beam: " + *o.ctc;
         return std::nullopt;
     }},
    {"--lm", "FILE.arpa", "an ARPA file", ctcMode, 0,
     "with --ctc beam: a word bigram model weighed into the search",
     [](Options& o, std::string_view value) -> Refusal {
         o.lm = std::filesystem::path(value);
         o.beamOptions = true;
         return std::nullopt;
     }},
    {"--beam", "N", "a number", ctcMode, 0,
     "with --ctc beam: N beams and N candidate tokens a frame (default 8)",
     [](Options& o, std::string_view value) -> Refusal {
         const auto beam = wholeNumber(value, 1, 256);
         if (!beam) return "--beam needs a number from 1 to 256: " + std::string(value);
         o.beam = *beam;
         o.beamOptions = true;
         return std::nullopt;
     }},
    {"--lm-weight", "W", "a number", ctcMode, 0, "with --ctc beam: the model's weight (default 0.5)",
     readLmWeight},
    {"--word-bonus", "B", "a number", ctcMode, 0,
     "with --ctc beam and --lm: added for each word the model scores (default 24)", readWordBonus},
    // What follows is files, even a name that starts with a dash.
    {"--", "", "", everyMode, 0, "ends the options: every later argument is a file",
     [](Options& o, std::string_view) -> Refusal {
         o.optionsEnded = true;
         return std::nullopt;
     }},
};

// An option as a usage line shows it: "--store DIR".
std::string shown(const OptionRow& row) {
    return row.argument.empty() ? std::string(row.spelling)
                                : fmt::format("{} {}", row.spelling, row.argument);
}

// The words of a text, split at its spaces.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t space = std::min(text.find(' ', at), text.size());
        if (space > at) words.emplace_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

// The words joined by spaces into lines of at most 100 columns; the first line goes on from column
// `indent` and the others are indented to it.
std::string wrapped(const std::vector<std::string>& words, std::size_t indent) {
    constexpr std::size_t width = 100;
    std::string text;
    std::size_t column = indent;
    for (const std::string& word : words) {
        if (column > indent && column + 1 + word.size() > width) {
            text += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
    }
    return text;
}

// The usage line of a mode: the options every mode takes, the words that choose the mode, its other
// options (those of a group as one choice), then the files.
std::string usageLine(const ModeLine& line) {
    const auto chooser = wordsOf(line.chosenBy);
    std::vector<std::string> items;
    const auto addOptions = [&](bool ofEveryMode) {
        int openGroup = 0;
        for (const OptionRow& row : optionRows) {
            if (row.spelling == "--" || !(row.modes & line.mode) || (row.modes == everyMode) != ofEveryMode ||
                std::find(chooser.begin(), chooser.end(), row.spelling) != chooser.end())
                continue;
            if (row.group != 0 && row.group == openGroup) {
                items.back().insert(items.back().size() - 1, " | " + shown(row));
                continue;
            }
            items.push_back("[" + shown(row) + "]");
            openGroup = row.group;
        }
    };
    addOptions(true);
    if (!line.chosenBy.empty()) items.emplace_back(line.chosenBy);
    addOptions(false);
    items.emplace_back("[--] FILE...");
    // Its lines go on after "usage: murmelix-transcribe ".
    return "murmelix-transcribe " + wrapped(items, 27);
}

// The usage lines, then with `withOptions` every option with its help.
std::string usage(bool withOptions) {
    std::string text;
    for (const ModeLine& line : modeLines)
        text += (text.empty() ? "usage: " : "       ") + usageLine(line) + "\n";
    if (!withOptions) return text;
    text += "\noptions:\n";
    constexpr std::size_t helpColumn = 24;
    for (const OptionRow& row : optionRows) {
        const std::string name = "  " + shown(row);
        text += name + (name.size() < helpColumn ? std::string(helpColumn - name.size(), ' ')
                                                 : "\n" + std::string(helpColumn, ' '));
        text += wrapped(wordsOf(row.help), helpColumn) + "\n";
    }
    return text;
}

const OptionRow* optionSpelled(std::string_view spelling) {
    for (const OptionRow& row : optionRows)
        if (row.spelling == spelling) return &row;
    return nullptr;
}

// What the options given together cannot do; nothing when they fit. Reads the language code for the
// recogniser that takes it.
Refusal clash(Options& options) {
    if (options.tones && options.store) return "--tones and --store exclude each other";
    if (options.multilingual) {
        if (!options.stream || options.vocabulary)
            return "--model multilingual needs --stream (and no --vocabulary)";
        if (options.spot || options.ctc || options.dualDecode || options.timings || options.json ||
            options.progress || options.melContext || options.workers || options.chunkGiven)
            return "--model multilingual takes no option but --tones, --store, --stream, --lang and --verbose";
        if (options.files.empty()) return "no file to transcribe";
        return std::nullopt;
    }
    if (options.encoderDecoder) {
        if (options.spot || options.stream || options.ctc || options.dualDecode || options.timings ||
            options.json || options.verbose || options.progress || options.melContext || options.workers ||
            options.chunkGiven)
            return "--model encoder-decoder takes no option but --tones, --store and --lang";
        if (options.languageCode && !murmelix::CohereAsrConfig::languageFromRawValue(*options.languageCode))
            return "unknown language code for the encoder-decoder recogniser: " + *options.languageCode;
    } else if (options.languageCode) {
        options.language = murmelix::Languages::fromRaw(*options.languageCode);
        if (!options.language) return "unknown language code: " + *options.languageCode;
    }
    if (options.dualDecode && (options.melContext || options.spot || options.stream || options.ctc))
        return "--dual-decode is a way of decoding long audio without mel context: it takes no "
               "--mel-context, --spot, --stream, --vocabulary or --ctc";
    if (options.timings && options.json) return "--timings and --json exclude each other";
    if (options.spot && (options.timings || options.json || options.verbose || options.progress ||
                         options.melContext || options.language || options.workers))
        return "--spot prints detections only: it takes no transcription option";
    if (options.stream && (options.spot || options.timings || options.json || options.progress ||
                           options.melContext || options.language || options.workers))
        return "--stream and --vocabulary take no option but --tones, --store and --verbose";
    if (options.ctc &&
        (options.spot || options.stream || options.timings || options.json || options.verbose ||
         options.progress || options.melContext || options.language || options.workers))
        return "--ctc takes no option but --tones, --store, --lm, --beam, --lm-weight and --word-bonus";
    if (options.beamOptions && options.ctc != "beam")
        return "--lm, --beam, --lm-weight and --word-bonus need --ctc beam";
    if (options.streamingModel &&
        (options.spot || options.stream || options.ctc || options.dualDecode || options.timings ||
         options.json || options.progress || options.melContext || options.language || options.workers))
        return "--model streaming takes no option but --tones, --store, --chunk and --verbose";
    if (options.chunkGiven && !options.streamingModel) return "--chunk needs --model streaming";
    if (options.files.empty()) return "no file to transcribe";
    return std::nullopt;
}

// The options of the command line; nothing, after the refusal and the usage on standard error,
// when they are wrong. With --help or -h the rest is not read.
std::optional<Options> parse(const std::vector<std::string_view>& args) {
    Options options;
    auto refuse = [](const std::string& why) -> std::optional<Options> {
        std::cerr << "murmelix-transcribe: " << why << "\n" << usage(false);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options.optionsEnded) {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        const OptionRow* row = optionSpelled(arg);
        if (!row) {
            if (arg.starts_with("--")) return refuse("unknown option: " + std::string(arg));
            options.files.emplace_back(arg);
            continue;
        }
        std::string_view value;
        if (!row->argument.empty()) {
            if (i + 1 == args.size()) return refuse(fmt::format("{} needs {}", row->spelling, row->needs));
            value = args[++i];
        }
        if (const Refusal refusal = row->read(options, value)) return refuse(*refusal);
    }
    if (const Refusal refusal = clash(options)) return refuse(*refusal);
    return options;
}

// The v3 int8 set: the tones from a store made for this run, or an existing store read offline.
murmelix::AsrModels loadModels(const Options& options, const std::filesystem::path& toneStore) {
    using murmelix::AsrModels;
    using murmelix::AsrModelVersion;
    if (options.tones) return AsrModels::load(platform::sim::installToneModels(toneStore));
    murmelix::DownloadUtils::setEnforceOffline(true);
    const std::filesystem::path folder =
        options.store ? *options.store / murmelix::folderName(murmelix::repo(AsrModelVersion::v3))
                      : AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    return AsrModels::load(folder);
}

void print(const murmelix::ASRResult& result, const Options& options) {
    if (options.json) {
        nlohmann::ordered_json json = result;
        std::cout << json.dump() << '\n';
        return;
    }
    std::cout << result.text << '\n';
    if (options.timings && result.tokenTimings) {
        for (const auto& timing : *result.tokenTimings)
            std::cout << fmt::format("{:.2f}\t{:.2f}\t{:.3f}\t{}\n", timing.startTime, timing.endTime,
                                     timing.confidence, timing.token);
    }
    if (options.verbose) {
        std::cout << fmt::format("duration {:.3f} s, confidence {:.3f}, processing {:.3f} s, RTFx {:.1f}\n",
                                 result.duration, result.confidence, result.processingTime, result.rtfx());
    }
}

// Prints a progress stream's values on standard error while a transcription runs. A short file
// never ends the stream, so the stream is polled until the printer is dropped.
class ProgressPrinter {
  public:
    explicit ProgressPrinter(std::shared_ptr<murmelix::ProgressEmitter::Stream> stream)
        : stream_(std::move(stream)), thread_([this] { run(); }) {}
    ~ProgressPrinter() {
        done_ = true;
        thread_.join();
    }
    ProgressPrinter(const ProgressPrinter&) = delete;
    ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  private:
    void run() {
        for (;;) {
            const bool last = done_;
            try {
                while (const auto value = stream_->tryNext())
                    std::cerr << fmt::format("progress {:.3f}\n", *value);
                if (stream_->isFinished()) return;
            } catch (const std::exception&) {
                return; // the transcription itself reports its error
            }
            if (last) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::shared_ptr<murmelix::ProgressEmitter::Stream> stream_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

const char* const toolName = "murmelix-transcribe";

// What runs that ended without cleaning up (killed, or crashed) left: decoded audio and tone stores.
void sweepLeftovers() {
    murmelix::AudioSourceFactory::sweepLeftovers();
    quorvel::tools::PrivateToneStore::sweepLeftovers(toolName);
}

void reportFailure(const std::filesystem::path& file, const std::exception& error) {
    std::cout.flush();
    std::cerr << "murmelix-transcribe: " << file.string() << ": " << error.what() << '\n';
}

// A vocabulary file of either format: JSON when its first non-blank character is "{" or "[" (an
// array is no vocabulary, and the JSON reader says so, naming the file). A stop ends a long read.
murmelix::CustomVocabularyContext readVocabulary(const std::filesystem::path& path,
                                                 const platform::dispatch::CancellationToken& stop) {
    const std::string text = murmelix::readStoreFile(path, murmelix::CustomVocabularyContext::maxFileBytes,
                                                     platform::system::Links::follow);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const bool json = first != std::string::npos && (text[first] == '{' || text[first] == '[');
    return json ? murmelix::CustomVocabularyContext::loadCancellable(path, stop)
                : murmelix::CustomVocabularyContext::loadFromSimpleFormatCancellable(path, stop);
}

// The 110M CTC set's folder: the tones installed into the run's store, or a store's own.
std::filesystem::path ctcFolder(const Options& options, const std::filesystem::path& toneStore) {
    using murmelix::CtcModelVariant;
    if (options.tones) return platform::sim::installToneCtcModels(toneStore).front();
    return options.store ? *options.store / murmelix::folderName(murmelix::repo(CtcModelVariant::ctc110m))
                         : murmelix::CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
}

// The 110M CTC set from its folder, read offline.
murmelix::CtcModels loadCtcModels(const Options& options, const std::filesystem::path& folder) {
    if (!options.tones) murmelix::DownloadUtils::setEnforceOffline(true);
    return murmelix::CtcModels::load(folder, murmelix::CtcModelVariant::ctc110m);
}

// Runs `each` on every file in turn, the file's samples converted to 16 kHz mono: a file that fails
// is reported and the others still run (status 1 then); a stop ends the run.
int forEachFile(const Options& options, const platform::dispatch::CancellationToken& stop,
                const std::function<void(const std::vector<float>& samples)>& each) {
    const murmelix::AudioConverter converter;
    bool failed = false;
    for (const auto& file : options.files) {
        if (stop.isCancelled()) throw murmelix::CancellationError();
        try {
            each(converter.resampleAudioFile(file.string()));
        } catch (const murmelix::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            reportFailure(file, error);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

int spot(const Options& options, const std::filesystem::path& toneStore,
         const platform::dispatch::CancellationToken& stop) {
    const murmelix::CtcModels models = loadCtcModels(options, ctcFolder(options, toneStore));
    const auto tokenizer = murmelix::CtcTokenizer::load(models.melSpectrogram->bundlePath().parent_path());
    const murmelix::CustomVocabularyContext vocabulary =
        readVocabulary(*options.spot, stop).withCtcTokens(*tokenizer, stop);
    const murmelix::CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
    return forEachFile(options, stop, [&](const std::vector<float>& samples) {
        auto found = spotter.spotKeywordsWithLogProbs(samples, vocabulary, std::nullopt).detections;
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
        for (const auto& detection : found)
            std::cout << fmt::format("{}\t{:.2f}\t{:.2f}\t{:.2f}\n", detection.term.text(),
                                     detection.startTime, detection.endTime, detection.score);
    });
}

// Each file through the English streaming recogniser in 160 ms pieces; with --verbose every partial
// transcript on standard error.
int streamThroughNemotron(const Options& options, const std::filesystem::path& toneStore,
                          const platform::dispatch::CancellationToken& stop) {
    const auto size = *murmelix::fromRaw<murmelix::NemotronChunkSize>(static_cast<int>(options.chunkMs));
    murmelix::StreamingNemotronAsrManager recogniser(nullptr, size);
    if (options.verbose)
        recogniser.setPartialTranscriptCallback(
            [](const std::string& partial) { std::cerr << "partial: " << partial << '\n'; });
    if (options.tones) {
        for (const auto& installed : platform::sim::installToneStreamingModels(toneStore))
            if (installed.filename() == std::to_string(options.chunkMs) + "ms")
                recogniser.loadModels(installed);
    } else {
        // A store's own set, or the package's, read offline.
        murmelix::DownloadUtils::setEnforceOffline(true);
        recogniser.loadModels(options.store, nullptr, {});
    }
    return forEachFile(options, stop, [&](const std::vector<float>& samples) {
        recogniser.reset();
        const std::span<const float> all(samples);
        for (std::size_t at = 0; at < all.size(); at += streamPieceSamples) {
            if (stop.isCancelled()) throw murmelix::CancellationError();
            const auto piece = all.subspan(at, std::min(streamPieceSamples, all.size() - at));
            recogniser.appendAudio(*platform::audio::PCMBuffer::makeMonoFloat(16000, piece));
            recogniser.processBufferedAudio();
        }
        std::cout << recogniser.finish() << '\n' << std::flush;
    });
}

// Each file through the multilingual streaming recogniser in 160 ms pieces, its text on one line;
// with --verbose every partial transcript on standard error.
int streamThroughMultilingual(const Options& options, const std::filesystem::path& toneStore,
                              const platform::dispatch::CancellationToken& stop) {
    using murmelix::StreamingNemotronMultilingualAsrManager;
    constexpr std::int64_t chunkMs = 1120;
    const std::string code = options.languageCode.value_or("");
    std::filesystem::path folder;
    if (options.tones) {
        const auto installed = platform::sim::installToneMultilingualModels(toneStore);
        folder = StreamingNemotronMultilingualAsrManager::languageDirectory(code) == "latin"
                     ? installed.at(0)
                     : installed.at(1);
    } else {
        // A store's own variant, or the package's, read offline.
        murmelix::DownloadUtils::setEnforceOffline(true);
        folder = StreamingNemotronMultilingualAsrManager::downloadVariant(code, chunkMs, options.store);
    }
    StreamingNemotronMultilingualAsrManager recogniser;
    if (options.languageCode) recogniser.setLanguage(*options.languageCode);
    if (options.verbose)
        recogniser.setPartialCallback(
            [](const std::string& partial) { std::cerr << "partial: " << partial << '\n'; });
    recogniser.loadModels(folder);
    return forEachFile(options, stop, [&](const std::vector<float>& samples) {
        recogniser.reset();
        const std::span<const float> all(samples);
        for (std::size_t at = 0; at < all.size(); at += streamPieceSamples) {
            if (stop.isCancelled()) throw murmelix::CancellationError();
            recogniser.process(all.subspan(at, std::min(streamPieceSamples, all.size() - at)));
        }
        std::cout << recogniser.finish() << '\n' << std::flush;
    });
}

// Each file through the encoder-decoder recogniser, its text on one line.
int transcribeEncoderDecoder(const Options& options, const std::filesystem::path& toneStore,
                             const platform::dispatch::CancellationToken& stop) {
    using murmelix::CohereMelSpectrogram;
    using murmelix::CoherePipeline;
    std::filesystem::path folder;
    // The tone set's front end, or the usual settings of the converted models.
    CohereMelSpectrogram::Config mel = quorvel::tools::convertedEncoderDecoderFrontEnd();
    if (options.tones) {
        folder = platform::sim::installToneEncoderDecoderModels(toneStore);
        mel = quorvel::tools::toneEncoderDecoderFrontEnd();
    } else {
        const std::filesystem::path store =
            options.store ? *options.store : murmelix::MLModelConfigurationUtils::defaultModelsDirectory();
        folder = store / murmelix::folderName(murmelix::Repo::cohereTranscribeCoreml);
    }
    const CoherePipeline::LoadedModels models = CoherePipeline::loadModels(
        folder, folder, folder, CoherePipeline::DecoderVariant::v2, platform::ml::ComputeUnits::all);
    CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(mel));
    const auto language = options.languageCode
                              ? *murmelix::CohereAsrConfig::languageFromRawValue(*options.languageCode)
                              : murmelix::CohereAsrConfig::Language::english;
    return forEachFile(options, stop, [&](const std::vector<float>& samples) {
        // As many ids as the decoder's cache allows, neither penalised nor banned.
        const auto result = pipeline.transcribeLong(samples, models, language, 200, 1.0f, 0);
        std::cout << result.text << '\n' << std::flush;
    });
}

// Each file's log-probabilities from the same CTC set as --spot, decoded to text.
int decode(const Options& options, const std::filesystem::path& toneStore,
           const platform::dispatch::CancellationToken& stop) {
    const murmelix::CtcModels models = loadCtcModels(options, ctcFolder(options, toneStore));
    const auto blank = static_cast<std::int64_t>(models.vocabulary.size());
    const murmelix::CtcKeywordSpotter spotter(models, blank);
    std::optional<murmelix::ARPALanguageModel> lm;
    if (options.lm) {
        try {
            lm = murmelix::ARPALanguageModel::load(*options.lm, stop);
        } catch (const murmelix::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            reportFailure(*options.lm, error);
            return 1;
        }
    }
    return forEachFile(options, stop, [&](const std::vector<float>& samples) {
        const auto logProbs =
            spotter.spotKeywordsWithLogProbs(samples, murmelix::CustomVocabularyContext(), std::nullopt)
                .logProbs;
        std::cout << (*options.ctc == "greedy"
                          ? murmelix::ctcGreedyDecode(logProbs, models.vocabulary, blank)
                          : murmelix::ctcBeamSearch(logProbs, models.vocabulary, lm ? &*lm : nullptr,
                                                    options.beam, options.lmWeight, options.wordBonus, blank,
                                                    options.beam))
                  << '\n';
    });
}

// Prints the replacements the sliding-window recogniser takes from its rescorer: the recogniser
// keeps them to itself, so the rescorer it is given reports what it answers (with --verbose). A
// signal stops the run before the next window's rescoring, or within one over a large vocabulary.
class ReportingRescorer : public murmelix::VocabularyRescorer {
  public:
    ReportingRescorer(const platform::dispatch::CancellationToken& stop, bool verbose,
                      std::shared_ptr<murmelix::CtcKeywordSpotter> spotter,
                      const murmelix::CustomVocabularyContext& vocabulary,
                      std::shared_ptr<murmelix::CtcTokenizer> tokenizer, const Config& config)
        : VocabularyRescorer(std::move(spotter), vocabulary, std::move(tokenizer), config), stop_(stop),
          verbose_(verbose) {}
    RescoreOutput ctcTokenRescore(const std::string& transcript,
                                  const std::vector<murmelix::TokenTiming>& tokenTimings,
                                  const murmelix::CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                  double marginSeconds, float minSimilarity) const override {
        if (stop_.isCancelled()) throw murmelix::CancellationError();
        RescoreOutput output = VocabularyRescorer::ctcTokenRescore(
            transcript, tokenTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity);
        // The recogniser ignores an unmodified output: nothing of it was applied.
        if (!verbose_ || !output.wasModified) return output;
        std::string lines;
        for (const auto& replacement : output.replacements)
            if (replacement.shouldReplace)
                lines += replacement.originalWord + '\t' + replacement.replacementWord.value_or("") + '\t' +
                         replacement.reason + '\n';
        std::cerr << lines << std::flush;
        return output;
    }

  protected:
    void termCheckpoint() const override {
        if (stop_.isCancelled()) throw murmelix::CancellationError();
    }

  private:
    const platform::dispatch::CancellationToken& stop_;
    bool verbose_;
};

// The package's boosting over the CTC set this run loaded: its tokenizer is read from the set's
// own folder (a private tone store or --store, not only the default store), and with --verbose the
// rescorer reports its replacements.
class RunBoosting : public murmelix::PackageVocabularyBoosting {
  public:
    RunBoosting(std::filesystem::path ctcFolder, bool verbose,
                const platform::dispatch::CancellationToken& stop)
        : ctcFolder_(std::move(ctcFolder)), verbose_(verbose), stop_(stop) {}
    std::filesystem::path defaultCacheDirectory(murmelix::CtcModelVariant) override { return ctcFolder_; }
    std::shared_ptr<murmelix::VocabularyRescorer>
    makeRescorer(std::shared_ptr<murmelix::CtcKeywordSpotter> spotter,
                 const murmelix::CustomVocabularyContext& vocabulary,
                 std::shared_ptr<murmelix::CtcTokenizer> tokenizer,
                 const murmelix::VocabularyRescorer::Config& config) override {
        return std::make_shared<ReportingRescorer>(stop_, verbose_, std::move(spotter), vocabulary,
                                                   std::move(tokenizer), config);
    }

  private:
    std::filesystem::path ctcFolder_;
    bool verbose_;
    const platform::dispatch::CancellationToken& stop_;
};

// The live draft's windows, each confirmed as soon as its confidence allows.
murmelix::SlidingWindowAsrConfig streamConfig() {
    murmelix::SlidingWindowAsrConfig config = murmelix::SlidingWindowAsrConfig::streaming();
    config.minContextForConfirmation = 0;
    return config;
}

int stream(const Options& options, const std::filesystem::path& toneStore,
           const platform::dispatch::CancellationToken& stop) {
    const murmelix::AsrModels models = loadModels(options, toneStore);
    struct Boosting {
        murmelix::CustomVocabularyContext vocabulary;
        murmelix::CtcModels ctcModels;
    };
    std::optional<Boosting> boosting;
    if (options.vocabulary) {
        const std::filesystem::path folder = ctcFolder(options, toneStore);
        murmelix::CtcModels ctcModels = loadCtcModels(options, folder);
        const auto tokenizer = murmelix::CtcTokenizer::load(folder);
        std::optional<murmelix::CustomVocabularyContext> vocabulary;
        try {
            vocabulary = readVocabulary(*options.vocabulary, stop).withCtcTokens(*tokenizer, stop);
        } catch (const murmelix::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            reportFailure(*options.vocabulary, error);
            return 1;
        }
        boosting.emplace(Boosting{std::move(*vocabulary), std::move(ctcModels)});
        murmelix::VocabularyBoosting::install(std::make_shared<RunBoosting>(folder, options.verbose, stop));
    }
    return forEachFile(options, stop, [&](const std::vector<float>& samples) {
        murmelix::SlidingWindowAsrManager manager(streamConfig());
        manager.loadModels(models);
        if (boosting) manager.configureVocabularyBoosting(boosting->vocabulary, boosting->ctcModels);
        manager.startStreaming();
        const std::span<const float> all(samples);
        for (std::size_t at = 0; at < all.size(); at += streamPieceSamples) {
            if (stop.isCancelled()) {
                manager.cancel();
                throw murmelix::CancellationError();
            }
            const auto piece = all.subspan(at, std::min(streamPieceSamples, all.size() - at));
            manager.streamAudio(platform::audio::PCMBuffer::makeMonoFloat(16000, piece));
        }
        const std::string text = manager.finish();
        manager.cleanup();
        std::cout << text << '\n' << std::flush;
    });
}

int run(const Options& options, const platform::dispatch::CancellationToken& stop) {
    sweepLeftovers();
    std::optional<platform::sim::ToneModelRegistration> toneModels;
    std::optional<platform::sim::ToneCtcModelRegistration> toneCtcModels;
    std::optional<platform::sim::ToneStreamingModelRegistration> toneStreamingModels;
    std::optional<platform::sim::ToneEncoderDecoderModelRegistration> toneEncoderDecoderModels;
    std::optional<platform::sim::ToneMultilingualModelRegistration> toneMultilingualModels;
    std::optional<quorvel::tools::PrivateToneStore> toneStore;
    if (options.tones) {
        toneModels.emplace();
        toneCtcModels.emplace();
        toneStreamingModels.emplace();
        toneEncoderDecoderModels.emplace();
        toneMultilingualModels.emplace();
        toneStore.emplace(toolName);
    }

    if (options.spot) return spot(options, toneStore ? toneStore->path() : std::filesystem::path(), stop);
    if (options.multilingual)
        return streamThroughMultilingual(options, toneStore ? toneStore->path() : std::filesystem::path(),
                                         stop);
    if (options.stream) return stream(options, toneStore ? toneStore->path() : std::filesystem::path(), stop);
    if (options.ctc) return decode(options, toneStore ? toneStore->path() : std::filesystem::path(), stop);
    if (options.streamingModel)
        return streamThroughNemotron(options, toneStore ? toneStore->path() : std::filesystem::path(), stop);
    if (options.encoderDecoder)
        return transcribeEncoderDecoder(options, toneStore ? toneStore->path() : std::filesystem::path(),
                                        stop);
    murmelix::ASRConfig config = murmelix::ASRConfig::defaultConfig();
    config.melChunkContext = options.melContext; // off by default, as the application has it
    config.dualDecodeArbitration = options.dualDecode;
    if (options.dualDecode && options.verbose) {
        // The path's choice is a debug line of the package's log: shown on standard error.
        platform::system::UnifiedLog::setEnabled(platform::system::LogType::debug, true);
        platform::system::UnifiedLog::setSink([](const platform::system::LogEntry& entry) {
            if (entry.category == "ChunkProcessor" && entry.message.starts_with("[dual-decode probe]"))
                std::cerr << entry.message << '\n';
        });
    }
    config.parallelChunkConcurrency = murmelix::ASRConfig::chunkConcurrency(options.workers);
    murmelix::AsrManager manager(
        config, loadModels(options, toneStore ? toneStore->path() : std::filesystem::path()));
    bool failed = false;
    for (const auto& file : options.files) {
        if (stop.isCancelled()) throw murmelix::CancellationError();
        murmelix::TdtDecoderState state(manager.decoderLayerCount());
        std::optional<ProgressPrinter> progress;
        if (options.progress) progress.emplace(manager.transcriptionProgressStream());
        try {
            const murmelix::ASRResult result = manager.transcribe(file, state, options.language, stop);
            progress.reset();
            print(result, options);
        } catch (const murmelix::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            progress.reset();
            reportFailure(file, error);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

// Ends the process by the signal it was stopped with, as it would have ended without the clean-up.
[[noreturn]] void endBy(int signo) {
    std::cout.flush();
    std::signal(signo, SIG_DFL);
    platform::dispatch::SignalSource::unblockInProcess({signo});
    std::raise(signo);
    std::_Exit(128 + signo);
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    using platform::dispatch::SignalSource;
    // Before any other thread starts, so that every thread leaves these signals to the reader.
    SignalSource::blockInProcess({SIGINT, SIGTERM, SIGHUP});
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = parse(args);
    if (!options) return usageError;
    if (options->help) {
        std::cout << usage(true);
        return 0;
    }

    // A signal stops the work at its next check; the run then unwinds and cleans up as for an error.
    platform::dispatch::CancellationToken stop;
    std::atomic<int> received{0};
    std::vector<std::unique_ptr<SignalSource>> signalSources;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        signalSources.push_back(std::make_unique<SignalSource>(
            signo, platform::dispatch::Queue::global(), [&stop, &received, signo] {
                int none = 0;
                received.compare_exchange_strong(none, signo);
                stop.cancel();
            }));

    int status = 1;
    try {
        status = run(*options, stop);
    } catch (const murmelix::CancellationError&) {
        // Stopped by a signal: said below by ending with it.
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "murmelix-transcribe: " << error.what() << '\n';
        status = 1;
    }
    signalSources.clear();
    if (const int signo = received.load()) endBy(signo);
    return status;
}
