// Vocabulary boosting of the sliding-window recogniser's confirmed windows, over a recording stand-in
// of the custom-vocabulary package; and a long take of tone speech through the real tone models.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/PackageVocabularyBoosting.hpp"
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "Murmelix/VocabularyBoosting.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"
#include "support/ToneLongText.hpp"
#include "support/WindowModels.hpp"

namespace murmelix::sliding_window_boosting_test {
namespace {

using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::WindowModels;
using quorvel::test::WindowModelsOptions;

constexpr std::int64_t rate = 16000;
constexpr int tokA = 5, tokB = 6, tokQuiet = 9;
constexpr int tokRest = 7, tokDot = 8; // pieces that carry on the word before them

std::shared_ptr<platform::audio::PCMBuffer> monoBuffer(std::span<const float> samples) {
    return platform::audio::PCMBuffer::makeMonoFloat(16000, samples);
}

void streamSilence(SlidingWindowAsrManager& manager, std::int64_t samples) {
    const std::vector<float> second(rate, 0.01f);
    for (std::int64_t sent = 0; sent < samples; sent += rate)
        manager.streamAudio(monoBuffer(std::span<const float>(second).first(
            static_cast<std::size_t>(std::min<std::int64_t>(rate, samples - sent)))));
    platform::dispatch::Scheduler::runUntilIdle();
}

struct RescoreCall {
    std::string transcript;
    std::size_t timings = 0;
    float cbw = 0;
    double margin = 0;
    float minSimilarity = 0;
    double frameDuration = 0;
    std::vector<double> startTimes; // of the token timings it was given
};

// What the stand-in package was asked, and what it answers.
struct Record {
    std::vector<std::filesystem::path> tokenizerFolders;
    std::vector<std::int64_t> blankIds;
    std::vector<VocabularyRescorer::Config> rescorerConfigs;
    std::vector<std::size_t> spottedSampleCounts;
    std::vector<RescoreCall> rescores;
    bool tokenizerFails = false;
    bool spotterFails = false;
    bool noLogProbs = false;
    // The rescorer's answer for each transcript; unmodified for the others.
    std::map<std::string, VocabularyRescorer::RescoreOutput> outputs;
};

class RecordingSpotter : public CtcKeywordSpotter {
  public:
    explicit RecordingSpotter(std::shared_ptr<Record> record)
        : CtcKeywordSpotter(CtcModels{}, 0), record_(std::move(record)) {}
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext&,
                                                std::optional<float> minScore) const override {
        EXPECT_FALSE(minScore.has_value());
        record_->spottedSampleCounts.push_back(audioSamples.size());
        if (record_->spotterFails) throw std::runtime_error("the CTC model gave up");
        SpotKeywordsResult result;
        if (!record_->noLogProbs) result.logProbs = {{-1.0f, -2.0f}, {-0.5f, -3.0f}};
        result.frameDuration = 0.04;
        return result;
    }

  private:
    std::shared_ptr<Record> record_;
};

// A replacement as a pass reports it; the scores and reason are not the recogniser's business.
VocabularyRescorer::RescoringResult replacement(std::string original, std::optional<std::string> word,
                                                bool applied) {
    return VocabularyRescorer::RescoringResult{std::move(original), -4.0f, std::move(word), -1.5f, applied,
                                               "CTC-vs-CTC"};
}

class RecordingRescorer : public VocabularyRescorer {
  public:
    RecordingRescorer(std::shared_ptr<Record> record, std::shared_ptr<CtcKeywordSpotter> spotter,
                      const CustomVocabularyContext& vocabulary, std::shared_ptr<CtcTokenizer> tokenizer,
                      const Config& config)
        : VocabularyRescorer(std::move(spotter), vocabulary, std::move(tokenizer), config),
          record_(std::move(record)) {}
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const CtcLogProbMatrix&, double frameDuration, float cbw,
                                  double marginSeconds, float minSimilarity) const override {
        std::vector<double> starts;
        for (const auto& timing : tokenTimings) starts.push_back(timing.startTime);
        record_->rescores.push_back(
            {transcript, tokenTimings.size(), cbw, marginSeconds, minSimilarity, frameDuration, starts});
        auto it = record_->outputs.find(transcript);
        if (it != record_->outputs.end()) return it->second;
        return RescoreOutput{transcript, {}, false};
    }

  private:
    std::shared_ptr<Record> record_;
};

