// The Mandarin pipeline over the reference data of resources/mandarin (dictionary and HMM
// segmenter, no polyphone model): phonemize() of a 200-character and a 2,000-character text made of
// the reference sentences, with the characters read per second.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Murmelix/MandarinG2P.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "Murmelix/MandarinPinyinDict.hpp"
#include "platform/text/Text.hpp"

namespace {

const std::filesystem::path folder = std::filesystem::path(QUORVEL_RESOURCE_DIR) / "mandarin";

// The reference sentences, each closed by a full stop, joined and repeated to `count` characters.
std::string referenceText(std::size_t count) {
    std::ifstream in(folder / "reference_cuts.txt");
    std::string pool, line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') pool += line.substr(0, line.find('\t')) + "。";
    if (pool.empty()) return {};
    const std::vector<std::string> characters = platform::text::characters(pool);
    std::string text;
    for (std::size_t have = 0; have < count; ++have) text += characters[have % characters.size()];
    return text;
}

void BM_MandarinG2PPhonemize(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string text = referenceText(count);
    if (text.empty()) {
        state.SkipWithError("resources/mandarin has no reference sentences");
        return;
    }
    const murmelix::MandarinG2P g2p(
        std::make_shared<const murmelix::MandarinPinyinDict>(
            murmelix::MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin")),
        std::make_shared<const murmelix::MandarinJiebaHmm>(murmelix::MandarinJiebaHmmTables::load(folder)),
        nullptr);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string phonemes = g2p.phonemize(text);
        bytes = phonemes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MandarinG2PPhonemize)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
