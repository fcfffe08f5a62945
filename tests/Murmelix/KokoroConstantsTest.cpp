/*
 * Pins the values that the Kokoro code shares: asset file names, length limits, variant and stage
 * names, compute unit presets and error texts. The checks run from tables whose rows stand in the
 * order of the matching allCases list, so a row's index ties an enum value to its raw name,
 * repository, voice or bundle. Nothing is loaded or fetched, and no state passes from one test to
 * another. A deliberate change to a name, a preset or a message has to be made here as well.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "Murmelix/KokoroAneComputeUnits.hpp"
#include "Murmelix/KokoroAneConstants.hpp"
#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/KokoroAneStage.hpp"
#include "Murmelix/KokoroAneVariant.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/TtsComputeUnitPreset.hpp"

namespace murmelix {
namespace {

namespace KokoroConst = KokoroAneConstants;

// Compares constants with each other and with the repository table rather than with literals, so
// renaming a file takes a change to both its local and its remote constant, while the hub folder
// has to follow the repository table.
TEST(KokoroConstantsTest, RemoteNamesEqualLocalOnesAndTheLimitsAgree) {
    EXPECT_EQ(KokoroConst::g2pPinyinSingleRemoteFile, KokoroConst::g2pPinyinSingleFile);
    EXPECT_EQ(KokoroConst::g2pPinyinPhrasesRemoteFile, KokoroConst::g2pPinyinPhrasesFile);
    EXPECT_EQ(KokoroConst::jiebaHmmStartRemoteFile, KokoroConst::jiebaHmmStartFile);
    EXPECT_EQ(KokoroConst::jiebaHmmTransRemoteFile, KokoroConst::jiebaHmmTransFile);
    EXPECT_EQ(KokoroConst::jiebaHmmEmitRemoteFile, KokoroConst::jiebaHmmEmitFile);
    EXPECT_EQ(KokoroConst::g2pwVocabRemoteFile, KokoroConst::g2pwVocabFile);
    EXPECT_EQ(KokoroConst::g2pwPolyphonicCharsRemoteFile, KokoroConst::g2pwPolyphonicCharsFile);
    // The Mandarin assets live in the voice's own hub repository, beside its Mandarin stages.
    EXPECT_EQ(KokoroConst::g2pRemoteRepo, remotePath(Repo::kokoroAneZh));
    // The added slash makes the folder name match as a whole: a folder that merely begins with the
    // same letters would fail. Dereferencing subPath also requires the Mandarin repository to have
    // a subfolder at all.
    EXPECT_TRUE(KokoroConst::g2pRemoteSubdir.starts_with(std::string(*subPath(Repo::kokoroAneZh)) + "/"));
    EXPECT_TRUE(KokoroConst::g2pwRemoteSubdir.starts_with(std::string(*subPath(Repo::kokoroAneZh)) + "/"));
    // A string of the most phonemes, with both end tokens, is the most tokens the model takes.
    EXPECT_EQ(KokoroConst::maxPhonemeLength + 2, KokoroConst::maxInputTokens);
    // The error texts below give 510 as the phoneme maximum. With that figure the pack has 510
    // rows and the token limit above comes to 510 + 2 = 512.
    EXPECT_EQ(KokoroConst::voicePackRows, KokoroConst::maxPhonemeLength);
}

// Ties each enum value to its spelling in both directions: rawValue gives the name and fromRaw
// must lead back to the same value. The lists after the loops show which spellings have to be
// refused.
TEST(KokoroConstantsTest, VariantsAndStagesByTheirExactNames) {
    struct VariantRow {
        KokoroAneVariant variant;
        const char* raw;
        Repo repo;
        const char* voice;
    };
    // Keep the rows in the order of allCases, because the loop compares the two by index.
    const VariantRow variants[] = {
        {KokoroAneVariant::english, "english", Repo::kokoroAne, "af_heart"},
        {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "zf_001"},
    };
    // An assertion that stops the test, because the loop indexes allCases with the table's length
    // and would read past the end of a shorter list. It also forces a new row when a variant is
    // added.
    ASSERT_EQ(KokoroAneVariants::allCases.size(), std::size(variants));
    for (std::size_t i = 0; i < std::size(variants); ++i) {
        const VariantRow& row = variants[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(KokoroAneVariants::allCases[i], row.variant);
        EXPECT_EQ(rawValue(row.variant), row.raw);
        EXPECT_EQ(fromRaw<KokoroAneVariant>(row.raw), row.variant);
        EXPECT_EQ(repo(row.variant), row.repo);
        EXPECT_EQ(defaultVoice(row.variant), row.voice);
    }
    // The default voice is reachable through the variant and through a constant, and the two must
    // not drift apart.
    EXPECT_EQ(defaultVoice(KokoroAneVariant::english), KokoroConst::defaultVoice);
    EXPECT_EQ(defaultVoice(KokoroAneVariant::mandarin), KokoroConst::defaultVoiceMandarin);

    struct StageRow {
        KokoroAneStage stage;
        const char* raw;
        const char* bundle;
    };
    // The store opens its stages in this order, and the unit arrays further down list their values
    // in it too.
    const StageRow stages[] = {
        {KokoroAneStage::albert, "albert", "KokoroAlbert.mlmodelc"},
        {KokoroAneStage::postAlbert, "postAlbert", "KokoroPostAlbert.mlmodelc"},
        {KokoroAneStage::alignment, "alignment", "KokoroAlignment.mlmodelc"},
        {KokoroAneStage::prosody, "prosody", "KokoroProsody.mlmodelc"},
        {KokoroAneStage::noise, "noise", "KokoroNoise.mlmodelc"},
        {KokoroAneStage::vocoder, "vocoder", "KokoroVocoder.mlmodelc"},
        {KokoroAneStage::tail, "tail", "KokoroTail.mlmodelc"},
    };
    ASSERT_EQ(KokoroAneStages::allCases.size(), std::size(stages));
    for (std::size_t i = 0; i < std::size(stages); ++i) {
        const StageRow& row = stages[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(KokoroAneStages::allCases[i], row.stage);
        EXPECT_EQ(rawValue(row.stage), row.raw);
        EXPECT_EQ(fromRaw<KokoroAneStage>(row.raw), row.stage);
        EXPECT_EQ(bundleName(row.stage), row.bundle);
        // A stage whose bundle is absent from the required set would be opened without ever being
        // demanded, so the two lists are held together here.
        EXPECT_TRUE(ModelNames::KokoroAne::requiredCoreMLModels().contains(row.bundle));
    }

    // Matching is exact. Case, a trailing space, an empty string and a short form such as zh each
    // give nullopt rather than a nearest match.
    for (const char* none : {"Mandarin", "English", "mandarin ", "", "zh"})
        EXPECT_EQ(fromRaw<KokoroAneVariant>(none), std::nullopt) << none;
    // The bundle's file name is not a stage name either: the tail stage answers to tail, not to
    // KokoroTail.mlmodelc.
    for (const char* none : {"PostAlbert", "postalbert", "Albert", "KokoroTail.mlmodelc", ""})
        EXPECT_EQ(fromRaw<KokoroAneStage>(none), std::nullopt) << none;
}

// A record's seven units as the system's raw values, in stage order.
std::array<int, 7> kokoroRawUnits(const KokoroAneComputeUnits& u) {
    using platform::ml::rawValue;
    // The using declaration above selects the platform's rawValue, which yields the system's
    // integers, over the murmelix function of the same name that yields variant and stage names.
    return {rawValue(u.albert), rawValue(u.postAlbert), rawValue(u.alignment), rawValue(u.prosody),
            rawValue(u.noise),  rawValue(u.vocoder),    rawValue(u.tail)};
}

// Checks each preset three ways: the raw values of its named record, equality with the record
// built from the preset, and inequality with the records of the other presets.
TEST(KokoroConstantsTest, ComputeUnitPresetsAndTheirPackagePresets) {
    // cpuOnly 0, cpuAndGPU 1, all 2, cpuAndNeuralEngine 3.
    struct Row {
        const char* name;
        TtsComputeUnitPreset preset;
        const KokoroAneComputeUnits& units;
        std::array<int, 7> raw;
    };
    // Read the arrays by stage. For the standard preset, albert, postAlbert, alignment and vocoder
    // have 3, while prosody, noise and tail have 2.
    const Row rows[] = {
        {"standard",
         TtsComputeUnitPreset::standard,
         KokoroAneComputeUnits::defaultUnits(),
         {3, 3, 3, 2, 2, 3, 2}},
        {"allNeuralEngine",
         TtsComputeUnitPreset::allNeuralEngine,
         KokoroAneComputeUnits::allAne(),
         {3, 3, 3, 3, 3, 3, 3}},
        {"cpuAndGpu",
         TtsComputeUnitPreset::cpuAndGpu,
         KokoroAneComputeUnits::cpuAndGpu(),
         {1, 1, 1, 1, 1, 1, 1}},
        {"cpuOnly", TtsComputeUnitPreset::cpuOnly, KokoroAneComputeUnits::cpuOnly(), {0, 0, 0, 0, 0, 0, 0}},
    };
    ASSERT_EQ(TtsComputeUnitPresets::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TtsComputeUnitPresets::allCases[i], row.preset);
        EXPECT_EQ(kokoroRawUnits(row.units), row.raw);
        EXPECT_EQ(KokoroAneComputeUnits(row.preset), row.units);
        // With four rows this makes twelve comparisons, so two presets that fell together would be
        // reported by name.
        for (std::size_t j = 0; j < std::size(rows); ++j) {
            if (j != i) {
                EXPECT_NE(KokoroAneComputeUnits(row.preset), rows[j].units) << rows[j].name;
            }
        }
    }

    // The default leaves prosody, noise and tail to every unit, and only those.
    KokoroAneComputeUnits allAneButThree = KokoroAneComputeUnits::allAne();
    // Starts from all threes and turns positions 3, 4 and 6 into 2, which must give {3, 3, 3, 2,
    // 2, 3, 2}.
    allAneButThree.prosody = allAneButThree.noise = allAneButThree.tail = platform::ml::ComputeUnits::all;
    EXPECT_EQ(allAneButThree, KokoroAneComputeUnits::defaultUnits());
    // Equality looks at every field: the last one alone tells two records apart.
    KokoroAneComputeUnits tailOnly = KokoroAneComputeUnits::cpuOnly();
    // Moves the last raw value from 0 to 1 and leaves the other six alike, so a comparison that
    // stopped early would call the records equal.
    tailOnly.tail = platform::ml::ComputeUnits::cpuAndGPU;
    EXPECT_NE(tailOnly, KokoroAneComputeUnits::cpuOnly());
}

// Builds errors through their factories and compares the whole text, punctuation included, since
// other tests and log lines quote these messages word for word.
TEST(KokoroConstantsTest, EveryErrorWithItsMessage) {
    using K = KokoroAneErrorKind;
    struct Row {
        KokoroAneError error;
        K kind;
        std::string message;
    };
    // The factories format what they are given and do not test it: a length of 12 is below 510 and
    // still yields the error. A wrapped exception adds its own text after the colon, so an empty
    // one leaves the message ending in a space, and a wrapped KokoroAneError nests its full
    // message.
    const Row rows[] = {
        {KokoroAneError::modelNotLoaded("albert"), K::modelNotLoaded,
         "KokoroAne model 'albert' not loaded. Call initialize() first."},
        {KokoroAneError::downloadFailed("no network"), K::downloadFailed,
         "KokoroAne download failed: no network"},
        {KokoroAneError::vocabMissing("/store/kokoro/vocab.json"), K::vocabMissing,
         "KokoroAne vocab.json not found at /store/kokoro/vocab.json."},
        {KokoroAneError::vocabParseFailed("/store/v.json", "not an object"), K::vocabParseFailed,
         "KokoroAne vocab.json at /store/v.json is malformed: not an object"},
        {KokoroAneError::voicePackMissing("/store/af_heart.bin"), K::voicePackMissing,
         "KokoroAne voice pack not found at /store/af_heart.bin."},
        {KokoroAneError::invalidVoicePack("size 12"), K::invalidVoicePack,
         "KokoroAne voice pack is invalid: size 12"},
        {KokoroAneError::phonemeSequenceTooLong(600), K::phonemeSequenceTooLong,
         "KokoroAne phoneme sequence has 600 characters (max 510)."},
        // The limit shown is always the voice's own.
        {KokoroAneError::phonemeSequenceTooLong(12), K::phonemeSequenceTooLong,
         "KokoroAne phoneme sequence has 12 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("no reading"), K::inputProcessingFailed,
         "KokoroAne input processing failed: no reading"},
        {KokoroAneError::acousticFramesExceedCap(2400, 2000), K::acousticFramesExceedCap,
         "KokoroAne PostAlbert produced T_a=2400 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::acousticFramesExceedCap(7, 5), K::acousticFramesExceedCap,
         "KokoroAne PostAlbert produced T_a=7 frames > MAX_FRAMES=5. Chunk the input."},
        {KokoroAneError::predictionFailed("noise", std::make_exception_ptr(std::runtime_error("bad input"))),
         K::predictionFailed, "KokoroAne stage 'noise' failed: bad input"},
        {KokoroAneError::predictionFailed("tail", std::make_exception_ptr(std::runtime_error(""))),
         K::predictionFailed, "KokoroAne stage 'tail' failed: "},
        {KokoroAneError::predictionFailed("albert",
                                          std::make_exception_ptr(KokoroAneError::downloadFailed("offline"))),
         K::predictionFailed, "KokoroAne stage 'albert' failed: KokoroAne download failed: offline"},
        {KokoroAneError::unexpectedOutputShape("vocoder", "[1, 24000]", "[1, 12000]"),
         K::unexpectedOutputShape,
         "KokoroAne stage 'vocoder' returned unexpected shape (expected [1, 24000], got [1, 12000])."},
        {KokoroAneError::audioConversionFailed("empty"), K::audioConversionFailed,
         "KokoroAne audio conversion failed: empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(row.error.kind(), row.kind);
        EXPECT_EQ(row.error.errorDescription(), row.message);
        // Code that catches std::exception sees only what(), so it has to carry the same text as
        // errorDescription().
        EXPECT_STREQ(row.error.what(), row.message.c_str());
    }
}

// The wrapped exception must come back with its type and its fields, not merely as text in the
// message.
TEST(KokoroConstantsTest, APredictionFailureKeepsTheErrorItWraps) {
    const KokoroAneError error = KokoroAneError::predictionFailed(
        "prosody", std::make_exception_ptr(KokoroAneError::phonemeSequenceTooLong(9)));
    EXPECT_EQ(error.text(), "prosody");
    // Rethrowing a null exception pointer is undefined, so the test stops here when there is none.
    ASSERT_TRUE(error.underlying());
    try {
        std::rethrow_exception(error.underlying());
        ADD_FAILURE() << "nothing was rethrown";
    } catch (const KokoroAneError& inner) {
        EXPECT_EQ(inner.kind(), KokoroAneErrorKind::phonemeSequenceTooLong);
        // The length survives the wrapping: the 9 given to the inner factory is read back from the
        // rethrown object.
        EXPECT_EQ(inner.length(), 9);
    }
    const KokoroAneError parse = KokoroAneError::vocabParseFailed("/a/vocab.json", "line 3");
    EXPECT_EQ(parse.location(), "/a/vocab.json");
    // The two strings of a parse failure stay apart, the path in location() and the reason in
    // text().
    EXPECT_EQ(parse.text(), "line 3");
    const KokoroAneError cap = KokoroAneError::acousticFramesExceedCap(2400, 2000);
    // The factory takes the frames produced first and the limit second. Swapping these two
    // integers would still compile, so both are read back.
    EXPECT_EQ(cap.have(), 2400);
    EXPECT_EQ(cap.cap(), 2000);
}

} // namespace
} // namespace murmelix