class RecordingBoosting : public VocabularyBoosting {
  public:
    explicit RecordingBoosting(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    std::filesystem::path defaultCacheDirectory(CtcModelVariant variant) override {
        return variant == CtcModelVariant::ctc110m ? "/store/ctc110m" : "/store/ctc06b";
    }
    std::shared_ptr<CtcTokenizer> loadTokenizer(const std::filesystem::path& folder) override {
        record_->tokenizerFolders.push_back(folder);
        if (record_->tokenizerFails) throw std::runtime_error("no tokenizer.json in " + folder.string());
        return std::make_shared<CtcTokenizer>(
            std::make_shared<const BpeTokenizer>(std::unordered_map<std::string, std::int64_t>{},
                                                 std::vector<std::pair<std::string, std::string>>{},
                                                 std::unordered_map<std::string, std::int64_t>{}));
    }
    std::shared_ptr<CtcKeywordSpotter> makeSpotter(const CtcModels&, std::int64_t blankId) override {
        record_->blankIds.push_back(blankId);
        return std::make_shared<RecordingSpotter>(record_);
    }
    std::shared_ptr<VocabularyRescorer> makeRescorer(std::shared_ptr<CtcKeywordSpotter> spotter,
                                                     const CustomVocabularyContext& vocabulary,
                                                     std::shared_ptr<CtcTokenizer> tokenizer,
                                                     const VocabularyRescorer::Config& config) override {
        record_->rescorerConfigs.push_back(config);
        return std::make_shared<RecordingRescorer>(record_, std::move(spotter), vocabulary,
                                                   std::move(tokenizer), config);
    }

  private:
    std::shared_ptr<Record> record_;
};

CustomVocabularyContext vocabularyOf(std::size_t terms, float minSimilarity = 0.3f) {
    std::vector<CustomVocabularyTerm> list;
    for (std::size_t i = 0; i < terms; ++i) list.emplace_back("term" + std::to_string(i));
    return CustomVocabularyContext(std::move(list), ContextBiasingConstants::defaultAlpha,
                                   ContextBiasingConstants::defaultMinVocabCtcScore, minSimilarity);
}

CtcModels ctcModels() {
    CtcModels models;
    for (std::int64_t id = 0; id < 1024; ++id)
        models.vocabulary[id] = std::string("p").append(std::to_string(id));
    models.variant = CtcModelVariant::ctc06b;
    return models;
}

std::vector<int> lateTokens(std::vector<int> tokens) {
    tokens.insert(tokens.begin(), 30, -1);
    return tokens;
}

class SlidingWindowBoostingTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        record = std::make_shared<Record>();
        VocabularyBoosting::install(std::make_shared<RecordingBoosting>(record));
    }

    // Window i says windowTokens[i]; tokQuiet is heard with little confidence.
    std::unique_ptr<SlidingWindowAsrManager>
    boosted(std::vector<std::vector<int>> windowTokens, CustomVocabularyContext vocabulary = vocabularyOf(3),
            SlidingWindowAsrConfig config = SlidingWindowAsrConfig::streaming()) {
        WindowModelsOptions options;
        options.vocabulary = {{tokA, "▁a"}, {tokB, "▁b"}, {tokQuiet, "▁q"}, {tokRest, "c"}, {tokDot, "."}};
        options.tokensOfRun = [windowTokens](std::size_t run) {
            if (run >= windowTokens.size()) return std::vector<int>{};
            return run == 0 ? windowTokens[run] : lateTokens(windowTokens[run]);
        };
        options.tokenProbability = [](int token) { return token == tokQuiet ? 0.3f : 1.0f; };
        models.emplace(options);
        auto manager = std::make_unique<SlidingWindowAsrManager>(config);
        manager->loadModels(models->asrModels());
        manager->configureVocabularyBoosting(std::move(vocabulary), ctcModels());
        manager->startStreaming();
        return manager;
    }

    std::shared_ptr<Record> record;
    std::optional<WindowModels> models;
};

struct SizeCase {
    std::string name;
    std::size_t terms;
    std::string largeVocab;
    float minSimilarity;
};

class SlidingWindowBoostingSizeTest : public SlidingWindowBoostingTest,
                                      public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SlidingWindowBoostingSizeTest, TheThresholdsFollowTheVocabularySize) {
    const auto& c = GetParam();
    LogRecorder log("SlidingWindowASR");
    auto manager = boosted({{tokA}}, vocabularyOf(c.terms));
    const auto info = log.logged(LogType::info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Vocabulary boosting configured with " + std::to_string(c.terms) +
                            " terms (isLargeVocab: " + c.largeVocab + ")"),
              info.end());
    streamSilence(*manager, 13 * rate);
    ASSERT_EQ(record->rescores.size(), 1u);
    EXPECT_FLOAT_EQ(record->rescores[0].minSimilarity, c.minSimilarity);
    EXPECT_FLOAT_EQ(record->rescores[0].cbw, 4.5f);
    EXPECT_DOUBLE_EQ(record->rescores[0].margin, 0.5);
    EXPECT_DOUBLE_EQ(record->rescores[0].frameDuration, 0.04);
    // The spotter hears the window as it was, not the padded model input.
    EXPECT_EQ(record->spottedSampleCounts, std::vector<std::size_t>{208000});
}

