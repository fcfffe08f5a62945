/*
 * Drives the model store through its life: opening the seven stages, reading the vocabulary and
 * the default voice pack, building the Mandarin pipeline on demand, cleaning up and loading again.
 * Simulated models are installed in a scratch cache, and a table hub stands in for the network, so
 * opens, requests and log lines can be counted exactly. Several tests damage or remove a file at a
 * chosen moment, often from inside a stage's open, because the store's answer depends on how far
 * loading has come. Stages and vocabulary are kept together or not at all, whereas a failing voice
 * pack leaves a loaded store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "Murmelix/KokoroAneComputeUnits.hpp"
#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/KokoroAneModelStore.hpp"
#include "Murmelix/KokoroAneStage.hpp"
#include "Murmelix/KokoroAneVocab.hpp"
#include "Murmelix/KokoroAneVoicePack.hpp"
#include "Murmelix/MandarinCustomLexicon.hpp"
#include "Murmelix/MandarinG2P.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/sim/ToneKokoroModels.hpp"
#include "support/Gate.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using KokoroUnits = platform::ml::ComputeUnits;

constexpr const char* kokoroHubRepo = "Vorthane/kokoro-82m-coreml";

// A stage that opens and is never run: the store only opens its stages.
class KokoroUnrunStage final : public ml::ModelImplementation {
  public:
    // An empty description is enough, since opening a stage is as far as these tests go.
    ml::ModelDescription description() const override { return {}; }
    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider&,
                                                    const ml::PredictionOptions&) const override {
        // Throwing makes an unexpected prediction visible instead of returning an empty result
        // that might pass.
        throw std::runtime_error("the store runs no stage");
    }
};

// What a recording implementation saw when its bundle was opened, one entry per open and in order.
struct KokoroStageOpen {
    std::string bundle;
    KokoroUnits units;
    bool lowPrecision;
    // Kept for its address alone, to tell whether two stages share a configuration. It owns
    // nothing and is not dereferenced.
    const ml::ModelConfiguration* configuration;
};

// Replaces the content of a file whose folder already exists; no folder is created here.
void writeKokoroFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns the error's text so that a table can compare it directly. The fallback text makes a call
// that did not throw appear in the failure message.
std::string kokoroError(const std::function<void()>& call) {
    const auto error = quorvel::test::thrown<KokoroAneError>(call);
    return error ? error->errorDescription() : "(no KokoroAneError)";
}

// Holds the installed cache, the registrations that make the simulated models openable, and the
// records of opens and requests. The store finds its files below cache / Models, so changing a
// file in the english or mandarin folder changes what the next load sees.
class KokoroStoreTest : public test::HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        cache = scratch / "cache";
        const std::vector<fs::path> folders = platform::sim::installToneKokoroModels(cache);
        // The installer returns the English folder first and the Mandarin one second. The size is
        // checked before either is taken.
        ASSERT_EQ(folders.size(), 2u);
        english = folders[0];
        mandarin = folders[1];
        // Held in an optional so that recordStageOpens can withdraw these implementations and
        // register its own under the same names.
        stages.emplace();
        polyphone.emplace();
    }

    // Creates a store that has loaded nothing yet. Each test decides when loadIfNeeded runs, which
    // leaves room to alter files before it.
    std::unique_ptr<KokoroAneModelStore>
    store(KokoroAneVariant variant,
          const KokoroAneComputeUnits& units = KokoroAneComputeUnits::defaultUnits()) {
        return std::make_unique<KokoroAneModelStore>(cache / "Models", units, variant);
    }

    // Puts a recording implementation under every stage name; `onOpen` runs inside each open.
    void recordStageOpens(std::function<void(const std::string&)> onOpen = {}) {
        // The standing registration is dropped first so that the names are free. Calls add to the
        // recorders, so a test that records again clears the old ones beforehand.
        stages.reset();
        for (const std::string_view name : platform::sim::toneKokoroStageBundles) {
            // The callback is copied into each recorder, but what it captures by reference must
            // stay alive as long as the recorders do.
            recorders.emplace_back(
                std::string(name),
                [this, onOpen](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>& c) {
                    const std::string bundleName = bundle.filename().string();
                    {
                        // The lock covers the list alone. The callback runs after it is released,
                        // so it can take its time or change files without holding up another open.
                        std::lock_guard lock(openMutex);
                        opens.push_back({bundleName, c->computeUnits(),
                                         c->allowLowPrecisionAccumulationOnGPU(), c.get()});
                    }
                    if (onOpen) onOpen(bundleName);
                    return std::make_shared<const KokoroUnrunStage>();
                });
        }
    }

    // Adds up the runtime's open counters for the stage bundles. The sum keeps growing over
    // reloads: 7 after one full load, 14 after a second one.
    int stageOpenCount() const {
        int count = 0;
        for (const std::string_view name : platform::sim::toneKokoroStageBundles)
            count += ml::ModelRuntime::shared().counters(std::string(name)).opens;
        return count;
    }

    // Serves the hub's Kokoro files (both variants, the further voices) from now on.
    void serveHub() {
        // Until this is called the hub has none of these files, and the tests for missing assets
        // depend on that.
        for (const auto& file : platform::sim::toneKokoroHubFiles())
            hub->answer(fileURL(kokoroHubRepo, file.path), {200, file.content});
    }

    // What the hub was asked since the last mark: every request, and the file paths among them.
    void markRequests() {
        // Both lengths are remembered instead of clearing the hub's records, so a test can look at
        // one phase while the whole history stays available.
        requestsMarked = hub->requests().size();
        filesMarked = fileRequests().size();
    }
    std::size_t requestsSinceMark() const { return hub->requests().size() - requestsMarked; }
    std::vector<std::string> filesSinceMark() const {
        const std::vector<std::string> all = fileRequests();
        // Copies the file requests from the mark onwards; with no new ones the range is empty.
        return {all.begin() + static_cast<std::ptrdiff_t>(filesMarked), all.end()};
    }

    // Keeps the store's own lines, so those the downloader logs under its own category do not
    // count.
    std::vector<std::string> storeLines(platform::system::LogType type) const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == type && e.category == "KokoroAneModelStore") out.push_back(e.message);
        return out;
    }
    // Finds the line that tells which parts the Mandarin pipeline was built with. The fallback
    // text fails an ends_with check and shows up in its message.
    std::string summaryLine() const {
        for (const std::string& line : storeLines(platform::system::LogType::info))
            if (line.starts_with("Loaded Mandarin G2P (")) return line;
        return "(none)";
    }

    fs::path cache;
    fs::path english;
    fs::path mandarin;
    std::optional<platform::sim::ToneKokoroRegistration> stages;
    std::optional<platform::sim::ToneG2pwRegistration> polyphone;
    // Clearing this list withdraws the recording implementations.
    std::vector<ml::ScopedModelRegistration> recorders;
    std::mutex openMutex;
    std::vector<KokoroStageOpen> opens;
    std::size_t requestsMarked = 0;
    std::size_t filesMarked = 0;
};

// Opening goes through allCases from albert to tail, and each stage gets a configuration object of
// its own. The log has to follow the same order.
TEST_F(KokoroStoreTest, StagesOpenInStageOrderEachWithAFreshConfigurationOfItsOwnUnits) {
    recordStageOpens();
    // Each stage's units differ from its neighbours', so a field read for the wrong stage shows.
    const KokoroAneComputeUnits units(KokoroUnits::cpuOnly, KokoroUnits::cpuAndGPU, KokoroUnits::all,
                                      KokoroUnits::cpuAndNeuralEngine, KokoroUnits::cpuOnly, KokoroUnits::all,
                                      KokoroUnits::cpuAndGPU);
    // Written out separately rather than read back from the record, so a mix-up between its
    // constructor's arguments and its fields is noticed too.
    const KokoroUnits expected[] = {
        KokoroUnits::cpuOnly, KokoroUnits::cpuAndGPU, KokoroUnits::all,      KokoroUnits::cpuAndNeuralEngine,
        KokoroUnits::cpuOnly, KokoroUnits::all,       KokoroUnits::cpuAndGPU};
    auto kokoro = store(KokoroAneVariant::english, units);
    kokoro->loadIfNeeded();

    // Checked first, because the loop indexes allCases and expected by the number of opens.
    ASSERT_EQ(opens.size(), 7u);
    for (std::size_t i = 0; i < opens.size(); ++i) {
        const KokoroAneStage stage = KokoroAneStages::allCases[i];
        SCOPED_TRACE(opens[i].bundle);
        EXPECT_EQ(opens[i].bundle, bundleName(stage));
        EXPECT_EQ(opens[i].units, expected[i]);
        EXPECT_TRUE(opens[i].lowPrecision);
        // The opened model keeps the very configuration object the store made, not a copy of it.
        EXPECT_EQ(kokoro->model(stage)->configuration().get(), opens[i].configuration);
        // Compares with each earlier stage, 21 pairs for seven stages, so an object reused
        // anywhere would be found.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(opens[i].configuration, opens[j].configuration);
    }
    EXPECT_TRUE(kokoro->isLoaded());
    EXPECT_EQ(kokoro->vocabulary()->map().size(),
              nlohmann::json::parse(platform::sim::toneKokoroVocabJson()).size());

    const std::vector<std::string> lines = storeLines(platform::system::LogType::info);
    // One opening line, seven stages, one total, the vocabulary and the voice pack make 11. The
    // fixed indexes below depend on that count.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Loading 7 KokoroAne CoreML models from " + english.string() + "...");
    // The dot in a bundle name is escaped so that it matches a dot and not any character. The time
    // is left open as any run of digits.
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(std::regex_match(
            lines[1 + i],
            std::regex("  loaded " + std::regex_replace(opens[i].bundle, std::regex("\\."), "\\.") +
                       " in [0-9]+ ms")))
            << lines[1 + i];
    EXPECT_TRUE(std::regex_match(lines[8], std::regex("All 7 KokoroAne models loaded in [0-9]+\\.[0-9]{2}s")))
        << lines[8];
    EXPECT_EQ(lines[9], "Loaded vocab (" + std::to_string(kokoro->vocabulary()->map().size()) + " entries)");
    EXPECT_EQ(lines[10], "Loaded voice pack 'af_heart'");
    EXPECT_TRUE(hub->requests().empty());
}

// A loaded store returns early, before it looks at the disk or the hub.
TEST_F(KokoroStoreTest, ASecondLoadFetchesAndOpensNothing) {
    auto kokoro = store(KokoroAneVariant::mandarin);
    kokoro->loadIfNeeded();
    ASSERT_EQ(stageOpenCount(), 7);
    // A look at the folder again would now miss the vocabulary and go to the hub.
    fs::remove(mandarin / "vocab.json");
    kokoro->loadIfNeeded();
    EXPECT_EQ(stageOpenCount(), 7);
    EXPECT_TRUE(hub->requests().empty());
    EXPECT_TRUE(kokoro->isLoaded());
}

// The downloader's look at the folder does not guarantee that a bundle is still there when its
// turn comes. The load must then fail as a whole and keep none of the stages already opened.
TEST_F(KokoroStoreTest, ABundleGoneWhileTheStagesLoadKeepsNoModel) {
    struct Case {
        const char* bundle;
        int opensBefore;
    };
    // The counts follow from the stage order: tail comes last, after six opens, and noise is
    // fifth, after four.
    for (const Case& c : {Case{"KokoroTail.mlmodelc", 6}, Case{"KokoroNoise.mlmodelc", 4}}) {
        SCOPED_TRACE(c.bundle);
        opens.clear();
        recorders.clear();
        // The folder was complete when the downloader looked; the bundle goes once loading began.
        recordStageOpens([&](const std::string& opened) {
            // Albert is the first stage to open, so the bundle disappears after the completeness
            // check and before the store reaches it.
            if (opened == "KokoroAlbert.mlmodelc") fs::remove_all(english / c.bundle);
        });
        auto kokoro = store(KokoroAneVariant::english);
        // The error names the bundle rather than the stage, so the text has KokoroTail.mlmodelc
        // where one might expect tail.
        EXPECT_EQ(kokoroError([&] { kokoro->loadIfNeeded(); }),
                  std::string("KokoroAne model '") + c.bundle + "' not loaded. Call initialize() first.");
        EXPECT_EQ(opens.size(), static_cast<std::size_t>(c.opensBefore));
        EXPECT_FALSE(kokoro->isLoaded());
        // Stages opened before the failure are not handed out either, albert included.
        for (const KokoroAneStage stage : KokoroAneStages::allCases)
            EXPECT_THROW(kokoro->model(stage), KokoroAneError);
        EXPECT_THROW(kokoro->vocabulary(), KokoroAneError);
        EXPECT_THROW(kokoro->voicePack("af_heart"), KokoroAneError);
        // Puts the removed bundle back, because the next case starts from a complete folder.
        platform::sim::installToneKokoroModels(cache);
    }
}

// The vocabulary is read after the stages, so seven opens have happened by the time it fails.
// Nothing of that is kept, and the store counts as not loaded.
TEST_F(KokoroStoreTest, AVocabularyThatFailsKeepsNoneOfTheOpenedStages) {
    // An array is valid JSON but not the object that a vocabulary has to be, which leads to a
    // parse failure rather than a missing file.
    writeKokoroFile(english / "vocab.json", "[1, 2]");
    auto kokoro = store(KokoroAneVariant::english);
    const auto error = quorvel::test::thrown<KokoroAneError>([&] { kokoro->loadIfNeeded(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), KokoroAneErrorKind::vocabParseFailed);
    EXPECT_EQ(stageOpenCount(), 7);
    EXPECT_FALSE(kokoro->isLoaded());
    EXPECT_THROW(kokoro->model(KokoroAneStage::albert), KokoroAneError);
    EXPECT_THROW(kokoro->voicePack("af_heart"), KokoroAneError);
    // Mended, the next call loads afresh.
    platform::sim::installToneKokoroModels(cache);
    kokoro->loadIfNeeded();
    // Seven opens from the failed attempt and seven from the new one: the earlier stages were not
    // reused.
    EXPECT_EQ(stageOpenCount(), 14);
    EXPECT_TRUE(kokoro->isLoaded());
}

// The voice pack comes last, when stages and vocabulary are already in place. Its failure reaches
// the caller, yet isLoaded() is true afterwards, unlike after a vocabulary failure.
TEST_F(KokoroStoreTest, ADefaultVoicePackThatCannotBeHadFailsTheLoadButLeavesTheStoreLoaded) {
    struct Case {
        const char* name;
        bool missing; // else present and damaged
    };
    for (const Case& c : {Case{"missing, not on the hub", true}, Case{"damaged", false}}) {
        SCOPED_TRACE(c.name);
        platform::sim::installToneKokoroModels(cache);
        markRequests();
        recorders.clear();
        recordStageOpens([&](const std::string& opened) {
            // The pack is removed during the first open, as a folder found incomplete at the start
            // would set off a repository download instead.
            if (c.missing && opened == "KokoroAlbert.mlmodelc") fs::remove(english / "af_heart.bin");
        });
        if (!c.missing) writeKokoroFile(english / "af_heart.bin", std::string(1001, 'x'));
        auto kokoro = store(KokoroAneVariant::english);
        EXPECT_THROW(kokoro->loadIfNeeded(), std::exception);
        // A damaged pack is present, so it is not fetched anew. A missing one causes exactly one
        // request.
        EXPECT_EQ(filesSinceMark(),
                  c.missing ? std::vector<std::string>{"ANE/af_heart.bin"} : std::vector<std::string>{});
        EXPECT_TRUE(kokoro->isLoaded());
        EXPECT_NO_THROW(kokoro->model(KokoroAneStage::tail));

        // Marks are taken again so that the second load is judged by itself.
        markRequests();
        const int opened = stageOpenCount();
        // Returns early because the store counts as loaded; it does not try the voice pack a
        // second time.
        EXPECT_NO_THROW(kokoro->loadIfNeeded());
        EXPECT_EQ(requestsSinceMark(), 0u);
        EXPECT_EQ(stageOpenCount(), opened);

        // Asked for again, the pack is fetched on demand.
        if (c.missing) {
            serveHub();
            // The second value is checked because the first one is 0.0 in this pack, which a
            // zeroed buffer would show as well.
            EXPECT_FLOAT_EQ(kokoro->voicePack("af_heart")->storage()[1], 0.001f);
            EXPECT_EQ(filesSinceMark(), std::vector<std::string>{"ANE/af_heart.bin"});
        }
    }
}

// Packs are cached by voice. Later calls return the same object whether it was first read from the
// installed folder or fetched from the hub.
TEST_F(KokoroStoreTest, AVoicePackIsReadAndFetchedOnce) {
    auto kokoro = store(KokoroAneVariant::english);
    kokoro->loadIfNeeded();
    const auto first = kokoro->voicePack("af_heart");
    // Another pack in its place on disk is not read: the one loaded stays.
    writeKokoroFile(english / "af_heart.bin", platform::sim::toneKokoroVoicePack(7));
    const auto second = kokoro->voicePack("af_heart");
    EXPECT_EQ(second.get(), first.get());
    // The replacement made with 7 would be expected to start with 7, just as the one made with
    // 1000 starts with 1000 below. The value 0 therefore belongs to the pack loaded earlier.
    EXPECT_EQ(second->storage()[0], 0.0f);

    serveHub();
    const auto fetched = kokoro->voicePack("af_tone");
    EXPECT_EQ(kokoro->voicePack("af_tone").get(), fetched.get());
    EXPECT_EQ(fetched->storage()[0], 1000.0f);
    // The list covers the whole test, so it also shows that af_heart was not requested.
    EXPECT_EQ(fileRequests(), std::vector<std::string>{"ANE/af_tone.bin"});
    const std::vector<std::string> lines = storeLines(platform::system::LogType::info);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Loaded voice pack 'af_tone'"), 1);
}

// Before a load the store does not know its model folder. The accessors therefore fail at once and
// neither read nor fetch.
TEST_F(KokoroStoreTest, BeforeALoadEveryAccessorFailsWithItsText) {
    auto kokoro = store(KokoroAneVariant::mandarin);
    // Each accessor puts its own label into the same message: a bundle, a file name, or a note
    // that the repository is not initialized.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { kokoro->model(KokoroAneStage::vocoder); },
         "KokoroAne model 'KokoroVocoder.mlmodelc' not loaded. Call initialize() first."},
        {[&] { kokoro->vocabulary(); }, "KokoroAne model 'vocab.json' not loaded. Call initialize() first."},
        {[&] { kokoro->voicePack("zf_001"); },
         "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first."},
        {[&] { kokoro->mandarinG2PPipeline(); },
         "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first."},
    };
    for (const auto& [call, text] : cases) EXPECT_EQ(kokoroError(call), text);
    EXPECT_FALSE(kokoro->isLoaded());
    EXPECT_TRUE(hub->requests().empty());
}

// The refusal depends on the variant and not on loading, so it is an input processing error and
// not the not-loaded message.
TEST_F(KokoroStoreTest, TheEnglishStoreHasNoMandarinPipeline) {
    auto kokoro = store(KokoroAneVariant::english);
    kokoro->loadIfNeeded();
    EXPECT_EQ(kokoroError([&] { kokoro->mandarinG2PPipeline(); }),
              "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
}

// The pipeline is built on the first request after loading, with the word segmenter and the
// polyphone model where their assets allow it. Later requests reuse the same parts.
TEST_F(KokoroStoreTest, TheMandarinPipelineUsesTheSegmenterAndThePolyphoneModelAndIsBuiltOnce) {
    // The polyphone model keeps its own units whatever the stages use.
    auto kokoro = store(KokoroAneVariant::mandarin, KokoroAneComputeUnits::cpuOnly());
    kokoro->loadIfNeeded();
    EXPECT_EQ(storeLines(platform::system::LogType::info).back(), "Loaded voice pack 'zf_001'");
    const MandarinG2P pipeline = kokoro->mandarinG2PPipeline();
    // Both parts are dereferenced below, so the test ends here if one is absent.
    ASSERT_TRUE(pipeline.jiebaHmm());
    ASSERT_TRUE(pipeline.g2pw());
    const auto& configuration = *pipeline.g2pw()->model()->configuration();
    EXPECT_EQ(configuration.computeUnits(), KokoroUnits::cpuAndNeuralEngine);
    // The stages are opened with low precision accumulation allowed; the polyphone model is opened
    // without it.
    EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU());
    EXPECT_EQ(pipeline.g2pw()->maxLength(), 512);
    // Both syllables have the third tone by themselves. Before another third tone the first one
    // changes to the second, hence 2 and then 3.
    EXPECT_EQ(pipeline.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");

    const std::vector<std::string> lines = storeLines(platform::system::LogType::info);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Loaded jieba HMM tables (emit chars=" +
                                           std::to_string(pipeline.jiebaHmm()->tables().emit().size()) + ")");
    EXPECT_EQ(lines.back(),
              "Loaded Mandarin G2P (phrases=" + std::to_string(pipeline.dict().phrases().size()) +
                  ", singles=" + std::to_string(pipeline.dict().singles().size()) + ", jieba=true, g2pw=on)");
    EXPECT_GT(pipeline.dict().phrases().size(), 0u);

    const MandarinG2P again = kokoro->mandarinG2PPipeline();
    // The pipeline is returned by value, so the shared dictionary's address is what proves that
    // nothing was rebuilt.
    EXPECT_EQ(again.sharedDict().get(), pipeline.sharedDict().get());
    EXPECT_EQ(storeLines(platform::system::LogType::info).size(), lines.size());
    EXPECT_TRUE(hub->requests().empty());
}

// The assets are removed after the load and still missed, because they are looked up when the
// pipeline is first requested. Without them the pipeline is built all the same.
TEST_F(KokoroStoreTest, WithoutTheSegmenterOrThePolyphoneAssetsThePipelineRunsOnTheDictionaries) {
    auto kokoro = store(KokoroAneVariant::mandarin);
    kokoro->loadIfNeeded();
    for (const char* name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"})
        fs::remove(mandarin / "g2p" / name);
    // Five files are gone, but each of the two fetches stops at its first failure, so the hub is
    // asked for jieba_hmm_start.bin and vocab.txt only.
    for (const char* name : {"vocab.txt", "POLYPHONIC_CHARS.txt"}) fs::remove(mandarin / "g2pw" / name);
    const MandarinG2P pipeline = kokoro->mandarinG2PPipeline();
    EXPECT_FALSE(pipeline.jiebaHmm());
    EXPECT_FALSE(pipeline.g2pw());
    EXPECT_TRUE(summaryLine().ends_with(", jieba=false, g2pw=off)")) << summaryLine();
    EXPECT_EQ(pipeline.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    // Both were looked for on the hub (which has none of them here).
    EXPECT_EQ(fileRequests(),
              (std::vector<std::string>{"ANE-zh/assets/jieba_hmm_start.bin", "ANE-zh/g2pw/vocab.txt"}));
}

// A table that is present but unreadable is not fetched again. It costs the pipeline its
// segmenter, while the polyphone model, loaded independently, stays on.
TEST_F(KokoroStoreTest, ADamagedSegmenterTableIsAWarningAndTheSegmenterIsLeftOut) {
    auto kokoro = store(KokoroAneVariant::mandarin);
    kokoro->loadIfNeeded();
    writeKokoroFile(mandarin / "g2p" / "jieba_hmm_start.bin", "short");
    const MandarinG2P pipeline = kokoro->mandarinG2PPipeline();
    EXPECT_FALSE(pipeline.jiebaHmm());
    EXPECT_TRUE(pipeline.g2pw());
    // Warnings are kept under the error type, so they are looked up there.
    const std::vector<std::string> warnings = storeLines(platform::system::LogType::error);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Jieba HMM tables failed to parse (Jieba HMM table ")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("); HMM segmentation disabled.")) << warnings[0];
    EXPECT_TRUE(summaryLine().ends_with(", jieba=false, g2pw=on)")) << summaryLine();
}

// Two failures at different points, opening the bundle and reading its vocabulary, must end the
// same way: one warning and a pipeline without the polyphone model but with the segmenter.
TEST_F(KokoroStoreTest, APolyphoneModelThatCannotBeLoadedLeavesThePipelineOnTheDictionaries) {
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"the bundle fails to open",
         [](const fs::path&) {
             // Affects one coming open of this bundle, so it does not carry over into the next
             // case.
             ml::ModelRuntime::shared().failNextOpens("g2pw.mlmodelc", 1, "refused here");
         }},
        {"the vocabulary is empty", [](const fs::path& g2pw) { writeKokoroFile(g2pw / "vocab.txt", ""); }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        // Each case expects exactly one warning, so the lines of the previous one have to go.
        entries.clear();
        platform::sim::installToneKokoroModels(cache);
        auto kokoro = store(KokoroAneVariant::mandarin);
        kokoro->loadIfNeeded();
        // Damage is done between the load and the first pipeline request, since the request is
        // what opens the polyphone model.
        damage(mandarin / "g2pw");
        const MandarinG2P pipeline = kokoro->mandarinG2PPipeline();
        EXPECT_FALSE(pipeline.g2pw());
        EXPECT_TRUE(summaryLine().ends_with(", jieba=true, g2pw=off)")) << summaryLine();
        const std::vector<std::string> warnings = storeLines(platform::system::LogType::error);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("g2pW load failed (")) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with(") — Mandarin G2P will run dict-only")) << warnings[0];
    }
}

// The lexicon belongs to the store and not to the pipeline. It can be set before anything is
// loaded, changes the result once the pipeline exists, and is still there after a cleanup and a
// second load.
TEST_F(KokoroStoreTest, TheCustomLexiconTakesEffectBeforeAndAfterThePipelineExistsAndOutlivesACleanup) {
    // The entry maps the word to a single token. The leading @ does not appear in the output: @ㄅㄚ1
    // is spoken as ㄅㄚ1.
    const auto lexicon = [](const char* bopomofo) {
        return MandarinCustomLexicon(MandarinCustomLexicon::TokenStrings{{"你好", {bopomofo}}});
    };
    auto kokoro = store(KokoroAneVariant::mandarin);
    kokoro->setMandarinCustomLexicon(lexicon("@ㄅㄚ1"));
    kokoro->loadIfNeeded();
    EXPECT_EQ(kokoro->mandarinG2PPipeline().phonemize("你好"), "ㄅㄚ1");
    kokoro->setMandarinCustomLexicon(lexicon("@ㄇㄚ3"));
    // A pipeline is requested anew after the change, and that one must use the new entry.
    EXPECT_EQ(kokoro->mandarinG2PPipeline().phonemize("你好"), "ㄇㄚ3");

    kokoro->cleanup();
    EXPECT_FALSE(kokoro->isLoaded());
    EXPECT_THROW(kokoro->model(KokoroAneStage::albert), KokoroAneError);
    EXPECT_THROW(kokoro->mandarinG2PPipeline(), KokoroAneError);
    kokoro->loadIfNeeded();
    // Cleanup let go of the stages, so the second load opens all seven again and the count reaches
    // 14.
    EXPECT_EQ(stageOpenCount(), 14);
    EXPECT_EQ(kokoro->mandarinG2PPipeline().phonemize("你好"), "ㄇㄚ3");
}

// Two threads may find the store unloaded at the same moment. One of them does the work, and the
// other must neither fail nor open the stages again.
TEST_F(KokoroStoreTest, TwoFirstLoadsAtOnceBothEndLoadedWithTheStagesOpenedOnce) {
    auto kokoro = store(KokoroAneVariant::english);
    std::atomic<int> failures{0};
    const auto load = [&] {
        // An exception leaving a thread's function would end the whole program, so it is counted
        // here and reported after the joins.
        try {
            kokoro->loadIfNeeded();
        } catch (const std::exception&) {
            ++failures;
        }
    };
    std::thread a(load), b(load);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(kokoro->isLoaded());
    EXPECT_EQ(stageOpenCount(), 7);
}

// A slow fetch must not block the store for others. The hub's answer is held back while the main
// thread uses the store, and two gates fix the order of events without sleeping.
TEST_F(KokoroStoreTest, TheStoreIsFreeWhileAVoicePackIsFetched) {
    auto kokoro = store(KokoroAneVariant::english);
    kokoro->loadIfNeeded();
    quorvel::test::Gate fetching;
    quorvel::test::Gate others;
    std::atomic<bool> othersInTime{false};
    // Runs while the request is being answered. It signals that the fetch is under way, then waits
    // for the main thread before it returns the pack.
    hub->answerWith(fileURL(kokoroHubRepo, "ANE/af_tone.bin"), [&] {
        fetching.open();
        othersInTime = others.waitOpen();
        return test::TableHub::Answer{200, platform::sim::toneKokoroVoicePack(1000)};
    });
    std::thread fetch([&] { kokoro->voicePack("af_tone"); });
    // From here on the fetch is known to be in progress, so the calls below really overlap with
    // it.
    ASSERT_TRUE(fetching.waitOpen());
    // The fetch holds the hub; the store answers meanwhile.
    EXPECT_TRUE(kokoro->isLoaded());
    EXPECT_NO_THROW(kokoro->loadIfNeeded());
    EXPECT_EQ(kokoro->voicePack("af_heart")->storage()[0], 0.0f);
    // Has to come before the join, because the fetching thread is waiting for this gate.
    others.open();
    fetch.join();
    // Had the store been held through the fetch, the calls above would have waited for its end.
    EXPECT_TRUE(othersInTime.load());
    // The pack fetched on the other thread is now in the store and can be read from here.
    EXPECT_EQ(kokoro->voicePack("af_tone")->storage()[0], 1000.0f);
}

} // namespace
} // namespace murmelix
