// Records a call on a fresh simulated machine, as fast as it runs (virtual time):
//
//   quorvel-callcap [--seconds S] [--mic-tones TEXT] [--system-tones TEXT] [--system-at S] [--no-mic]
//                   [--mic-rate HZ] [--segment-seconds S] [--permission granted|denied|silent]
//                   [--kill-at S] CALLS-DIR
//
// Both sides come through SystemAudioCapture on the built-in microphone (48 kHz unless --mic-rate;
// --no-mic: the system audio alone), are resampled to 16 kHz and written as a call folder in
// CALLS-DIR (made when missing): "session.json" from the start, each segment listed as it opens,
// "stopped" with the seconds recorded at the end. The microphone speaks --mic-tones from the start;
// the machine's other programs play --system-tones from --system-at (default: a second after the
// microphone's text). --seconds defaults to a second after the far side's text ends.
//
// Prints the call folder first, then the stream count and the streams heard, the seconds recorded,
// each segment with the frames it reads back, and last the CPU time of our path (delivery to segment
// file; the machine making the audio is measured on its own and left out) per second of audio.
// --kill-at S: once S seconds are recorded the tool sends itself SIGKILL, nothing closed or flushed.
// Exit status 0, 1 when the capture cannot start or a segment does not read back, 2 for a bad option.
//
//   quorvel-callcap recover CALLS-DIR [--tones]
//
// The application's launch recovery over the call folders in CALLS-DIR, on the real clock and a
// throwaway profile (--tones: the tone set installed as the Parakeet model): each folder of
// CALLS-DIR with a call record is linked into the profile's calls folder, the recovery runs until no
// folder is left in work, and a folder it removed is removed from CALLS-DIR; nothing else there is
// touched. Prints each history entry made (kind, name and text, tab-separated, line breaks as
// "\n"), each hand-over to the importer ("recovered NAME: hand-over S s after the scan, import I s,
// OUTCOME") and each call folder the recovery kept. Exit status 0, 1 when a call folder was kept, 2
// for a bad option or a CALLS-DIR that is no folder.
//
// In either form --help or -h prints the usage on standard output.

#include <time.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "calls/AudioImportPolicy.hpp"
#include "calls/AudioImporter.hpp"
#include "calls/CallRecorder.hpp"
#include "calls/CallRecordingPolicy.hpp"
#include "calls/CallSegmentWriter.hpp"
#include "calls/CallSession.hpp"
#include "calls/MonoResampler.hpp"
#include "calls/SystemAudioCapture.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "history/VoiceHistory.hpp"
#include "layout/EngineServices.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Hardware.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/HeapRelief.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"
#include "tools/support/ThrowawayHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace hw = platform::audio::hardware;
namespace sim = platform::sim;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;

constexpr const char* usageText =
    "usage: quorvel-callcap [--seconds S] [--mic-tones TEXT] [--system-tones TEXT] [--system-at S] [--no-mic] "
    "[--mic-rate HZ] [--segment-seconds S] [--permission granted|denied|silent] [--kill-at S] CALLS-DIR\n"
    "       quorvel-callcap recover CALLS-DIR [--tones]\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "quorvel-callcap: %s\n%s", why.c_str(), usageText);
    return 2;
}

// --help and -h: the usage on standard output.
int help() {
    std::fputs(usageText, stdout);
    return 0;
}

bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

struct Options {
    bool help = false; // --help or -h: the usage, nothing else
    std::optional<double> seconds;
    std::string micTones;
    std::string systemTones;
    std::optional<double> systemAt;
    bool noMic = false;
    double micRate = 48000;
    double segmentSeconds = quorvel::CallRecordingPolicy::segmentSeconds;
    sim::SystemAudioPermission permission = sim::SystemAudioPermission::granted;
    std::optional<double> killAt;
    fs::path callsDir;
};

std::optional<double> number(const char* text, double low, double high) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