INSTANTIATE_TEST_SUITE_P(Boosting, SlidingWindowBoostingSizeTest,
                         ::testing::Values(SizeCase{"TenTerms", 10, "false", 0.5f},
                                           SizeCase{"ElevenTerms", 11, "true", 0.55f},
                                           SizeCase{"HundredTerms", 100, "true", 0.55f},
                                           SizeCase{"HundredAndOneTerms", 101, "true", 0.6f}),
                         quorvel::test::NamedCase());

TEST_F(SlidingWindowBoostingTest, ConfiguringMakesTheSpotterAndRescorerOverTheVariantsTokenizer) {
    auto manager = boosted({{tokA}});
    EXPECT_EQ(record->blankIds, std::vector<std::int64_t>{1024});
    EXPECT_EQ(record->tokenizerFolders, std::vector<std::filesystem::path>{"/store/ctc06b"});
    ASSERT_EQ(record->rescorerConfigs.size(), 1u);
    EXPECT_EQ(record->rescorerConfigs[0], (VocabularyRescorer::Config{true, 3}));
}

TEST_F(SlidingWindowBoostingTest, TheVocabularysOwnMinimumSimilarityWinsWhenHigher) {
    auto manager = boosted({{tokA}}, vocabularyOf(200, 0.7f));
    streamSilence(*manager, 13 * rate);
    ASSERT_EQ(record->rescores.size(), 1u);
    EXPECT_FLOAT_EQ(record->rescores[0].minSimilarity, 0.7f);
}

TEST_F(SlidingWindowBoostingTest, VolatileWindowsAndWindowsWithoutTokensAreNeverRescored) {
    // Under ten seconds every window is volatile; a low-confidence one is too.
    auto manager = boosted({{tokA}, {tokQuiet}});
    streamSilence(*manager, 24 * rate);
    EXPECT_EQ(record->rescores.size(), 1u); // the first window only
    EXPECT_EQ(record->spottedSampleCounts.size(), 1u);

    // A window without tokens, confirmed under a threshold that low confidence passes.
    manager.reset();
    record->rescores.clear();
    record->spottedSampleCounts.clear();
    auto lenient = boosted({{}}, vocabularyOf(3), SlidingWindowAsrConfig(11, 1, 2, 2, 10, 0.05));
    streamSilence(*lenient, 13 * rate);
    EXPECT_EQ(lenient->processedChunks(), 1);
    EXPECT_TRUE(record->spottedSampleCounts.empty());
    EXPECT_TRUE(record->rescores.empty());
}

TEST_F(SlidingWindowBoostingTest, ARescoredWindowCarriesTheNewTextAndOnlyAppliedReplacementsAreListed) {
    record->outputs["a"] = VocabularyRescorer::RescoreOutput{
        "Alpha", {replacement("a", "Alpha", true), replacement("x", "Xeno", false)}, true};
    record->outputs["b"] =
        VocabularyRescorer::RescoreOutput{"Beta", {replacement("b", std::nullopt, false)}, true};
    // The third window is the finish's flush of the last four seconds.
    auto manager = boosted({{tokA}, {tokB}, {tokA}});
    auto updates = manager->transcriptionUpdates();
    LogRecorder log("SlidingWindowASR");
    streamSilence(*manager, 24 * rate);
    std::vector<std::string> texts;
    while (auto next = updates->tryNext()) {
        EXPECT_TRUE(next->isConfirmed);
        EXPECT_EQ(next->tokenTimings.size(), 1u); // the timings still describe the recognised text
        texts.push_back(next->text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(manager->confirmedTranscript(), "Alpha");
    EXPECT_EQ(manager->volatileTranscript(), "Beta");
    const auto info = log.logged(LogType::info);
    EXPECT_EQ(std::count(info.begin(), info.end(),
                         "Vocabulary rescoring applied 2 replacement(s) in streaming chunk"),
              1);
    EXPECT_EQ(std::count(info.begin(), info.end(),
                         "Vocabulary rescoring applied 1 replacement(s) in streaming chunk"),
              1);
    const auto debug = log.logged(LogType::debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "  'a' → 'Alpha'"), 1);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "  'x' → 'Xeno'"), 0);
    // The final text is the rescored transcripts, not the recognised tokens.
    EXPECT_EQ(manager->finish(), "Alpha Beta Alpha");
}

