// The word segmenter over the Mandarin reference tables of resources/mandarin: one segment() of a
// 10,000-character run (the reference sentences, repeated), and loading the three tables.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "platform/text/Text.hpp"

namespace {

// Times segmentation with the tables loaded once ahead of the loop, and the loading of the tables
// by itself. Both benchmarks check that the table files exist before loading them and skip with an
// error if one is absent. The segmenter's input is also built before timing starts, and the
// counters hold the result size of the last iteration.
const std::filesystem::path folder = std::filesystem::path(QUORVEL_RESOURCE_DIR) / "mandarin";

bool haveTables() {
    for (const auto name :
         {murmelix::MandarinJiebaHmmTables::startFileName, murmelix::MandarinJiebaHmmTables::transFileName,
          murmelix::MandarinJiebaHmmTables::emitFileName})
        if (!std::filesystem::exists(folder / name)) return false;
    return true;
}

// The reference sentences (the text before each line's tab) joined and repeated to `count` characters.
std::string referenceRun(std::size_t count) {
    std::ifstream in(folder / "reference_cuts.txt");
    std::string pool, line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') pool += line.substr(0, line.find('\t'));
    // Covers an absent file as well as one with no sentences. Without this return the loop below
    // would find no character to add and would never end.
    if (pool.empty()) return {};
    std::string run;
    std::size_t have = 0;
    while (have < count) {
        for (const std::string& character : platform::text::characters(pool)) {
            // Cuts the last pass short: with a pool of 3,000 characters and a count of 10,000, the
            // fourth pass stops after 1,000. Counting characters instead of bytes keeps a
            // multi-byte character whole.
            if (have == count) break;
            run += character;
            ++have;
        }
    }
    return run;
}

void BM_MandarinJiebaHmmSegment10k(benchmark::State& state) {
    const std::string run = referenceRun(10000);
    if (!haveTables() || run.empty()) {
        state.SkipWithError("resources/mandarin has no HMM tables or reference cuts");
        return;
    }
    const murmelix::MandarinJiebaHmm hmm(murmelix::MandarinJiebaHmmTables::load(folder));
    std::size_t words = 0;
    for (auto _ : state) {
        const auto cut = hmm.segment(run);
        words = cut.size();
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_MandarinJiebaHmmSegment10k)->Unit(benchmark::kMillisecond);

void BM_MandarinJiebaHmmTablesLoadReference(benchmark::State& state) {
    if (!haveTables()) {
        state.SkipWithError("resources/mandarin has no HMM tables");
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto tables = murmelix::MandarinJiebaHmmTables::load(folder);
        rows = tables.emit().size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_MandarinJiebaHmmTablesLoadReference)->Unit(benchmark::kMillisecond);

} // namespace
