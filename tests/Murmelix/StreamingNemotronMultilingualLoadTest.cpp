// Readying the multilingual recogniser from a variant folder: the files it needs, the fused-model
// precedence and the speculative window, compute-unit overrides and output backings, compiled
// bundles and packages, the warm-up, and a failed load that changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "StreamingNemotronMultilingualLoadFixture.hpp"
#include "StreamingNemotronMultilingualToneDecoding.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::multilingual_load_test {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::ModelDescription;
using platform::ml::ModelRuntime;
using platform::ml::MultiArrayDataType;
using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::thrown;
using test::arrayFeature;
using test::MultilingualFolder;
using Manager = StreamingNemotronMultilingualAsrManager;

using test::contains;
using test::multilingualLog;

// The counters go by file name and not by path, so opens of the same model from two folders add
// up.
int opens(const std::string& name) { return ModelRuntime::shared().counters(name + ".mlmodelc").opens; }
int runs(const std::string& name) { return ModelRuntime::shared().counters(name + ".mlmodelc").predictions; }
// Compilations are counted under the package's name, unlike opens and runs, which are counted
// under the bundle's.
int compiles(const std::string& name) {
    return ModelRuntime::shared().counters(name + ".mlpackage").compiles;
}

// A batched joint whose encoder_proj input shape is the caller's choice, since the speculative
// window is read from it: {1, 4, 640} gives K = 4. The logits stay at 4 frames of 11 scores, which
// is the vocabulary of 10 plus the blank.
ModelDescription batchedJoint(std::vector<std::int64_t> encoderProjShape) {
    ModelDescription description;
    description.inputDescriptionsByName["encoder_proj"] =
        arrayFeature("encoder_proj", std::move(encoderProjShape));
    description.outputDescriptionsByName["logits"] = arrayFeature("logits", {1, 4, 1, 11});
    return description;
}

class MultilingualLoadTest : public quorvel::test::PlatformTest {
  protected:
    quorvel::test::TemporaryFolder store;
    std::unique_ptr<MultilingualFolder> folder;
    // After the base resets the process: the folder registers its models.
    void SetUp() override {
        PlatformTest::SetUp();
        // The folder is called 1120ms while its metadata says 1000. The tests expect 1000, so the
        // name plays no part in the configuration.
        folder = std::make_unique<MultilingualFolder>(store.path() / "latin" / "1120ms");
    }
};