TEST_F(SlidingWindowBoostingTest, ALaterWindowIsRescoredInItsOwnTimeWhileItsUpdateKeepsTheStreams) {
    // The second window starts at 9 s, 112 whole encoder frames in; its token sits on its frame 30
    // and is stamped one frame earlier (the emission delay).
    auto manager = boosted({{tokA}, {tokB}});
    auto updates = manager->transcriptionUpdates();
    streamSilence(*manager, 24 * rate);
    std::vector<double> published;
    while (auto next = updates->tryNext()) published.push_back(next->tokenTimings.at(0).startTime);
    ASSERT_EQ(published.size(), 2u);
    ASSERT_EQ(record->rescores.size(), 2u);
    EXPECT_EQ(record->rescores[0].startTimes, std::vector<double>{published[0]});
    EXPECT_NEAR(published[1], 141 * 0.08, 1e-9);
    ASSERT_EQ(record->rescores[1].startTimes.size(), 1u);
    // Where the spotter's log-probabilities of the window have it, not 11.28 s (past their end).
    EXPECT_NEAR(record->rescores[1].startTimes[0], 29 * 0.08, 1e-9);
}

TEST_F(SlidingWindowBoostingTest, AWindowThatStartsInsideAWordHasThatWordsEndLeftOutOfItsRescoring) {
    // The second window starts with the rest of the first one's last word, the third with a full
    // stop: neither is a word to match a term against.
    record->outputs["b"] = VocabularyRescorer::RescoreOutput{"Beta", {replacement("b", "Beta", true)}, true};
    auto manager = boosted({{tokA}, {tokRest, tokB}, {tokDot}});
    auto updates = manager->transcriptionUpdates();
    streamSilence(*manager, 24 * rate);
    manager->finish();
    std::vector<std::string> texts;
    while (auto next = updates->tryNext()) texts.push_back(next->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "c Beta", "."}));
    ASSERT_EQ(record->rescores.size(), 2u); // the full stop alone is not rescored
    EXPECT_EQ(record->rescores[1].transcript, "b");
    EXPECT_EQ(record->rescores[1].timings, 1u);
}

struct FinalTextCase {
    std::string name;
    std::vector<std::vector<int>> windows; // "b" is rescored to "Beta"
    std::string finalText;
};

class SlidingWindowBoostingFinalTextTest : public SlidingWindowBoostingTest,
                                           public ::testing::WithParamInterface<FinalTextCase> {};

TEST_P(SlidingWindowBoostingFinalTextTest, TheFinalTextHasEveryWindowWithWordsWholeAcrossWindows) {
    record->outputs["b"] = VocabularyRescorer::RescoreOutput{"Beta", {replacement("b", "Beta", true)}, true};
    auto manager = boosted(GetParam().windows);
    streamSilence(*manager, 24 * rate);
    EXPECT_EQ(manager->finish(), GetParam().finalText);
}

// The third window of each is the finish's flush of the last four seconds.
INSTANTIATE_TEST_SUITE_P(
    Boosting, SlidingWindowBoostingFinalTextTest,
    ::testing::Values(FinalTextCase{"a word cut between two windows stays one word",
                                    {{tokA}, {tokRest, tokB}, {tokDot}},
                                    "ac Beta."},
                      // The term was matched against the first part of a word: the word as heard comes back.
                      FinalTextCase{"a replaced word that the next window goes on with is taken back",
                                    {{tokB}, {tokRest, tokA}},
                                    "bc a"},
                      FinalTextCase{"a window heard with little confidence does not drop the one before",
                                    {{tokB}, {tokQuiet}, {tokA}},
                                    "Beta q a"}),
    quorvel::test::NamedCase());

TEST_F(SlidingWindowBoostingTest, ASpotterFailureOrNoLogProbabilitiesLeaveTheWindowAsRecognised) {
    record->outputs["a"] =
        VocabularyRescorer::RescoreOutput{"Alpha", {replacement("a", "Alpha", true)}, true};
    record->spotterFails = true;
    LogRecorder log("SlidingWindowASR");
    auto manager = boosted({{tokA}});
    streamSilence(*manager, 13 * rate);
    EXPECT_EQ(log.echoed("WARN"),
              std::vector<std::string>{"Vocabulary rescoring failed: the CTC model gave up"});
    EXPECT_EQ(manager->volatileTranscript(), "a");

    manager.reset();
    record->spotterFails = false;
    record->noLogProbs = true;
    auto quiet = boosted({{tokA}});
    streamSilence(*quiet, 13 * rate);
    const auto debug = log.logged(LogType::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Vocabulary rescoring skipped: no log probs from CTC"),
              debug.end());
    EXPECT_TRUE(record->rescores.empty());
    EXPECT_EQ(quiet->volatileTranscript(), "a");
}

