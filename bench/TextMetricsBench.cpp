// Measuring a line on one core: TextMetrics::width of a 40-character line from the layout cache
// (target 2 µs) and laid out anew by Pango (40 µs), and a 40-character line cut at its tail to
// fit half its width (laid out once, then cached like any other line).

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/ui/Font.hpp"
#include "platform/ui/TextLayout.hpp"

namespace {

namespace ui = platform::ui;

const std::string& fortyCharacters() {
    static const std::string line = "Hold the hotkey, dictate, and let it go."; // 40 characters
    return line;
}

bool textLayoutReady(benchmark::State& state) {
    if (ui::TextLayout::available()) return true;
    state.SkipWithError("the fonts are missing: scripts/bootstrap installs them");
    return false;
}

void BM_TextWidthCached(benchmark::State& state) {
    if (!textLayoutReady(state)) return;
    const ui::Font font = ui::Font::system(13);
    benchmark::DoNotOptimize(ui::TextMetrics::width(fortyCharacters(), font));
    for (auto _ : state) benchmark::DoNotOptimize(ui::TextMetrics::width(fortyCharacters(), font));
    state.SetLabel("40 characters, cached");
}
BENCHMARK(BM_TextWidthCached)->Unit(benchmark::kMicrosecond);

void BM_TextWidthUncached(benchmark::State& state) {
    if (!textLayoutReady(state)) return;
    const ui::Font font = ui::Font::system(13);
    // A line the cache has never seen each time: its last three characters count the runs.
    std::string line = fortyCharacters().substr(0, 37) + "000";
    benchmark::DoNotOptimize(ui::TextMetrics::width(line, font));
    unsigned run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++run;
        std::snprintf(line.data() + 37, 4, "%03u", run % 1000);
        line[36] = static_cast<char>('a' + (run / 1000) % 26);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ui::TextMetrics::width(line, font));
    }
    state.SetLabel("40 characters, laid out");
}
BENCHMARK(BM_TextWidthUncached)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_TextTruncatedTail(benchmark::State& state) {
    if (!textLayoutReady(state)) return;
    const ui::Font font = ui::Font::system(13);
    const double room = ui::TextMetrics::width(fortyCharacters(), font) / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::TextMetrics::truncatedTail(fortyCharacters(), font, room));
    state.SetLabel("40 characters into half their width, cached");
}
BENCHMARK(BM_TextTruncatedTail)->Unit(benchmark::kMicrosecond);

} // namespace
