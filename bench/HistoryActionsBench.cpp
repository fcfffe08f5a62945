// The history window's actions on the main thread, in virtual time with the real disk: a text
// export of 100,000 characters from the click to the written file and its toast (target 20 ms),
// an audio export's panel completion up to its return (1 ms; the clip is decrypted and written
// afterwards, off the main queue), a file dropped on the window up to the shown import strip
// (16 ms) and one progress notification of the importer shown in the strip (1 ms).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "bench/SmokeRun.hpp"
#include "calls/AudioImporter.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/SavePanel.hpp"
#include "settings/AppSettings.hpp"
#include "settings/NotificationNames.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
namespace ui = platform::ui;
using quorvel::AppSettings;
using quorvel::AudioImporter;
using quorvel::VoiceHistory;
using quorvel::VoiceHistoryWindowController;
using Clock = std::chrono::steady_clock;

std::shared_ptr<VoiceHistoryWindowController> historyActionsWindow() {
    auto& settings = freshEnglishProfile();
    settings.setVoiceHistoryMinutes(0);
    VoiceHistory::shared();
    return VoiceHistoryWindowController::make();
}

ui::Button* historyActionsButton(VoiceHistoryWindowController& c, const char* identifier) {
    return dynamic_cast<ui::Button*>(c.window()->contentView()->viewWithIdentifier(identifier));
}

fs::path historyActionsFolder(const char* name) {
    const fs::path folder = platform::foundation::FileLocations::privateTemporary() / name;
    fs::create_directories(folder);
    return folder;
}

void BM_HistoryTextExport100k(benchmark::State& state) {
    auto c = historyActionsWindow();
    std::string text;
    while (text.size() < 100000) text += "Короткий отчёт о встрече. ";
    text.resize(100000 - 100000 % 2);
    VoiceHistory::shared().addImported(text, "interview.m4a", std::nullopt, std::nullopt);
    c->show();
    const fs::path folder = historyActionsFolder("text-export");
    for (auto _ : state) {
        auto* save = historyActionsButton(*c, "card-1.saveText");
        if (!save) return state.SkipWithError("no save button");
        ui::SavePanel::scriptAnswer({folder / "interview.txt"});
        save->performClick();
        dispatch::Scheduler::advance(0);
    }
    if (!fs::exists(folder / "interview.txt")) state.SkipWithError("nothing written");
    c->window()->performClose();
    c.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryTextExport100k)->Unit(benchmark::kMillisecond);

// The completion ends by handing the clip to a global queue; a main-queue job enqueued after the
// click runs right after the completion and before that job, and takes the time there.
void BM_HistoryAudioExportCompletion(benchmark::State& state) {
    auto c = historyActionsWindow();
    AppSettings::shared().setVoiceSaveAudio(true);
    // Ten minutes of audio, so a write on the main thread would show.
    const auto clip = quorvel::VoiceClips::save(std::vector<float>(16000 * 600, 0.2f));
    if (!clip) return state.SkipWithError("no clip");
    VoiceHistory::shared().add("spoken", clip->id, clip->wave);
    c->show();
    const fs::path target = historyActionsFolder("audio-export") / "clip.m4a";
    int writtenTooEarly = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Found again each time: a refresh may have rebuilt the cards.
        auto* save = historyActionsButton(*c, "card-1.saveAudio");
        if (!save) return state.SkipWithError("no save button");
        fs::remove(target);
        ui::SavePanel::scriptAnswer({target});
        save->performClick();
        Clock::time_point returned;
        dispatch::Queue::main().async([&] {
            returned = Clock::now();
            if (fs::exists(target)) ++writtenTooEarly;
        });
        const auto start = Clock::now();
        dispatch::Scheduler::advance(0);
        state.SetIterationTime(std::chrono::duration<double>(returned - start).count());
        // The written clip, and the button again.
        dispatch::Scheduler::advance(0.1);
        state.ResumeTiming();
    }
    state.counters["written_on_main"] = writtenTooEarly;
    if (!fs::exists(target)) state.SkipWithError("nothing written");
    c->window()->performClose();
    quorvel::VoiceClips::remove(clip->id);
    c.reset();
    platform::ProcessContext::current().reset();
}
// A fixed count: each run also waits out the written clip, untimed.
BENCHMARK(BM_HistoryAudioExportCompletion)
    ->UseManualTime()
    ->Iterations(quorvel::bench::runs(20))
    ->Unit(benchmark::kMicrosecond);

void BM_HistoryDropToStrip(benchmark::State& state) {
    auto c = historyActionsWindow();
    platform::sim::ToneModelRegistration registration;
    platform::sim::installToneModels(quorvel::ParakeetEngine::modelDir().parent_path());
    const fs::path wav = historyActionsFolder("drop") / "meeting.wav";
    platform::sim::ToneSpeaker().writeWav("we meet at nine", wav);
    c->show();
    int shown = 0;
    for (auto _ : state) {
        const bool taken = c->window()->dropFiles({200, 400}, {wav});
        benchmark::DoNotOptimize(taken);
        state.PauseTiming();
        shown += !c->progressBox->isHidden();
        AudioImporter::shared().cancel();
        dispatch::Scheduler::runUntilIdle(60);
        state.ResumeTiming();
    }
    if (shown != static_cast<int>(state.iterations())) state.SkipWithError("the strip did not show");
    c->window()->performClose();
    c.reset();
    platform::ProcessContext::current().reset();
}
// A fixed count: each run also waits out the cancelled import, untimed.
BENCHMARK(BM_HistoryDropToStrip)->Iterations(quorvel::bench::runs(200))->Unit(benchmark::kMillisecond);

void BM_HistoryProgressNotification(benchmark::State& state) {
    auto c = historyActionsWindow();
    c->show();
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    double processed = 0;
    for (auto _ : state) {
        processed += 1;
        center.post(quorvel::quorvelAudioImportProgress, nullptr,
                    AudioImporter::Progress{"interview.m4a", processed, 4920, 380});
        dispatch::Scheduler::advance(0);
    }
    if (c->progressBox->isHidden()) state.SkipWithError("the strip did not show");
    c->window()->performClose();
    c.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryProgressNotification)->Unit(benchmark::kMicrosecond);

} // namespace
