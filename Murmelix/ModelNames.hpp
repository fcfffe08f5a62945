/*
 * Supplies compile-time names for model bundles, vocabularies and data files, and functions that
 * group them into sets for checking a store folder. Each inner namespace stands alone, so the same
 * identifier can carry different text: ASR::decoder is "Decoder" while TDTJa::decoder is
 * "Decoderv2". Callers either pick one family's set directly or pass a Repo to
 * getRequiredModelNames. Sortformer and LSEEND also derive bundle names from enum values. The
 * string_view constants point at string literals and so stay valid for the whole run, but NameSet
 * holds std::string, so a lookup needs an explicit std::string(view).
 */
#pragma once
// The file and folder names inside each model family's store folder, the sets of names that make a
// folder complete, and the one dispatcher from a repository to its set. Constant data only.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/ParakeetEncoderPrecision.hpp"
#include "Murmelix/PocketTtsPrecision.hpp"
#include "Murmelix/Repo.hpp"
#include "Murmelix/SortformerConfig.hpp"

namespace murmelix {

// The return type alone mentions E, so callers must spell it out, as in
// fromRaw<LSEEND::StepSize>(3). This is only the primary template; an enum is supported once it
// has its own specialisation, and that must be declared before its first use.
template <class E> std::optional<E> fromRaw(int raw);

namespace ModelNames {

// Names relative to a store folder; unordered as far as callers care.
using NameSet = std::set<std::string>;

// The stored sets are built once on first use (safe from several threads at once) and never change.

namespace ASR {
// A constant without a File suffix is the bare model name; its File partner adds the ".mlmodelc"
// of a compiled Core ML bundle. The two are separate literals, not derived from each other, so
// renaming a model means editing both.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
// This and encoderInt4File exist only as full file names. The version is part of the stem,
// "JointDecisionv3", so it cannot be formed by adding something to jointFile, which already ends
// in its extension.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
// The reference leads to a set shared by all callers. Copy it into a local NameSet before adding
// or removing names.
const NameSet& requiredModels();
const NameSet& requiredModelsFused();
// The contents depend on the precision, so this returns a fresh set by value instead of a shared
// one. Keep the result in a variable when iterating: begin() and end() taken from two calls belong
// to two different sets.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// Code that handles several repositories should ask here instead of assuming vocabularyFile. Since
// the result is a view, it has to refer to text that outlives the call, such as a literal; a view
// of a local std::string would dangle.
std::string_view vocabulary(Repo repo);
} // namespace ASR

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
// The version sits in the text but not in the identifier, for the decoder and the joint alike.
// Code that builds "Decoder" or "JointDecision" from the ASR names will not match this family's
// bundles.
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
const NameSet& requiredModels();
} // namespace TDTJa

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
// Here the suffix Path plays the part that File plays in the neighbouring namespaces. The values
// are still plain names relative to the store folder, not absolute paths.
inline constexpr std::string_view vocabularyPath = "vocab.json";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
const NameSet& requiredModels();
} // namespace CTC

namespace CTCZhCn {
inline constexpr std::string_view preprocessor = "Preprocessor";
// The plain name encoder means the int8 build. The fp32 build differs in two places, "v1" as well
// as "fp32", so swapping only the precision text, giving "Encoder-v2-fp32", names neither bundle.
inline constexpr std::string_view encoder = "Encoder-v2-int8";
inline constexpr std::string_view encoderFp32 = "Encoder-v1-fp32";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder-v2-int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "Encoder-v1-fp32.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
const NameSet& requiredModels();
} // namespace CTCZhCn

namespace ParakeetEOU {
// These names are lower case, unlike the ASR ones. NameSet compares bytes, so "decoder.mlmodelc"
// and "Decoder.mlmodelc" are different entries even on a volume that ignores case.
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
const NameSet& requiredModels();
} // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
// A single bundle whose name covers both decoder and joint, listed beside the separate decoderFile
// and jointFile. It has no bare-name constant.
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
// Contains a subfolder, so it is a relative path and not a bare file name. A listing of the store
// folder's top level shows only "encoder"; test this entry by joining the whole text to the
// folder.
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
const NameSet& requiredModels();
} // namespace NemotronStreaming

