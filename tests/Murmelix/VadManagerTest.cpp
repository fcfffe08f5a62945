/*
 * Runs the voice-activity manager over a model that records its inputs and answers from a script.
 * The script object is shared by the test, the registration and each opened model: it carries the
 * wanted outputs in and the recorded inputs out. The fixture registers the model before any
 * manager is built, since a manager given a folder opens its model while it is constructed. Some
 * tests follow context, hidden and cell state from one 4096-sample chunk to the next; others
 * follow the bundle on disk through a failed opening, offline mode and a fetch from the hub on
 * loopback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "Murmelix/VadError.hpp"
#include "Murmelix/VadManager.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"
#include "support/MlFixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using murmelix::VadConfig;
using murmelix::VadError;
using murmelix::VadErrorKind;
using murmelix::VadManager;
using murmelix::VadResult;
using murmelix::VadState;
using platform::system::LogType;

// One key for things that must agree: the registration, the fake bundles on disk, and the
// runtime's counters and planned failures.
constexpr const char* vadBundle = "silero-vad-unified-256ms-v6.0.0.mlmodelc";

// What one prediction saw.
struct SeenInputs {
    std::vector<float> audio, hidden, cell;
    // Kept only to compare addresses between calls. Nothing here owns the arrays, and the manager
    // that made them may be gone when a test looks, so they must not be dereferenced.
    const ml::MultiArray* audioArray = nullptr;
    const ml::MultiArray* hiddenArray = nullptr;
    const ml::MultiArray* cellArray = nullptr;
};

// A voice-activity model that records its inputs and answers the probabilities it is given in turn
// (the last one again once they run out), the hidden state + 1 and the cell state + 2, under the
// output names it is given (an empty name leaves that output out).
struct VadScript {
    // Must hold at least one value: predict takes size() - 1 as the highest index, which would
    // wrap around on an empty list.
    std::vector<float> probabilities{0.5f};
    std::string probabilityName = "vad_output";
    std::string hiddenName = "new_hidden_state";
    std::string cellName = "new_cell_state";

    // Held while a prediction or an opening appends to the lists below. Tests that clear or read
    // them directly do so between calls to the manager.
    std::mutex mutex;
    std::vector<SeenInputs> seen;
    std::vector<ml::ComputeUnits> openedWith;
};

// Narrowing the doubles back to float loses nothing for values that began as floats, so tests can
// compare whole vectors for equality.
std::vector<float> vadValuesOf(const ml::MultiArray& array) {
    std::vector<float> out;
    for (double v : quorvel::test::valuesOf(array)) out.push_back(static_cast<float>(v));
    return out;
}

// Keeps no results of its own: predict is const and every opening makes another instance, so all
// that must outlast a call goes into the shared script.
class RecordingVadModel final : public ml::ModelImplementation {
  public:
    explicit RecordingVadModel(std::shared_ptr<VadScript> script) : script_(std::move(script)) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription d;
        // 4160 is 64 samples of context followed by the 4096 samples of the chunk.
        d.inputDescriptionsByName["audio_input"] = {"audio_input", ml::FeatureType::multiArray,
                                                    ml::MultiArrayConstraint{{1, 4160}}};
        d.inputDescriptionsByName["hidden_state"] = {"hidden_state", ml::FeatureType::multiArray,
                                                     ml::MultiArrayConstraint{{1, 128}}};
        d.inputDescriptionsByName["cell_state"] = {"cell_state", ml::FeatureType::multiArray,
                                                   ml::MultiArrayConstraint{{1, 128}}};
        return d;
    }

    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                    const ml::PredictionOptions&) const override {
        SeenInputs seen;
        const auto audio = inputs.multiArray("audio_input");
        const auto hidden = inputs.multiArray("hidden_state");
        const auto cell = inputs.multiArray("cell_state");
        seen.audio = vadValuesOf(*audio);
        seen.hidden = vadValuesOf(*hidden);
        seen.cell = vadValuesOf(*cell);
        seen.audioArray = audio.get();
        seen.hiddenArray = hidden.get();
        seen.cellArray = cell.get();
        // Taken before the call is numbered and held while it is recorded, so that the number
        // which picks the probability is also the call's position in seen.
        std::lock_guard lock(script_->mutex);
        const std::size_t call = script_->seen.size();
        script_->seen.push_back(seen);
        // With {0.2, 0.9}, call 0 answers 0.2 and call 1 and all later ones 0.9.
        const float p = script_->probabilities[std::min(call, script_->probabilities.size() - 1)];
        // Different steps for the two states make a mix-up visible: from zeros, two chunks in a
        // row give hidden values of 2 and cell values of 4.
        std::vector<double> nextHidden, nextCell;
        for (float v : seen.hidden) nextHidden.push_back(v + 1.0);
        for (float v : seen.cell) nextCell.push_back(v + 2.0);
        std::map<std::string, ml::FeatureValue> out;
        if (!script_->probabilityName.empty())
            out.emplace(script_->probabilityName,
                        ml::FeatureValue::fromMultiArray(quorvel::test::makeTestArray({1, 1}, {p})));
        if (!script_->hiddenName.empty())
            out.emplace(script_->hiddenName,
                        ml::FeatureValue::fromMultiArray(quorvel::test::makeTestArray({1, 128}, nextHidden)));
        if (!script_->cellName.empty())
            out.emplace(script_->cellName,
                        ml::FeatureValue::fromMultiArray(quorvel::test::makeTestArray({1, 128}, nextCell)));
        return out;
    }

  private:
    std::shared_ptr<VadScript> script_;
};

// Each opening notes the compute units it was asked for and gets a new model on the same script,
// so the recording carries on across openings. The model is found under this name through the
// returned registration, which the caller has to keep.
ml::ScopedModelRegistration registerRecordingVad(const std::string& bundleName,
                                                 std::shared_ptr<VadScript> script) {
    return ml::ScopedModelRegistration(bundleName, [script](const fs::path&, const auto& configuration) {
        std::lock_guard lock(script->mutex);
        script->openedWith.push_back(configuration->computeUnits());
        return std::make_shared<const RecordingVadModel>(script);
    });
}

// Neighbouring samples all differ, so a shifted, lost or repeated one shows up in a comparison.
// Whole numbers of this size are exact in float.
std::vector<float> ramp(std::size_t count, float from = 1.0f) {
    std::vector<float> out(count);
    std::iota(out.begin(), out.end(), from);
    return out;
}

// Nothing is checked here: from + count must not go past the end of values.
std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t count) {
    return {values.begin() + static_cast<std::ptrdiff_t>(from),
            values.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// A manager over the recording model registered under the real bundle name, opened from a fake
// bundle or loaded from a store that the tests' hub on loopback can fill.
class VadManagerTest : public murmelix::test::HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        registration_.emplace(registerRecordingVad(vadBundle, script));
    }
    // Undoes the setup in reverse: the registration and the hub's server go before the base
    // fixture they were built on.
    void TearDown() override {
        registration_.reset();
        fake_.reset();
        HubTest::TearDown();
    }

    // Each call opens another manager over the same script, so what an earlier manager sent stays
    // in seen until a test clears it.
    std::unique_ptr<VadManager> manager(VadConfig config = VadConfig::defaultConfig()) {
        return std::make_unique<VadManager>(
            config, ml::Model::open(quorvel::test::makeFakeBundle(scratch / "opened", vadBundle)));
    }
    // Returns a copy made under the lock, so the result stays as it was when the script is cleared
    // or grows.
    std::vector<SeenInputs> seen() {
        std::lock_guard lock(script->mutex);
        return script->seen;
    }

    // The hub on loopback, started on first use.
    quorvel::test::FakeHub& fake() {
        // The transport and the base address change together with the start of the server. A test
        // that does not call this keeps the transport set up by the base fixture.
        if (!fake_) {
            fake_.emplace();
            murmelix::DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
            murmelix::ModelRegistry::setBaseURL(fake_->baseURL());
        }
        return *fake_;
    }
    fs::path baseFolder() const { return scratch / "base"; }
    // A manager given baseFolder() has to find its bundle at exactly this path, without asking the
    // hub.
    fs::path bundle() const { return baseFolder() / "Models" / "silero-vad" / vadBundle; }
    // The word written here tells later whether the bundle was replaced: it still reads "kept" if
    // the folder was left alone and "fresh" if a fetched set took its place.
    void onDisk() {
        quorvel::test::makeFakeBundle(bundle().parent_path(), vadBundle);
        std::ofstream(bundle() / "coremldata.bin") << "kept";
    }
    // A missing file reads as an empty string, which matches neither "kept" nor "fresh", so a
    // deleted bundle fails the comparison too.
    std::string coreMLData() const {
        std::ifstream in(bundle() / "coremldata.bin");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> vadLines(LogType type) const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == type && e.category == "VadManager") out.push_back(e.message);
        return out;
    }
    // Tests compare these with absolute numbers and so count on them being zero for this bundle
    // when a test starts.
    static ml::ModelCounters counters() { return ml::ModelRuntime::shared().counters(vadBundle); }

    std::shared_ptr<VadScript> script = std::make_shared<VadScript>();
    std::optional<ml::ScopedModelRegistration> registration_;
    std::optional<quorvel::test::FakeHub> fake_;
};

// No state is passed, so each row must start from zeros in context, hidden and cell, even though
// one manager serves all the rows and has already run a chunk for the row before.
TEST_F(VadManagerTest, EveryChunkReachesTheModelAsExactly4096SamplesAfterAZeroContext) {
    const std::vector<float> full = ramp(5000);
    struct Row {
        const char* what;
        std::vector<float> chunk;
        std::vector<float> expected; // the 4096 samples after the context
    };
    std::vector<float> extended = ramp(100);
    // The ramp ends at 100, so this adds 4096 - 100 = 3996 copies of its last sample.
    extended.resize(4096, 100.0f);
    const Row rows[] = {
        {"4096 samples unchanged", ramp(4096), ramp(4096)},
        {"5000 samples: the first 4096", full, slice(full, 0, 4096)},
        {"100 samples: then 3996 copies of the last", ramp(100), extended},
        {"no samples: zeros", {}, std::vector<float>(4096, 0.0f)},
    };
    auto vad = manager();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        script->seen.clear();
        const VadResult result = vad->processChunk(row.chunk);
        const auto calls = seen();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(slice(calls[0].audio, 0, 64), std::vector<float>(64, 0.0f));
        EXPECT_EQ(slice(calls[0].audio, 64, 4096), row.expected);
        EXPECT_EQ(calls[0].hidden, std::vector<float>(128, 0.0f));
        EXPECT_EQ(calls[0].cell, std::vector<float>(128, 0.0f));
        // The next context is the last 64 samples of what the model saw.
        EXPECT_EQ(result.outputState.context, slice(row.expected, 4096 - 64, 64));
        // The model answers hidden + 1 and cell + 2, so a start from zeros must come back as ones
        // and twos.
        EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 1.0f));
        EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, 2.0f));
    }
}

TEST_F(VadManagerTest, AGivenStateReachesTheModelAndAShortOneIsPaddedWithZeros) {
    // All three parts get values other than zero, so one that is dropped or replaced by the
    // initial state would show. The context of 100 to 163 must land in front of the chunk.
    VadState state = VadState::initial();
    state.context = ramp(64, 100.0f);
    state.hiddenState = ramp(128, 1.0f);
    state.cellState = {7.0f, 8.0f}; // a caller's short state: the rest zeros
    manager()->processChunk(ramp(4096), state);
    const auto calls = seen();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(slice(calls[0].audio, 0, 64), ramp(64, 100.0f));
    EXPECT_EQ(calls[0].hidden, ramp(128, 1.0f));
    std::vector<float> cell(128, 0.0f);
    cell[0] = 7.0f;
    cell[1] = 8.0f;
    EXPECT_EQ(calls[0].cell, cell);
}

TEST_F(VadManagerTest, SamplesGoThroughAsOneStreamOfChunks) {
    // One sample more than a chunk, the shortest input that needs a second one. The samples run
    // from 1 to 4097, so the second chunk holds 4097 throughout and its context holds 4033 to
    // 4096.
    const std::vector<float> samples = ramp(4097);
    const std::vector<VadResult> results = manager()->processAudioSamples(samples);
    ASSERT_EQ(results.size(), 2u);
    const auto calls = seen();
    ASSERT_EQ(calls.size(), 2u);
    // The second chunk: its one sample repeated, behind the first chunk's last 64 samples, with the
    // first chunk's output state.
    EXPECT_EQ(slice(calls[1].audio, 0, 64), slice(samples, 4096 - 64, 64));
    EXPECT_EQ(slice(calls[1].audio, 64, 4096), std::vector<float>(4096, 4097.0f));
    EXPECT_EQ(calls[1].hidden, results[0].outputState.hiddenState);
    EXPECT_EQ(calls[1].cell, std::vector<float>(128, 2.0f));
    // Hidden goes 0, 1, 2 and cell 0, 2, 4 over the two chunks, which only works out if the first
    // chunk's output is the second one's input.
    EXPECT_EQ(results[1].outputState.hiddenState, std::vector<float>(128, 2.0f));
    EXPECT_EQ(results[1].outputState.cellState, std::vector<float>(128, 4.0f));
    // The same three arrays every time: no model input is made per chunk.
    EXPECT_EQ(calls[0].audioArray, calls[1].audioArray);
    EXPECT_EQ(calls[0].hiddenArray, calls[1].hiddenArray);
    EXPECT_EQ(calls[0].cellArray, calls[1].cellArray);

    // Each call is a fresh stream.
    script->seen.clear();
    const auto again = manager()->process(samples);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(seen()[0].hidden, std::vector<float>(128, 0.0f));
}

// Differs from processChunk, which fills an empty chunk with 4096 zeros and does call the model. A
// stream without samples has no chunks at all.
TEST_F(VadManagerTest, NoSamplesMakeNoResultAndNoModelCall) {
    EXPECT_TRUE(manager()->processAudioSamples({}).empty());
    EXPECT_EQ(ml::ModelRuntime::shared().counters(vadBundle).predictions, 0);
}

TEST_F(VadManagerTest, AChunkIsVoiceFromTheThresholdOn) {
    struct Row {
        float probability;
        float threshold;
        bool voice;
    };
    // A probability equal to the threshold counts as voice, one just below does not. The rows at
    // 0.3 show that the configured threshold decides: 0.3 is voice there but would not be at 0.85.
    const Row rows[] = {{0.85f, 0.85f, true},
                        {0.8499f, 0.85f, false},
                        {1.0f, 0.85f, true},
                        {0.3f, 0.3f, true},
                        {0.29f, 0.3f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probability);
        script->probabilities = {row.probability};
        VadConfig config;
        config.defaultThreshold = row.threshold;
        // The samples do not matter here, because the probability comes from the script.
        const VadResult result = manager(config)->processChunk(ramp(10));
        EXPECT_EQ(result.probability, row.probability);
        EXPECT_EQ(result.isVoiceActive, row.voice);
    }
}

TEST_F(VadManagerTest, WithoutAModelNothingRuns) {
    // The typed empty pointer picks the constructor that takes an opened model, not the one that
    // takes a base folder and loads from it.
    VadManager vad(VadConfig::defaultConfig(), std::shared_ptr<ml::Model>());
    EXPECT_FALSE(vad.isAvailable());
    // The first round goes through the single chunk, the second through the stream. Both must
    // throw the plain error, without the "Model processing failed" prefix around it.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                vad.processChunk(ramp(4096));
            else
                vad.processAudioSamples(ramp(4096));
            ADD_FAILURE() << "no error";
        } catch (const VadError& error) {
            EXPECT_EQ(error.kind(), VadErrorKind::notInitialized);
            EXPECT_STREQ(error.what(), "VAD system not initialized");
        }
    }
    EXPECT_TRUE(manager()->isAvailable());
}

TEST_F(VadManagerTest, OutputsAreFoundByNameOrSubstringAndAMissingOneFailsTheChunk) {
    struct Row {
        const char* probability;
        const char* hidden;
        const char* cell;
        std::string failure;   // the error's description; empty: the chunk goes through
        std::string errorLine; // the manager's first error line
    };
    // The first row matches despite other capitals and a suffix. An output counts when its name
    // holds the candidate and not the other way round, so the bare "hidden" is not found, nor is
    // "cell_state_new" with its words in another order. The doubled prefix is part of the expected
    // text: the error for the missing output is described inside another of the same kind.
    const Row rows[] = {
        {"VAD_Output_0", "New_Hidden_State_X", "new_cell_state", "", ""},
        {"", "new_hidden_state", "new_cell_state",
         "Model processing failed: Model processing failed: No VAD output", "No vad output found"},
        {"vad_output", "hidden", "new_cell_state",
         "Model processing failed: Model processing failed: No new hidden state output",
         "No new hidden state output found"},
        {"vad_output", "new_hidden_state", "cell_state_new",
         "Model processing failed: Model processing failed: No new cell state output",
         "No new cell state output found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure);
        script->probabilities = {0.9f};
        script->probabilityName = row.probability;
        script->hiddenName = row.hidden;
        script->cellName = row.cell;
        auto vad = manager();
        // Error lines of earlier rows would otherwise be counted with the two expected from this
        // chunk.
        entries.clear();
        try {
            const VadResult result = vad->processChunk(ramp(4096));
            // A row that names a failure must not get this far. The other way round, a row without
            // one fails in the handler, where its empty text is compared with the error's.
            EXPECT_TRUE(row.failure.empty());
            EXPECT_FLOAT_EQ(result.probability, 0.9f);
            EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 1.0f));
            EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, 2.0f));
        } catch (const VadError& error) {
            EXPECT_EQ(error.kind(), VadErrorKind::modelProcessingFailed);
            EXPECT_EQ(error.what(), row.failure);
            const auto lines = vadLines(LogType::error);
            // The first line names the output that was missing, the second the failure of the
            // whole chunk, in that order.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], row.errorLine);
            EXPECT_EQ(lines[1], "Model processing failed: " + error.message());
        }
    }
}

TEST_F(VadManagerTest, AFailedPredictionFailsTheChunkAndTheStream) {
    // The planned failure strikes in the runtime before the recording model is reached, so the
    // failed call leaves nothing in seen.
    ml::ModelRuntime::shared().failNextPredictions(vadBundle, 1, "the engine stalled");
    auto vad = manager();
    try {
        // Three chunks against a single planned failure: if the stream went on after the error,
        // the second and third chunk would succeed and be recorded.
        vad->processAudioSamples(ramp(3 * 4096));
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadErrorKind::modelProcessingFailed);
        EXPECT_NE(std::string(error.what()).find("the engine stalled"), std::string::npos) << error.what();
    }
    // The stream stopped at its first chunk.
    EXPECT_TRUE(seen().empty());
}

TEST_F(VadManagerTest, TheOutputLookupTakesExactNamesFirstThenTheFirstNameHoldingACandidate) {
    // The number in each array serves as a label that tells which output the lookup picked.
    auto array = [](double v) {
        return ml::FeatureValue::fromMultiArray(quorvel::test::makeTestArray({1}, {v}));
    };
    struct Row {
        const char* what;
        std::map<std::string, ml::FeatureValue> outputs;
        std::vector<std::string_view> candidates;
        // Empty when the lookup must return null.
        std::optional<double> found;
    };
    // Exact names are tried for all candidates before any substring: "second" wins with 2,
    // although "x_first" holds the earlier candidate. Substrings ignore case on both sides, and
    // the map's order decides between several: "A_OUT" sorts before "b_out", so 1 is found. The
    // search ends at the first holding name, so when "a_out" is a plain number the result is null
    // and "b_out" is not tried.
    const Row rows[] = {
        {"an exact name before a name holding it",
         {{"a_vad_output", array(1)}, {"vad_output", array(2)}},
         {"vad_output"},
         2},
        {"an exact name of a later candidate first",
         {{"x_first", array(1)}, {"second", array(2)}},
         {"first", "second"},
         2},
        {"by lower-case substring, in name order", {{"b_out", array(2)}, {"A_OUT", array(1)}}, {"Out"}, 1},
        {"the first holding name is not an array",
         {{"a_out", ml::FeatureValue::fromDouble(1)}, {"b_out", array(2)}},
         {"out"},
         std::nullopt},
        {"no candidate", {{"out", array(1)}}, {}, std::nullopt},
        {"nothing holds it", {{"out", array(1)}}, {"vad"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ml::DictionaryFeatureProvider provider(row.outputs);
        const auto found = murmelix::vadFeatureValue(provider, row.candidates);
        // Must stop the test on a mismatch: the dereference of row.found below needs it to hold a
        // value whenever an array was found.
        ASSERT_EQ(found != nullptr, row.found.has_value());
        if (found) {
            EXPECT_EQ(found->value(std::int64_t{0}), *row.found);
        }
    }
}

TEST_F(VadManagerTest, APresentBundleLoadsWithoutARequest) {
    // The bundle has to be there first, because the constructor already loads it.
    onDisk();
    VadConfig config;
    // Differs from the default of cpuAndNeuralEngine, so finding it in openedWith shows that the
    // setting was passed on. The list of one entry also shows that the model was opened once.
    config.computeUnits = ml::ComputeUnits::cpuOnly;
    VadManager vad(config, baseFolder());
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_TRUE(hub->requests().empty());
    EXPECT_EQ(script->openedWith, std::vector<ml::ComputeUnits>{ml::ComputeUnits::cpuOnly});
    const auto infos = vadLines(LogType::info);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], "VAD model loaded successfully");
    EXPECT_TRUE(std::regex_match(infos[1], std::regex("VAD system initialized in [0-9]+\\.[0-9]{2}s")))
        << infos[1];
    // The counter goes up only if the manager really predicts with the model it loaded.
    vad.processChunk(ramp(4096));
    EXPECT_EQ(counters().predictions, 1);
}

TEST_F(VadManagerTest, TheDefaultBaseIsTheMurmelixFolderOfApplicationSupport) {
    EXPECT_EQ(VadManager::getDefaultBaseDirectory(),
              platform::foundation::FileLocations::applicationSupport() / "Murmelix");
    // Placed before the manager is constructed, so that a default one, given neither a
    // configuration nor a folder, finds its model and needs no request.
    quorvel::test::makeFakeBundle(VadManager::getDefaultBaseDirectory() / "Models" / "silero-vad", vadBundle);
    const VadManager vad;
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_TRUE(hub->requests().empty());
    // The default compute units.
    EXPECT_EQ(script->openedWith, std::vector<ml::ComputeUnits>{ml::ComputeUnits::cpuAndNeuralEngine});
}

TEST_F(VadManagerTest, OfflineAFailingLoadIsNotRetriedAndNothingIsDeleted) {
    onDisk();
    murmelix::DownloadUtils::setEnforceOffline(true);
    // Only one opening is set to fail, so a second try would succeed and end in "loaded". Getting
    // the first error out therefore shows that there was no retry.
    ml::ModelRuntime::shared().failNextOpens(vadBundle, 1, "weights unreadable");
    try {
        VadManager vad(VadConfig::defaultConfig(), baseFolder());
        ADD_FAILURE() << "loaded";
    } catch (const ml::ModelError& error) {
        EXPECT_NE(std::string(error.what()).find("weights unreadable"), std::string::npos);
    }
    const auto warned = echoedBy("DownloadUtils", "WARN");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("Offline mode: load failed and re-download blocked. ")) << warned[0];
    // A failed opening is counted apart and does not add to opens.
    EXPECT_EQ(counters().failedOpens, 1);
    EXPECT_EQ(counters().opens, 0);
    EXPECT_EQ(coreMLData(), "kept");
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(VadManagerTest, AFailingLoadFetchesTheSetBesideTheFolderAndLoadsIt) {
    onDisk();
    // The hub must hold the set before the constructor runs, since loading and fetching again both
    // happen inside it. Its one file differs from the local one only in its content.
    fake().repository("Vorthane/silero-vad-coreml", {{std::string(vadBundle) + "/coremldata.bin", "fresh"}});
    // The first opening fails and the one after the fetch goes through, which leaves opens at 1.
    ml::ModelRuntime::shared().failNextOpens(vadBundle, 1, "weights unreadable");
    VadManager vad(VadConfig::defaultConfig(), baseFolder());
    EXPECT_TRUE(vad.isAvailable());
    const auto warned = echoedBy("DownloadUtils", "WARN");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("First load failed: ")) << warned[0];
    // The fetched set now stands in the folder where the failing one was.
    EXPECT_EQ(coreMLData(), "fresh");
    EXPECT_EQ(counters().opens, 1);
    EXPECT_EQ(vadLines(LogType::info).front(), "VAD model loaded successfully");
}

// The hub has nothing to fetch again: the folder stays as it was.
TEST_F(VadManagerTest, AFailingLoadThatCannotBeFetchedAgainKeepsTheModelAndThrowsTheLastError) {
    onDisk();
    ml::ModelRuntime::shared().failNextOpens(vadBundle, 1, "weights unreadable");
    // Held without naming a type, since the error may come from the download and not from the
    // model. describeError takes it in this form.
    std::exception_ptr thrown;
    try {
        VadManager vad(VadConfig::defaultConfig(), baseFolder());
    } catch (...) {
        thrown = std::current_exception();
    }
    ASSERT_TRUE(thrown);
    // The refetch's error, not the first load's.
    EXPECT_EQ(murmelix::DownloadUtils::describeError(thrown).find("weights unreadable"), std::string::npos);
    // The old bundle must survive a fetch that fails, or the opening below would have nothing to
    // load.
    EXPECT_EQ(coreMLData(), "kept");
    // It loads once the passing failure is over.
    EXPECT_TRUE(VadManager(VadConfig::defaultConfig(), baseFolder()).isAvailable());
}

TEST_F(VadManagerTest, ALoadedSetWithoutTheModelIsRefused) {
    try {
        // The loaded set is handed over directly, so no bundle or hub is needed. It is searched by
        // bundle name, and a set that holds only another name is refused with an error of its own
        // kind.
        VadManager::vadModelOf({{"other.mlmodelc", nullptr}});
        ADD_FAILURE() << "taken";
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadErrorKind::modelLoadingFailed);
        EXPECT_STREQ(error.what(), "Failed to load VAD model");
    }
    EXPECT_EQ(vadLines(LogType::error),
              std::vector<std::string>{"Failed to load VAD model from downloaded models"});
}

} // namespace
