// The Supertonic-3 text processor: encode() of one 110-character English chunk, preprocessing
// included, with a table over the Basic Multilingual Plane.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/Supertonic3UnicodeProcessor.hpp"
#include "platform/text/Text.hpp"

namespace {

// 110 characters with a little of everything the normaliser touches: curly quotes, a dash, an
// expression, a space before a comma, a doubled space, no closing mark.
std::string chunkText() {
    std::string text =
        "“Well,” she said — e.g., the train at 9 , and  then we walked home through the old park "
        "past the river bank";
    while (platform::text::characterCount(text) < 110) text += " x";
    return platform::text::prefixCharacters(text, 110);
}

void BM_Supertonic3Encode(benchmark::State& state) {
    std::vector<std::int64_t> indexer(0x10000);
    for (std::size_t c = 0; c < indexer.size(); ++c) indexer[c] = static_cast<std::int64_t>(c % 1000);
    const murmelix::Supertonic3UnicodeProcessor processor(std::move(indexer));
    const std::vector<std::string> texts{chunkText()};
    const std::vector<std::string> languages{"en"};
    auto encoded = processor.encode(texts, languages); // the expressions compiled
    for (auto _ : state) {
        encoded = processor.encode(texts, languages);
        benchmark::DoNotOptimize(encoded.ids.data());
    }
    state.counters["characters"] = static_cast<double>(platform::text::characterCount(texts[0]));
}
BENCHMARK(BM_Supertonic3Encode)->Unit(benchmark::kMicrosecond);

} // namespace
