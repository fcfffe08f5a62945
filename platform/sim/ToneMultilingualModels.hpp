#pragma once
// The demonstration multilingual streaming model set of the simulated world: the models of one
// multilingual cache-aware streaming variant folder, under the real set's bundle names and
// features, hearing the tones of the multilingual tone table (ToneAlphabet.hpp:
// multilingualAlphabet(), the tone alphabet with "ä", "ö", "ü", "ß" and the tags "<en>", "<de>").
// Token ids are positions in that table; the blank is the table's size. Geometry (also in the
// folder's "metadata.json"): 112 mel frames a chunk (1120 ms), 9 carried, 121 fed to the encoder,
// encoder_dim 16, decoder_hidden 640, one decoder layer; prompts "auto" 0 (the default), "en" 1,
// "de" 2; the language tags' ids are lang_tag_token_ids.
//
//   "preprocessor"             "audio" float32 [1, n], "audio_length" int32 [1] -> "mel" float32
//                              [1, 128, n / 160 + 1] (the tone log-mel) and "mel_length" int32 [1]
//   "encoder"                  "mel" float32 [1, 128, 121], "mel_length" int32 [1], "prompt_id"
//                              int32 [1], "cache_channel", "cache_time" float32 (the metadata's
//                              shapes), "cache_len" int32 [1] -> "encoded" float32 [1, 16, 14],
//                              "encoder_proj" float32 [1, 14, 640] (frame before channel, the same
//                              reports as "encoded"), "encoded_length" int32 [1] and the three
//                              caches' "…_out". Like the English tone streaming encoder it hears the
//                              chunks as one stream (a tone split across two chunks is reported
//                              once); on the stream's first encoder frame it reports first the tag
//                              of the prompt's language (none for "auto" or an unknown prompt).
//   "decoder"                  "token" int32 [1, 1], "token_length" int32 [1], "h_in", "c_in"
//                              float32 [1, 1, 640] -> "decoder_out" float32 [1, 640, 1], "h_out",
//                              "c_out": counts the tokens fed since the stream began (blank not
//                              counted)
//   "joint"                    "encoder" float32 [1, 16, 1], "decoder" float32 [1, 640, 1] ->
//                              "logits" float32 [1, 1, 1, V + 1]: the frame's first report not fed
//                              yet, else the blank
//   "decoder_joint"            the two in one: "token", "token_length", "h_in", "c_in", "encoder"
//                              -> "logits", "h_out", "c_out"
//   "joint_noencproj_batched"  "encoder_proj" float32 [1, 4, 640], "decoder" float32 [1, 640, 1]
//                              -> "logits" float32 [1, 4, 1, V + 1]: row by row as the joint
//
// A compiled bundle is "<name>.mlmodelc" with a marked "coremldata.bin" naming this family; a
// package is "<name>.mlpackage" (ModelCompiler.hpp) whose program file holds the same text, so that
// its compiled bundle opens as the same model. The models keep no state between predictions beyond
// what the caches and states carry, write into output backings of their outputs' shape and type, and
// may run on several threads at once.

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/sim/ToneFeatures.hpp"

namespace platform::sim {

inline constexpr std::string_view toneMultilingualFamily = "nemotron multilingual";
// The models' bundle names without extension, in the order a folder load tries them.
inline constexpr std::array<std::string_view, 6> toneMultilingualModelNames = {
    "preprocessor", "encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"};
// The other fused decoders, bundles a folder may hold in place of "decoder_joint" (a folder holds at
// most one fused model): "decoder_joint_argmax" answers "token_id" int32 [1] for the logits'
// maximum, "decoder_joint_noencproj" reads the frame's "encoder_proj" float32 [1, 1, 640] in place
// of "encoder". Not part of the folder written by writeToneMultilingualFolder.
inline constexpr std::array<std::string_view, 2> toneMultilingualFusedAlternatives = {
    "decoder_joint_argmax", "decoder_joint_noencproj"};
// The encoder in its stateful form, written as the folder's "encoder" bundle in place of the
// explicit one: the same encoder with "cache_channel" and "cache_time" as the model's states (no
// such inputs, no "…_out" of them), updated in place by each prediction, which needs the state.
// Opens as such on any system; only a system with stateful models makes its state.
inline constexpr std::string_view toneMultilingualStatefulEncoder = "encoder_stateful";
inline constexpr int toneMultilingualBatchFrames = 4; // K of the batched joint
inline constexpr int toneMultilingualEncoderDim = 16;
inline constexpr int toneMultilingualDecoderHidden = 640;
inline constexpr int toneMultilingualChunkMs = 1120;
inline constexpr int toneMultilingualAutoPrompt = 0;
inline constexpr int toneMultilingualEnglishPrompt = 1;
inline constexpr int toneMultilingualGermanPrompt = 2;

enum class ToneBundleForm { compiled, package, both };

// One model's bundle (a name of toneMultilingualModelNames or toneMultilingualFusedAlternatives, or
// toneMultilingualStatefulEncoder) in the folder, in the form (both: the compiled bundle and the
// package). Replaces what was there under those names. Throws
// std::invalid_argument for another name, std::filesystem::filesystem_error or std::runtime_error
// when a file cannot be written.
void writeToneMultilingualBundle(const std::filesystem::path& folder, std::string_view model,
                                 ToneBundleForm form = ToneBundleForm::compiled);
// A whole variant folder: "metadata.json", "tokenizer.json" and the six models in the form. New
// folders are 0700, files 0600.
void writeToneMultilingualFolder(const std::filesystem::path& folder,
                                 ToneBundleForm form = ToneBundleForm::compiled);
// The variant folders "nemotron-multilingual/latin/1120ms" and "nemotron-multilingual/multilingual/1120ms"
// below the store, compiled; returns both, latin first.
std::vector<std::filesystem::path> installToneMultilingualModels(const std::filesystem::path& store);

// Registers the eight implementations with the process's model runtime for its lifetime, beside any
// other family's models of the same bundle names.
class ToneMultilingualModelRegistration {
  public:
    ToneMultilingualModelRegistration();

  private:
    std::vector<detail::ToneFamilyRegistration> registrations_;
};

} // namespace platform::sim