// No required set of its own: the dispatcher lists the multilingual repository's files.
namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// An .mlpackage is Core ML's uncompiled form and has to be compiled before it can be loaded,
// whereas an .mlmodelc is already compiled. The two are not interchangeable at load time, though
// their stems are the same.
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
} // namespace NemotronMultilingualStreaming

namespace SenseVoice {
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
// The int8 and fp32 names extend the plain encoder name, so "SenseVoiceSmall" is a prefix of all
// three. Compare whole names; a prefix test cannot tell the builds apart.
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
const NameSet& requiredModels();
} // namespace SenseVoice

namespace ParaformerZh {
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
// Encoder and decoder each have a plain and an int8 name, while the preprocessor and
// ParaformerCifAlphas have one name each. A precision switch therefore affects two of the four
// models.
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
const NameSet& requiredModels();
} // namespace ParaformerZh

namespace Qwen3ASR {
inline constexpr std::string_view audioEncoderFile = "qwen3_asr_audio_encoder_v2.mlmodelc";
inline constexpr std::string_view embeddingFile = "qwen3_asr_embedding.mlmodelc";
inline constexpr std::string_view decoderStatefulFile = "qwen3_asr_decoder_stateful.mlmodelc";
inline constexpr std::string_view decoderFullFile = "qwen3_asr_decoder_full.mlmodelc";
inline constexpr std::string_view embeddingsFile = "qwen3_asr_embeddings.bin";
inline constexpr std::string_view lmHeadFile = "qwen3_asr_lm_head.mlmodelc";
inline constexpr std::string_view decoderStackFile = "qwen3_asr_decoder_stack.mlmodelc";
inline constexpr std::string_view decoderPrefillFile = "qwen3_asr_decoder_prefill.mlmodelc";
const NameSet& requiredModels();
const NameSet& requiredModelsFull();
} // namespace Qwen3ASR

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
// The earlier decoder's name is a prefix of this one. Match complete names, or a search for
// "cohere_decoder_cache_external" will also accept the V2 bundle.
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile =
    "cohere_decoder_cache_external_v2.mlmodelc";
const NameSet& requiredModels();
const NameSet& requiredModelsLegacy();
} // namespace CohereTranscribe

namespace VAD {
// The version puts dots in the stem, so the extension must be appended, not replaced.
// std::filesystem's replace_extension would treat the final ".0" as the extension and produce
// "silero-vad-unified-256ms-v6.0.mlmodelc", which differs from sileroVadFile.
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.0.0";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.0.0.mlmodelc";
const NameSet& requiredModels();
} // namespace VAD

namespace Diarizer {
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
} // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
// The Path constants repeat the text of the File constants, for all four models. They are
// independent literals, so a rename has to touch both or callers will disagree about the same
// bundle.
inline constexpr std::string_view fbankPath = "FBank.mlmodelc";
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view segmentationPath = "Segmentation.mlmodelc";
inline constexpr std::string_view embeddingPath = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoPath = "PldaRho.mlmodelc";
const NameSet& requiredModels();
} // namespace OfflineDiarizer

namespace Sortformer {
// Variant is defined with SortformerConfig, which holds one.
inline constexpr std::array<Variant, 6> allCases = {Variant::fastV2,        Variant::fastV2_1,
                                                    Variant::balancedV2,    Variant::balancedV2_1,
                                                    Variant::highContextV2, Variant::highContextV2_1};
// The bundle's base name ("Sortformer_v2.1").
std::string_view name(Variant variant);
// name + ".mlmodelc".
std::string fileName(Variant variant);
// The result is the caller's own copy and may be adjusted. After changing it, check it with
// isCompatible before pairing it with the variant's model.
SortformerConfig defaultConfiguration(Variant variant);
// Whether a configuration feeds the variant's model the window, FIFO and speaker cache it was built for.
bool isCompatible(Variant variant, const SortformerConfig& config);
// A variant identifies a bundle by itself, so this overload returns a plain string, while the one
// taking a configuration returns an optional that must be tested first.
std::string bundle(Variant variant);
// The configured variant's bundle; none when the configuration names no variant.
std::optional<std::string> bundle(const SortformerConfig& config);
// defaultBundle below is written out by hand and does not follow this value. Change the two
// together, or the default variant and the default bundle will name different models.
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "Sortformer_v2.1.mlmodelc";
// The six variants' bundles.
const NameSet& requiredModels();
} // namespace Sortformer

