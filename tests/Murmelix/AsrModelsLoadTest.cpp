/*
 * Checks how AsrModels::load turns a version, an encoder precision and compute units into a set of
 * opened models, and what it does when a piece is absent or broken. A table runs one offline load
 * per row and compares the open log, the returned set, the progress reports and the log lines with
 * the row. Single tests then cover the refused version, the choice of folder, downloads, the
 * vocabulary, the CTC head and the default cache. In each of them the disk, the hub and the
 * offline switch have to be set before the load. The closing tests need no model store and check
 * the joint's error text and the ready-made configurations.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "AsrModelsFixture.hpp"
#include "Murmelix/OfflineError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "support/CaseNames.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using murmelix::AsrModels;
using murmelix::AsrModelsError;
using murmelix::AsrModelsErrorKind;
using murmelix::AsrModelVersion;
using murmelix::ParakeetEncoderPrecision;
using murmelix::DownloadUtils::DownloadProgress;
using Units = ml::ComputeUnits;

// One entry of the open log cut down to the bundle's file name and its units, so that a whole load
// can be compared with a row as one vector, order included.
struct Opened {
    std::string bundle;
    Units units;
    bool operator==(const Opened&) const = default;
};
// GoogleTest prints values through this operator when a comparison fails, so a mismatch reads as
// bundle and units instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Opened& o) {
    return out << o.bundle << " on " << ml::rawValue(o.units);
}

// One load from a folder holding exactly what the case needs, offline: a variant that does not match
// the files on disk would ask for a download and fail.
struct LoadCase {
    std::string name;
    AsrModelVersion version;
    ParakeetEncoderPrecision precision;
    std::optional<Units> configurationUnits; // none: no configuration given
    // Applies to the encoder alone. With none, the encoder opens on the same units as the decoder
    // and the joint.
    std::optional<Units> encoderUnits;
    // The positions carry meaning: the test takes the preprocessor from index 0 and finds the
    // other models by their place after it, so a row must keep the load order.
    std::vector<Opened> opened; // in load order
    // The expected log lines that name compute units, in order: two for a set with its own
    // encoder, one for the fused set.
    std::vector<std::string> frontEndLines;
};

// Without this GoogleTest would dump the whole row into its output for a failing case.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class AsrModelsLoadTable : public murmelix::test::AsrModelsTest,
                           public ::testing::WithParamInterface<LoadCase> {};

const Units cpu = Units::cpuOnly;
const Units ane = Units::cpuAndNeuralEngine;

// The rows pin three rules. Where there is a separate encoder, the preprocessor opens on the CPU
// whatever the configuration says: in the second row Units::all reaches the other three models but
// not that one. The int4 precision changes the encoder bundle for v3 only, while v2 and tdtJa
// still open Encoder.mlmodelc. The fused tdtCtc110m set opens everything on the configuration's
// units, so its encoder units of cpuOnly have no effect and all four models open on cpuAndGPU.
std::vector<LoadCase> loadCases() {
    // The row with raw value 7 shows that units without a known name are passed on unchanged and
    // not replaced by a default: the encoder is opened with them, and the log line gives them as
    // unknown(7).
    return {
        {"v2 defaults",
         AsrModelVersion::v2,
         ParakeetEncoderPrecision::int8,
         std::nullopt,
         std::nullopt,
         {{"Preprocessor.mlmodelc", cpu},
          {"Encoder.mlmodelc", ane},
          {"Decoder.mlmodelc", ane},
          {"JointDecision.mlmodelc", ane}},
         {"Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
          "Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine"}},
        {"v2 int4 still loads the int8 encoder",
         AsrModelVersion::v2,
         ParakeetEncoderPrecision::int4,
         Units::all,
         std::nullopt,
         {{"Preprocessor.mlmodelc", cpu},
          {"Encoder.mlmodelc", Units::all},
          {"Decoder.mlmodelc", Units::all},
          {"JointDecision.mlmodelc", Units::all}},
         {"Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
          "Loaded Encoder.mlmodelc with compute units: all"}},
        {"v3 int8 with encoder units",
         AsrModelVersion::v3,
         ParakeetEncoderPrecision::int8,
         std::nullopt,
         Units::cpuAndGPU,
         {{"Preprocessor.mlmodelc", cpu},
          {"Encoder.mlmodelc", Units::cpuAndGPU},
          {"Decoder.mlmodelc", ane},
          {"JointDecisionv3.mlmodelc", ane}},
         {"Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
          "Loaded Encoder.mlmodelc with compute units: cpuAndGPU"}},
        {"v3 int4",
         AsrModelVersion::v3,
         ParakeetEncoderPrecision::int4,
         std::nullopt,
         std::nullopt,
         {{"Preprocessor.mlmodelc", cpu},
          {"EncoderInt4.mlmodelc", ane},
          {"Decoder.mlmodelc", ane},
          {"JointDecisionv3.mlmodelc", ane}},
         {"Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
          "Loaded EncoderInt4.mlmodelc with compute units: cpuAndNeuralEngine"}},
        {"v3 encoder on unknown units",
         AsrModelVersion::v3,
         ParakeetEncoderPrecision::int8,
         cpu,
         ml::computeUnitsFromRaw(7),
         {{"Preprocessor.mlmodelc", cpu},
          {"Encoder.mlmodelc", ml::computeUnitsFromRaw(7)},
          {"Decoder.mlmodelc", cpu},
          {"JointDecisionv3.mlmodelc", cpu}},
         {"Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
          "Loaded Encoder.mlmodelc with compute units: unknown(7)"}},
        {"tdtJa",
         AsrModelVersion::tdtJa,
         ParakeetEncoderPrecision::int4,
         std::nullopt,
         std::nullopt,
         {{"Preprocessor.mlmodelc", cpu},
          {"Encoder.mlmodelc", ane},
          {"Decoderv2.mlmodelc", ane},
          {"Jointerv2.mlmodelc", ane}},
         {"Loaded Preprocessor.mlmodelc with compute units: cpuOnly",
          "Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine"}},
        {"tdtCtc110m ignores the encoder units",
         AsrModelVersion::tdtCtc110m,
         ParakeetEncoderPrecision::int4,
         Units::cpuAndGPU,
         cpu,
         {{"Preprocessor.mlmodelc", Units::cpuAndGPU},
          {"Decoder.mlmodelc", Units::cpuAndGPU},
          {"JointDecision.mlmodelc", Units::cpuAndGPU},
          {"CtcHead.mlmodelc", Units::cpuAndGPU}},
         {"Loaded Preprocessor.mlmodelc with compute units: cpuAndGPU"}},
    };
}

TEST_P(AsrModelsLoadTable, LoadsEachModelWithItsOwnUnitsFromTheVersionsFolder) {
    const LoadCase& c = GetParam();
    murmelix::DownloadUtils::setEnforceOffline(true);
    setOnDisk(c.version, c.precision);
    // setOnDisk does not write the CTC head. Without this bundle the offline load would still
    // succeed but leave ctcHead null, and the checks on it below would fail.
    if (c.version == AsrModelVersion::tdtCtc110m)
        quorvel::test::makeFakeBundle(folder(c.version), "CtcHead.mlmodelc");
    // Stays null when the row gives no configuration, which makes the load supply its own. The end
    // of the test checks which one it chose.
    std::shared_ptr<ml::ModelConfiguration> given;
    if (c.configurationUnits) {
        given = ml::ModelConfiguration::make();
        given->setComputeUnits(*c.configurationUnits);
    }
    std::vector<DownloadProgress> reports;

    const AsrModels models = AsrModels::load(folder(c.version), given, c.version, c.precision, c.encoderUnits,
                                             [&](const DownloadProgress& p) { reports.push_back(p); });

    // The open log is the evidence of what was really opened and on which units. Names and units
    // are compared in one go, while the parent folder is checked for each entry here.
    std::vector<Opened> opened;
    for (const auto& e : opens->entries()) {
        EXPECT_EQ(e.bundle.parent_path(), folder(c.version));
        opened.push_back({e.bundle.filename().string(), e.computeUnits});
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_TRUE(fake.requests().empty());

    // The fused set has no separate encoder, so its decoder and joint each sit one place earlier
    // in the row: index 1 instead of 2, and 2 instead of 3.
    const bool fused = c.version == AsrModelVersion::tdtCtc110m;
    EXPECT_EQ(models.usesSplitFrontend(), !fused);
    EXPECT_EQ(models.version, c.version);
    EXPECT_EQ(models.encoder == nullptr, fused);
    // Has to be an ASSERT, since the lines below follow these pointers and a null one would crash
    // the run instead of failing the test.
    ASSERT_TRUE(models.preprocessor && models.decoder && models.joint);
    EXPECT_EQ(models.preprocessor->name(), c.opened[0].bundle);
    if (!fused) {
        EXPECT_EQ(models.encoder->name(), c.opened[1].bundle);
    }
    EXPECT_EQ(models.decoder->name(), c.opened[fused ? 1 : 2].bundle);
    EXPECT_EQ(models.joint->name(), c.opened[fused ? 2 : 3].bundle);
    EXPECT_EQ(models.ctcHead != nullptr, fused);
    // An array vocabulary takes its ids from the positions, so the fixture's default text of "a"
    // and "b" becomes 0 and 1.
    EXPECT_EQ(*models.vocabulary, (AsrModels::Vocabulary{{0, "a"}, {1, "b"}}));

    if (given) {
        // Compares pointers: the set holds the caller's own configuration object, not a copy with
        // equal settings. The preprocessor's CPU units must therefore not be written into it.
        EXPECT_EQ(models.configuration, given);
    } else {
        ASSERT_TRUE(models.configuration);
        EXPECT_EQ(models.configuration->computeUnits(), ane);
        EXPECT_TRUE(models.configuration->allowLowPrecisionAccumulationOnGPU());
    }

    // Each loadModels call is one run from 0.5 to 1.0; the local CTC head is opened directly.
    const auto ends = std::count_if(reports.begin(), reports.end(),
                                    [](const auto& p) { return p.fractionCompleted == 1.0; });
    EXPECT_EQ(ends, fused ? 3 : 4);

    const auto lines = asrInfos();
    std::vector<std::string> frontEnd;
    for (const std::string& line : lines)
        if (line.find(" with compute units: ") != std::string::npos) frontEnd.push_back(line);
    // Comparing the whole filtered list also shows that the decoder, the joint and the CTC head
    // log no units. Their lines have a shorter form, as the joint's line below shows.
    EXPECT_EQ(frontEnd, c.frontEndLines);
    EXPECT_EQ(lines.front(), "Loading ASR models from: " + folder(c.version).string());
    EXPECT_TRUE(contains(lines, "Loaded " + c.opened[fused ? 2 : 3].bundle));
    EXPECT_EQ(lines.back(), "Successfully loaded all ASR models with optimized compute units");

    // Copies share the models and the vocabulary.
    const AsrModels copy = models;
    EXPECT_EQ(copy.decoder, models.decoder);
    EXPECT_EQ(copy.vocabulary, models.vocabulary);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, while the rows' names contain spaces. They go through caseName for that reason, and a
// new row needs a name that stays distinct afterwards.
INSTANTIATE_TEST_SUITE_P(Versions, AsrModelsLoadTable, ::testing::ValuesIn(loadCases()),
                         [](const auto& testCase) { return quorvel::test::caseName(testCase.param.name); });

using AsrModelsLoadTest = murmelix::test::AsrModelsTest;

TEST_F(AsrModelsLoadTest, CtcZhCnIsRefusedWithoutTouchingDiskOrNetwork) {
    for (auto precision : murmelix::ParakeetEncoderPrecisions::allCases) {
        try {
            AsrModels::load(store() / "parakeet-ctc-0.6b-zh-cn", nullptr, AsrModelVersion::ctcZhCn,
                            precision);
            // Reached only if the load returns. It records a failure without leaving the test, so
            // the next precision is still tried.
            ADD_FAILURE() << "loaded";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.kind(), AsrModelsErrorKind::loadingFailed);
            EXPECT_EQ(e.description(),
                      "Failed to load ASR models: CTC-only model ctcZhCn must be loaded via its "
                      "dedicated manager class (e.g., CtcZhCnManager)");
        }
    }
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_TRUE(fake.requests().empty());
    // Not even the "Loading ASR models from" line appears, so the refusal comes ahead of the
    // load's first log line.
    EXPECT_EQ(asrLineCount(), 0u);
}

TEST_F(AsrModelsLoadTest, OnlyTheParentOfTheGivenFolderIsUsed) {
    // The last path ends in a separator. For such a path the standard parent_path gives the folder
    // itself, so a plain parent step would put the set one level too deep, in a v3 folder inside
    // the v3 folder. The expected location is the same for all three paths.
    const std::vector<fs::path> givens = {folder(AsrModelVersion::v3), store() / "somewhere-else",
                                          folder(AsrModelVersion::v3) / ""};
    setOnHub(AsrModelVersion::v3);
    for (const fs::path& given : givens) {
        SCOPED_TRACE(given.string());
        // Empties the store so that each round has to download again. The hub is filled once
        // before the loop and serves all rounds.
        fs::remove_all(store());
        const AsrModels models = AsrModels::load(given);
        // Downloaded into, and read from, the version's own folder beside the given one.
        EXPECT_EQ(models.encoder->bundlePath(), folder(AsrModelVersion::v3) / "Encoder.mlmodelc");
        // Three entries mark the hub's vocabulary, as the one setOnDisk writes by default has two.
        EXPECT_EQ(models.vocabulary->size(), 3u);
        EXPECT_TRUE(fs::exists(folder(AsrModelVersion::v3) / "parakeet_vocab.json"));
        EXPECT_FALSE(fs::exists(store() / "somewhere-else"));
    }
}

TEST_F(AsrModelsLoadTest, OfflineAFolderWithoutItsJointFailsAtTheFirstStageAndKeepsEverything) {
    murmelix::DownloadUtils::setEnforceOffline(true);
    setOnDisk(AsrModelVersion::v3);
    fs::remove_all(folder(AsrModelVersion::v3) / "JointDecisionv3.mlmodelc");
    try {
        AsrModels::load(folder(AsrModelVersion::v3));
        ADD_FAILURE() << "loaded";
    } catch (const murmelix::DownloadUtils::OfflineError& e) {
        EXPECT_EQ(e.kind(), murmelix::DownloadUtils::OfflineErrorKind::modelMissing);
        // Only the absent bundle is listed, not the whole set.
        EXPECT_EQ(e.missing(), std::vector<std::string>{"JointDecisionv3.mlmodelc"});
    }
    // The joint is the last of the four to be opened, yet nothing was opened before the error. The
    // check for required models therefore covers the full set ahead of the first open.
    EXPECT_EQ(opens->size(), 0u);
    EXPECT_TRUE(fake.requests().empty());
    for (const char* kept :
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "parakeet_vocab.json"})
        EXPECT_TRUE(fs::exists(folder(AsrModelVersion::v3) / kept)) << kept;
    EXPECT_EQ(asrInfos(),
              std::vector<std::string>{"Loading ASR models from: " + folder(AsrModelVersion::v3).string()});
}

TEST_F(AsrModelsLoadTest, AVocabularyErrorEndsTheLoadAfterTheModels) {
    murmelix::DownloadUtils::setEnforceOffline(true);
    setOnDisk(AsrModelVersion::v3);
    const fs::path vocabulary = folder(AsrModelVersion::v3) / "parakeet_vocab.json";
    // The check for required models looks at bundles only, so an absent vocabulary does not stop
    // the load early. It surfaces once the vocabulary is read, after all four models are open.
    fs::remove(vocabulary);
    try {
        AsrModels::load(folder(AsrModelVersion::v3));
        ADD_FAILURE() << "loaded";
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsErrorKind::modelNotFound);
        EXPECT_EQ(e.description(), "ASR model 'parakeet_vocab.json' not found at: " + vocabulary.string());
    }
    // Checked before the second load below, which opens models of its own and adds to the same
    // log.
    EXPECT_EQ(opens->size(), 4u);

    // An empty vocabulary is no error.
    write(vocabulary, "[]");
    EXPECT_TRUE(AsrModels::load(folder(AsrModelVersion::v3)).vocabulary->empty());
}

// The fused family's CTC head: the local bundle first, then the hub, else the set goes without it.
TEST_F(AsrModelsLoadTest, TheCtcHeadComesFromTheLocalBundleThenTheHubElseIsLeftOut) {
    const AsrModelVersion fused = AsrModelVersion::tdtCtc110m;
    const fs::path local = folder(fused) / "CtcHead.mlmodelc";
    // The head's own repository gets a separate folder in the same store, so the path of the
    // loaded head tells which source was used.
    const fs::path hubFolder = store() / "parakeet-ctc-110m-coreml";
    struct Case {
        const char* what;
        bool localBundle;
        // Has an effect only together with localBundle.
        bool localBroken;
        bool onHub;
        bool offline;
        std::optional<fs::path> head; // where the set's CTC head comes from
        // Compared as a complete list. A head that is simply not there locally gives no warning,
        // while one that is there but fails to load gives one before the hub is tried.
        std::vector<std::string> warnings;
        // Checked only in the rows that expect a head.
        std::string info;
    };
    const std::string unavailable = "CTC head model not available: ";
    const std::vector<Case> cases = {
        {"a local bundle",
         true,
         false,
         true,
         false,
         local,
         {},
         "[Beta] Loaded CTC head model from local directory"},
        {"none locally",
         false,
         false,
         true,
         false,
         hubFolder / "CtcHead.mlmodelc",
         {},
         "[Beta] Loaded CTC head model from HF repo"},
        {"a broken local bundle",
         true,
         true,
         true,
         false,
         hubFolder / "CtcHead.mlmodelc",
         {"CTC head model found but failed to load: " + local.string()},
         "[Beta] Loaded CTC head model from HF repo"},
        {"none anywhere, offline",
         false,
         false,
         false,
         true,
         std::nullopt,
         {unavailable + "Murmelix offline mode: required models missing for parakeet-ctc-110m-coreml: "
                        "AudioEncoder.mlmodelc, CtcHead.mlmodelc, MelSpectrogram.mlmodelc"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows must not see each other's leftovers. A head downloaded for one row would already be
        // on disk for the next, and old log lines would upset the exact warning list.
        fs::remove_all(store());
        stderrText.clear();
        entries.clear();
        murmelix::DownloadUtils::setEnforceOffline(c.offline);
        setOnDisk(fused);
        // The plainFile form puts something at the bundle's path that cannot be loaded, which is
        // how a broken bundle differs here from an absent one.
        if (c.localBundle)
            quorvel::test::makeFakeBundle(folder(fused), "CtcHead.mlmodelc",
                                          c.localBroken ? quorvel::test::BundleForm::plainFile
                                                        : quorvel::test::BundleForm::complete);
        // All three bundles are served because the repository's required set has three, as the
        // offline message in the last row lists. The loop does not take a repository away again,
        // so it is offline mode that keeps the last row from the hub.
        if (c.onHub)
            fake.repository("Vorthane/parakeet-ctc-110m-coreml",
                            {{"CtcHead.mlmodelc/coremldata.bin", "head"},
                             {"MelSpectrogram.mlmodelc/coremldata.bin", "mel"},
                             {"AudioEncoder.mlmodelc/coremldata.bin", "encoder"}});
        // These units differ from the default of cpuAndNeuralEngine, so finding them on the head
        // proves that they came from the caller's configuration.
        auto configuration = ml::ModelConfiguration::make();
        configuration->setComputeUnits(Units::cpuAndGPU);

        const AsrModels models = AsrModels::load(folder(fused), configuration, fused);
        if (c.head) {
            ASSERT_TRUE(models.ctcHead);
            EXPECT_EQ(models.ctcHead->bundlePath(), *c.head);
            EXPECT_EQ(models.ctcHead->configuration()->computeUnits(), Units::cpuAndGPU);
            // The units match but the object does not: the head has a configuration of its own,
            // and changing that one leaves the caller's alone.
            EXPECT_NE(models.ctcHead->configuration(), configuration);
            EXPECT_TRUE(contains(asrInfos(), c.info));
        } else {
            EXPECT_FALSE(models.ctcHead);
        }
        const auto warnings = echoed("WARN");
        EXPECT_EQ(warnings, c.warnings);
        // Holds for every row: a head that cannot be had does not cost the set its other models,
        // and no error reaches the caller.
        EXPECT_TRUE(models.preprocessor && models.decoder && models.joint);
        EXPECT_FALSE(models.encoder);
        // The head comes after the joint, and the set is still reported loaded.
        EXPECT_EQ(asrInfos().back(), "Successfully loaded all ASR models with optimized compute units");
    }
}

TEST_F(AsrModelsLoadTest, LoadFromCacheReadsTheDefaultFolderWithTheInt8Encoder) {
    murmelix::DownloadUtils::setEnforceOffline(true);
    const fs::path root = platform::foundation::FileLocations::applicationSupport() / "Murmelix" / "Models";
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::tdtJa), root / "parakeet-ja");
    const fs::path v3 = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    EXPECT_EQ(v3, root / "parakeet-tdt-0.6b-v3");
    // Written by hand because setOnDisk fills the folders under store(), while loadFromCache is
    // given no folder and uses the default one.
    for (const std::string& name :
         murmelix::requiredModels(AsrModelVersion::v3, ParakeetEncoderPrecision::int8))
        quorvel::test::makeFakeBundle(v3, name);
    // The other vocabulary form, an object whose keys are the ids as text: "5" becomes id 5, with
    // no entries made up for 0 to 4.
    write(v3 / "parakeet_vocab.json", R"({"5":"x"})");

    const AsrModels models = AsrModels::loadFromCache();
    EXPECT_EQ(models.encoder->bundlePath(), v3 / "Encoder.mlmodelc");
    EXPECT_EQ(*models.vocabulary, (AsrModels::Vocabulary{{5, "x"}}));
    fs::remove_all(root);
}

// The name in the message follows the version: v2 and tdtCtc110m share JointDecision.mlmodelc,
// while v3 and tdtJa each have their own joint. The full strings are compared, so any change of
// wording shows up here.
TEST(AsrModelsGuard, TheJointGuardNamesTheJointAndHintsAtADeletionForV3Only) {
    EXPECT_EQ(
        AsrModels::jointGuardMessage(AsrModelVersion::v3),
        "Failed to load joint model JointDecisionv3.mlmodelc (required for v3; delete the models directory to "
        "force a fresh download)");
    EXPECT_EQ(AsrModels::jointGuardMessage(AsrModelVersion::v2),
              "Failed to load joint model JointDecision.mlmodelc");
    EXPECT_EQ(AsrModels::jointGuardMessage(AsrModelVersion::tdtCtc110m),
              "Failed to load joint model JointDecision.mlmodelc");
    EXPECT_EQ(AsrModels::jointGuardMessage(AsrModelVersion::tdtJa),
              "Failed to load joint model Jointerv2.mlmodelc");
}

// "CI" switches the optimised configuration to the CPU whatever its value, empty included.
TEST(AsrModelsConfiguration, TheCIVariableMovesTheOptimizedConfigurationToTheCPU) {
    const char* saved = std::getenv("CI");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has run.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        // None means that the variable is not set at all, which differs from being set to an empty
        // text.
        std::optional<std::string> ci;
        bool fp16;
        Units units;
    };
    // The two settings are independent: the variable decides the units alone, and fp16 comes
    // through unchanged in each row.
    for (const Case& c : std::vector<Case>{{std::nullopt, true, Units::cpuAndNeuralEngine},
                                           {std::nullopt, false, Units::cpuAndNeuralEngine},
                                           {"", false, Units::cpuOnly},
                                           {"", true, Units::cpuOnly},
                                           {"true", true, Units::cpuOnly}}) {
        SCOPED_TRACE(c.ci ? "CI=\"" + *c.ci + "\"" : "no CI");
        if (c.ci)
            ::setenv("CI", c.ci->c_str(), 1);
        else
            ::unsetenv("CI");
        const auto configuration = AsrModels::optimizedConfiguration(c.fp16);
        EXPECT_EQ(configuration->computeUnits(), c.units);
        EXPECT_EQ(configuration->allowLowPrecisionAccumulationOnGPU(), c.fp16);
        // Each call builds a new object, so a caller can change its configuration without
        // affecting another's.
        EXPECT_NE(configuration, AsrModels::optimizedConfiguration(c.fp16));
    }
    // The environment belongs to the whole process, so the variable is put back as found, or
    // removed if it was not set, for the tests that run later.
    if (before)
        ::setenv("CI", before->c_str(), 1);
    else
        ::unsetenv("CI");

    // Runs with the variable as the test found it and expects the same units either way, so the
    // default configuration, unlike the optimised one, does not follow CI.
    const auto defaults = AsrModels::defaultConfiguration();
    EXPECT_EQ(defaults->computeUnits(), Units::cpuAndNeuralEngine);
    EXPECT_TRUE(defaults->allowLowPrecisionAccumulationOnGPU());
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
}

} // namespace
