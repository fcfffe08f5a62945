// The application's audio importer on its own, on the real clock:
//
//   quorvel-import [--tones] [--save-audio] [--progress] [--cancel-after N] FILE
//
// --tones         the tone demonstration set installed as the Parakeet model
// --save-audio    the entry keeps its audio clip, as with the setting on
// --progress      one line "progress PROCESSED TOTAL REMAINING" on standard error per progress
//                 report ("-" while there is no estimate)
// --cancel-after  cancels the import after N progress reports
//
// Prints the outcome (done N, partial N, cancelled, empty, unreadable, engineFailed), then the text
// of the entry it stored. For a file it cannot read, standard error gets the importer's log lines of
// the run, each as "quorvel-import: FILE: LINE" (they say why: a rate or a length that cannot be
// read, no audio track). The last line on standard error is the figure: audio, wall time, real-time
// factor and peak resident memory. The run uses a throwaway profile on a fresh simulated desktop.
// Exit status 0 for done, partial, cancelled and empty, 1 for unreadable and engineFailed, 2 for a
// bad option. --help or -h prints the usage on standard output.

#include <sys/resource.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "calls/AudioImporter.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/audio/MediaAsset.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/HeapRelief.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"
#include "tools/support/ThrowawayHome.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::AudioImporter;

constexpr const char* usageText = "usage: quorvel-import [--tones] [--save-audio] [--progress] "
                                  "[--cancel-after N] FILE\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "quorvel-import: %s\n%s", why.c_str(), usageText);
    return 2;
}

struct Options {
    bool help = false; // --help or -h: the usage, nothing else
    bool tones = false;
    bool saveAudio = false;
    bool progress = false;
    std::optional<int> cancelAfter;
    fs::path file;
};

std::optional<std::string> parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return std::nullopt;
        }
        if (a == "--tones") {
            o.tones = true;
        } else if (a == "--save-audio") {
            o.saveAudio = true;
        } else if (a == "--progress") {
            o.progress = true;
        } else if (a == "--cancel-after") {
            if (++i >= argc) return "--cancel-after needs a number";
            char* end = nullptr;
            const long n = std::strtol(argv[i], &end, 10);
            if (*end != '\0' || end == argv[i] || n < 0 || n > 1'000'000)
                return "--cancel-after needs a number";
            o.cancelAfter = static_cast<int>(n);
        } else if (a.starts_with("-")) {
            return "unknown option " + std::string(a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return "one file only";
        }
    }
    if (o.file.empty()) return "no file";
    return std::nullopt;
}

std::string seconds(double s) { return fmt::format("{:.1f}", s); }

// The importer's own lines of this run ("импорт: …"), from the throwaway profile's log.
void printImporterLines(const fs::path& file) {
    quorvel::qvLogFlush();
    const auto bytes = platform::system::bytesOf(
        platform::system::readOwnFile(quorvel::qvLogPath(), platform::system::OwnFile::report));
    if (!bytes) return;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // "[date] message"
        if (const std::size_t open = line.find("] "); line.starts_with("[") && open != std::string_view::npos)
            line.remove_prefix(open + 2);
        if (line.starts_with("импорт:"))
            std::fprintf(stderr, "quorvel-import: %s: %.*s\n", file.c_str(), static_cast<int>(line.size()),
                         line.data());
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::system::keepOneHeap();
    Options options;
    if (auto error = parse(argc, argv, options)) return usage(*error);
    if (options.help) {
        std::fputs(usageText, stdout);
        return 0;
    }
    std::error_code ec;
    const fs::path file = fs::absolute(options.file, ec);

    platform::sim::installMachine();
    quorvel::tools::ThrowawayHome profile("quorvel-import-profile-");
    if (profile.root().empty()) {
        std::fprintf(stderr, "quorvel-import: no private profile folder could be made\n");
        return 1;
    }
    platform::sim::Desktop::reset();
    auto& settings = quorvel::AppSettings::shared();
    settings.registerDefaults();
    settings.setVoiceSaveAudio(options.saveAudio);
    std::optional<platform::sim::ToneModelRegistration> toneModels;
    if (options.tones) {
        platform::sim::installToneModels(quorvel::ParakeetEngine::modelDir().parent_path());
        toneModels.emplace();
    }

    // The dictation controller comes first, on the main queue, as at the application's launch.
    quorvel::VoiceController::shared();
    const double audioSeconds = platform::audio::MediaAsset(file).loadAudioProperties().get().duration;
    std::optional<AudioImporter::Outcome> outcome;
    int reports = 0;
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    center.addObserver(quorvel::quorvelAudioImportProgress, nullptr, nullptr, [&](const auto& n) {
        const auto p = std::any_cast<AudioImporter::Progress>(n.object);
        if (options.progress)
            std::fprintf(stderr, "progress %s %s %s\n", seconds(p.processed).c_str(),
                         seconds(p.total).c_str(), p.remaining ? seconds(*p.remaining).c_str() : "-");
        if (options.cancelAfter && ++reports == *options.cancelAfter) AudioImporter::shared().cancel();
    });
    center.addObserver(quorvel::quorvelAudioImportFinished, nullptr, nullptr, [&](const auto& n) {
        outcome = std::any_cast<AudioImporter::Outcome>(n.object);
        platform::dispatch::RunLoop::stop();
    });

    const auto start = std::chrono::steady_clock::now();
    AudioImporter::shared().start(file);
    if (options.cancelAfter == 0) AudioImporter::shared().cancel();
    platform::dispatch::RunLoop::run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const auto kind = outcome ? outcome->kind : AudioImporter::Outcome::Kind::engineFailed;
    std::string line(quorvel::rawValue(kind));
    if (kind == AudioImporter::Outcome::Kind::done || kind == AudioImporter::Outcome::Kind::partial)
        line += " " + std::to_string(outcome->chars);
    std::printf("%s\n", line.c_str());
    for (const auto& entry : quorvel::VoiceHistory::shared().all())
        if (entry.resolvedKind() == quorvel::HistoryKind::imported) std::printf("%s\n", entry.text.c_str());
    std::fflush(stdout);
    if (kind == AudioImporter::Outcome::Kind::unreadable) printImporterLines(file);

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "audio %s s · wall %s s · %s× real time · peak resident %ld MB\n",
                 seconds(audioSeconds).c_str(), seconds(wall).c_str(),
                 seconds(wall > 0 ? audioSeconds / wall : 0).c_str(), usage.ru_maxrss / 1024);
    return kind == AudioImporter::Outcome::Kind::unreadable ||
                   kind == AudioImporter::Outcome::Kind::engineFailed
               ? 1
               : 0;
}
