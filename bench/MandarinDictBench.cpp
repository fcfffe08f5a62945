// Loading the Mandarin reference dictionary (pinyin_single.bin, then pinyin_phrases.bin) from
// resources/mandarin, as the voice's store does once per pipeline.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "Murmelix/MandarinPinyinDict.hpp"

namespace {

// Times a complete load of both files in each iteration and reports the number of single and
// phrase entries together, so the time can be set against the amount of data read.
const std::filesystem::path folder = std::filesystem::path(QUORVEL_RESOURCE_DIR) / "mandarin";

void BM_MandarinPinyinDictLoadReference(benchmark::State& state) {
    const auto singles = folder / "pinyin_single.bin";
    const auto phrases = folder / "pinyin_phrases.bin";
    if (!std::filesystem::exists(singles) || !std::filesystem::exists(phrases)) {
        state.SkipWithError("resources/mandarin has no dictionary");
        return;
    }
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto dict = murmelix::MandarinPinyinDict::load(singles, phrases);
        // The dictionary lives only for the loop body, so destroying it is timed along with
        // loading it.
        entries = dict.singles().size() + dict.phrases().size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_MandarinPinyinDictLoadReference)->Unit(benchmark::kMillisecond);

} // namespace