// Seconds the tones of a text last; none when a character has no tone.
std::optional<double> spokenSeconds(const std::string& text) {
    if (text.empty()) return 0.0;
    try {
        return static_cast<double>(sim::ToneSpeaker().speak(text).samples.size()) / 16000.0;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (isHelp(a)) {
            o.help = true;
            return std::nullopt;
        }
        auto value = [&]() -> const char* { return ++i < argc ? argv[i] : nullptr; };
        auto seconds = [&](std::optional<double>& into, double low) -> std::optional<std::string> {
            const char* v = value();
            const auto parsed = v ? number(v, low, 24 * 3600) : std::nullopt;
            if (!parsed) return std::string(a) + " needs a number of seconds";
            into = parsed;
            return std::nullopt;
        };
        std::optional<std::string> error;
        if (a == "--seconds") {
            error = seconds(o.seconds, 0.001);
        } else if (a == "--system-at") {
            error = seconds(o.systemAt, 0);
        } else if (a == "--kill-at") {
            error = seconds(o.killAt, 0);
        } else if (a == "--segment-seconds") {
            std::optional<double> s;
            error = seconds(s, 0.1);
            if (s) o.segmentSeconds = *s;
        } else if (a == "--mic-rate") {
            const char* v = value();
            const auto rate = v ? number(v, 8000, 192000) : std::nullopt;
            if (!rate) return "--mic-rate needs a rate from 8000 to 192000 Hz";
            o.micRate = *rate;
        } else if (a == "--mic-tones" || a == "--system-tones") {
            const char* v = value();
            if (!v) return std::string(a) + " needs a text";
            (a == "--mic-tones" ? o.micTones : o.systemTones) = v;
        } else if (a == "--no-mic") {
            o.noMic = true;
        } else if (a == "--permission") {
            const char* v = value();
            const std::string_view p = v ? v : "";
            if (p == "granted")
                o.permission = sim::SystemAudioPermission::granted;
            else if (p == "denied")
                o.permission = sim::SystemAudioPermission::denied;
            else if (p == "silent")
                o.permission = sim::SystemAudioPermission::silent;
            else
                return "--permission takes granted, denied or silent";
        } else if (a.starts_with("-")) {
            return "unknown option " + std::string(a);
        } else if (o.callsDir.empty()) {
            o.callsDir = a;
        } else {
            return "one calls folder only";
        }
        if (error) return error;
    }
    if (o.callsDir.empty()) return "no calls folder";
    if (o.noMic && !o.micTones.empty()) return "--mic-tones needs the microphone";
    return std::nullopt;
}

double processCPUSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The call's plan in seconds from the start of the capture.
struct Plan {
    double systemAt = 0;
    double seconds = 0;
};

// A fresh machine as the options describe it; the microphone's tones start with the capture.
void setUpMachine(const Options& o) {
    sim::Desktop::reset();
    auto& audio = sim::Desktop::current().audio();
    if (auto mic = audio.deviceWithUID(sim::builtInMicrophoneUID);
        mic && mic->spec.nominalSampleRate != o.micRate) {
        auto spec = mic->spec;
        spec.nominalSampleRate = o.micRate;
        audio.removeDevice(spec.uid);
        audio.addDevice(std::move(spec));
        audio.setDefaultInput(sim::builtInMicrophoneUID);
    }
    if (!o.micTones.empty()) audio.setFeed(sim::builtInMicrophoneUID, sim::spokenFeed(o.micTones));
    audio.setSystemAudioPermission(o.permission);
}

// Moves virtual time on in small steps until `done`, starting the far side's tones on time. False
// when the device stopped delivering for good.
bool play(const Options& o, const Plan& plan, const std::function<bool()>& done) {
    auto& audio = sim::Desktop::current().audio();
    const double start = Clock::uptime();
    bool farSide = o.systemTones.empty();
    constexpr double step = 0.05;
    while (!done()) {
        const double elapsed = Clock::uptime() - start;
        if (elapsed > plan.seconds * 2 + 10) return false;
        if (!farSide && elapsed >= plan.systemAt - 1e-9) {
            audio.setSystemAudio({sim::SystemAudio::Kind::tones, o.systemTones, {}});
            farSide = true;
        }
        Scheduler::advance(farSide ? step : std::min(step, std::max(0.0, plan.systemAt - elapsed)));
    }
    return true;
}

std::optional<std::string> micUID(const Options& o) {
    if (o.noMic) return std::nullopt;
    return std::string(sim::builtInMicrophoneUID);
}

