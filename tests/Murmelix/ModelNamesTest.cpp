#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "Murmelix/ModelNames.hpp"

namespace murmelix {
namespace {

using ModelNames::NameSet;

const NameSet parakeetV3Int8 = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                "JointDecisionv3.mlmodelc"};
const NameSet parakeetV3Int4 = {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                                "JointDecisionv3.mlmodelc"};
const NameSet ctc = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
const NameSet eou = {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc",
                     "vocab.json"};
const NameSet nemotron = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                          "joint.mlmodelc",        "decoder_joint.mlmodelc",        "tokenizer.json",
                          "metadata.json"};
const NameSet kokoroCoreML = {"KokoroAlbert.mlmodelc",    "KokoroPostAlbert.mlmodelc",
                              "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc",
                              "KokoroNoise.mlmodelc",     "KokoroVocoder.mlmodelc",
                              "KokoroTail.mlmodelc"};
const NameSet sortformerAll = {"Sortformer_v2.mlmodelc",           "Sortformer_v2.1.mlmodelc",
                               "SortformerNvidiaLow_v2.mlmodelc",  "SortformerNvidiaLow_v2.1.mlmodelc",
                               "SortformerNvidiaHigh_v2.mlmodelc", "SortformerNvidiaHigh_v2.1.mlmodelc"};
const NameSet lseendAll = {"100ms/ls_eend_ami_100ms.mlmodelc",  "200ms/ls_eend_ami_200ms.mlmodelc",
                           "300ms/ls_eend_ami_300ms.mlmodelc",  "400ms/ls_eend_ami_400ms.mlmodelc",
                           "500ms/ls_eend_ami_500ms.mlmodelc",  "100ms/ls_eend_ch_100ms.mlmodelc",
                           "200ms/ls_eend_ch_200ms.mlmodelc",   "300ms/ls_eend_ch_300ms.mlmodelc",
                           "400ms/ls_eend_ch_400ms.mlmodelc",   "500ms/ls_eend_ch_500ms.mlmodelc",
                           "100ms/ls_eend_dih2_100ms.mlmodelc", "200ms/ls_eend_dih2_200ms.mlmodelc",
                           "300ms/ls_eend_dih2_300ms.mlmodelc", "400ms/ls_eend_dih2_400ms.mlmodelc",
                           "500ms/ls_eend_dih2_500ms.mlmodelc", "100ms/ls_eend_dih3_100ms.mlmodelc",
                           "200ms/ls_eend_dih3_200ms.mlmodelc", "300ms/ls_eend_dih3_300ms.mlmodelc",
                           "400ms/ls_eend_dih3_400ms.mlmodelc", "500ms/ls_eend_dih3_500ms.mlmodelc"};
