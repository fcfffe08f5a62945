/*
 * Pins the identifiers of the model repositories and of the encoder precisions to literal expected
 * values. One table row per repository is compared with the enum's list of cases and its lookup
 * functions, and the raw value is then parsed back to the same case. Further tests check that
 * identifiers do not collide and that near misses are refused. The table order is part of the
 * check, so adding, removing or moving a case means changing the table in step with it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "Murmelix/ParakeetEncoderPrecision.hpp"
#include "Murmelix/Repo.hpp"

namespace murmelix {
namespace {

// One expected row. With a subfolder, as for parakeetEou160, the raw value is the remote path plus
// "/160ms"; without one, the raw value and the remote path are equal. The subfolder cannot be cut
// from the raw value in general: nemotronStreaming560 ends in "/560ms" but its hub folder is
// "nemotron_coreml_560ms".
struct RepoRow {
    Repo repo;
    // The identifier that fromRaw accepts. It is unique per case even where several cases share
    // one remote path, as the three parakeetEou cases do.
    std::string rawValue;
    std::string remotePath;
    // Empty when the files sit at the root of the hub repository.
    std::optional<std::string> subPath;
    // Written out in full because no single rule gives it: vad drops the "-coreml" ending, while
    // parakeetCtc110m keeps it.
    std::string folderName;
};

// The whole catalogue in declaration order, as the hub and the store know it.
const RepoRow catalogue[] = {
    {Repo::vad, "Vorthane/silero-vad-coreml", "Vorthane/silero-vad-coreml", std::nullopt, "silero-vad"},
    {Repo::parakeetV3, "Vorthane/parakeet-tdt-0.6b-v3-coreml", "Vorthane/parakeet-tdt-0.6b-v3-coreml",
     std::nullopt, "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetV2, "Vorthane/parakeet-tdt-0.6b-v2-coreml", "Vorthane/parakeet-tdt-0.6b-v2-coreml",
     std::nullopt, "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "Vorthane/parakeet-ctc-110m-coreml", "Vorthane/parakeet-ctc-110m-coreml",
     std::nullopt, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "Vorthane/parakeet-ctc-0.6b-coreml", "Vorthane/parakeet-ctc-0.6b-coreml",
     std::nullopt, "parakeet-ctc-0.6b-coreml"},
    {Repo::parakeetCtcZhCn, "Vorthane/parakeet-ctc-0.6b-zh-cn-coreml",
     "Vorthane/parakeet-ctc-0.6b-zh-cn-coreml", std::nullopt, "parakeet-ctc-zh-cn"},
    {Repo::senseVoiceSmall, "Vorthane/sensevoice-small-coreml", "Vorthane/sensevoice-small-coreml",
     std::nullopt, "sensevoice-small"},
    {Repo::paraformerLargeZh, "Vorthane/paraformer-large-zh-coreml", "Vorthane/paraformer-large-zh-coreml",
     std::nullopt, "paraformer-large-zh"},
    {Repo::parakeetJa, "Vorthane/parakeet-0.6b-ja-coreml", "Vorthane/parakeet-0.6b-ja-coreml", std::nullopt,
     "parakeet-ja"},
    {Repo::parakeetEou160, "Vorthane/parakeet-realtime-eou-120m-coreml/160ms",
     "Vorthane/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "Vorthane/parakeet-realtime-eou-120m-coreml/320ms",
     "Vorthane/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "Vorthane/parakeet-realtime-eou-120m-coreml/1280ms",
     "Vorthane/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "Vorthane/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "Vorthane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms",
     "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "Vorthane/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "Vorthane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms",
     "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "Vorthane/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "Vorthane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms",
     "nemotron-streaming/560ms"},
    {Repo::nemotronMultilingual, "Vorthane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "Vorthane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt, "nemotron-multilingual"},
    {Repo::diarizer, "Vorthane/speaker-diarization-coreml", "Vorthane/speaker-diarization-coreml",
     std::nullopt, "speaker-diarization"},
    {Repo::kokoro, "Vorthane/kokoro-82m-coreml", "Vorthane/kokoro-82m-coreml", std::nullopt, "kokoro"},
    {Repo::kokoroAne, "Vorthane/kokoro-82m-coreml/ANE", "Vorthane/kokoro-82m-coreml", "ANE",
     "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "Vorthane/kokoro-82m-coreml/ANE-zh", "Vorthane/kokoro-82m-coreml", "ANE-zh",
     "kokoro-82m-coreml/ANE-zh"},
    {Repo::sortformer, "Vorthane/diar-streaming-sortformer-coreml",
     "Vorthane/diar-streaming-sortformer-coreml", std::nullopt, "sortformer"},
    {Repo::lseendAmi, "Vorthane/ls-eend-coreml/optimized/ami", "Vorthane/ls-eend-coreml", "optimized/ami",
     "ls-eend/ami"},
    {Repo::lseendCallHome, "Vorthane/ls-eend-coreml/optimized/ch", "Vorthane/ls-eend-coreml", "optimized/ch",
     "ls-eend/ch"},
    {Repo::lseendDihard2, "Vorthane/ls-eend-coreml/optimized/dih2", "Vorthane/ls-eend-coreml",
     "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "Vorthane/ls-eend-coreml/optimized/dih3", "Vorthane/ls-eend-coreml",
     "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "Vorthane/pocket-tts-coreml", "Vorthane/pocket-tts-coreml", std::nullopt, "pocket-tts"},
    {Repo::qwen3Asr, "Vorthane/qwen3-asr-0.6b-coreml/f32", "Vorthane/qwen3-asr-0.6b-coreml", "f32",
     "qwen3-asr-0.6b/f32"},
    {Repo::qwen3AsrInt8, "Vorthane/qwen3-asr-0.6b-coreml/int8", "Vorthane/qwen3-asr-0.6b-coreml", "int8",
     "qwen3-asr-0.6b/int8"},
    {Repo::multilingualG2p, "Vorthane/charsiu-g2p-byt5-coreml", "Vorthane/charsiu-g2p-byt5-coreml",
     std::nullopt, "charsiu-g2p-byt5"},
    {Repo::parakeetTdtCtc110m, "Vorthane/parakeet-tdt-ctc-110m-coreml",
     "Vorthane/parakeet-tdt-ctc-110m-coreml", std::nullopt, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "Vorthane/cohere-transcribe-03-2026-coreml/q8",
     "Vorthane/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::magpieTts, "Vorthane/magpie-tts-multilingual-357m-coreml",
     "Vorthane/magpie-tts-multilingual-357m-coreml", std::nullopt, "magpie-tts"},
    {Repo::styletts2, "Vorthane/StyleTTS-2-coreml/iteration_3/compiled", "Vorthane/StyleTTS-2-coreml",
     "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "Vorthane/supertonic-3-coreml", "Vorthane/supertonic-3-coreml", std::nullopt,
     "supertonic-3"},
};

// Walks the table and the enum's case list by the same index, so a swapped pair fails even when
// both cases are present.
TEST(RepoTest, EveryCaseInOrderWithItsHubPathsAndStoreFolder) {
    // Both sizes are asserted before the loop, because a shorter case list would otherwise be
    // indexed past its end. The literal count also catches a row and its case being removed
    // together.
    ASSERT_EQ(std::size(catalogue), 34u);
    ASSERT_EQ(Repos::allCases.size(), std::size(catalogue));
    for (std::size_t i = 0; i < std::size(catalogue); ++i) {
        const RepoRow& row = catalogue[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(Repos::allCases[i], row.repo);
        EXPECT_EQ(rawValue(row.repo), row.rawValue);
        // name() is the identifier without its owner, and keeps the variant suffix: for
        // parakeetEou160 it is "parakeet-realtime-eou-120m-coreml/160ms".
        EXPECT_EQ("Vorthane/" + std::string(name(row.repo)), row.rawValue);
        EXPECT_EQ(remotePath(row.repo), row.remotePath);
        auto sub = subPath(row.repo);
        // Turned into an optional of an owned string, so that a missing subfolder and a present
        // one compare with the row in a single expectation.
        EXPECT_EQ(sub ? std::optional<std::string>(std::string(*sub)) : std::nullopt, row.subPath);
        EXPECT_EQ(folderName(row.repo), row.folderName);
        // The round trip: parsing the raw value must lead back to the same case, which also fails
        // if two cases share an identifier.
        EXPECT_EQ(fromRaw<Repo>(row.rawValue), row.repo);
    }
}

// A set drops duplicates, so its size equals the number of cases only when no two of them share an
// identifier or a case name.
TEST(RepoTest, IdentifiersAndCaseNamesAreDistinct) {
    std::set<std::string> identifiers, caseNames;
    for (Repo repo : Repos::allCases) {
        identifiers.emplace(rawValue(repo));
        caseNames.emplace(caseName(repo));
    }
    EXPECT_EQ(identifiers.size(), Repos::count);
    EXPECT_EQ(caseNames.size(), Repos::count);
    EXPECT_EQ(caseName(Repo::parakeetV3), "parakeetV3");
    EXPECT_EQ(caseName(Repo::supertonic3), "supertonic3");
}

TEST(RepoTest, OnlyTheExactIdentifierNamesARepository) {
    // Each entry differs from a real identifier in one way, so a lookup that ignored letter case,
    // trimmed the text or accepted a bare hub path would fail here.
    const char* notIdentifiers[] = {
        "Vorthane/Parakeet-TDT-0.6b-v3-coreml", // another letter case
        "VORTHANE/parakeet-tdt-0.6b-v3-coreml",
        "Vorthane/parakeet-tdt-0.6b-v3-coreml/", // trailing "/"
        " Vorthane/parakeet-tdt-0.6b-v3-coreml",
        "parakeet-tdt-0.6b-v3-coreml",                // without the owner
        "parakeetV3",                                 // the case name
        "Vorthane/parakeet-realtime-eou-120m-coreml", // a hub repository that only holds folders
        "Vorthane/nemotron-speech-streaming-en-0.6b-coreml/nemotron_coreml_560ms", // the hub folder
        "",
    };
    for (const char* text : notIdentifiers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fromRaw<Repo>(text), std::nullopt);
    }
    // The accepted spelling of the same repository, so that a lookup refusing everything cannot
    // pass this test.
    EXPECT_EQ(fromRaw<Repo>("Vorthane/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
}

// The size is asserted before the two cases are read by index. The file names are not built alike:
// int8 uses the plain "Encoder.mlmodelc", and only int4 carries its precision in the name.
TEST(ParakeetEncoderPrecisionTest, RawValuesAndEncoderFiles) {
    ASSERT_EQ(ParakeetEncoderPrecisions::allCases.size(), 2u);
    EXPECT_EQ(ParakeetEncoderPrecisions::allCases[0], ParakeetEncoderPrecision::int8);
    EXPECT_EQ(ParakeetEncoderPrecisions::allCases[1], ParakeetEncoderPrecision::int4);
    EXPECT_EQ(rawValue(ParakeetEncoderPrecision::int8), "int8");
    EXPECT_EQ(rawValue(ParakeetEncoderPrecision::int4), "int4");
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8), "Encoder.mlmodelc");
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
    EXPECT_EQ(fromRaw<ParakeetEncoderPrecision>("int4"), ParakeetEncoderPrecision::int4);
    // Matching is by exact text: "INT4" is refused although "int4" is accepted just above, and an
    // unlisted precision gives nullopt instead of a fallback.
    for (const char* text : {"INT4", "int16", "fp16", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fromRaw<ParakeetEncoderPrecision>(text), std::nullopt);
    }
}

} // namespace
} // namespace murmelix
