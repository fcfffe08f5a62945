// Vocabulary boosting in the sliding-window live recogniser: a minute of tone speech ("deploy
// kubernetes now." over and over, each "kubernetes" misheard as "kubarnetes") fed in 160 ms
// pieces through the tone models and finished, with the live draft's windows confirmed as soon as
// their confidence allows; without a vocabulary, and with 100 terms (the spoken one among them)
// spotted and rescored over the tone CTC set in every confirmed window. Reported as RTFx.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pieceSamples = 2560;
constexpr std::int64_t minuteSamples = 60 * 16000;

// Enough repetitions for a minute, the "e" after "kub" (character 10 of each) misread as "a".
platform::sim::SpokenText spokenMinute() {
    const std::string sentence = "deploy kubernetes now.";
    const std::size_t characters = platform::sim::ToneSpeaker::spokenCharacters(sentence);
    std::string text;
    platform::sim::ToneDegradations degradations;
    for (std::size_t repetition = 0;; ++repetition) {
        text += (text.empty() ? "" : " ") + sentence;
        degradations.misread.push_back({repetition * characters + 10, 'a'});
        auto spoken = platform::sim::ToneSpeaker().speak(text, degradations);
        if (static_cast<std::int64_t>(spoken.samples.size()) >= minuteSamples) return spoken;
    }
}

// "Kubernetes" and 99 other English words of four letters or more, as the layout switcher lists them.
murmelix::CustomVocabularyContext hundredTerms(const murmelix::CtcTokenizer& tokenizer) {
    std::ifstream file(fs::path(QUORVEL_RESOURCES_DIR) / "words_en.json");
    const auto words = nlohmann::json::parse(file).get<std::vector<std::string>>();
    std::vector<murmelix::CustomVocabularyTerm> terms{murmelix::CustomVocabularyTerm("Kubernetes")};
    for (const std::string& word : words) {
        if (terms.size() == 100) break;
        if (word.size() < 4 || word == "deploy" ||
            !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            continue;
        terms.emplace_back(word);
    }
    return murmelix::CustomVocabularyContext(std::move(terms)).withCtcTokens(tokenizer);
}

void BM_MinuteStreamed(benchmark::State& state) {
    const bool boosted = state.range(0) != 0;
    const fs::path store = fs::temp_directory_path() / ("sliding-boost-bench-" + std::to_string(::getpid()));
    platform::sim::ToneModelRegistration registration;
    platform::sim::ToneCtcModelRegistration ctcRegistration;
    murmelix::DownloadUtils::setEnforceOffline(true);
    const auto models = murmelix::AsrModels::load(platform::sim::installToneModels(store));
    // The package's boosting reads the tokenizer from the (throwaway) home's model store.
    const fs::path ctcFolder =
        platform::sim::installToneCtcModels(
            murmelix::CtcModels::defaultCacheDirectory(murmelix::CtcModelVariant::ctc110m).parent_path())
            .front();
    const auto ctcModels = murmelix::CtcModels::load(ctcFolder, murmelix::CtcModelVariant::ctc110m);
    const auto vocabulary = hundredTerms(*murmelix::CtcTokenizer::load(ctcFolder));

    const auto spoken = spokenMinute();
    const std::span<const float> all(spoken.samples);
    std::vector<std::shared_ptr<platform::audio::PCMBuffer>> pieces;
    for (std::size_t at = 0; at < all.size(); at += pieceSamples)
        pieces.push_back(platform::audio::PCMBuffer::makeMonoFloat(
            16000, all.subspan(at, std::min(pieceSamples, all.size() - at))));
    murmelix::SlidingWindowAsrConfig config = murmelix::SlidingWindowAsrConfig::streaming();
    config.minContextForConfirmation = 0;

    std::size_t terms = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        murmelix::SlidingWindowAsrManager manager(config);
        manager.loadModels(models);
        if (boosted) manager.configureVocabularyBoosting(vocabulary, ctcModels);
        manager.startStreaming();
        for (const auto& piece : pieces) manager.streamAudio(piece);
        const std::string text = manager.finish();
        characters = text.size();
        terms = 0;
        for (std::size_t at = text.find("Kubernetes"); at != std::string::npos;
             at = text.find("Kubernetes", at + 1))
            ++terms;
    }
    const double audioSeconds = static_cast<double>(all.size()) / 16000.0;
    state.counters["audioSeconds"] = audioSeconds;
    state.counters["characters"] = static_cast<double>(characters);
    state.counters["termsInText"] = static_cast<double>(terms);
    state.counters["RTFx"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    fs::remove_all(store);
}
BENCHMARK(BM_MinuteStreamed)
    ->ArgName("vocabulary")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(quorvel::bench::minSeconds(2.0));

} // namespace
