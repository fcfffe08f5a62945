// A call recorded by the application's call recorder on a fresh simulated machine, as fast as it runs
// (virtual time), the microphone speaking tone sentences with pauses throughout:
//
//   bench_call_recorder MINUTES [--tones] [--save-audio]
//
// Prints the recording path's CPU time per second of call (capture delivery, resampling, envelope,
// fragmented AAC segments, silence watch, chunker; the machine making the audio is measured on its
// own and left out, and so is recognition: without --tones each chunk is answered at once), the wall
// time from the stop to the stored entry (with --tones the tone set transcribes, so this says whether
// transcription kept up), the peak resident memory, and the wall time of a quit in the middle of a
// second call of the same length.

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/CallRecorder.hpp"
#include "calls/SystemAudioCapture.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/audio/Hardware.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "settings/AppSettings.hpp"
#include "tools/support/ThrowawayHome.hpp"

namespace {

namespace hw = platform::audio::hardware;
namespace sim = platform::sim;
namespace Scheduler = platform::dispatch::Scheduler;
using quorvel::CallRecorder;

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The microphone says the sentences in turn, 1.5 s apart, for as long as it is asked.
sim::AudioFeed sentencesFeed() {
    const std::vector<std::string> texts = {"the quick brown fox jumps over the lazy dog.",
                                            "pack my box with five dozen liquor jugs.",
                                            "how vexingly quick daft zebras jump?"};
    auto loop = std::make_shared<std::vector<float>>();
    for (const auto& text : texts) {
        const auto spoken = sim::ToneSpeaker().speak(text).samples;
        loop->insert(loop->end(), spoken.begin(), spoken.end());
        loop->insert(loop->end(), 24000, 0.0f);
    }
    auto at = std::make_shared<std::size_t>(0);
    sim::AudioFeed feed;
    feed.kind = sim::AudioFeed::Kind::generator;
    feed.generatorRate = 16000;
    feed.generator = [loop, at](std::span<float> out) {
        for (float& sample : out) {
            sample = (*loop)[*at];
            *at = (*at + 1) % loop->size();
        }
        return out.size();
    };
    return feed;
}

// The machine's own share of a call of that length: the same devices with an input callback that
// does nothing.
std::optional<double> machineCPUSeconds(double seconds) {
    auto tap = hw::ProcessTapDescription::monoGlobalTapButExcludeProcesses({});
    hw::ObjectID tapID = 0, deviceID = 0;
    if (hw::createProcessTap(tap, tapID) != hw::noError) return std::nullopt;
    std::optional<double> spent;
    if (hw::createAggregateDevice(quorvel::SystemAudioCapture::aggregateDescription(
                                      tap.uuid, std::string(sim::builtInMicrophoneUID)),
                                  deviceID) == hw::noError) {
        auto queue = platform::dispatch::Queue::makeSerial("bench.machine");
        std::optional<hw::IOProcID> proc;
        if (hw::createIOProcIDWithBlock(
                deviceID, queue.get(), [](const platform::audio::AudioBufferList&) {}, proc) == hw::noError &&
            proc && hw::startDevice(deviceID, *proc) == hw::noError) {
            const double before = cpuSeconds();
            Scheduler::advance(seconds);
            spent = cpuSeconds() - before;
            hw::stopDevice(deviceID, *proc);
        }
        if (proc) hw::destroyIOProcID(deviceID, *proc);
        hw::destroyAggregateDevice(deviceID);
    }
    hw::destroyProcessTap(tapID);
    return spent;
}

// Runs the call until it has recorded `seconds`.
void record(double seconds) {
    auto& recorder = CallRecorder::shared();
    recorder.start();
    const auto frames = static_cast<std::int64_t>(seconds * 16000);
    while (recorder.isRecording() && recorder.recordedFrames() < frames) Scheduler::advance(1);
}

} // namespace

int main(int argc, char** argv) {
    double minutes = 0;
    bool tones = false, saveAudio = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--tones")
            tones = true;
        else if (a == "--save-audio")
            saveAudio = true;
        else
            minutes = std::strtod(argv[i], nullptr);
    }
    if (minutes <= 0 || minutes > 600) {
        std::fprintf(stderr, "usage: bench_call_recorder MINUTES [--tones] [--save-audio]\n");
        return 2;
    }
    const double seconds = minutes * 60;

    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    sim::installMachine();
    quorvel::tools::ThrowawayHome profile("bench-call-recorder-");
    if (profile.root().empty()) return 1;
    sim::Desktop::reset();
    auto& settings = quorvel::AppSettings::shared();
    settings.registerDefaults();
    settings.setVoiceSaveAudio(saveAudio);
    sim::installToneModels(quorvel::ParakeetEngine::modelDir().parent_path());
    sim::ToneModelRegistration registration;
    quorvel::VoiceController::shared();
    auto& recorder = CallRecorder::shared();
    if (!tones)
        recorder.transcribeChunk = [](std::vector<float>, auto done) {
            done(std::optional<std::string>("words"));
        };
    sim::Desktop::current().audio().setFeed(sim::builtInMicrophoneUID, sentencesFeed());

    const auto machine = machineCPUSeconds(seconds).value_or(0);
    const double before = cpuSeconds();
    record(seconds);
    const double spent = cpuSeconds() - before;
    const double recorded = static_cast<double>(recorder.recordedFrames()) / 16000;

    const double stoppedAt = wallSeconds();
    recorder.stop(CallRecorder::StopReason::user);
    while (recorder.isBusy()) Scheduler::advance(0.1);
    const double storing = wallSeconds() - stoppedAt;
    const bool stored = !quorvel::VoiceHistory::shared().all().empty();

    record(seconds);
    const double quitAt = wallSeconds();
    recorder.stopForTermination();
    const double quit = wallSeconds() - quitAt;

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "call %.1f min · recording path %.2f%% of one core · %s %.2f s after the stop · peak resident %ld MB "
        "· quit %.3f s\n",
        recorded / 60, recorded > 0 ? (spent - machine) / recorded * 100 : 0.0,
        stored ? "stored" : "NOT stored", storing, usage.ru_maxrss / 1024, quit);
    return stored ? 0 : 1;
}
