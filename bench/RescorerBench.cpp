// The vocabulary rescorer's public entry over ten minutes of transcript: 1,070-odd English words
// (the application's word list, ranks 1 to 3,000, so stopwords are common), their token timings,
// and CTC log-probabilities of a Parakeet-sized head (1,025 classes, 80 ms frames) that say the
// words. Against 1,000 terms (900 other English words of six letters or more and 100 of the
// transcript's own words with one letter changed, which reach the CTC comparison) with the
// thresholds of a vocabulary that size, and against 10 terms, where the spotter's rescue runs too.
// Also the first words alone (1.7 s, one window) against up to 400,000 random terms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/ContextBiasingConstants.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/TokenTiming.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/sim/ToneCtcModels.hpp"

namespace {

using murmelix::CustomVocabularyTerm;

constexpr std::int64_t classes = 1025;
constexpr std::int64_t blank = classes - 1;
constexpr double frameSeconds = 0.08;
constexpr std::size_t frames = 7500; // ten minutes

struct Fixture {
    std::shared_ptr<const murmelix::CtcTokenizer> tokenizer;
    std::string transcript;
    std::vector<murmelix::TokenTiming> timings;
    murmelix::CtcLogProbMatrix logProbs;
    std::vector<std::string> words;
    std::vector<std::string> otherWords;
};

const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        const auto folder = std::filesystem::temp_directory_path() / "bench-rescorer-ctc";
        f.tokenizer = murmelix::CtcTokenizer::load(platform::sim::installToneCtcModels(folder).front());
        std::filesystem::remove_all(folder);

        std::ifstream file(QUORVEL_RESOURCES_DIR "/words_en.json");
        const auto english = nlohmann::json::parse(file).get<std::vector<std::string>>();
        std::mt19937 random(600);
        std::uniform_int_distribution<std::size_t> pick(0, 2999);
        const auto row = [&](std::int64_t loud) {
            std::vector<float> r(classes, -30.0f);
            r[static_cast<std::size_t>(blank)] = loud == blank ? -0.01f : -5.0f;
            r[static_cast<std::size_t>(loud)] = -0.01f;
            f.logProbs.push_back(std::move(r));
        };
        while (f.logProbs.size() < frames) {
            const std::string& word = english[pick(random)];
            const auto ids = f.tokenizer->encode(word);
            const double start = static_cast<double>(f.logProbs.size()) * frameSeconds;
            std::int64_t previous = -1;
            for (const std::int64_t id : ids) {
                if (id == previous) row(blank);
                row(id);
                previous = id;
            }
            row(blank);
            f.timings.push_back(
                {"\u2581" + word, 0, start, static_cast<double>(f.logProbs.size()) * frameSeconds, 1});
            f.transcript += (f.transcript.empty() ? "" : " ") + word;
            f.words.push_back(word);
        }
        for (std::size_t i = 3000; i < english.size() && f.otherWords.size() < 900; ++i)
            if (english[i].size() >= 6) f.otherWords.push_back(english[i]);
        return f;
    }();
    return made;
}

murmelix::VocabularyRescorer rescorerOver(std::size_t termCount) {
    const Fixture& f = fixture();
    std::vector<CustomVocabularyTerm> terms;
    std::mt19937 random(1000);
    const auto add = [&](const std::string& text) {
        terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, f.tokenizer->encode(text));
    };
    // A tenth: a transcript word of five letters or more with one letter changed.
    for (std::size_t i = 0; terms.size() < termCount / 10 + (termCount < 10 ? 1 : 0); ++i) {
        std::string word = f.words[(i * 37) % f.words.size()];
        // A letter, not an apostrophe: the changed word must sound different.
        if (word.size() < 5 || word[word.size() / 2] < 'a' || word[word.size() / 2] > 'z') continue;
        word[word.size() / 2] =
            word[word.size() / 2] == 'z' ? 'y' : static_cast<char>(word[word.size() / 2] + 1);
        add(word);
    }
    for (std::size_t i = 0; terms.size() < termCount; ++i) add(f.otherWords[i]);
    auto spotter = std::make_shared<const murmelix::CtcKeywordSpotter>(murmelix::CtcModels{}, blank);
    return murmelix::VocabularyRescorer(spotter, murmelix::CustomVocabularyContext(std::move(terms)),
                                        f.tokenizer);
}

void rescore(benchmark::State& state, std::size_t termCount) {
    const Fixture& f = fixture();
    const auto rescorer = rescorerOver(termCount);
    const auto tier = murmelix::ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(termCount));
    std::size_t replaced = 0;
    for (auto _ : state) {
        const auto output = rescorer.ctcTokenRescore(f.transcript, f.timings, f.logProbs, frameSeconds,
                                                     tier.cbw, 0.5, tier.minSimilarity);
        replaced = output.replacements.size();
        benchmark::DoNotOptimize(output.text.data());
    }
    state.counters["words"] = static_cast<double>(f.words.size());
    state.counters["replacements"] = static_cast<double>(replaced);
}

// The first words of the transcript, up to 1.7 s, against vocabularies of random words of 5 to 12
// letters, the size the argument gives: the cost one window of the sliding-window recogniser pays.
void BM_RescoreShortRecording(benchmark::State& state) {
    const Fixture& f = fixture();
    const auto termCount = static_cast<std::size_t>(state.range(0));
    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(termCount);
    std::mt19937 random(termCount);
    std::uniform_int_distribution<int> letters(5, 12), letter('a', 'z');
    while (terms.size() < termCount) {
        std::string text(static_cast<std::size_t>(letters(random)), 'a');
        for (char& c : text) c = static_cast<char>(letter(random));
        terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, f.tokenizer->encode(text));
    }
    auto spotter = std::make_shared<const murmelix::CtcKeywordSpotter>(murmelix::CtcModels{}, blank);
    const murmelix::VocabularyRescorer rescorer(spotter, murmelix::CustomVocabularyContext(std::move(terms)),
                                                f.tokenizer);
    std::size_t words = 1;
    while (words < f.timings.size() && f.timings[words - 1].endTime < 1.7) ++words;
    const std::vector<murmelix::TokenTiming> timings(f.timings.begin(),
                                                     f.timings.begin() + static_cast<std::ptrdiff_t>(words));
    const auto endFrame = static_cast<std::size_t>(timings.back().endTime / frameSeconds) + 1;
    const murmelix::CtcLogProbMatrix logProbs(f.logProbs.begin(),
                                              f.logProbs.begin() + static_cast<std::ptrdiff_t>(endFrame));
    std::string transcript = f.words[0];
    for (std::size_t k = 1; k < words; ++k) transcript += " " + f.words[k];
    const auto tier = murmelix::ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(termCount));
    std::size_t replaced = 0;
    for (auto _ : state) {
        const auto output = rescorer.ctcTokenRescore(transcript, timings, logProbs, frameSeconds, tier.cbw,
                                                     0.5, tier.minSimilarity);
        replaced = output.replacements.size();
        benchmark::DoNotOptimize(output.text.data());
    }
    state.counters["seconds"] = timings.back().endTime;
    state.counters["replacements"] = static_cast<double>(replaced);
}
BENCHMARK(BM_RescoreShortRecording)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

void BM_RescoreTenMinutesThousandTerms(benchmark::State& state) { rescore(state, 1000); }
BENCHMARK(BM_RescoreTenMinutesThousandTerms)->Unit(benchmark::kMillisecond);
void BM_RescoreTenMinutesTenTerms(benchmark::State& state) { rescore(state, 10); }
BENCHMARK(BM_RescoreTenMinutesTenTerms)->Unit(benchmark::kMillisecond);

} // namespace
