// The multilingual streaming recogniser on the tone multilingual set: a minute of tones fed in
// 160 ms pieces, timed per 160 ms of audio, with the allocations made per 1,120 ms chunk. The paths:
// speculative, greedy through the fused model, each with the next-chunk prefetch on and off, and the
// greedy one with fresh token arrays for every step. Fed in 160 ms pieces a chunk never has its
// successor buffered, so the prefetch runs only when the minute is handed over at once. Wall time:
// the prefetch runs on a thread of its own.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "AllocationCounter.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t piece = 2560; // 160 ms

struct Fixture {
    fs::path store = fs::temp_directory_path() / "bench-multilingual-stream";
    fs::path latin;
    std::vector<float> minute;
    Fixture() {
        latin = platform::sim::installToneMultilingualModels(store).at(0);
        const platform::sim::ToneSpeaker speaker(platform::sim::ToneTable::multilingual);
        std::string text = "hallo gr\u00fc\u00dfe";
        while (speaker.speak(text + " hello world again").samples.size() < 60 * 16000)
            text += " hello world again";
        minute = speaker.speak(text).samples;
    }
    ~Fixture() { fs::remove_all(store); }
};

struct Mode {
    const char* label;
    bool greedy, prefetchOff, freshTokens, atOnce = false;
};
constexpr Mode modes[] = {
    {"speculative", false, false, false},
    {"speculative, no prefetch", false, true, false},
    {"greedy B1", true, false, false},
    {"greedy B1, no prefetch", true, true, false},
    {"greedy B1, fresh token arrays", true, false, true},
    {"speculative, at once", false, false, false, true},
    {"speculative, at once, no prefetch", false, true, false, true},
    {"greedy B1, at once", true, false, false, true},
    {"greedy B1, at once, no prefetch", true, true, false, true},
};

void setSwitch(const char* name, bool on, const char* value) {
    if (on)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

void BM_StreamMinuteOfMultilingualTones(benchmark::State& state) {
    static const Fixture fixture;
    platform::sim::ToneMultilingualModelRegistration registration;
    const Mode& mode = modes[state.range(0)];
    setSwitch("MURMELIX_ENABLE_SMART_SPECULATIVE", mode.greedy, "no");
    setSwitch("MURMELIX_DISABLE_TRIPLE_STAGE", mode.prefetchOff, "1");
    setSwitch("MURMELIX_DISABLE_TOKEN_PREALLOC", mode.freshTokens, "1");
    murmelix::StreamingNemotronMultilingualAsrManager recogniser;
    recogniser.setLanguage("de");
    recogniser.loadModels(fixture.latin);
    const std::span<const float> all(fixture.minute);
    long decoding = 0;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        recogniser.reset();
        const long before = bench::allocations.load();
        const std::size_t step = mode.atOnce ? all.size() : piece;
        for (std::size_t at = 0; at < all.size(); at += step)
            recogniser.process(all.subspan(at, std::min(step, all.size() - at)));
        benchmark::DoNotOptimize(recogniser.finish());
        decoding = bench::allocations.load() - before;
        chunks = recogniser.lastDecodeStats().processedChunks;
    }
    const double pieces = static_cast<double>((all.size() + piece - 1) / piece);
    state.counters["time_per_160ms"] = benchmark::Counter(
        pieces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_chunk"] = static_cast<double>(decoding) / static_cast<double>(chunks);
    state.SetLabel(mode.label);
    for (const char* name : {"MURMELIX_ENABLE_SMART_SPECULATIVE", "MURMELIX_DISABLE_TRIPLE_STAGE",
                             "MURMELIX_DISABLE_TOKEN_PREALLOC"})
        ::unsetenv(name);
}
BENCHMARK(BM_StreamMinuteOfMultilingualTones)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