namespace LSEEND {
// A separate type from the Sortformer Variant, despite the shared name; as scoped enums neither
// converts to the other. The enumerator names are not the texts used in files: callhome becomes
// "ch" and dihard2 becomes "dih2", so go through shortName.
enum class Variant { ami, callhome, dihard2, dihard3 };
// The size is fixed by hand. A new enumerator is not picked up by itself, and raising the size
// without adding an initialiser still compiles but fills the gap with value 0, a second ami.
inline constexpr std::array<Variant, 4> allCases = {Variant::ami, Variant::callhome, Variant::dihard2,
                                                    Variant::dihard3};
// "ami", "ch", "dih2", "dih3".
std::string_view shortName(Variant variant);
// The step size is not a parameter, so all steps of a variant share one repository. The step shows
// up only further down, in the subfolder and file name that fileName builds.
Repo repo(Variant variant);
// "ls_eend_" + the short name; description is the same text.
std::string name(Variant variant);
// Overloaded with the StepSize version, whose result is a duration such as "100ms". The enum type
// of the argument decides which text comes back.
std::string description(Variant variant);

// The value counts hundreds of milliseconds: step300ms is 3, and 3 x 100 gives the 300 in its
// "300ms" text. The numbers are written explicitly because rawValue and fromRaw exchange them as
// plain integers, so renumbering would change what an integer held elsewhere means.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
// Listed from shortest to longest. As with allCases, a step added to the enum has to be added here
// too, with the size raised to match.
inline constexpr std::array<StepSize, 5> allSteps = {
    StepSize::step100ms, StepSize::step200ms, StepSize::step300ms, StepSize::step400ms, StepSize::step500ms};
// A scoped enum does not convert to int implicitly, so this is the way out to a number;
// fromRaw<StepSize> goes the other way. For step500ms the number is 5, not 500.
int rawValue(StepSize step);
// "100ms" to "500ms".
std::string description(StepSize step);

// "ls_eend_dih3_100ms".
std::string name(Variant variant, StepSize step);
// "100ms/ls_eend_dih3_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step);
// Returns a list of names, the same shape as the one-element defaultBundle, so callers should loop
// over it and not assume a single string.
std::vector<std::string> bundle(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// Spells out the path for defaultVariant and defaultStep: folder "100ms", then "ls_eend_", "dih3"
// and "_100ms", then the extension. It is a literal and does not track those two constants, so
// changing either default means editing this text as well.
inline constexpr std::array<std::string_view, 1> defaultBundle = {"100ms/ls_eend_dih3_100ms.mlmodelc"};
// The twenty bundles of four variants by five steps.
const NameSet& requiredModels();
} // namespace LSEEND

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
// Has no extension, although it names a JSON file and not a model. Use vocabularyFile for opening
// or checking it; adding ".mlmodelc" as for a model name would give a name that matches nothing
// here.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
const NameSet& requiredModels();
} // namespace G2P

namespace MultilingualG2P {
// The prefix keeps these bundles distinct from the G2P ones even if both families are kept in one
// folder. No vocabulary name is defined for this family.
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
} // namespace MultilingualG2P

