// The main queue's share of a dictation: end() of a 60 s take (stop, level check, hand-off) and the
// delivery of a 500-character text (clean-up, dictionary, options, queueing the typing, the history
// hand-off). Recognition, loading and encoding run elsewhere and are not timed.

#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "bench/SmokeRun.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel {

struct VoiceControllerBenchAccess {
    static void deliver(VoiceController& c, const std::string& text) { c.deliver(text, false, {}, {}); }
};

namespace {

namespace dispatch = platform::dispatch;
namespace sim = platform::sim;

// A fresh machine with the microphone granted and a steady voice on it, Whisper selected with a
// model file over a runtime that loads none of them (a take recognises as nothing), TextEdit in
// front and the history kept nowhere.
bool freshMachine() {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::ProcessContext::current().reset();
    AppSettings::shared().registerDefaults();
    AppSettings::shared().setVoiceEngine("whisper");
    auto runtime = platform::whisper::ScriptedRuntime::install();
    auto script = runtime->script();
    script.loadFails = true;
    runtime->setScript(script);
    auto& desktop = sim::Desktop::current();
    desktop.setAccessibilityTrusted(true);
    desktop.activate(desktop.launch("com.apple.TextEdit", "TextEdit"));
    auto& audio = desktop.audio();
    audio.setMicrophoneAuthorization(3);
    sim::AudioFeed feed;
    feed.kind = sim::AudioFeed::Kind::generator;
    feed.generatorRate = 16000;
    feed.generator = [](std::span<float> out) {
        for (auto& s : out) s = 0.1f;
        return out.size();
    };
    audio.setFeed(sim::builtInMicrophoneUID, feed);
    DictationServices::shared().addToHistory = [](const std::string&, const std::optional<std::string>&,
                                                  const std::optional<std::vector<std::uint8_t>>&) {};
    return platform::system::writeFileAtomically(*ModelPaths::modelPath("small"), "ggml", 0600);
}

void BM_EndOfASixtySecondTake(benchmark::State& state) {
    if (!freshMachine()) return state.SkipWithError("no model file");
    auto& controller = VoiceController::shared();
    for (auto _ : state) {
        state.PauseTiming();
        controller.begin();
        dispatch::Scheduler::advance(0);
        dispatch::Scheduler::advance(60);
        if (!controller.isRecording()) {
            state.ResumeTiming();
            state.SkipWithError("not recording");
            break;
        }
        state.ResumeTiming();
        controller.end();
        state.PauseTiming();
        dispatch::Scheduler::advance(1);
        state.ResumeTiming();
    }
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_EndOfASixtySecondTake)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(quorvel::bench::runs(20))
    ->Repetitions(quorvel::bench::repeats(3));

void BM_DeliverFiveHundredCharacters(benchmark::State& state) {
    if (!freshMachine()) return state.SkipWithError("no model file");
    AppSettings::shared().setVoiceNoFinalPeriod(true);
    AppSettings::shared().setVoiceNoEmDash(true);
    auto& controller = VoiceController::shared();
    std::string text;
    for (int i = 0; i < 11; ++i) text += "Привет — это длинная диктовка, в ней много слов. ";
    text = platform::text::prefixCharacters(text, 499) + ".";
    for (auto _ : state) {
        VoiceControllerBenchAccess::deliver(controller, text);
        state.PauseTiming();
        // The typing runs on its own queue: let it finish so that the next round starts clean.
        dispatch::Scheduler::runUntilIdle(60);
        sim::Desktop::current().focusedElement()->setText("");
        state.ResumeTiming();
    }
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_DeliverFiveHundredCharacters)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(quorvel::bench::runs(20))
    ->Repetitions(quorvel::bench::repeats(3));

} // namespace
} // namespace quorvel