TEST_F(MultilingualLoadTest, LoadsAFolderAndLeavesTheStreamReady) {
    // The bare pair is present too, yet the path line below names the merged model. The batched
    // joint is left out, which leads to the line about missing assets.
    folder->add({"preprocessor", "encoder", "decoder", "joint", "decoder_joint"});
    LogRecorder log(multilingualLog);
    Manager manager;
    manager.loadModels(folder->path());

    const auto info = log.logged(LogType::info);
    // The whole list is compared, order included, so one more or one fewer info line in the load
    // breaks this test. With the switch unset, missing speculative assets are reported as
    // information and not as a warning.
    const std::vector<std::string> expected = {
        "Loading Nemotron multilingual CoreML models from " + folder->path().string() + "...",
        "Loaded multilingual config: 1000ms chunks, vocab=10, 3 prompts, default=0",
        "Loaded decoder_joint \u2014 using merged inner-loop path",
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop",
        "Model warm-up complete",
        "Nemotron multilingual models loaded successfully (1000ms chunks)."};
    EXPECT_EQ(info, expected);
    // The stream starts from the blank, which is id 10 in this metadata.
    EXPECT_EQ(manager.lastToken(), 10);
    EXPECT_EQ(manager.promptId(), 0);
    const Manager::ModelSet models = manager.models();
    EXPECT_TRUE(models.preprocessor && models.encoder && models.decoder && models.joint &&
                models.decoderJoint);
    // These three have no files in the folder, and an absent optional model is left null without
    // failing the load.
    EXPECT_FALSE(models.decoderJointArgmax || models.decoderJointNoEncProj || models.jointNoEncProjBatched);
    ASSERT_TRUE(manager.tokenizer());
    // Id 6 is "<de>" in the folder's tokenizer and is listed among the metadata's tag ids, so it
    // is read as the language and not as a word.
    EXPECT_EQ(manager.tokenizer()->decode(std::vector<int>{6, 1, 2}).detectedLanguage, "de");
    // One chunk of 100 mel frames in the audio buffers; the projected step is 640 wide whatever the
    // encoder's width.
    EXPECT_EQ(manager.audioInputBuffer()->shape(), (std::vector<std::int64_t>{1, 16000}));
    // The length buffers already hold their values after the load: a full chunk of 16000 samples,
    // and one token for each step.
    EXPECT_EQ(manager.audioLenBuffer()->value(std::int64_t{0}), 16000);
    EXPECT_EQ(manager.tokenLenBuffer()->value(std::int64_t{0}), 1);
    EXPECT_EQ(manager.tokenInputBuffer()->shape(), (std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(manager.encoderStepBuffer()->shape(), (std::vector<std::int64_t>{1, 8, 1}));
    EXPECT_EQ(manager.encoderProjStepBuffer()->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    // One decoder layer with a hidden size of 4, both taken from the metadata.
    EXPECT_EQ(manager.hState()->shape(), (std::vector<std::int64_t>{1, 1, 4}));
    EXPECT_EQ(manager.cacheChannel()->shape(), (std::vector<std::int64_t>{1, 2, 3}));
}

// Keys the metadata leaves out take the 1120 ms model's values.
TEST_F(MultilingualLoadTest, TheConfigurationLine) {
    folder->add({"preprocessor", "encoder", "decoder_joint"});
    // The file must exist, but it may be an empty object: each key then falls back on its own.
    std::ofstream(folder->path() / "metadata.json") << "{}";
    LogRecorder log(multilingualLog);
    Manager manager;
    manager.loadModels(folder->path());
    EXPECT_TRUE(contains(log.logged(LogType::info),
                         "Loaded multilingual config: 1120ms chunks, vocab=13087, 128 prompts, default=101"));
    // 1120 ms at 16 kHz are 17920 samples.
    EXPECT_EQ(manager.audioInputBuffer()->shape(), (std::vector<std::int64_t>{1, 17920}));
    EXPECT_EQ(manager.encoderStepBuffer()->shape(), (std::vector<std::int64_t>{1, 1024, 1}));
}

TEST_F(MultilingualLoadTest, AFolderWithoutMetadataFailsBeforeAnythingElse) {
    folder->add({"preprocessor", "encoder", "decoder_joint"});
    fs::remove(folder->path() / "metadata.json");
    LogRecorder log(multilingualLog);
    Manager manager;
    // The path in the message is the full path of the file looked for, so the expected text is
    // built from the folder and not written out.
    const auto error = thrown<ASRError>([&] { manager.loadModels(folder->path()); });
    EXPECT_EQ(std::string(error->what()),
              "ASR processing failed: metadata.json not found at " +
                  (folder->path() / "metadata.json").string() +
                  ". The multilingual variant requires it for prompt_dictionary and "
                  "lang_tag_token_ids.");
    // The one line is the opening "Loading" line. No configuration line follows, and no model has
    // been opened, so the metadata is checked before any costly work.
    EXPECT_EQ(log.logged(LogType::info).size(), 1u);
    EXPECT_EQ(opens("preprocessor"), 0);
}

// A failed load leaves the recogniser as the last good load left it (no half-new set).
TEST_F(MultilingualLoadTest, AFailedLoadChangesNothing) {
    folder->add({"preprocessor", "encoder", "decoder_joint"});
    Manager manager;
    // Chosen before the first load, so that load resolves "de" to prompt 2 of its dictionary.
    manager.setLanguage("de");
    manager.loadModels(folder->path());
    const auto before = manager.models();
    const auto hState = manager.hState();

    MultilingualFolder other(store.path() / "other");
    auto metadata = test::smallMetadata();
    metadata["chunk_ms"] = 2000;
    // "de" is 7 here and 2 in the first folder. If a failed load took over the new dictionary,
    // promptId() would show 7. Eight prompts keep 7 within range, so the prompt itself is no cause
    // of failure.
    metadata["prompt_dictionary"] = {{"auto", 0}, {"de", 7}};
    metadata["num_prompts"] = 8;
    other.writeMetadata(metadata);
    struct Case {
        const char* name;
        std::function<void()> breakFolder;
        std::string message;
    };
    // The rows share one folder and build on each other, so their order matters: the first leaves
    // the encoder out, the second adds it with a broken decoder, the third removes that decoder
    // and takes the tokenizer away.
    const std::vector<Case> cases = {
        {"no encoder", [&] { other.add({"preprocessor"}); },
         "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " +
             other.path().string()},
        {"a present model that does not open",
         [&] {
             other.add({"preprocessor", "encoder"});
             // A plain file stands where a bundle folder is expected. The decoder may be absent
             // when a fused model is there, but one that is present and cannot be opened still
             // fails the load.
             quorvel::test::makeFakeBundle(other.path(), "decoder.mlmodelc",
                                           quorvel::test::BundleForm::plainFile);
         },
         ""},
        {"no tokenizer",
         [&] {
             fs::remove(other.path() / "decoder.mlmodelc");
             // Completes a decode path, so that the tokenizer is the one thing still missing.
             other.add({"decoder_joint"});
             fs::remove(other.path() / "tokenizer.json");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakFolder();
        // The last two rows fix neither the text nor the type of the error. An ASRError is
        // accepted with any text there, while the first row demands both the type and the message.
        try {
            manager.loadModels(other.path());
            ADD_FAILURE() << "loaded";
        } catch (const ASRError& error) {
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        } catch (const std::exception&) {
            EXPECT_TRUE(c.message.empty());
        }
        EXPECT_EQ(manager.config().chunkMs(), 1000);
        // Compares pointers, so even an equal model opened again from the other folder would fail.
        EXPECT_EQ(manager.models().preprocessor, before.preprocessor);
        // The first folder has no decoder, so anything here would have come from the failed set.
        EXPECT_EQ(manager.models().decoder, nullptr);
        // The state must be the same object as before, not a new one that also holds zeros.
        EXPECT_EQ(manager.hState(), hState);
        EXPECT_EQ(manager.promptId(), 2);
    }
}

// The language chosen before a load keeps its prompt in the new set's dictionary.
TEST_F(MultilingualLoadTest, ThePromptFollowsTheLanguageChosenBefore) {
    folder->add({"preprocessor", "encoder", "decoder_joint"});
    Manager withLanguage;
    // The dictionary has no "de_AT", so the region is dropped and the entry for "de" gives 2.
    withLanguage.setLanguage("de_AT");
    withLanguage.loadModels(folder->path());
    EXPECT_EQ(withLanguage.promptId(), 2);
    Manager withPrompt;
    // The metadata has three prompts, so 99 is out of range and the load goes back to the default,
    // 0.
    withPrompt.setPromptId(99);
    withPrompt.loadModels(folder->path());
    EXPECT_EQ(withPrompt.promptId(), 0);
}

TEST_F(MultilingualLoadTest, RefusesIdsOutsideThirtyTwoBits) {
    folder->add({"preprocessor", "encoder", "decoder_joint"});
    for (const char* key : {"blank_idx", "default_prompt_id"}) {
        SCOPED_TRACE(key);
        auto metadata = test::smallMetadata();
        // This is 2 to the power of 32, whose low 32 bits are all zero. Cutting it to 32 bits
        // would yield 0, which looks like a valid id, so the load has to refuse it instead.
        metadata[key] = 4294967296LL;
        folder->writeMetadata(metadata);
        Manager manager;
        const auto error = thrown<ASRError>([&] { manager.loadModels(folder->path()); });
        ASSERT_TRUE(error);
        EXPECT_NE(std::string(error->what()).find(key), std::string::npos) << error->what();
        // The refusal comes before any model is taken over.
        EXPECT_EQ(manager.models().preprocessor, nullptr);
    }
}

// The held and opened lists cover fused models alone; preprocessor and encoder are in every
// folder. Empty lists mean none, and an empty line skips the check of the log.
struct PrecedenceCase {
    const char* name;
    std::vector<const char*> first;  // fused models of the first folder
    std::vector<const char*> second; // of a second load's folder (none: one load)
    std::vector<const char*> held;   // fused models held afterwards
    std::vector<const char*> opened; // fused models opened by the loads
    std::string line;                // the second (or only) load's path line
};

class MultilingualLoadPrecedenceTest : public MultilingualLoadTest,
                                       public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(MultilingualLoadPrecedenceTest, OneFusedModelPerLoad) {
    const PrecedenceCase& c = GetParam();
    folder->add({"preprocessor", "encoder"});
    for (const char* name : c.first) folder->addCompiled(name);
    Manager manager;
    manager.loadModels(folder->path());
    // Created after the first load, so the log holds the second load's lines and nothing of the
    // first.
    LogRecorder log(multilingualLog);
    if (!c.second.empty()) {
        MultilingualFolder other(store.path() / "other");
        other.add({"preprocessor", "encoder"});
        for (const char* name : c.second) other.addCompiled(name);
        manager.loadModels(other.path());
    } else {
        // With no second folder the same one is loaded again, which also checks that loading twice
        // does not bring in a further fused model.
        manager.loadModels(folder->path());
    }
    const auto models = manager.models();
    const std::map<std::string, bool> held = {
        {"decoder_joint_argmax", models.decoderJointArgmax != nullptr},
        {"decoder_joint_noencproj", models.decoderJointNoEncProj != nullptr},
        {"decoder_joint", models.decoderJoint != nullptr}};
    for (const auto& [name, isHeld] : held) {
        const bool expected =
            std::count_if(c.held.begin(), c.held.end(), [&](const char* n) { return n == name; });
        EXPECT_EQ(isHeld, expected) << name;
        const bool opened =
            std::count_if(c.opened.begin(), c.opened.end(), [&](const char* n) { return n == name; });
        // Asks whether the model was opened at all, not how often, because the first folder may
        // have been loaded twice.
        EXPECT_EQ(opens(name) > 0, opened) << name;
    }
    if (!c.line.empty()) {
        EXPECT_TRUE(contains(log.logged(LogType::info), c.line));
    }
}

// Models held from an earlier load count in the precedence. After B3+B1 a load that finds the
// triple-fused model opens it and keeps both. After the triple-fused model a folder with just the
// merged one adds nothing, because a higher-ranking model is already held, and so there is no path
// line to expect.
INSTANTIATE_TEST_SUITE_P(
    Folders, MultilingualLoadPrecedenceTest,
    ::testing::Values(
        PrecedenceCase{"all three",
                       {"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"},
                       {},
                       {"decoder_joint_argmax"},
                       {"decoder_joint_argmax"},
                       "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
        PrecedenceCase{"noencproj and merged",
                       {"decoder_joint_noencproj", "decoder_joint"},
                       {},
                       {"decoder_joint_noencproj"},
                       {"decoder_joint_noencproj"},
                       "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"},
        PrecedenceCase{"noencproj then argmax",
                       {"decoder_joint_noencproj"},
                       {"decoder_joint_argmax"},
                       {"decoder_joint_noencproj", "decoder_joint_argmax"},
                       {"decoder_joint_noencproj", "decoder_joint_argmax"},
                       "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
        PrecedenceCase{"argmax then merged",
                       {"decoder_joint_argmax"},
                       {"decoder_joint"},
                       {"decoder_joint_argmax"},
                       {"decoder_joint_argmax"},
                       ""}),
    [](const auto& param) { return quorvel::test::caseName(param.param.name); });

// Covers two things that a load settles together: the window K, read from the batched joint's
// input shape, and whether the switch leaves the speculative path on. K is read even when the
// switch turns the path off.
TEST_F(MultilingualLoadTest, TheSpeculativeWindowAndTheSwitchsOutcome) {
    struct Case {
        const char* name;
        std::optional<std::string> value;   // the switch; none: not set
        std::vector<std::int64_t> batched;  // the batched joint's encoder_proj shape; empty: no batched joint
        std::vector<std::string> lines;     // info lines from the batched joint's on
        std::optional<std::string> warning; // the one warning
        std::int64_t k;
    };
    const std::string missing =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    const std::string loaded = "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available";
    // K is the second dimension of the shape when it is usable; one dimension alone, or zero
    // frames, leaves the default of 8. The words that disable are matched without regard to case,
    // as FALSE and No show, but blanks are not trimmed, so " no" leaves the path on. Without
    // assets, an unset switch gives an information line, while a switch set to a word that does
    // not disable, even "off" or nothing, gives a warning.
    const std::vector<Case> cases = {
        {"K from the shape",
         std::nullopt,
         {1, 4, 640},
         {loaded, "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)",
          "Smart-spec: enabled (default-on; assets present; K=4)"},
         std::nullopt,
         4},
        {"one dimension",
         std::nullopt,
         {640},
         {loaded, "Smart-spec: enabled (default-on; assets present; K=8)"},
         std::nullopt,
         8},
        {"no frames",
         std::nullopt,
         {1, 0, 640},
         {loaded, "Smart-spec: enabled (default-on; assets present; K=8)"},
         std::nullopt,
         8},
        {"disabled",
         "FALSE",
         {1, 4, 640},
         {loaded, "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)",
          "Smart-spec: explicitly disabled via MURMELIX_ENABLE_SMART_SPECULATIVE=FALSE"},
         std::nullopt,
         4},
        {"disabled without assets",
         "No",
         {},
         {"Smart-spec: explicitly disabled via MURMELIX_ENABLE_SMART_SPECULATIVE=No"},
         std::nullopt,
         8},
        {"missing, unset", std::nullopt, {}, {missing}, std::nullopt, 8},
        {"missing, set to 1", "1", {}, {}, missing, 8},
        {"missing, set to off", "off", {}, {}, missing, 8},
        {"missing, set empty", "", {}, {}, missing, 8},
        {"a blank before no",
         " no",
         {1, 4, 640},
         {loaded, "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)",
          "Smart-spec: enabled (default-on; assets present; K=4)"},
         std::nullopt,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the switch of the row before; otherwise a row with an unset switch would run with
        // the earlier value.
        quorvel::test::resetProcess();
        // Created after the reset, because its constructor registers the models that the load
        // opens.
        MultilingualFolder variant(store.path() / quorvel::test::caseName(c.name));
        variant.add({"preprocessor", "encoder", "decoder", "joint"});
        if (!c.batched.empty()) {
            variant.describe("joint_noencproj_batched", batchedJoint(c.batched));
            variant.addCompiled("joint_noencproj_batched");
        }
        if (c.value)
            platform::foundation::ProcessInfo::setEnvironment("MURMELIX_ENABLE_SMART_SPECULATIVE", *c.value);
        LogRecorder log(multilingualLog);
        Manager manager;
        manager.loadModels(variant.path());
        auto info = log.logged(LogType::info);
        // From the batched joint's line (or the outcome) to the warm-up.
        const auto from = std::find_if(info.begin(), info.end(), [](const std::string& line) {
            return line.starts_with("Loaded joint_noencproj_batched") || line.starts_with("Smart-spec");
        });
        const auto to = std::find(info.begin(), info.end(), "Model warm-up complete");
        // When the load has no such info line, from is the end of the list and lies behind the
        // warm-up line. The test from < to then yields an empty list instead of an invalid range.
        EXPECT_EQ(from < to ? std::vector<std::string>(from, to) : std::vector<std::string>{}, c.lines);
        // Warnings of this logger are recorded under the error type, here and in the other tests.
        EXPECT_EQ(log.logged(LogType::error),
                  c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{});
        EXPECT_EQ(manager.jointNoEncProjBatchedK(), c.k);
    }
    EXPECT_TRUE(Manager::isSmartSpeculativeDisabled("0"));
    EXPECT_FALSE(Manager::isSmartSpeculativeDisabled(std::nullopt));
    // A trailing blank counts as well: "no " is not "no".
    EXPECT_FALSE(Manager::isSmartSpeculativeDisabled("no "));
}

TEST_F(MultilingualLoadTest, ComputeUnitSwitches) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::optional<ComputeUnits> units; // none: the base itself
        std::string line;                  // info, or the warning when no units
    };
    // Values are put into upper case before they are matched, and the log shows that form, so
    // "Cpu_Only" appears as CPU_ONLY. Blanks stay, which is why " ALL" is unknown and its warning
    // has two blanks before ALL. The number at the end of a line is that of the chosen compute
    // units.
    const std::vector<Case> cases = {
        {"lower case", "cpu_and_ne", ComputeUnits::cpuAndNeuralEngine,
         "MURMELIX_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"},
        {"cpu", "CPU", ComputeUnits::cpuOnly, "MURMELIX_ENCODER_CU=CPU \u2192 MLComputeUnits.0"},
        {"cpu only", "Cpu_Only", ComputeUnits::cpuOnly,
         "MURMELIX_ENCODER_CU=CPU_ONLY \u2192 MLComputeUnits.0"},
        {"gpu", "cpu_and_gpu", ComputeUnits::cpuAndGPU,
         "MURMELIX_ENCODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"},
        {"all", "all", ComputeUnits::all, "MURMELIX_ENCODER_CU=ALL \u2192 MLComputeUnits.2"},
        {"a blank before", " ALL", std::nullopt, "Unknown value for MURMELIX_ENCODER_CU:  ALL; ignoring"},
        {"empty", "", std::nullopt, "Unknown value for MURMELIX_ENCODER_CU: ; ignoring"},
        {"unset", std::nullopt, std::nullopt, ""},
    };
    auto base = platform::ml::ModelConfiguration::make();
    base->setComputeUnits(ComputeUnits::cpuAndNeuralEngine);
    // Set so that the check further down can tell a newly made configuration from a copy of the
    // base: the override is expected to have this off.
    base->setAllowLowPrecisionAccumulationOnGPU(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the variable set by the row before, which the last row needs in order to test an
        // unset one.
        quorvel::test::resetProcess();
        if (c.value) platform::foundation::ProcessInfo::setEnvironment("MURMELIX_ENCODER_CU", *c.value);
        LogRecorder log(multilingualLog);
        const AppLogger logger(multilingualLog);
        const auto chosen = Manager::computeUnitOverride("MURMELIX_ENCODER_CU", base, logger);
        if (!c.units) {
            // The very same object comes back, not an equal copy. An unset variable does so
            // silently, an unknown value with one warning.
            EXPECT_EQ(chosen, base);
            EXPECT_EQ(log.logged(LogType::error),
                      c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
            continue;
        }
        EXPECT_NE(chosen, base);
        EXPECT_EQ(chosen->computeUnits(), *c.units);
        // The override takes over the compute units and not this setting of the base.
        EXPECT_FALSE(chosen->allowLowPrecisionAccumulationOnGPU());
        EXPECT_EQ(log.logged(LogType::info), std::vector<std::string>{c.line});
    }
}

// A switch governs its own model only; the B3+B1 and merged models take the recogniser's
// configuration itself.
TEST_F(MultilingualLoadTest, ASwitchGovernsItsOwnModel) {
    folder->add({"preprocessor", "encoder", "decoder", "joint", "decoder_joint_noencproj"});
    platform::foundation::ProcessInfo::setEnvironment("MURMELIX_DECODER_CU", "cpu");
    // The switch for the fused step is set too, and the B3+B1 model held here must not react to
    // it.
    platform::foundation::ProcessInfo::setEnvironment("MURMELIX_DECODERJOINT_CU", "cpu");
    Manager manager;
    manager.loadModels(folder->path());
    const auto models = manager.models();
    EXPECT_EQ(models.decoder->configuration()->computeUnits(), ComputeUnits::cpuOnly);
    // Compares configuration objects and not their values, so a copy with equal settings would
    // fail. The joint is in the list although the decoder beside it has a switch of its own.
    for (const auto& model :
         {models.preprocessor, models.encoder, models.joint, models.decoderJointNoEncProj})
        EXPECT_EQ(model->configuration(), manager.mlConfiguration()) << model->name();
}

TEST_F(MultilingualLoadTest, OutputBackingsForFixedShapesOnly) {
    // Both outputs have fixed shapes and still get no backing, so a model with nothing but these
    // yields no options at all.
    ModelDescription stateOnly;
    stateOnly.outputDescriptionsByName["h_out"] = arrayFeature("h_out", {1, 1, 4});
    stateOnly.outputDescriptionsByName["c_out"] = arrayFeature("c_out", {1, 1, 4});
    ModelDescription mixed = stateOnly;
    mixed.outputDescriptionsByName["logits"] = arrayFeature("logits", {1, 1, 1, 11});
    mixed.outputDescriptionsByName["token_id"] = arrayFeature("token_id", {1}, MultiArrayDataType::int32);
    // A zero dimension stands for a size that is not fixed, so no array can be made ahead of the
    // run. The empty shape after it is passed over as well.
    mixed.outputDescriptionsByName["encoder_proj"] = arrayFeature("encoder_proj", {1, 0, 640});
    mixed.outputDescriptionsByName["anything"] = arrayFeature("anything", {});
    // Has the same shape and type as token_id, which does get a backing. The choice therefore
    // depends on the output's name as well as on its shape.
    mixed.outputDescriptionsByName["cache_len_out"] =
        arrayFeature("cache_len_out", {1}, MultiArrayDataType::int32);
    mixed.outputDescriptionsByName["text"] = {"text", platform::ml::FeatureType::string, std::nullopt};
    folder->describe("decoder", stateOnly);
    folder->describe("joint", mixed);
    folder->add({"decoder", "joint"});
    const auto open = [&](const char* name) {
        return platform::ml::Model::open(folder->path() / (std::string(name) + ".mlmodelc"));
    };

    EXPECT_EQ(Manager::makePredictionOptions(open("decoder")), nullptr);
    // A model that is not loaded is allowed here and gives no options, so callers need no check of
    // their own.
    EXPECT_EQ(Manager::makePredictionOptions(nullptr), nullptr);
    const auto options = Manager::makePredictionOptions(open("joint"));
    ASSERT_TRUE(options);
    std::vector<std::string> backed;
    for (const auto& [name, array] : options->outputBackings) backed.push_back(name);
    EXPECT_EQ(backed, (std::vector<std::string>{"logits", "token_id"}));
    // The backing takes the element type the model declares, not float32 throughout.
    EXPECT_EQ(options->outputBackings.at("token_id")->dataType(), MultiArrayDataType::int32);
    EXPECT_EQ(options->outputBackings.at("logits")->shape(), (std::vector<std::int64_t>{1, 1, 1, 11}));
}

TEST_F(MultilingualLoadTest, ACompiledBundleWinsOverItsPackage) {
    folder->add({"preprocessor", "encoder", "decoder_joint"});
    // The package lies beside a bundle that was not compiled from it by a load. The bundle is
    // still taken as it is, and nothing is compiled.
    folder->addPackage("encoder");
    Manager manager;
    manager.loadModels(folder->path());
    EXPECT_EQ(compiles("encoder"), 0);
    EXPECT_EQ(manager.models().encoder->bundlePath(), folder->path() / "encoder.mlmodelc");
}

TEST_F(MultilingualLoadTest, APackageIsCompiledOnceAndKeptBesideIt) {
    folder->add({"preprocessor", "decoder_joint"});
    // Three packages show that the required encoder and the optional decoder and joint are
    // compiled in the same way.
    folder->addPackage("encoder");
    folder->addPackage("decoder");
    folder->addPackage("joint");
    const std::string compiling = "Compiling encoder.mlpackage to .mlmodelc (first run only)...";
    {
        LogRecorder log(multilingualLog);
        Manager manager;
        manager.loadModels(folder->path());
        EXPECT_TRUE(contains(log.logged(LogType::info), compiling));
        EXPECT_EQ(manager.models().encoder->bundlePath(), folder->path() / "encoder.mlmodelc");
        EXPECT_TRUE(manager.models().decoder && manager.models().joint);
    }
    // Read after the first recogniser is gone. The bundle written beside the package is what the
    // next load relies on.
    EXPECT_EQ(compiles("encoder"), 1);
    EXPECT_TRUE(fs::exists(folder->path() / "encoder.mlmodelc" / "coremldata.bin"));
    // Nothing of the move is left beside the bundles.
    for (const fs::path& entry : quorvel::test::folderEntries(folder->path()))
        EXPECT_FALSE(entry.filename().string().starts_with(".")) << entry;

    // A new recorder and a new recogniser, so whatever keeps the second load from compiling has to
    // come from the folder itself.
    LogRecorder log(multilingualLog);
    Manager again;
    again.loadModels(folder->path());
    EXPECT_FALSE(contains(log.logged(LogType::info), compiling));
    EXPECT_EQ(compiles("encoder"), 1);

    // A changed package makes the bundle compiled from it stale.
    folder->addPackage("encoder", "a newer, longer fake model program");
    Manager third;
    third.loadModels(folder->path());
    EXPECT_EQ(compiles("encoder"), 2);
    // The compiled bundle carries the program text of its package, so reading it shows that the
    // new result really replaced the old bundle and was not just compiled.
    std::ifstream program(folder->path() / "encoder.mlmodelc" / "coremldata.bin");
    std::string text((std::istreambuf_iterator<char>(program)), {});
    EXPECT_EQ(text, "a newer, longer fake model program");
}

// Whatever stands where the stamp of a bundle compiled here belongs is read without waiting on it:
// a FIFO reads as no stamp, so the bundle is taken as it came.
TEST_F(MultilingualLoadTest, AFifoInPlaceOfThePackageStampDoesNotStallTheLoad) {
    // The first load has to compile the encoder itself, as that is what puts a stamp into the
    // bundle.
    folder->add({"preprocessor", "decoder_joint"});
    folder->addPackage("encoder");
    Manager first;
    first.loadModels(folder->path());
    const fs::path stamp = folder->path() / "encoder.mlmodelc" / ".package-stamp";
    ASSERT_TRUE(fs::is_regular_file(stamp));
    fs::remove(stamp);
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does so here, so an ordinary read of the stamp would hang the test and not merely fail it.
    ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0);
    Manager again;
    again.loadModels(folder->path());
    // Still the one compilation of the first load: an unreadable stamp does not make the bundle
    // stale.
    EXPECT_EQ(compiles("encoder"), 1);
    EXPECT_EQ(again.models().encoder->bundlePath(), folder->path() / "encoder.mlmodelc");
}

TEST_F(MultilingualLoadTest, ABundleThatCannotBeKeptIsUsedFromTheTemporaryFolder) {
    folder->add({"preprocessor", "decoder_joint"});
    folder->addPackage("encoder");
    // Two loads show that nothing is remembered from the first: each compiles again, so the count
    // at the end is 2.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        // Fails one move, the one that would put the bundle beside its package, and has to be set
        // again for each load.
        platform::foundation::FileManager::failNextMoves(1, "the folder is read-only");
        LogRecorder log(multilingualLog);
        Manager manager;
        manager.loadModels(folder->path());
        const auto warnings = log.logged(LogType::error);
        // The load itself succeeds; the failed move costs one warning, which passes on the reason.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("Could not cache compiled model next to .mlpackage ("));
        EXPECT_TRUE(warnings[0].ends_with("); using temp path.")) << warnings[0];
        EXPECT_NE(warnings[0].find("the folder is read-only"), std::string::npos) << warnings[0];
        // The model runs from somewhere outside the variant folder, and no partly moved bundle may
        // remain in it, since a later load would take that for a finished one.
        EXPECT_NE(manager.models().encoder->bundlePath().parent_path(), folder->path());
        EXPECT_FALSE(fs::exists(folder->path() / "encoder.mlmodelc"));
    }
    EXPECT_EQ(compiles("encoder"), 2);
}

TEST_F(MultilingualLoadTest, MissingOrUncompilableBundles) {
    folder->add({"encoder", "decoder_joint"});
    Manager manager;
    const auto missing = thrown<ASRError>([&] { manager.loadModels(folder->path()); });
    EXPECT_EQ(std::string(missing->what()), "ASR processing failed: Could not find preprocessor.mlmodelc or "
                                            "preprocessor.mlpackage in " +
                                                folder->path().string());

    // The package gets the load past the missing file, so that the same recogniser next fails in
    // the compiler.
    folder->addPackage("preprocessor");
    ModelRuntime::shared().failNextCompiles("preprocessor.mlpackage", 1, "the program is damaged");
    // Taken after the package was added, so the comparison below covers just what the failed load
    // might leave behind.
    const auto before = quorvel::test::folderEntries(folder->path());
    EXPECT_THROW(manager.loadModels(folder->path()), std::exception);
    EXPECT_EQ(quorvel::test::folderEntries(folder->path()).size(), before.size());
    // The encoder's bundle is fine, but it is not kept when another required model fails.
    EXPECT_EQ(manager.models().encoder, nullptr);
}

// Each model runs once on neutral inputs, only on the path chunks would take first.
TEST_F(MultilingualLoadTest, WarmsUpTheModelsOfOnePath) {
    struct Case {
        const char* name;
        std::vector<const char*> decoding;
        std::vector<const char*> warmed;
        std::vector<const char*> cold;
    };
    // The triple-fused and merged models are warmed instead of the bare pair. The B3+B1 model is
    // not run in the warm-up: with the pair beside it the pair is run, and alone it leaves no
    // decoding model warmed. The batched joint is run in addition to the path's own model.
    const std::vector<Case> cases = {
        {"argmax with the bare pair",
         {"decoder", "joint", "decoder_joint_argmax"},
         {"decoder_joint_argmax"},
         {"decoder", "joint"}},
        {"noencproj with the bare pair",
         {"decoder", "joint", "decoder_joint_noencproj"},
         {"decoder", "joint"},
         {"decoder_joint_noencproj"}},
        {"noencproj alone", {"decoder_joint_noencproj"}, {}, {"decoder_joint_noencproj"}},
        {"merged and the batched joint",
         {"decoder", "joint", "decoder_joint", "joint_noencproj_batched"},
         {"decoder_joint", "joint_noencproj_batched"},
         {"decoder", "joint"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run counters go by model name and the rows share those names, so without a reset the
        // counts of 1 would hold for the first row alone.
        quorvel::test::resetProcess();
        MultilingualFolder variant(store.path() / quorvel::test::caseName(c.name));
        bool batchedHadBackings = false;
        variant.describe(
            "joint_noencproj_batched", batchedJoint({1, 4, 640}),
            [&](const auto&, const platform::ml::PredictionOptions& options) {
                // Notes whether the caller supplied an array for the logits and, if so, returns
                // that same array. Otherwise it makes one of the declared shape, so the run
                // succeeds either way and the flag alone decides the test.
                const auto backing = options.outputBackings.find("logits");
                batchedHadBackings = backing != options.outputBackings.end();
                return std::map<std::string, platform::ml::FeatureValue>{
                    {"logits", platform::ml::FeatureValue::fromMultiArray(
                                   batchedHadBackings ? backing->second
                                                      : platform::ml::MultiArray::make(
                                                            {1, 4, 1, 11}, MultiArrayDataType::float32))}};
            });
        variant.add({"preprocessor", "encoder"});
        for (const char* name : c.decoding) variant.addCompiled(name);
        LogRecorder log(multilingualLog);
        Manager manager;
        manager.loadModels(variant.path());
        EXPECT_EQ(runs("preprocessor"), 1);
        EXPECT_EQ(runs("encoder"), 1);
        for (const char* name : c.warmed) EXPECT_EQ(runs(name), 1) << name;
        for (const char* name : c.cold) EXPECT_EQ(runs(name), 0) << name;
        // The flag is set only when the batched joint runs, which happens in one row. That row is
        // recognised by "batched" in its name, so renaming it would silently drop this check.
        if (std::string(c.name).find("batched") != std::string::npos) {
            EXPECT_TRUE(batchedHadBackings);
        }
        EXPECT_TRUE(contains(log.logged(LogType::info), "Model warm-up complete"));
    }
}

// A failing prediction leaves its model cold and the rest warm; the stream state stays the reset's.
TEST_F(MultilingualLoadTest, AWarmUpFailureIsQuiet) {
    folder->add({"preprocessor", "encoder", "decoder", "joint"});
    // Fails a single prediction, which the warm-up uses up. The encoder comes before the decoder
    // and joint on the way of a chunk, so their runs show that the warm-up goes on after a
    // failure.
    ModelRuntime::shared().failNextPredictions("encoder.mlmodelc", 1);
    LogRecorder log(multilingualLog);
    Manager manager;
    manager.loadModels(folder->path());
    EXPECT_EQ(runs("decoder"), 1);
    EXPECT_EQ(runs("joint"), 1);
    EXPECT_TRUE(contains(log.logged(LogType::info), "Model warm-up complete"));
    // The failure is not reported at warning level either, and the completion line is still
    // written.
    EXPECT_TRUE(log.logged(LogType::error).empty());
    // The decoder has run by now. Zeros here mean that its warm-up results were not taken over as
    // the start of the stream.
    for (double value : quorvel::test::valuesOf(*manager.hState())) EXPECT_EQ(value, 0);
}

// Where the system has stateful models, a stateful encoder gets its state at the load; a state that
// cannot be made fails the load before anything is taken over (and before any warm-up).
TEST_F(MultilingualLoadTest, AStatefulEncoder) {
    // Declaring a state is all that makes this encoder stateful; the files in the folder are the
    // same as for an ordinary one.
    ModelDescription stateful;
    stateful.stateDescriptionsByName["encoder_state"] = arrayFeature("encoder_state", {1, 4});
    folder->describe("encoder", stateful);
    folder->add({"preprocessor", "encoder", "decoder_joint"});
    const std::string line = "Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path";
    {
        // On this system version the same encoder loads without a state and without the line, and
        // the load still succeeds.
        platform::foundation::ProcessInfo::setOperatingSystemVersion({14, 6, 0});
        LogRecorder log(multilingualLog);
        Manager manager;
        manager.loadModels(folder->path());
        EXPECT_FALSE(contains(log.logged(LogType::info), line));
        EXPECT_EQ(manager.encoderState(), nullptr);
    }
    // From here on the system version stays at 15, also for the failing load at the end.
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 0, 0});
    {
        LogRecorder log(multilingualLog);
        Manager manager;
        manager.loadModels(folder->path());
        EXPECT_TRUE(contains(log.logged(LogType::info), line));
        EXPECT_NE(manager.encoderState(), nullptr);
    }
    // A state without an array constraint has no shape to be made from, which brings about the
    // failure this part needs.
    stateful.stateDescriptionsByName["encoder_state"].multiArrayConstraint.reset();
    // The registration holds a copy of the description, so the change above has no effect until it
    // is registered again.
    folder->describe("encoder", stateful);
    LogRecorder log(multilingualLog);
    Manager manager;
    EXPECT_THROW(manager.loadModels(folder->path()), std::exception);
    EXPECT_FALSE(contains(log.logged(LogType::info), "Model warm-up complete"));
    EXPECT_EQ(manager.models().encoder, nullptr);
    // This recogniser has loaded nothing, so it still has the default of 1120 ms and not the 1000
    // of the folder's metadata.
    EXPECT_EQ(manager.config().chunkMs(), 1120);
}

// The installed tone set, loaded from its folder: its encoder hears the prompt's language and the
// speech, and the speculative path decodes both.
TEST_F(MultilingualLoadTest, TheToneSetLoadsAndIsHeard) {
    // Kept in a variable for the whole test, as the models are opened and run further down.
    platform::sim::ToneMultilingualModelRegistration registration;
    const auto folders = platform::sim::installToneMultilingualModels(store.path() / "tones");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], store.path() / "tones" / "nemotron-multilingual" / "latin" / "1120ms");
    EXPECT_EQ(folders[1], store.path() / "tones" / "nemotron-multilingual" / "multilingual" / "1120ms");
    LogRecorder log(multilingualLog);
    Manager manager;
    manager.loadModels(folders[0]);
    const auto info = log.logged(LogType::info);
    // K is 4 here as well, which means the set includes a batched joint and the chunks below can
    // take the speculative path.
    EXPECT_TRUE(contains(info, "Smart-spec: enabled (default-on; assets present; K=4)"));
    EXPECT_TRUE(contains(info, "Model warm-up complete"));
    EXPECT_TRUE(log.logged(LogType::error).empty());

    struct Case {
        const char* language;
        const char* text;
    };
    // One chunk in samples: 1120 ms at 16 kHz.
    constexpr std::size_t chunk = 17920;
    for (const Case& c : {Case{"de", "hallo gr\u00fc\u00dfe"}, Case{"en", "hello world"}}) {
        SCOPED_TRACE(c.language);
        manager.setLanguage(c.language);
        // One recogniser decodes both languages, so the reset clears the transcript and detected
        // language of the first before the second starts.
        manager.reset();
        std::vector<float> speech =
            platform::sim::ToneSpeaker(platform::sim::ToneTable::multilingual).speak(c.text).samples;
        // Rounds up to whole chunks and fills with silence. For example, 20000 samples give (20000
        // + 17919) / 17920 = 2 chunks, or 35840 samples, while an exact multiple stays as it is.
        // This also keeps each subspan below within the buffer.
        speech.resize((speech.size() + chunk - 1) / chunk * chunk, 0.0f);
        test::MultilingualToneDecoder decoder(manager);
        for (std::size_t at = 0; at < speech.size(); at += chunk)
            decoder.decode(std::span<const float>(speech).subspan(at, chunk));
        EXPECT_EQ(manager.getPartialTranscript(), c.text);
        // The language comes from the tag the models emit and not from setLanguage directly, so it
        // shows that the prompt reached the encoder.
        EXPECT_EQ(manager.detectedLanguage(), c.language);
    }
}

} // namespace
} // namespace murmelix::multilingual_load_test
