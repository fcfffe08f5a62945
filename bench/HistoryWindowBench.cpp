// The history window with 10,000 entries in the store, on one core: the window opened (show() to
// the laid-out first page of 50 cards; target 100 ms), one search keystroke (applyFilter() with
// its rebuild; 10 ms), a refresh tick without a change (2 ms), and the resident memory with the
// window open against a store of 100 entries (within 5 MB). Beside them, a playing clip's 0.1 s tick
// (0.1 ms) and a 300-point waveform drawn into pixels at 2× (0.5 ms).

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "FreshProfile.hpp"
#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "history/HistoryEntry.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/SearchField.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace {

namespace dispatch = platform::dispatch;
using quorvel::AppSettings;
using quorvel::HistoryEntry;
using quorvel::VoiceHistory;
using quorvel::VoiceHistoryWindowController;

void historyBenchProfile() {
    auto& settings = freshEnglishProfile();
    settings.setVoiceHistoryMinutes(0);
}

// A store of `count` dictations of about 100 characters (half of them Russian), sealed into the history file at once.
bool historyBenchStore(int count) {
    const auto key = VoiceHistory::storageKey();
    if (!key) return false;
    const double now = dispatch::Clock::secondsSince2001();
    std::vector<HistoryEntry> list;
    for (int i = 0; i < count; ++i) {
        HistoryEntry e;
        e.date = now - count + i;
        // Half in Russian, as most of the program's users dictate, half in English.
        e.text = i % 2 ? "Диктовка номер " + std::to_string(i) +
                             ": встречаемся на вокзале в девять, берём ранний поезд."
                       : "Dictation number " + std::to_string(i) +
                             ": meet at the station at nine and take the early train.";
        list.push_back(std::move(e));
    }
    const auto json = nlohmann::json(list).dump();
    const auto sealed = platform::crypto::sealAesGcm(
        *key, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    return platform::system::writeFileAtomically(
        VoiceHistory::fileURL(),
        std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), 0600);
}

void BM_HistoryWindowOpened(benchmark::State& state) {
    historyBenchProfile();
    if (!historyBenchStore(10000)) return state.SkipWithError("no history file");
    if (VoiceHistory::shared().all().size() != 10000) return state.SkipWithError("the store did not load");
    auto controller = VoiceHistoryWindowController::make();
    for (auto _ : state) {
        controller->show();
        benchmark::DoNotOptimize(controller->listStack.get());
        state.PauseTiming();
        controller->window()->performClose();
        dispatch::Scheduler::advance(0);
        state.ResumeTiming();
    }
    state.counters["cards"] = static_cast<double>(controller->listStack->arrangedSubviews().size());
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryWindowOpened)->Unit(benchmark::kMillisecond);

void BM_HistorySearchKeystroke(benchmark::State& state) {
    historyBenchProfile();
    if (!historyBenchStore(10000)) return state.SkipWithError("no history file");
    auto controller = VoiceHistoryWindowController::make();
    controller->show();
    const char* queries[] = {"st", "sta", "station", "вокзал"};
    std::size_t i = 0;
    for (auto _ : state) {
        controller->search->setStringValue(queries[i++ % 4]);
        controller->shownLimit = VoiceHistoryWindowController::pageSize;
        controller->applyFilter();
        benchmark::DoNotOptimize(controller->filtered.size());
    }
    controller->window()->performClose();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_HistoryRefreshTickUnchanged(benchmark::State& state) {
    historyBenchProfile();
    if (!historyBenchStore(10000)) return state.SkipWithError("no history file");
    auto controller = VoiceHistoryWindowController::make();
    controller->show();
    for (auto _ : state) dispatch::Scheduler::advance(VoiceHistoryWindowController::refreshInterval);
    controller->window()->performClose();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryRefreshTickUnchanged)->Unit(benchmark::kMillisecond);

// Resident memory of the process with the store loaded and the window open, for 100 and 10,000
// entries: the difference is what the larger history costs.
void BM_HistoryWindowResidentMemory(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    long held = 0;
    for (auto _ : state) {
        historyBenchProfile();
        malloc_trim(0);
        const long before = residentKilobytes("RssAnon:");
        if (!historyBenchStore(count < 0 ? -count : count)) return state.SkipWithError("no history file");
        // A negative count: the store alone, for what the window itself adds.
        if (count < 0) {
            benchmark::DoNotOptimize(VoiceHistory::shared().all().size());
            malloc_trim(0);
            held = residentKilobytes("RssAnon:") - before;
            continue;
        }
        auto controller = VoiceHistoryWindowController::make();
        controller->show();
        malloc_trim(0);
        held = residentKilobytes("RssAnon:") - before;
        benchmark::DoNotOptimize(controller.get());
        controller->window()->performClose();
        controller.reset();
        platform::ProcessContext::current().reset();
    }
    state.counters["held_kb"] = static_cast<double>(held);
}
BENCHMARK(BM_HistoryWindowResidentMemory)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(-10000)
    ->Iterations(quorvel::bench::runs(1))
    ->Unit(benchmark::kMillisecond);

void BM_ClipTick(benchmark::State& state) {
    historyBenchProfile();
    AppSettings::shared().setVoiceSaveAudio(true);
    VoiceHistory::shared();
    const auto clip = quorvel::VoiceClips::save(std::vector<float>(16000 * 600, 0.1f));
    if (!clip) return state.SkipWithError("no clip");
    auto player = std::make_shared<quorvel::VoiceClipPlayerView>(clip->id, clip->wave);
    player->setFrame({0, 0, 300, quorvel::VoiceClipPlayerView::height});
    player->layoutSubtree();
    player->toggle();
    for (auto _ : state) dispatch::Scheduler::advance(0.1);
    player->pause();
    quorvel::VoiceClips::remove(clip->id);
    player.reset();
    platform::ProcessContext::current().reset();
}
// 3000 ticks are 300 s of a 600 s clip: it plays throughout.
BENCHMARK(BM_ClipTick)
    ->Iterations(quorvel::bench::runs(3000))
    ->Repetitions(quorvel::bench::repeats(5))
    ->Unit(benchmark::kMicrosecond);

void BM_WaveformDrawn300(benchmark::State& state) {
    historyBenchProfile();
    std::vector<std::uint8_t> wave(64);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::uint8_t>(i % 16);
    auto view = std::make_shared<quorvel::ClipWaveView>(wave);
    view->setFrame({0, 0, 300, 18});
    view->setProgress(0.4);
    for (auto _ : state) {
        auto pixels = platform::ui::Bitmap::renderViewPixels(*view, 2);
        benchmark::DoNotOptimize(pixels);
    }
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_WaveformDrawn300)->Unit(benchmark::kMicrosecond);

} // namespace