// The machine's own share: the same call with an input callback that does nothing.
std::optional<double> machineCPUSeconds(const Options& o, const Plan& plan) {
    setUpMachine(o);
    auto tap = hw::ProcessTapDescription::monoGlobalTapButExcludeProcesses({});
    hw::ObjectID tapID = 0, deviceID = 0;
    if (hw::createProcessTap(tap, tapID) != hw::noError) return std::nullopt;
    std::optional<double> spent;
    if (hw::createAggregateDevice(quorvel::SystemAudioCapture::aggregateDescription(tap.uuid, micUID(o)),
                                  deviceID) == hw::noError) {
        auto queue = platform::dispatch::Queue::makeSerial("callcap.machine");
        std::optional<hw::IOProcID> proc;
        std::int64_t delivered = 0;
        if (hw::createIOProcIDWithBlock(
                deviceID, queue.get(), [&](const platform::audio::AudioBufferList&) { delivered += 512; },
                proc) == hw::noError &&
            proc && hw::startDevice(deviceID, *proc) == hw::noError) {
            const double before = processCPUSeconds();
            const double rate = sim::Desktop::current().audio().aggregateDeviceRecords().back().sampleRate;
            const auto needed = static_cast<std::int64_t>(plan.seconds * rate);
            if (play(o, plan, [&] { return delivered >= needed; })) spent = processCPUSeconds() - before;
            hw::stopDevice(deviceID, *proc);
        }
        if (proc) hw::destroyIOProcID(deviceID, *proc);
        hw::destroyAggregateDevice(deviceID);
    }
    hw::destroyProcessTap(tapID);
    return spent;
}

std::string heardList(const std::set<int>& heard) {
    std::string out;
    for (int stream : heard) {
        if (!out.empty()) out += ' ';
        out += std::to_string(stream);
    }
    return out.empty() ? "none" : out;
}

// --- recover

using SteadyClock = std::chrono::steady_clock;

double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A call folder of CALLS-DIR and its link in the profile's calls folder.
struct LinkedCall {
    fs::path folder;
    fs::path link;
};

// Each hand-over shows the "call.recovering" toast right before the importer starts: its time.
class HandOverClock final : public quorvel::ToastPresenter {
  public:
    void showToast(const std::string& text, std::function<void()>) override {
        if (text == quorvel::L10n::t("call.recovering")) handOvers.push_back(SteadyClock::now());
    }
    std::vector<SteadyClock::time_point> handOvers;
};

struct Finished {
    fs::path url;
    quorvel::AudioImporter::Outcome outcome;
    SteadyClock::time_point at;
};

// Lines of the log since the run began that start with the text.
int loggedLines(std::string_view start) {
    quorvel::qvLogFlush();
    const std::string log = platform::system::readFile(quorvel::qvLogPath()).value_or("");
    int count = 0;
    for (std::size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) ++count;
    return count;
}

// A text on one line: line breaks and backslashes escaped.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

