// One tick of the clipboard watcher that finds the pasteboard unchanged: what the 0.5 s timer costs
// the main thread almost every time it fires (target under 20 µs). Live time, on the main thread.

#include <benchmark/benchmark.h>

#include "history/ClipboardWatcher.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel {
namespace {

void BM_ClipboardWatcherIdleTick(benchmark::State& state) {
    auto& settings = AppSettings::shared();
    settings.setVoiceHistoryEnabled(true);
    settings.setClipboardHistoryEnabled(true);
    platform::ui::Pasteboard::general().setString("already on the pasteboard");
    auto& watcher = ClipboardWatcher::shared();
    watcher.apply(); // takes the current change count as seen
    if (!watcher.isRunning()) return state.SkipWithError("the watcher did not start");
    for (auto _ : state) watcher.tick();
}
BENCHMARK(BM_ClipboardWatcherIdleTick)->Unit(benchmark::kNanosecond);

} // namespace
} // namespace quorvel
