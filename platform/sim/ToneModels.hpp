#pragma once
// The demonstration Parakeet model set of the simulated world: four models with the real set's
// bundle names and features that recognise the pure tones of the tone alphabet (ToneAlphabet.hpp)
// instead of speech, so that recognition runs from audio to text with the real decoder here.
//
//   "Preprocessor.mlmodelc"    "audio_signal" float32 [1, n], "audio_length" int32 [1] -> "mel"
//                              float32 [1, 128, n / 160 + 1] (log-mel of the valid samples, 25 ms
//                              Hann windows every 10 ms; frames past the valid ones are silence)
//                              and "mel_length" int32 [1]
//   "Encoder.mlmodelc"         "mel", "mel_length" -> "encoder" float32 [1, 1024, ceil(F / 8)] and
//                              "encoder_length" int32 [1]: a tone that starts in frame e is shown in
//                              frame e + 1 (element k: how clearly tone k starts, element 64: how
//                              many starts of the same tone in a row this one makes, 65 to 67 and
//                              from 128: which of the starts the joint answers it is, and their
//                              tones before and after it)
//   "Decoder.mlmodelc"         "targets" int32 [1, 1], "target_length" int32 [1], "h_in", "c_in"
//                              float32 [2, 1, 640] -> "decoder" float32 [1, 640, 1], "h_out",
//                              "c_out": the state remembers the last token fed, how many times in
//                              a row it was fed, how many tokens since the blank and the latest
//                              of them
//   "JointDecisionv3.mlmodelc" "encoder_step" float32 [1, 1024, 1], "decoder_step" float32
//                              [1, 640, 1] -> "token_id", "token_prob", "duration" (int32, float32,
//                              int32 [1, 1, 1]): the tone starting there with its clarity and
//                              duration class 1, or the blank when none does or the prediction
//                              network has already been fed that very start, just now or before
//                              the tokens fed since; its creator-defined metadata "vocab_size"
//                              says 8192 (the blank's id)
//
// The level rules: a mel frame sounds a tone when its loudest tone band holds at least half of the
// tone bands' power, is within 20 dB of the input's loudest frame and above a tone of amplitude
// 0.01; a tone is heard after 4 such frames in a row. So the encoder shows one tone per sound, the
// loudest: two tones at once (a misread character, 8 dB apart) start only the louder one, and a
// tone 12 dB quieter than the rest under 20 dB of white noise is still heard. The tone CTC set
// (ToneCtcModels.hpp) reads the same frames but gives a quieter second tone its share too.
//
// The models open only bundles whose "coremldata.bin" carries the tone marker, so a real set of
// the same names is never run as tones. They write into output backings of their outputs' shape
// and type and keep no state between predictions that an output depends on (only output arrays
// that no one holds any more, to hand out again), so any thread may run them.

#include <filesystem>
#include <string_view>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view tonePreprocessorBundle = "Preprocessor.mlmodelc";
inline constexpr std::string_view toneEncoderBundle = "Encoder.mlmodelc";
inline constexpr std::string_view toneDecoderBundle = "Decoder.mlmodelc";
inline constexpr std::string_view toneJointBundle = "JointDecisionv3.mlmodelc";
// The v3 set's folder in a model store and its vocabulary file.
inline constexpr std::string_view toneStoreFolder = "parakeet-tdt-0.6b-v3";
inline constexpr std::string_view toneVocabularyFile = "parakeet_vocab.json";
// What the first line of a tone bundle's "coremldata.bin" says.
inline constexpr std::string_view toneBundleMarker = "quorvel tone model";
// The vocabulary's piece for the ids below the blank that no tone sounds.
inline constexpr std::string_view toneUnknownPiece = "<unk>";

// Writes the four bundles and the vocabulary (an object from token id to piece, every id from 0
// up to the blank's) into the store's v3 folder, replacing what was there under those names;
// returns the folder. New folders are 0700, the files 0600. Throws
// std::filesystem::filesystem_error or std::runtime_error when a folder or file cannot be written.
std::filesystem::path installToneModels(const std::filesystem::path& store);

// Registers the four implementations with the process's model runtime for its lifetime.
class ToneModelRegistration {
  public:
    ToneModelRegistration();
    ToneModelRegistration(ToneModelRegistration&&) noexcept = default;
    ToneModelRegistration& operator=(ToneModelRegistration&&) noexcept = default;

  private:
    ml::ScopedModelRegistration preprocessor_;
    ml::ScopedModelRegistration encoder_;
    ml::ScopedModelRegistration decoder_;
    ml::ScopedModelRegistration joint_;
};

} // namespace platform::sim
