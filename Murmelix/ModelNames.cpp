/*
 * Answers which files a model repository has to hold, as sets of file names. Families with a fixed
 * list build it on the first call and return a reference to it; sets that depend on a precision or
 * a token count are built for the call and returned by value. getRequiredModelNames maps a
 * repository and an optional variant text onto these sets and hands out a copy. Sortformer and
 * LSEEND derive their names from enum values, and Sortformer also relates its variants to
 * configurations. A name changed in one of the small naming functions therefore changes the
 * required sets too.
 */
#include "Murmelix/ModelNames.hpp"

#include <initializer_list>

namespace murmelix {

namespace ModelNames {

namespace {

// The views are turned into elements of the set itself, so the result does not depend on the list
// it was built from, and a name listed twice is held once.
NameSet nameSet(std::initializer_list<std::string_view> list) {
    NameSet set;
    for (auto n : list) set.emplace(n);
    return set;
}

// Works on a copy, since callers pass in the shared static set of another function, which has to
// stay as it is.
NameSet nameSetPlus(const NameSet& base, std::initializer_list<std::string_view> more) {
    NameSet set = base;
    for (auto n : more) set.emplace(n);
    return set;
}

} // namespace

// Function-local statics: initialised once, under the compiler's thread-safe guard.

namespace ASR {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
// The set of requiredModels without encoderFile; a repository of this kind is complete with no
// separate encoder.
const NameSet& requiredModelsFused() {
    static const NameSet set = nameSet({preprocessorFile, decoderFile, jointFile});
    return set;
}
// Built anew for each call because the encoder's file name follows the precision. The joint is
// jointV3File here, not the jointFile of the other two sets.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    return nameSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}
// The repository is ignored: whichever one is passed, the answer is the same file.
std::string_view vocabulary(Repo) { return vocabularyFile; }
} // namespace ASR

namespace TDTJa {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
} // namespace TDTJa

namespace CTC {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({melSpectrogramPath, audioEncoderPath});
    return set;
}
} // namespace CTC

namespace CTCZhCn {
// Both encoder files are required together, so a caller does not choose between them through this
// set.
const NameSet& requiredModels() {
    static const NameSet set = nameSet({preprocessorFile, encoderFile, encoderFp32File, decoderFile});
    return set;
}
} // namespace CTCZhCn

namespace ParakeetEOU {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({encoderFile, decoderFile, jointFile, vocab});
    return set;
}
} // namespace ParakeetEOU

namespace NemotronStreaming {
// Asks for the separate decoder and joint as well as the file that joins them, and for the
// tokenizer and metadata beside the models.
const NameSet& requiredModels() {
    static const NameSet set = nameSet(
        {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}
} // namespace NemotronStreaming

namespace SenseVoice {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({preprocessorFile, encoderFile, encoderInt8File, encoderFp32File});
    return set;
}
} // namespace SenseVoice

namespace ParaformerZh {
const NameSet& requiredModels() {
    static const NameSet set = nameSet(
        {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}
} // namespace ParaformerZh

namespace Qwen3ASR {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({audioEncoderFile, embeddingFile, decoderStatefulFile});
    return set;
}
// Differs from requiredModels by embeddingsFile in place of embeddingFile, two constants one
// letter apart. getRequiredModelNames uses this set for both Qwen3 repositories.
const NameSet& requiredModelsFull() {
    static const NameSet set = nameSet({audioEncoderFile, decoderStatefulFile, embeddingsFile});
    return set;
}
} // namespace Qwen3ASR

namespace CohereTranscribe {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}
// Differs from requiredModels in the decoder file alone. getRequiredModelNames does not return
// this set, so a caller that wants the older decoder has to ask for it here.
const NameSet& requiredModelsLegacy() {
    static const NameSet set = nameSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}
} // namespace CohereTranscribe

namespace VAD {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({sileroVadFile});
    return set;
}
} // namespace VAD

namespace Diarizer {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({segmentationFile, embeddingFile});
    return set;
}
} // namespace Diarizer

namespace OfflineDiarizer {
const NameSet& requiredModels() {
    static const NameSet set =
        nameSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}
} // namespace OfflineDiarizer

