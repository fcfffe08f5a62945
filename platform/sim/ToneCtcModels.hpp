#pragma once
// The demonstration CTC model set of the simulated world, for vocabulary boosting: the two models
// of a Parakeet CTC folder, under the real set's bundle names and features, hearing the tones of
// the tone alphabet (ToneAlphabet.hpp) that the tone Parakeet set hears.
//
//   "MelSpectrogram.mlmodelc"  "audio" float32 [1, 240000] (declared so), "audio_length" int32 [1]
//                              -> "melspectrogram_features" float32 [1, 128, F] (F = n / 160 + 1:
//                              the tone log-mel of the valid samples, frames past them silence) and
//                              "mel_length" int32 [1] (the valid frames)
//   "AudioEncoder.mlmodelc"    "melspectrogram_features", "mel_length" int32 [1], "input_1"
//                              float16 [1, 1, 1, 1] -> "ctc_head_raw_output" float32 [1, T, V]
//                              (T = ceil(F / 8), V = the vocabulary's size + 1, the blank last):
//                              raw scores whose log-softmax gives a tone's piece a log-probability
//                              near 0 on the frames the tone sounds in (lower for a weak or noisy
//                              tone, though still first), the blank on silence, gaps and padding,
//                              and a blank frame between two sounds of the same tone; a second
//                              tone sounding at once (its band second loudest on most of the
//                              sound's frames, above the detection floor, with at least 7 % of the
//                              tone bands' power) gets its share of the heard probability on the
//                              same frames, the loudest tone's piece the rest (a tone 8 dB under
//                              another: about -2 against about -0.15); any other piece e^-30
//
// The folder's "vocab.json" maps ids to pieces (the tones' pieces in alphabet order, then
// "<unk>"); its "tokenizer.json" is a BPE tokenizer over the same pieces with a few merges whose
// results are no piece of the vocabulary. Only bundles whose "coremldata.bin" carries the tone
// marker on its first line open. The mel bundle's "coremldata.bin" also declares the "audio"
// input, as a compiled model carries its input descriptions: a line "audio [1, 240000] float32";
// [n] and float16 declarations are taken too (the spotter then makes [n], float16 arrays). The
// models keep no state between predictions that an output depends on, write into output backings
// of their outputs' shape and type, and may run on several threads at once.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view toneCtcMelBundle = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view toneCtcEncoderBundle = "AudioEncoder.mlmodelc";
inline constexpr std::string_view toneCtcVocabularyFile = "vocab.json";
inline constexpr std::string_view toneCtcTokenizerFile = "tokenizer.json";
// The two variants' folders in a model store.
inline constexpr std::string_view toneCtc110mFolder = "parakeet-ctc-110m-coreml";
inline constexpr std::string_view toneCtc06bFolder = "parakeet-ctc-0.6b-coreml";
// The mel model's fixed input length.
inline constexpr std::int64_t toneCtcAudioSamples = 240000;

// Piece of each CTC id, in id order; the blank's id is the size.
const std::vector<std::string>& toneCtcVocabulary();
// The merges of "tokenizer.json", rank order: (left, right).
const std::vector<std::pair<std::string, std::string>>& toneCtcMerges();

// Writes both variants' folders into the store (the bundles with their marked "coremldata.bin",
// "vocab.json", "tokenizer.json"), replacing what was there under those names; returns the
// folders, 110M first. New folders are 0700, files 0600. Throws std::filesystem::filesystem_error
// or std::runtime_error when a folder or file cannot be written.
std::vector<std::filesystem::path> installToneCtcModels(const std::filesystem::path& store);

// Registers the two implementations with the process's model runtime for its lifetime.
class ToneCtcModelRegistration {
  public:
    ToneCtcModelRegistration();
    ToneCtcModelRegistration(ToneCtcModelRegistration&&) noexcept = default;
    ToneCtcModelRegistration& operator=(ToneCtcModelRegistration&&) noexcept = default;

  private:
    ml::ScopedModelRegistration melSpectrogram_;
    ml::ScopedModelRegistration encoder_;
};

} // namespace platform::sim
