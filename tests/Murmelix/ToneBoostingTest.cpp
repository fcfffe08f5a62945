// Vocabulary boosting end to end: degraded tone speech streamed through the sliding-window
// recogniser in 160 ms pieces over the tone Parakeet set, its confirmed windows rescored with the
// package's own boosting over the tone CTC set in the model store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::tone_boosting_test {
namespace {

using platform::sim::ToneDegradations;

constexpr std::size_t pieceSamples = 2560; // 160 ms

// The live draft's windows, each confirmed as soon as its confidence allows: a recording this
// short never reaches the live draft's 10 s of context.
SlidingWindowAsrConfig eagerStreaming() {
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::streaming();
    config.minContextForConfirmation = 0;
    return config;
}

// The first English words of the layout switcher's list of four letters or more, none of them a
// word of the text.
std::vector<std::string> unrelatedWords(std::size_t count, const std::string& text) {
    std::ifstream file(std::filesystem::path(QUORVEL_RESOURCE_DIR) / "words_en.json");
    const auto words = nlohmann::json::parse(file).get<std::vector<std::string>>();
    std::vector<std::string> out;
    for (const std::string& word : words) {
        if (word.size() < 4 || (" " + text + " ").find(" " + word + " ") != std::string::npos) continue;
        if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
        out.push_back(word);
        if (out.size() == count) break;
    }
    return out;
}

ToneDegradations degraded(bool misread, double weakenDb, std::optional<double> noise) {
    ToneDegradations d;
    if (misread) d.misread.push_back({10, 'a'});
    if (weakenDb > 0) d.weakened.push_back({10, weakenDb});
    d.noiseSnrDb = noise;
    return d;
}

struct BoostCase {
    std::string name;
    std::string text;
    ToneDegradations degradations;
    std::vector<std::string> terms; // none (and no unrelated words): boosting not configured
    std::string heard;
    bool applies;                   // whether a rescoring is applied
    std::size_t unrelatedWords = 0; // added to the terms
};

void PrintTo(const BoostCase& c, std::ostream* os) { *os << c.name; }

class ToneBoosting : public quorvel::test::PlatformTest, public ::testing::WithParamInterface<BoostCase> {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration.emplace();
        ctcRegistration.emplace();
        folder = platform::sim::installToneModels(store.path());
        // Where the package's boosting reads the tokenizer: the store of the test's own home.
        ctcFolders = platform::sim::installToneCtcModels(
            CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m).parent_path());
    }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& ctcFolder : ctcFolders) std::filesystem::remove_all(ctcFolder, ignored);
        ctcRegistration.reset();
        registration.reset();
        PlatformTest::TearDown();
    }

    quorvel::test::TemporaryFolder store;
    std::filesystem::path folder;
    std::vector<std::filesystem::path> ctcFolders;
    std::optional<platform::sim::ToneModelRegistration> registration;
    std::optional<platform::sim::ToneCtcModelRegistration> ctcRegistration;
};

TEST_P(ToneBoosting, StreamsTheTextWithTheTermsTheAudioSupports) {
    const BoostCase& c = GetParam();
    quorvel::test::LogRecorder log("SlidingWindowASR");
    SlidingWindowAsrManager manager(eagerStreaming());
    manager.loadModels(folder);
    std::vector<std::string> words = c.terms;
    if (c.unrelatedWords > 0) {
        const auto unrelated = unrelatedWords(c.unrelatedWords, c.text);
        ASSERT_EQ(unrelated.size(), c.unrelatedWords);
        words.insert(words.end(), unrelated.begin(), unrelated.end());
    }
    if (!words.empty()) {
        std::vector<CustomVocabularyTerm> terms;
        for (const auto& word : words) terms.emplace_back(word);
        const auto tokenizer = CtcTokenizer::load(ctcFolders.front());
        manager.configureVocabularyBoosting(
            CustomVocabularyContext(std::move(terms)).withCtcTokens(*tokenizer),
            CtcModels::load(ctcFolders.front(), CtcModelVariant::ctc110m));
    }
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming();
    const auto spoken = platform::sim::ToneSpeaker().speak(c.text, c.degradations);
    const std::span<const float> all(spoken.samples);
    for (std::size_t at = 0; at < all.size(); at += pieceSamples)
        manager.streamAudio(platform::audio::PCMBuffer::makeMonoFloat(
            16000, all.subspan(at, std::min(pieceSamples, all.size() - at))));
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(manager.finish(), c.heard);

    // The one window (the finish's flush) was confirmed, and so rescored when there are terms.
    std::vector<bool> confirmed;
    while (auto next = updates->tryNext()) confirmed.push_back(next->isConfirmed);
    EXPECT_EQ(confirmed, std::vector<bool>{true});
    const auto info = log.logged(platform::system::LogType::info);
    const auto applied = std::count_if(info.begin(), info.end(), [](const std::string& line) {
        return line.starts_with("Vocabulary rescoring applied ");
    });
    EXPECT_EQ(applied, c.applies ? 1 : 0);
}

const std::string deploy = "deploy kubernetes now";

INSTANTIATE_TEST_SUITE_P(
    Rows, ToneBoosting,
    ::testing::Values(
        BoostCase{"misread without a vocabulary",
                  deploy,
                  degraded(true, 0, {}),
                  {},
                  "deploy kubarnetes now",
                  false,
                  0},
        BoostCase{"misread with the term",
                  deploy,
                  degraded(true, 0, {}),
                  {"Kubernetes"},
                  "deploy Kubernetes now",
                  true,
                  0},
        BoostCase{"misread weakened under noise without a vocabulary",
                  deploy,
                  degraded(true, 12, 20),
                  {},
                  "deploy kubarnetes now",
                  false,
                  0},
        BoostCase{"misread weakened under noise with the term",
                  deploy,
                  degraded(true, 12, 20),
                  {"Kubernetes"},
                  "deploy Kubernetes now",
                  true,
                  0},
        // A word that already says the term (but for its case) is nothing to change; the term
        // that was not said appears nowhere.
        BoostCase{"clean with a term said and one not",
                  deploy,
                  {},
                  {"Kubernetes", "Terraform"},
                  "deploy kubernetes now",
                  false,
                  0},
        BoostCase{"two hundred unrelated terms", "the lazy dog", {}, {}, "the lazy dog", false, 200},
        // Similar enough in writing (0.6), but four of its letters sound nowhere in the recording.
        BoostCase{"a similar term whose letters were not said",
                  deploy,
                  {},
                  {"Kivernetaz"},
                  "deploy kubernetes now",
                  false,
                  0}),
    quorvel::test::NamedCase());

} // namespace
} // namespace murmelix::tone_boosting_test