namespace Sortformer {

namespace {

// What differs between the variants' default configurations.
struct VariantShape {
    std::string_view name;
    std::int64_t chunkLen;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheUpdatePeriod;
};

// The two versions of a kind share their numbers and differ in name alone. The switch has no
// default, which lets a compiler warn when an enumerator lacks a case; the return after it serves
// values outside the enum and repeats the fastV2_1 row.
VariantShape shape(Variant variant) {
    switch (variant) {
    case Variant::fastV2: return {"Sortformer_v2", 6, 7, 40, 31};
    case Variant::fastV2_1: return {"Sortformer_v2.1", 6, 7, 40, 31};
    case Variant::balancedV2: return {"SortformerNvidiaLow_v2", 6, 7, 188, 144};
    case Variant::balancedV2_1: return {"SortformerNvidiaLow_v2.1", 6, 7, 188, 144};
    case Variant::highContextV2: return {"SortformerNvidiaHigh_v2", 340, 40, 40, 340};
    case Variant::highContextV2_1: return {"SortformerNvidiaHigh_v2.1", 340, 40, 40, 340};
    }
    return {"Sortformer_v2.1", 6, 7, 40, 31};
}

// The same for all variants, hence kept out of VariantShape. isCompatible takes its expected
// values from these and the variant's row.
constexpr std::int64_t subsamplingFactor = 8;
constexpr std::int64_t leftContext = 1;
constexpr std::int64_t speakerCacheLength = 188;

} // namespace

std::string_view name(Variant variant) { return shape(variant).name; }

std::string fileName(Variant variant) { return std::string(name(variant)) + ".mlmodelc"; }

SortformerConfig defaultConfiguration(Variant variant) {
    switch (variant) {
    case Variant::fastV2: return SortformerConfig::fastV2();
    case Variant::fastV2_1: return SortformerConfig::fastV2_1();
    case Variant::balancedV2: return SortformerConfig::balancedV2();
    case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
    case Variant::highContextV2: return SortformerConfig::highContextV2();
    case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
    }
    return SortformerConfig::defaultConfig();
}

// Compares sizes, not identity. The fast variants expect 8 * (6 + 1 + 7) = 112 mel frames and the
// high-context ones 8 * (340 + 1 + 40) = 3048. The balanced ones also expect 112, so it is
// fifoLen, 188 against 40, that tells them from the fast ones. A configuration that fits v2 fits
// v2.1 of the same kind as well.
bool isCompatible(Variant variant, const SortformerConfig& config) {
    const VariantShape s = shape(variant);
    // The model takes a fixed window of mel frames: chunk plus both contexts, in encoder frames.
    const std::int64_t window =
        (config.chunkLen + config.chunkLeftContext + config.chunkRightContext) * config.subsamplingFactor;
    const std::int64_t expected = subsamplingFactor * (s.chunkLen + leftContext + s.chunkRightContext);
    return window == expected && config.fifoLen == s.fifoLen && config.spkcacheLen == speakerCacheLength;
}

std::string bundle(Variant variant) { return fileName(variant); }

// Relies on the variant recorded in the configuration and does not check its sizes; a
// configuration without one gives none.
std::optional<std::string> bundle(const SortformerConfig& config) {
    if (!config.modelVariant()) return std::nullopt;
    return fileName(*config.modelVariant());
}

const NameSet& requiredModels() {
    // The lambda lets a loop fill the set within the one-time initialisation of the static. The
    // names come from fileName, so they match what bundle returns for the same variant.
    static const NameSet set = [] {
        NameSet all;
        for (auto variant : allCases) all.insert(fileName(variant));
        return all;
    }();
    return set;
}

} // namespace Sortformer

namespace LSEEND {

// These short forms become part of directory entries through name and fileName, so changing one
// changes which files are looked for.
std::string_view shortName(Variant variant) {
    switch (variant) {
    case Variant::ami: return "ami";
    case Variant::callhome: return "ch";
    case Variant::dihard2: return "dih2";
    case Variant::dihard3: return "dih3";
    }
    return "dih3";
}

Repo repo(Variant variant) {
    switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

// For dihard3 this is "ls_eend_dih3".
std::string name(Variant variant) { return "ls_eend_" + std::string(shortName(variant)); }
std::string description(Variant variant) { return name(variant); }

int rawValue(StepSize step) { return static_cast<int>(step); }
// The raw value counts steps of 100 ms, so 5 reads "500ms". This text is used both as the folder
// and as the file name's ending.
std::string description(StepSize step) { return std::to_string(rawValue(step) * 100) + "ms"; }

std::string name(Variant variant, StepSize step) { return name(variant) + "_" + description(step); }
// The step appears twice: dihard3 with a raw value of 5 gives "500ms/ls_eend_dih3_500ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) {
    return description(step) + "/" + name(variant, step) + ".mlmodelc";
}
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

// Covers every pairing of allCases and allSteps, so the set mixes the files of all variants; it is
// not narrowed to the one a repository is named for.
const NameSet& requiredModels() {
    static const NameSet set = [] {
        NameSet all;
        for (auto variant : allCases)
            for (auto step : allSteps) all.insert(fileName(variant, step));
        return all;
    }();
    return set;
}

} // namespace LSEEND

namespace G2P {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({encoderFile, decoderFile, vocabularyFile});
    return set;
}
} // namespace G2P

namespace MultilingualG2P {
const NameSet& requiredModels() {
    static const NameSet set = nameSet({encoderFile, decoderFile});
    return set;
}
} // namespace MultilingualG2P

