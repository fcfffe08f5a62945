// Loading a custom vocabulary of 1,000 line-format terms with their CTC ids, the models already in
// the store (the tone CTC set): what a caller waits for before boosting can start. And the CTC
// tokenizer's encoding of one 20-character term, which the rescorer does for every candidate.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "platform/sim/ToneCtcModels.hpp"

namespace {

namespace fs = std::filesystem;

// The default store's CTC sets, and a file of 1,000 made-up terms, some with aliases.
fs::path prepareStoreAndFile() {
    platform::sim::installToneCtcModels(
        murmelix::CtcModels::defaultCacheDirectory(murmelix::CtcModelVariant::ctc110m).parent_path());
    const fs::path file = fs::temp_directory_path() / "quorvel-bench-terms.txt";
    std::ofstream out(file, std::ios::binary);
    out << "# product words\n";
    for (int i = 0; i < 1000; ++i) {
        std::string term;
        for (int n = i + 1; n > 0; n /= 26) term += static_cast<char>('a' + n % 26);
        out << "Term " << term << (i % 3 == 0 ? ": alias" + term + ", other" + term : "") << "\n";
    }
    return file;
}

void BM_LoadWithCtcTokens1000(benchmark::State& state) {
    platform::sim::ToneCtcModelRegistration registration;
    const fs::path file = prepareStoreAndFile();
    for (auto _ : state) {
        auto loaded = murmelix::CustomVocabularyContext::loadWithCtcTokens(
            file.string(), murmelix::CtcModelVariant::ctc110m);
        benchmark::DoNotOptimize(loaded.vocab.terms().data());
    }
    fs::remove(file);
}
BENCHMARK(BM_LoadWithCtcTokens1000)->Unit(benchmark::kMillisecond);

void BM_EncodeTwentyCharacterTerm(benchmark::State& state) {
    platform::sim::installToneCtcModels(
        murmelix::CtcModels::defaultCacheDirectory(murmelix::CtcModelVariant::ctc110m).parent_path());
    const auto tokenizer = murmelix::CtcTokenizer::load();
    const std::string term = "Kubernetes Ingresses"; // 20 characters
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer->encode(term));
}
BENCHMARK(BM_EncodeTwentyCharacterTerm)->Unit(benchmark::kMicrosecond);

} // namespace
