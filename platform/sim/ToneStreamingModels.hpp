#pragma once
// The demonstration streaming model set of the simulated world: the models of an English
// cache-aware streaming folder, under the real set's bundle names and features, hearing the tones of
// the tone alphabet (ToneAlphabet.hpp). One folder per chunk size; each folder's "metadata.json"
// gives its small geometry, and its bundles declare the same geometry (their arrays' shapes).
//
//   "preprocessor.mlmodelc"          "audio" float32 [1, n], "audio_length" int32 [1] -> "mel"
//                                    float32 [1, 128, n / 160 + 1] (the tone log-mel of the valid
//                                    samples) and "mel_length" int32 [1]
//   "encoder/encoder_int8.mlmodelc"  "mel" float32 [1, 128, W] (W = pre_encode_cache carried frames
//                                    and the chunk's own), "mel_length" int32 [1], "cache_channel",
//                                    "cache_time" float32 (the metadata's shapes), "cache_len" int32
//                                    [1] -> "encoded" float32 [1, encoder_dim, ceil((W - P) / 8)]
//                                    (P = pre_encode_cache),
//                                    "encoded_length" int32 [1] and the three caches' "..._out". It
//                                    hears the chunk's own frames as one stream with the chunks
//                                    before: the channel cache carries the tone the previous chunk's
//                                    last frames sounded, how long and whether it was reported, and
//                                    how many tones the stream reported, so a tone split across two
//                                    chunks is reported once. A tone is reported on its fourth frame:
//                                    in the encoder frame holding that mel frame, element 0 counts
//                                    the frame's reports and elements 1 + 2j, 2 + 2j hold the j-th
//                                    one's place in the stream (1 for the first) and token id
//   "decoder.mlmodelc"               "token" int32 [1, 1], "token_length" int32 [1], "h_in", "c_in"
//                                    float32 [decoder_layers, 1, decoder_hidden] -> "decoder_out"
//                                    float32 [1, decoder_hidden, 1], "h_out", "c_out": element 0 counts
//                                    the tokens fed since the stream began (the blank not counted)
//   "joint.mlmodelc"                 "encoder" float32 [1, encoder_dim, 1], "decoder" float32
//                                    [1, decoder_hidden, 1] -> "logits" float32 [1, 1, 1, vocab + 1]:
//                                    the frame's first report not fed yet, else the blank (id
//                                    vocab_size), at 0 and every other id at -20
//   "decoder_joint.mlmodelc"         the decoder and the joint in one: "token", "token_length",
//                                    "h_in", "c_in", "encoder" -> "logits", "h_out", "c_out"
//
// The token ids are the tones' positions in the alphabet; "tokenizer.json" maps each id to its
// piece. Only bundles whose "coremldata.bin" carries the tone marker and names this family open.
// The models keep no state between predictions beyond what the caches and states carry, write into
// output backings of their outputs' shape and type, and may run on several threads at once.

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/sim/ToneFeatures.hpp"

namespace platform::sim {

inline constexpr std::string_view toneStreamingPreprocessorBundle = "preprocessor.mlmodelc";
inline constexpr std::string_view toneStreamingEncoderBundle = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view toneStreamingDecoderBundle = "decoder.mlmodelc";
inline constexpr std::string_view toneStreamingJointBundle = "joint.mlmodelc";
inline constexpr std::string_view toneStreamingDecoderJointBundle = "decoder_joint.mlmodelc";
inline constexpr std::string_view toneStreamingMetadataFile = "metadata.json";
inline constexpr std::string_view toneStreamingTokenizerFile = "tokenizer.json";
inline constexpr std::string_view toneStreamingFamily = "nemotron streaming";

// One chunk size's folder: its name in a model store and its chunk's mel frames.
struct ToneStreamingChunk {
    std::string_view folder;
    int chunkMs;
    int chunkMelFrames;
};
// 2240, 1120 and 560 ms, in that order.
const std::vector<ToneStreamingChunk>& toneStreamingChunks();
// The fixed part of every folder's geometry.
inline constexpr int toneStreamingPreEncodeCache = 9;
inline constexpr int toneStreamingEncoderDim = 16;
inline constexpr int toneStreamingDecoderHidden = 8;
inline constexpr int toneStreamingDecoderLayers = 1;

// Writes the three chunk sizes' folders into the store (the five bundles with their marked
// "coremldata.bin", "metadata.json", "tokenizer.json"), replacing what was there under those names;
// returns the folders, 2240 ms first. New folders are 0700, files 0600. Throws
// std::filesystem::filesystem_error or std::runtime_error when a folder or file cannot be written.
std::vector<std::filesystem::path> installToneStreamingModels(const std::filesystem::path& store);

// Registers the five implementations with the process's model runtime for its lifetime, beside any
// other family's models of the same bundle names.
class ToneStreamingModelRegistration {
  public:
    ToneStreamingModelRegistration();

  private:
    std::vector<detail::ToneFamilyRegistration> registrations_;
};

} // namespace platform::sim