const NameSet styleUnbucketed = {"text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
                                 "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
                                 "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                                 "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
const NameSet styleT64 = {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"};
const NameSet styleT128 = {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"};
const NameSet styleT256 = {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"};

NameSet joined(NameSet a, const NameSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct RequiredRow {
    Repo repo;
    std::optional<std::string> variant;
    NameSet expected;
};

const RequiredRow requiredSets[] = {
    {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.0.0.mlmodelc"}},
    {Repo::parakeetV3, std::nullopt, parakeetV3Int8},
    {Repo::parakeetV3, "int4", parakeetV3Int4},
    {Repo::parakeetV3, "INT4", parakeetV3Int8}, // the match is exact
    {Repo::parakeetV3, "int8", parakeetV3Int8},
    {Repo::parakeetV2,
     std::nullopt,
     {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
    {Repo::parakeetTdtCtc110m,
     std::nullopt,
     {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
    {Repo::parakeetCtc110m, std::nullopt, ctc},
    {Repo::parakeetCtc06b, std::nullopt, ctc},
    {Repo::parakeetCtcZhCn,
     std::nullopt,
     {"Preprocessor.mlmodelc", "Encoder-v2-int8.mlmodelc", "Encoder-v1-fp32.mlmodelc", "Decoder.mlmodelc"}},
    {Repo::senseVoiceSmall,
     std::nullopt,
     {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc", "SenseVoiceSmall_int8.mlmodelc",
      "SenseVoiceSmall_fp32.mlmodelc"}},
    {Repo::paraformerLargeZh,
     std::nullopt,
     {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
      "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
    {Repo::parakeetJa,
     std::nullopt,
     {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
    {Repo::parakeetEou160, std::nullopt, eou},
    {Repo::parakeetEou320, std::nullopt, eou},
    {Repo::parakeetEou1280, std::nullopt, eou},
    {Repo::nemotronStreaming2240, std::nullopt, nemotron},
    {Repo::nemotronStreaming1120, std::nullopt, nemotron},
    {Repo::nemotronStreaming560, std::nullopt, nemotron},
    {Repo::nemotronMultilingual,
     std::nullopt,
     {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
      "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
    {Repo::diarizer, std::nullopt, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
    {Repo::diarizer,
     "offline",
     {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
      "plda-parameters.json"}},
    {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
    {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
    {Repo::kokoroAne, std::nullopt, joined(kokoroCoreML, {"vocab.json", "af_heart.bin"})},
    {Repo::kokoroAneZh, std::nullopt,
     joined(kokoroCoreML, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
    {Repo::sortformer, std::nullopt, sortformerAll},
    {Repo::sortformer, "Sortformer_v2.1.mlmodelc", {"Sortformer_v2.1.mlmodelc"}},
    {Repo::sortformer, "anything", {"anything"}}, // taken as given
    {Repo::lseendAmi, std::nullopt, lseendAll},
    {Repo::lseendCallHome, std::nullopt, lseendAll},
    {Repo::lseendDihard2, std::nullopt, lseendAll},
    {Repo::lseendDihard3, std::nullopt, lseendAll},
    {Repo::lseendDihard3, "100ms/ls_eend_dih3_100ms", {"100ms/ls_eend_dih3_100ms.mlmodelc"}},
    {Repo::lseendAmi, "100ms/ls_eend_dih3_100ms", {"100ms/ls_eend_dih3_100ms.mlmodelc"}},
    {Repo::pocketTts,
     std::nullopt,
     {"cond_step.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder.mlmodelc", "mimi_decoder.mlmodelc",
      "constants_bin"}},
    {Repo::qwen3Asr,
     std::nullopt,
     {"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc",
      "qwen3_asr_embeddings.bin"}},
    {Repo::qwen3AsrInt8,
     std::nullopt,
     {"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc",
      "qwen3_asr_embeddings.bin"}},
    {Repo::multilingualG2p,
     std::nullopt,
     {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
    {Repo::cohereTranscribeCoreml,
     std::nullopt,
     {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
    {Repo::magpieTts,
     std::nullopt,
     {"text_encoder.mlmodelc", "decoder_step.mlmodelc", "nanocodec_decoder_v3.mlmodelc", "constants"}},
    {Repo::styletts2, std::nullopt, styleUnbucketed},
    {Repo::styletts2, "all", joined(joined(joined(styleUnbucketed, styleT64), styleT128), styleT256)},
    {Repo::styletts2, "t64", styleT64},
    {Repo::styletts2, "t128", styleT128},
    {Repo::styletts2, "t256", styleT256},
    {Repo::styletts2, "t512", styleUnbucketed},
    {Repo::styletts2, "ALL", styleUnbucketed},
    {Repo::supertonic3,
     std::nullopt,
     {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "VectorEstimator.mlmodelc", "Vocoder.mlmodelc",
      "tts.json", "unicode_indexer.json"}},
};

TEST(ModelNamesTest, RequiredSetOfEveryRepositoryAndVariant) {
    std::set<Repo> covered;
    for (const RequiredRow& row : requiredSets) {
        SCOPED_TRACE(std::string(caseName(row.repo)) + " " + row.variant.value_or("(no variant)"));
        std::optional<std::string_view> variant;
        if (row.variant) variant = *row.variant;
        EXPECT_EQ(ModelNames::getRequiredModelNames(row.repo, variant), row.expected);
        covered.insert(row.repo);
    }
    EXPECT_EQ(covered.size(), Repos::count);
}

TEST(ModelNamesTest, FamilySetsBeyondTheDispatcher) {
    EXPECT_EQ(ModelNames::Qwen3ASR::requiredModels(),
              (NameSet{"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_embedding.mlmodelc",
                       "qwen3_asr_decoder_stateful.mlmodelc"}));
    EXPECT_EQ(ModelNames::CohereTranscribe::requiredModelsLegacy(),
              (NameSet{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ModelNames::KokoroAne::requiredCoreMLModels(), kokoroCoreML);
    EXPECT_EQ(ModelNames::Supertonic3::requiredModels(),
              (NameSet{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "VectorEstimator.mlmodelc",
                       "Vocoder.mlmodelc"}));
}

TEST(ModelNamesTest, StyleTTS2BucketsOnlyForTheirTokenCounts) {
    EXPECT_EQ(ModelNames::StyleTTS2::bucketModels(64), styleT64);
    EXPECT_EQ(ModelNames::StyleTTS2::bucketModels(128), styleT128);
    EXPECT_EQ(ModelNames::StyleTTS2::bucketModels(256), styleT256);
    for (int tokens : {0, 32, 63, 65, 512, -64}) {
        SCOPED_TRACE(tokens);
        EXPECT_TRUE(ModelNames::StyleTTS2::bucketModels(tokens).empty());
    }
}

TEST(ModelNamesTest, PocketTtsStepFileFollowsThePrecision) {
    namespace P = ModelNames::PocketTTS;
    EXPECT_EQ(P::flowlmStepFileFor(PocketTtsPrecision::int8), "flowlm_stepv2.mlmodelc");
    EXPECT_EQ(P::flowlmStepFileFor(PocketTtsPrecision::fp16), "flowlm_step.mlmodelc");
    EXPECT_EQ(P::requiredModels(PocketTtsPrecision::fp16), P::requiredModels());
    NameSet int8 = P::requiredModels(PocketTtsPrecision::int8);
    EXPECT_TRUE(int8.contains("flowlm_stepv2.mlmodelc"));
    EXPECT_FALSE(int8.contains("flowlm_step.mlmodelc"));
    EXPECT_EQ(int8.size(), 5u);
    EXPECT_EQ(PocketTtsPrecisions::allCases[0], PocketTtsPrecision::fp16);
    EXPECT_EQ(PocketTtsPrecisions::allCases[1], PocketTtsPrecision::int8);
}

TEST(ModelNamesTest, ParakeetVocabularyIsTheSameForEveryRepository) {
    for (Repo repo : Repos::allCases) EXPECT_EQ(ModelNames::ASR::vocabulary(repo), "parakeet_vocab.json");
}

TEST(ModelNamesTest, LSEENDNamesPerVariantAndStep) {
    namespace L = ModelNames::LSEEND;
    struct Row {
        L::Variant variant;
        std::string shortName;
        Repo repo;
    };
    const Row rows[] = {{L::Variant::ami, "ami", Repo::lseendAmi},
                        {L::Variant::callhome, "ch", Repo::lseendCallHome},
                        {L::Variant::dihard2, "dih2", Repo::lseendDihard2},
                        {L::Variant::dihard3, "dih3", Repo::lseendDihard3}};
    ASSERT_EQ(L::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].shortName);
        EXPECT_EQ(L::allCases[i], rows[i].variant);
        EXPECT_EQ(L::shortName(rows[i].variant), rows[i].shortName);
        EXPECT_EQ(L::name(rows[i].variant), "ls_eend_" + rows[i].shortName);
        EXPECT_EQ(L::description(rows[i].variant), "ls_eend_" + rows[i].shortName);
        EXPECT_EQ(L::repo(rows[i].variant), rows[i].repo);
    }
    EXPECT_EQ(L::name(L::Variant::callhome, L::StepSize::step400ms), "ls_eend_ch_400ms");
    EXPECT_EQ(L::fileName(L::Variant::dihard3, L::StepSize::step100ms), "100ms/ls_eend_dih3_100ms.mlmodelc");
    EXPECT_EQ(L::bundle(L::Variant::ami, L::StepSize::step500ms),
              std::vector<std::string>{"500ms/ls_eend_ami_500ms.mlmodelc"});
    EXPECT_EQ(L::defaultVariant, L::Variant::dihard3);
    EXPECT_EQ(L::defaultStep, L::StepSize::step100ms);
    ASSERT_EQ(L::defaultBundle.size(), 1u);
    EXPECT_EQ(L::defaultBundle[0], L::fileName(L::defaultVariant, L::defaultStep));
    EXPECT_EQ(L::requiredModels(), lseendAll);
}

TEST(ModelNamesTest, LSEENDStepSizeFromItsRawValue) {
    namespace L = ModelNames::LSEEND;
    for (int raw = 1; raw <= 5; ++raw) {
        SCOPED_TRACE(raw);
        auto step = fromRaw<L::StepSize>(raw);
        ASSERT_TRUE(step.has_value());
        EXPECT_EQ(L::rawValue(*step), raw);
        EXPECT_EQ(L::description(*step), std::to_string(raw * 100) + "ms");
    }
    EXPECT_EQ(fromRaw<L::StepSize>(3), L::StepSize::step300ms);
    for (int raw : {0, 6, -1, 100}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(fromRaw<L::StepSize>(raw), std::nullopt);
    }
}

} // namespace
} // namespace murmelix