namespace KokoroAne {
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
// In this namespace the model constants already include the extension despite having no File
// suffix. Appending it again, as one would to Supertonic3::vocoder, would give
// "KokoroVocoder.mlmodelc.mlmodelc".
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail.mlmodelc";
// This voice and g2pwModelZh lie in subfolders, while defaultVoiceFile sits directly in the store
// folder. Keep the "voices/" and "g2pw/" parts when joining or comparing, because they are part of
// the name.
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
const NameSet& requiredCoreMLModels();
const NameSet& requiredModels();
const NameSet& requiredModelsZh();
} // namespace KokoroAne

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view flowlmStep = "flowlm_step";
// The version follows "step" with no underscore, unlike Magpie's "nanocodec_decoder_v2".
// mimiEncoder also carries "v2" in its text, but without saying so in its identifier.
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
// A folder, not a model, so it takes no extension. An existence check has to accept a directory
// here.
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
// The flow-language-model step bundle of a precision: the second generation for int8. (Named apart
// from the constant flowlmStepFile, which C++ cannot overload with a function.)
std::string_view flowlmStepFileFor(PocketTtsPrecision precision);
const NameSet& requiredModels();
// Unlike the overload without arguments, this returns a new set by value. const auto& can hold
// either result, but a plain auto& will not bind to this one.
NameSet requiredModels(PocketTtsPrecision precision);
} // namespace PocketTTS

namespace Magpie {
inline constexpr std::string_view textEncoder = "text_encoder";
inline constexpr std::string_view decoderPrefill = "decoder_prefill";
inline constexpr std::string_view decoderStep = "decoder_step";
// This and tokenizerDir name folders and are complete as they stand. They look like the bare model
// names around them, but have no File partner and must not be given an extension.
inline constexpr std::string_view constantsDir = "constants";
inline constexpr std::string_view tokenizerDir = "tokenizer";
inline constexpr std::string_view nanocodecDecoder = "nanocodec_decoder";
// The generations are separate bundles, and the unnumbered name is a prefix of the others. Compare
// full names when telling them apart.
inline constexpr std::string_view nanocodecDecoderV2 = "nanocodec_decoder_v2";
inline constexpr std::string_view nanocodecDecoderV3 = "nanocodec_decoder_v3";
inline constexpr std::string_view nanocodecDecoderV4 = "nanocodec_decoder_v4";
inline constexpr std::string_view textEncoderFile = "text_encoder.mlmodelc";
inline constexpr std::string_view decoderPrefillFile = "decoder_prefill.mlmodelc";
inline constexpr std::string_view decoderStepFile = "decoder_step.mlmodelc";
inline constexpr std::string_view nanocodecDecoderFile = "nanocodec_decoder.mlmodelc";
inline constexpr std::string_view nanocodecDecoderV2File = "nanocodec_decoder_v2.mlmodelc";
inline constexpr std::string_view nanocodecDecoderV3File = "nanocodec_decoder_v3.mlmodelc";
inline constexpr std::string_view nanocodecDecoderV4File = "nanocodec_decoder_v4.mlmodelc";
const NameSet& requiredModels();
} // namespace Magpie

namespace StyleTTS2 {
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
// Only bert and the fused diffusion sampler come in token buckets. bucketModels(128) thus means
// the two "_t128" files, while a raw count such as 100 gives an empty set, so callers must pass
// the bucket size and not the text's length.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File =
    "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File =
    "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
// The only model stem in this namespace without "_fp16". Code that adds that suffix to every name
// would miss this bundle.
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// The eight files without a token bucket.
const NameSet& requiredModels();
// requiredModels plus the six bucket files.
const NameSet& allModels();
// A bucket's two files for 64, 128 or 256 tokens; empty for any other number.
NameSet bucketModels(int tokens);
} // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vectorEstimatorFile = "VectorEstimator.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
// Together with configFile, one of the two JSON files among the compiled models. Neither has a
// separate bare name, so the constant is used as it is.
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
// Models and files are two separate functions here, so choose by what is being checked: this one
// is not a synonym for requiredFiles.
const NameSet& requiredModels();
const NameSet& requiredFiles();
} // namespace Supertonic3

// The names a repository's store folder must hold. Variant texts match exactly (case-sensitive).
NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant = std::nullopt);

} // namespace ModelNames

// Stands outside ModelNames because a specialisation must be declared in a namespace that encloses
// the primary template, which lives in murmelix. Without this declaration, callers would
// instantiate the undefined primary. The optional result must be tested before use, since an int
// can hold numbers outside the steps' 1 to 5.
template <> std::optional<ModelNames::LSEEND::StepSize> fromRaw<ModelNames::LSEEND::StepSize>(int raw);

} // namespace murmelix