int recoverMain(int argc, char** argv) {
    bool tones = false;
    fs::path callsDir;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (isHelp(a)) return help();
        if (a == "--tones")
            tones = true;
        else if (a.starts_with("-"))
            return usage("unknown option " + std::string(a));
        else if (callsDir.empty())
            callsDir = a;
        else
            return usage("one calls folder only");
    }
    if (callsDir.empty()) return usage("no calls folder");
    std::error_code ec;
    callsDir = fs::absolute(callsDir, ec);
    if (!fs::is_directory(callsDir, ec)) return usage("no folder " + callsDir.string());

    platform::sim::installMachine();
    quorvel::tools::ThrowawayHome profile("quorvel-callcap-profile-");
    if (profile.root().empty()) {
        std::fprintf(stderr, "quorvel-callcap: no private profile folder could be made\n");
        return 1;
    }
    platform::sim::Desktop::reset();
    quorvel::AppSettings::shared().registerDefaults();
    std::optional<platform::sim::ToneModelRegistration> toneModels;
    if (tones) {
        platform::sim::installToneModels(quorvel::ParakeetEngine::modelDir().parent_path());
        toneModels.emplace();
    }

    // Only folders with a call record go in, so the recovery's clean-up never reaches the user's
    // other files.
    const fs::path calls = quorvel::CallSession::callsDirectory();
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(callsDir, ec)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    std::vector<LinkedCall> linked;
    for (const fs::path& entry : entries) {
        const bool folder = fs::is_directory(fs::symlink_status(entry, ec));
        if (!folder || !quorvel::CallSession::load(entry)) {
            std::fprintf(stderr, "quorvel-callcap: %s is no call folder, left alone\n",
                         entry.filename().c_str());
            continue;
        }
        const fs::path link = calls / entry.filename();
        fs::create_directory_symlink(entry, link, ec);
        if (ec) {
            std::fprintf(stderr, "quorvel-callcap: %s could not be linked into the profile: %s\n",
                         entry.filename().c_str(), ec.message().c_str());
            continue;
        }
        linked.push_back({entry, link});
    }

    // The dictation controller comes first, on the main queue, as at the application's launch.
    quorvel::VoiceController::shared();
    HandOverClock clock;
    quorvel::EngineServices::shared().toasts = &clock;
    std::vector<Finished> finished;
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    center.addObserver(quorvel::quorvelAudioImportFinished, nullptr, nullptr, [&](const auto& note) {
        Finished f{{}, std::any_cast<quorvel::AudioImporter::Outcome>(note.object), SteadyClock::now()};
        if (note.userInfo.is_object() && note.userInfo.contains("url") && note.userInfo["url"].is_string())
            f.url = note.userInfo["url"].template get<std::string>();
        finished.push_back(std::move(f));
    });

    // The recorder says nothing when it is done: the recovery is over once every folder is gone or
    // has its import finished, except those whose merge failed (the log says so) or all that is left
    // when the importer was busy.
    auto inWork = [&] {
        std::size_t open = 0;
        for (const LinkedCall& call : linked) {
            if (!fs::exists(fs::symlink_status(call.link, ec))) continue;
            const bool imported = std::any_of(finished.begin(), finished.end(), [&](const Finished& f) {
                return f.url.parent_path() == call.link;
            });
            if (!imported) ++open;
        }
        if (open == 0) return false;
        if (quorvel::AudioImporter::shared().isRunning() || clock.handOvers.size() > finished.size())
            return true;
        if (loggedLines("звонок: импорт занят") > 0) return false;
        return static_cast<int>(open) > loggedLines("звонок: склейка не удалась, сегменты оставлены");
    };
    SteadyClock::time_point scan;
    platform::dispatch::Queue::main().async([&] {
        scan = SteadyClock::now();
        quorvel::CallRecorder::shared().recoverUnfinishedSessions();
        if (!inWork()) platform::dispatch::RunLoop::stop();
    });
    auto watch = platform::dispatch::Timer::scheduled(
        0.05, true,
        [&](platform::dispatch::Timer&) {
            if (!inWork()) platform::dispatch::RunLoop::stop();
        },
        platform::dispatch::TimerModes::common);
    platform::dispatch::RunLoop::run();
    watch->invalidate();

    for (const auto& entry : quorvel::VoiceHistory::shared().all())
        std::printf("%s\t%s\t%s\n", std::string(quorvel::rawValue(entry.resolvedKind())).c_str(),
                    oneLine(entry.app.value_or("")).c_str(), oneLine(entry.text).c_str());
    for (std::size_t i = 0; i < finished.size(); ++i) {
        const auto& f = finished[i];
        std::string outcome(quorvel::rawValue(f.outcome.kind));
        if (f.outcome.kind == quorvel::AudioImporter::Outcome::Kind::done ||
            f.outcome.kind == quorvel::AudioImporter::Outcome::Kind::partial)
            outcome += " " + std::to_string(f.outcome.chars);
        const auto handOver = i < clock.handOvers.size() ? clock.handOvers[i] : f.at;
        std::printf("recovered %s: hand-over %.2f s after the scan, import %.2f s, %s\n",
                    f.url.filename().c_str(), secondsBetween(scan, handOver), secondsBetween(handOver, f.at),
                    outcome.c_str());
    }
    // What the recovery removed goes from CALLS-DIR too; what it kept stays there.
    bool kept = false;
    for (const LinkedCall& call : linked) {
        if (fs::exists(fs::symlink_status(call.link, ec))) {
            fs::remove(call.link, ec);
            std::printf("kept %s\n", call.folder.filename().c_str());
            kept = true;
        } else {
            fs::remove_all(call.folder, ec);
        }
    }
    std::fflush(stdout);
    quorvel::EngineServices::shared().toasts = nullptr;
    return kept ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::system::keepOneHeap();
    if (argc > 1 && std::string_view(argv[1]) == "recover") return recoverMain(argc, argv);
    Options options;
    if (auto error = parse(argc, argv, options)) return usage(*error);
    if (options.help) return help();
    const auto micSeconds = spokenSeconds(options.micTones);
    const auto systemSeconds = spokenSeconds(options.systemTones);
    if (!micSeconds) return usage("--mic-tones has a character without a tone");
    if (!systemSeconds) return usage("--system-tones has a character without a tone");
    Plan plan;
    plan.systemAt = options.systemAt.value_or(*micSeconds + 1);
    plan.seconds = options.seconds.value_or(plan.systemAt + *systemSeconds + 1);

    std::error_code ec;
    const fs::path callsDir = fs::absolute(options.callsDir, ec);
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    platform::sim::installMachine();
    quorvel::tools::ThrowawayHome profile("quorvel-callcap-profile-");
    if (profile.root().empty()) {
        std::fprintf(stderr, "quorvel-callcap: no private profile folder could be made\n");
        return 1;
    }

    const auto machineSpent = machineCPUSeconds(options, plan);

    setUpMachine(options);
    auto queue = platform::dispatch::Queue::makeSerial("callcap.audio");
    std::unique_ptr<quorvel::MonoResampler> resampler;
    std::unique_ptr<quorvel::CallSegmentWriter> writer;
    std::int64_t recordedFrames = 0;
    const auto wantedFrames =
        static_cast<std::int64_t>(std::ceil(plan.seconds * quorvel::AudioImportPolicy::sampleRate));
    const auto killFrames = options.killAt ? std::optional<std::int64_t>(static_cast<std::int64_t>(std::ceil(
                                                 *options.killAt * quorvel::AudioImportPolicy::sampleRate)))
                                           : std::nullopt;
    auto capture = std::make_shared<quorvel::SystemAudioCapture>(queue, [&](std::vector<float> samples) {
        if (!resampler || !writer || recordedFrames >= wantedFrames) return;
        const auto mono = resampler->convert(samples);
        if (mono.empty()) return;
        writer->write(mono);
        recordedFrames += static_cast<std::int64_t>(mono.size());
        if (killFrames && recordedFrames >= *killFrames) ::raise(SIGKILL);
    });

    try {
        capture->prepare(micUID(options));
    } catch (const quorvel::SystemAudioCapture::CaptureError& error) {
        std::fprintf(stderr, "quorvel-callcap: %s\n", error.what());
        return 1;
    }
    resampler = quorvel::MonoResampler::make(capture->sampleRate());
    auto session = quorvel::CallSession::fresh("quorvel-callcap", Clock::secondsSince2001());
    const auto folder = quorvel::CallSession::makeFolder(session.id, callsDir);
    if (!resampler || !folder || !session.save(*folder)) {
        capture->stop();
        std::fprintf(stderr, "quorvel-callcap: the call folder could not be made in %s\n", callsDir.c_str());
        return 1;
    }
    std::printf("call %s\n", folder->c_str());
    std::fflush(stdout);
    writer = std::make_unique<quorvel::CallSegmentWriter>(*folder, session, options.segmentSeconds);

    const double before = processCPUSeconds();
    try {
        capture->run();
    } catch (const quorvel::SystemAudioCapture::CaptureError& error) {
        std::fprintf(stderr, "quorvel-callcap: %s\n", error.what());
        return 1;
    }
    const bool delivered = play(options, plan, [&] { return recordedFrames >= wantedFrames; });
    capture->stop();
    writer->close();
    const double spent = processCPUSeconds() - before;

    session.state = quorvel::CallSession::State::stopped;
    session.recordedSeconds = static_cast<double>(recordedFrames) / quorvel::AudioImportPolicy::sampleRate;
    session.save(*folder);

    std::printf("streams %d, heard %s\n", capture->streamCount(), heardList(capture->heardStreams()).c_str());
    std::printf("recorded %.3f s\n", session.recordedSeconds);
    bool allRead = true;
    for (const auto& name : session.segments) {
        try {
            // A closed segment reads as many frames as went in, as the recorder's own readers read it.
            const auto counted = session.segmentFrames.find(name);
            const auto file =
                counted != session.segmentFrames.end()
                    ? platform::audio::AudioFile::openForReading(*folder / name, counted->second)
                    : platform::audio::AudioFile::openForReading(*folder / name);
            std::printf("%s %lld frames\n", name.c_str(), static_cast<long long>(file->length()));
        } catch (const std::exception& error) {
            std::printf("%s unreadable: %s\n", name.c_str(), error.what());
            allRead = false;
        }
    }
    const double ours = std::max(0.0, spent - machineSpent.value_or(0.0));
    std::printf("cpu %.2f%% of one core\n",
                session.recordedSeconds > 0 ? ours / session.recordedSeconds * 100 : 0.0);
    if (!delivered) std::fprintf(stderr, "quorvel-callcap: the device stopped delivering\n");
    return delivered && allRead ? 0 : 1;
}