namespace KokoroAne {
const NameSet& requiredCoreMLModels() {
    static const NameSet set = nameSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}
// The first call may also build the Core ML set, which is a static of its own, and then copies it.
// A model added there reaches this set and the Chinese one alike.
const NameSet& requiredModels() {
    static const NameSet set = nameSetPlus(requiredCoreMLModels(), {vocab, defaultVoiceFile});
    return set;
}
// Beside its own default voice, the Chinese set adds g2pwModelZh, which the other set does not
// have.
const NameSet& requiredModelsZh() {
    static const NameSet set = nameSetPlus(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
    return set;
}
} // namespace KokoroAne

namespace PocketTTS {
// int8 is the one precision with a file of its own; any other value gets flowlmStepFile.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFile;
}
// Fixed to flowlmStepFile. getRequiredModelNames returns this set whatever its variant, so the
// int8 step file is reached through the overload that takes a precision.
const NameSet& requiredModels() {
    static const NameSet set =
        nameSet({condStepFile, flowlmStepFile, flowDecoderFile, mimiDecoderFile, constantsBinDir});
    return set;
}
NameSet requiredModels(PocketTtsPrecision precision) {
    return nameSet(
        {condStepFile, flowlmStepFileFor(precision), flowDecoderFile, mimiDecoderFile, constantsBinDir});
}
} // namespace PocketTTS

namespace Magpie {
const NameSet& requiredModels() {
    static const NameSet set =
        nameSet({textEncoderFile, decoderStepFile, nanocodecDecoderV3File, constantsDir});
    return set;
}
} // namespace Magpie

namespace StyleTTS2 {
const NameSet& requiredModels() {
    static const NameSet set =
        nameSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
                 fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}
// Adds the 64, 128 and 256 token versions of two models, bert and the fused diffusion sampler, to
// the base set; the other models have no such versions here.
const NameSet& allModels() {
    static const NameSet set =
        nameSetPlus(requiredModels(), {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                       fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File});
    return set;
}
// The count must be exactly one of the three sizes and is not rounded up: 100 gives an empty set.
// A result holds just the two files of that size, without the rest of the pipeline.
NameSet bucketModels(int tokens) {
    switch (tokens) {
    case 64: return nameSet({bertT64File, fusedDiffusionSamplerT64File});
    case 128: return nameSet({bertT128File, fusedDiffusionSamplerT128File});
    case 256: return nameSet({bertT256File, fusedDiffusionSamplerT256File});
    default: return {};
    }
}
} // namespace StyleTTS2

namespace Supertonic3 {
const NameSet& requiredModels() {
    static const NameSet set =
        nameSet({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return set;
}
// The models plus two files that are not models; getRequiredModelNames returns this set, not
// requiredModels.
const NameSet& requiredFiles() {
    static const NameSet set = nameSetPlus(requiredModels(), {configFile, unicodeIndexerFile});
    return set;
}
} // namespace Supertonic3

// An empty variant compares unequal to every text, so the comparisons below need no separate test
// for it. Where a repository does not look at the variant, passing one has no effect.
NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
    case Repo::vad: return VAD::requiredModels();
    case Repo::parakeetV3:
        // Anything but "int4", including no variant or an unknown one, means the int8 encoder.
        return ASR::requiredModelsV3(variant == "int4" ? ParakeetEncoderPrecision::int4
                                                       : ParakeetEncoderPrecision::int8);
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::parakeetCtcZhCn: return CTCZhCn::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels();
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::nemotronMultilingual: {
        namespace N = NemotronMultilingualStreaming;
        return nameSet({N::preprocessorFile, N::encoderFile, N::decoderFile, N::jointFile,
                        "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                        "joint_noencproj_batched.mlmodelc"});
    }
    case Repo::diarizer:
        return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::kokoroAne: return KokoroAne::requiredModels();
    case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
    case Repo::sortformer:
        // The variant is taken as the complete file name, extension included, and becomes the
        // whole set; it is not compared with the known variants.
        if (variant) return nameSet({*variant});
        return Sortformer::requiredModels();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
        // Unlike Sortformer above, the extension is added here. Passing the result of
        // LSEEND::fileName would therefore end in ".mlmodelc.mlmodelc"; the text has to be that
        // path without its extension, step folder included.
        if (variant) return NameSet{std::string(*variant) + ".mlmodelc"};
        return LSEEND::requiredModels();
    case Repo::pocketTts: return PocketTTS::requiredModels();
    case Repo::qwen3Asr:
    case Repo::qwen3AsrInt8: return Qwen3ASR::requiredModelsFull();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
    case Repo::magpieTts: return Magpie::requiredModels();
    case Repo::styletts2:
        // "all" includes the base set, while the three size variants return their two files alone.
        // An unknown text falls through to the base set and raises no error.
        if (variant == "all") return StyleTTS2::allModels();
        if (variant == "t64") return StyleTTS2::bucketModels(64);
        if (variant == "t128") return StyleTTS2::bucketModels(128);
        if (variant == "t256") return StyleTTS2::bucketModels(256);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3: return Supertonic3::requiredFiles();
    }
    // Reached for a value that matches no case; the empty set then reads as nothing being
    // required.
    return {};
}

} // namespace ModelNames

// Searches the listed steps instead of casting, because a cast would also turn numbers that belong
// to no step into a StepSize. Such numbers give none.
template <> std::optional<ModelNames::LSEEND::StepSize> fromRaw<ModelNames::LSEEND::StepSize>(int raw) {
    for (auto step : ModelNames::LSEEND::allSteps)
        if (ModelNames::LSEEND::rawValue(step) == raw) return step;
    return std::nullopt;
}

} // namespace murmelix