TEST_F(SlidingWindowBoostingTest, ATokenizerThatCannotBeLoadedLeavesBoostingOff) {
    record->tokenizerFails = true;
    WindowModelsOptions options;
    options.vocabulary = {{tokA, "▁a"}};
    options.tokens = {tokA};
    models.emplace(options);
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming());
    manager.loadModels(models->asrModels());
    const auto failed = quorvel::test::thrown<std::runtime_error>(
        [&] { manager.configureVocabularyBoosting(vocabularyOf(3), ctcModels()); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(std::string(failed->what()), "no tokenizer.json in /store/ctc06b");
    manager.startStreaming();
    streamSilence(manager, 13 * rate);
    EXPECT_TRUE(record->spottedSampleCounts.empty());
    EXPECT_EQ(manager.finish(), "a");
}

TEST_F(SlidingWindowBoostingTest, AFailedReconfigurationLeavesBoostingOffRatherThanOnTheOldRescorer) {
    record->outputs["a"] =
        VocabularyRescorer::RescoreOutput{"Alpha", {replacement("a", "Alpha", true)}, true};
    auto manager = boosted({{tokA}});
    record->tokenizerFails = true;
    EXPECT_TRUE(quorvel::test::thrown<std::runtime_error>(
        [&] { manager->configureVocabularyBoosting(vocabularyOf(5), ctcModels()); }));
    streamSilence(*manager, 13 * rate);
    EXPECT_TRUE(record->rescores.empty());
    EXPECT_EQ(manager->finish(), "a");
}

TEST_F(SlidingWindowBoostingTest, WithoutAnInstalledPackageConfiguringFailsClearly) {
    VocabularyBoosting::install(nullptr);
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming());
    const auto failed = quorvel::test::thrown<VocabularyBoostingError>(
        [&] { manager.configureVocabularyBoosting(vocabularyOf(3), ctcModels()); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), VocabularyBoostingErrorKind::unavailable);
    EXPECT_EQ(failed->description(),
              "Vocabulary boosting is not available: no custom-vocabulary implementation is installed");
}

TEST_F(SlidingWindowBoostingTest, AFreshProcessHasThePackagesOwnBoostingReadingTheModelStore) {
    quorvel::test::resetProcess();
    ASSERT_TRUE(std::dynamic_pointer_cast<PackageVocabularyBoosting>(VocabularyBoosting::installed()));
    // With no CTC set in the store, the tokenizer's own error reaches the caller.
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming());
    const auto failed = quorvel::test::thrown<CtcTokenizer::Error>(
        [&] { manager.configureVocabularyBoosting(vocabularyOf(3), ctcModels()); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), CtcTokenizer::ErrorKind::tokenizerNotFound);
    EXPECT_EQ(failed->description(), "tokenizer.json not found at " +
                                         CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).string());
}

// --- A long take of tone speech through the real tone models ---

class SlidingWindowToneTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DownloadUtils::setEnforceOffline(true);
        registration.emplace();
        folder = platform::sim::installToneModels(store.path());
    }
    void TearDown() override {
        registration.reset();
        PlatformTest::TearDown();
    }

    quorvel::test::TemporaryFolder store;
    std::filesystem::path folder;
    std::optional<platform::sim::ToneModelRegistration> registration;
};

TEST_F(SlidingWindowToneTest, AMinuteSpokenInSmallBuffersComesBackWhole) {
    const auto spoken = platform::sim::ToneSpeaker().speak(quorvel::test::toneMinuteText);
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming());
    manager.loadModels(folder);
    manager.startStreaming();
    auto updates = manager.transcriptionUpdates();
    const std::span<const float> all(spoken.samples);
    for (std::size_t at = 0; at < all.size(); at += 1024) {
        manager.streamAudio(monoBuffer(all.subspan(at, std::min<std::size_t>(1024, all.size() - at))));
        if (at % (1024 * 64) == 0) platform::dispatch::Scheduler::runUntilIdle();
    }
    EXPECT_EQ(manager.finish(), quorvel::test::toneMinuteText);
    int confirmed = 0;
    while (auto next = updates->tryNext()) confirmed += next->isConfirmed ? 1 : 0;
    EXPECT_GE(confirmed, 4);
}

} // namespace
} // namespace murmelix::sliding_window_boosting_test
