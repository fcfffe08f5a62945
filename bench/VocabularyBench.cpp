// Loading a custom vocabulary of 1,000 line-format terms with their CTC ids, the models already in
// the store (the tone CTC set): what a caller waits for before boosting can start. And the CTC
// tokenizer's encoding of one 20-character term, which the rescorer does for every candidate. The
// keyword spotter: 100 terms searched in the log-probabilities of 60 s of audio, and the tone CTC
// set's passes that make those log-probabilities (five overlapping 15 s windows). And a large
// vocabulary made ready as the transcriber makes it: 100,000 and 400,000 random words read,
// tokenized and indexed by a rescorer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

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

// A line-format file of `count` seeded random words of 5 to 12 letters, read, given its CTC ids
// and indexed by a rescorer: what `--vocabulary` does before the first window.
void BM_ReadTokenizeAndIndexRandomTerms(benchmark::State& state) {
    platform::sim::ToneCtcModelRegistration registration;
    const fs::path store = fs::temp_directory_path() / "quorvel-bench-large-vocabulary";
    const fs::path folder = platform::sim::installToneCtcModels(store).front();
    const auto tokenizer = murmelix::CtcTokenizer::load(folder);
    const fs::path file = store / "terms.txt";
    {
        std::mt19937 random(111);
        std::uniform_int_distribution<int> length(5, 12), letter('a', 'z');
        std::ofstream out(file, std::ios::binary);
        for (std::int64_t k = 0; k < state.range(0); ++k) {
            std::string word;
            for (int n = length(random); n > 0; --n) word += static_cast<char>(letter(random));
            out << word << '\n';
        }
    }
    const auto spotter = std::make_shared<const murmelix::CtcKeywordSpotter>(murmelix::CtcModels{}, 31);
    for (auto _ : state) {
        const murmelix::VocabularyRescorer rescorer(
            spotter, murmelix::CustomVocabularyContext::loadFromSimpleFormat(file).withCtcTokens(*tokenizer),
            tokenizer);
        benchmark::DoNotOptimize(rescorer.vocabulary().terms().data());
    }
    fs::remove_all(store);
}
BENCHMARK(BM_ReadTokenizeAndIndexRandomTerms)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

// 60 s at the set's 80 ms frames, 32 classes (the blank last), each row a log-softmax.
murmelix::CtcLogProbMatrix minuteOfLogProbs() {
    std::mt19937 random(7);
    std::normal_distribution<float> logit(0.0f, 3.0f);
    murmelix::CtcLogProbMatrix rows(750, std::vector<float>(32));
    for (auto& row : rows) {
        for (float& value : row) value = logit(random);
        float total = 0;
        for (float value : row) total += std::exp(value);
        for (float& value : row) value -= std::log(total);
    }
    return rows;
}

void BM_SpotHundredTermsInAMinute(benchmark::State& state) {
    std::mt19937 random(11);
    std::vector<murmelix::CustomVocabularyTerm> terms;
    for (int i = 0; i < 100; ++i) {
        std::vector<std::int64_t> ids;
        const int count = 8 + i % 5;
        while (static_cast<int>(ids.size()) < count) {
            const auto id = static_cast<std::int64_t>(random() % 31);
            if (ids.empty() || ids.back() != id) ids.push_back(id);
        }
        terms.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, ids);
    }
    const murmelix::CustomVocabularyContext vocabulary(std::move(terms));
    const murmelix::CtcKeywordSpotter spotter(murmelix::CtcModels{}, 31);
    const murmelix::CtcLogProbMatrix logProbs = minuteOfLogProbs();
    for (auto _ : state)
        benchmark::DoNotOptimize(spotter.spotKeywordsFromLogProbs(logProbs, 0.08, vocabulary, std::nullopt));
}
BENCHMARK(BM_SpotHundredTermsInAMinute)->Unit(benchmark::kMillisecond);

void BM_ToneCtcLogProbsOfAMinute(benchmark::State& state) {
    platform::sim::ToneCtcModelRegistration registration;
    const fs::path store = fs::temp_directory_path() / "quorvel-bench-ctc-store";
    const fs::path folder = platform::sim::installToneCtcModels(store).front();
    const auto models = murmelix::CtcModels::loadDirect(folder, murmelix::CtcModelVariant::ctc110m);
    const murmelix::CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
    std::vector<float> audio;
    while (audio.size() < 60 * 16000) {
        const auto spoken = platform::sim::ToneSpeaker().speak("deploy kubernetes now and then terraform");
        audio.insert(audio.end(), spoken.samples.begin(), spoken.samples.end());
    }
    audio.resize(60 * 16000);
    const murmelix::CustomVocabularyContext none;
    for (auto _ : state)
        benchmark::DoNotOptimize(spotter.spotKeywordsWithLogProbs(audio, none, std::nullopt));
    fs::remove_all(store);
}
BENCHMARK(BM_ToneCtcLogProbsOfAMinute)->Unit(benchmark::kMillisecond);

} // namespace
