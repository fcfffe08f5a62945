// The ARPA bigram model and the CTC decoders: loading a file of 2,000 unigrams and 50,000 bigrams
// (with the entries it keeps), and the greedy and beam decoders (width 8, 8 candidates, with that
// model) over a minute of the tone CTC set's log-probabilities of spoken text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/ARPALanguageModel.hpp"
#include "Murmelix/CtcDecoders.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int unigramCount = 2000;
constexpr int bigramCount = 50000;

// Writes i + 1 in base 26 with the lowest digit first, so each index gives a different word: 0
// gives "b", 25 gives "ab" and 1999 gives "yyc". Counting from i + 1 keeps index 0 from giving an
// empty word.
std::string wordOf(int i) {
    std::string word;
    for (int n = i + 1; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
    return word;
}

// The first call writes the file and later calls return the same path. The stream closes as the
// lambda returns, so the text is flushed before a caller opens it.
const fs::path& arpaFile() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "bench-ctc-decoders.arpa";
        std::ofstream out(p);
        out << "\\data\\\nngram 1=" << unigramCount << "\nngram 2=" << bigramCount << "\n\n\\1-grams:\n";
        // The fixed seed repeats the same probabilities from run to run, so timings compare loads
        // of the same text.
        std::mt19937 random(50000);
        std::uniform_real_distribution<float> logProb(-5, -0.5f);
        for (int i = 0; i < unigramCount; ++i)
            out << fmt::format("{:.4f}\t{}\t{:.4f}\n", logProb(random), wordOf(i), -0.3f);
        out << "\n\\2-grams:\n";
        // For i = 2000q + r the first word is number r and the second is number (q + 31r) % 2000,
        // so each first word gets 25 different followers and no pair repeats. With i = 2001 these
        // are words 1 and 32.
        for (int i = 0; i < bigramCount; ++i)
            out << fmt::format("{:.4f}\t{} {}\t{:.4f}\n", logProb(random), wordOf(i % unigramCount),
                               wordOf((i / unigramCount + 31 * i) % unigramCount), -0.2f);
        out << "\n\\end\\\n";
        return p;
    }();
    return path;
}

void BM_LoadFiftyThousandBigrams(benchmark::State& state) {
    std::size_t kept = 0;
    for (auto _ : state) {
        const auto model = murmelix::ARPALanguageModel::load(arpaFile());
        // Bigrams are grouped by their first word, so the group sizes are summed. The count starts
        // again on each pass and the counter shows one load, not a total.
        kept = model.unigrams().size();
        for (const auto& [first, seconds] : model.bigrams()) kept += seconds.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["entries"] = static_cast<double>(kept);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(arpaFile()));
}
BENCHMARK(BM_LoadFiftyThousandBigrams)->Unit(benchmark::kMillisecond);

struct Minute {
    murmelix::CtcLogProbMatrix logProbs;
    murmelix::CtcVocabulary vocabulary;
    std::int64_t blank = 0;
};

const Minute& minute() {
    static const Minute made = [] {
        Minute m;
        platform::sim::ToneCtcModelRegistration registration;
        const fs::path store = fs::temp_directory_path() / "bench-ctc-decoders-store";
        const fs::path folder = platform::sim::installToneCtcModels(store).front();
        const auto models = murmelix::CtcModels::loadDirect(folder, murmelix::CtcModelVariant::ctc110m);
        m.vocabulary = models.vocabulary;
        m.blank = static_cast<std::int64_t>(models.vocabulary.size());
        std::string text;
        // Each test speaks the text with one more phrase and stops when that would reach 960,000
        // samples, so the text kept stays just short of a minute at 16,000 samples a second.
        while (platform::sim::ToneSpeaker().speak(text + " the quick brown fox").samples.size() < 60 * 16000)
            text += " the quick brown fox";
        const auto spoken = platform::sim::ToneSpeaker().speak(text);
        const murmelix::CtcKeywordSpotter spotter(models, m.blank);
        m.logProbs =
            spotter
                .spotKeywordsWithLogProbs(spoken.samples, murmelix::CustomVocabularyContext(), std::nullopt)
                .logProbs;
        // The store goes only after the spotter has run; what the decoders need is already held in
        // m.
        fs::remove_all(store);
        return m;
    }();
    return made;
}

void BM_GreedyMinuteOfTones(benchmark::State& state) {
    // Fetching the minute before the loop keeps the speech synthesis and the model run out of the
    // measured time.
    const Minute& m = minute();
    for (auto _ : state)
        benchmark::DoNotOptimize(murmelix::ctcGreedyDecode(m.logProbs, m.vocabulary, m.blank));
    state.counters["frames"] = static_cast<double>(m.logProbs.size());
}
BENCHMARK(BM_GreedyMinuteOfTones)->Unit(benchmark::kMillisecond);

void BM_BeamWithModelMinuteOfTones(benchmark::State& state) {
    const Minute& m = minute();
    const auto lm = murmelix::ARPALanguageModel::load(arpaFile());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            murmelix::ctcBeamSearch(m.logProbs, m.vocabulary, &lm, 8, 0.5f, 0, m.blank, 8));
    state.counters["frames"] = static_cast<double>(m.logProbs.size());
}
BENCHMARK(BM_BeamWithModelMinuteOfTones)->Unit(benchmark::kMillisecond);

} // namespace
