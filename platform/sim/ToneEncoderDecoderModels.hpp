#pragma once
// The demonstration encoder-decoder model set of the simulated world: the encoder and the two
// cache-external decoders of the Cohere Transcribe folder, under the real set's bundle names and
// features, hearing the tones of the tone alphabet (ToneAlphabet.hpp) in the normalised log-mel
// features of the recogniser's front end (configured with the constants below).
//
//   "cohere_encoder.mlmodelc"       "input_features" float32 [1, 128, 3500] (mel bin, frame),
//                                   "feature_length" int32 [1] -> "hidden_states" float32
//                                   [1, 438, 4]: encoder frame e covers mel frames 8e … 8e + 7;
//                                   element 0 counts the tones starting there (their onset frame),
//                                   elements 1 … 3 hold each one's alphabet position + 1 (0 for
//                                   none). Only the first "feature_length" frames are heard; each
//                                   tone band's median is taken as its noise. A word cut by the
//                                   window's start or end (a tone within 12 frames of the edge) is
//                                   left out, so that neighbouring windows of long audio read the
//                                   words they share alike and end on whole words.
//   "cohere_decoder_cache_external_v2.mlmodelc" and "cohere_decoder_cache_external.mlmodelc"
//                                   "input_id", "position_id" int32 [1, 1], "encoder_hidden_states"
//                                   float32 [1, 438, 4], "cross_attention_mask" [1, 1, 1, 438],
//                                   "attention_mask" ([1, 1, 1, 108] for v2, [1, 1, 1, step + 1]
//                                   for v1), "k_cache_0" … "v_cache_7" [1, 8, 108, 128], all in
//                                   the cache type -> "logits" float32 [1, 1, 16384] and the caches'
//                                   "..._out". k_cache_0[0, 0, p, 0] carries how many tones the
//                                   tokens fed up to position p spell (the prompt spells none): a
//                                   step reads it at p - 1 (when the self mask leaves it open),
//                                   adds the tones of the token it is fed (from position 10 on),
//                                   writes it at its own position and, from position 9 on, scores
//                                   the longest piece matching the tones after them (+10, every
//                                   other id -10), or the end token once all are spelled.
//
// The tones are read from the encoder frames the cross mask leaves open. "vocab.json" maps the
// special tokens, "▁" (13764), the byte pieces of ".", ",", "?" and the pieces of one and two
// letters with and without "▁" in front (ids below). Only bundles whose "coremldata.bin" carries
// the tone marker and names this family open; the marker also carries the cache type. The models
// keep no state between predictions beyond what the caches carry and may run on several threads
// at once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneFeatures.hpp"

namespace platform::sim {

inline constexpr std::string_view toneEncoderDecoderFolder = "cohere-transcribe/q8";
inline constexpr std::string_view toneEncoderDecoderEncoderBundle = "cohere_encoder.mlmodelc";
inline constexpr std::string_view toneEncoderDecoderDecoderV2Bundle =
    "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view toneEncoderDecoderDecoderV1Bundle =
    "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view toneEncoderDecoderVocabFile = "vocab.json";
inline constexpr std::string_view toneEncoderDecoderFamily = "encoder-decoder";

// The front-end settings the encoder hears through; the rest is the recogniser's fixed 16000 Hz,
// hop 160, 128 mels from 0 to 8000 Hz and pre-emphasis 0.97. The whole 512-point window for the
// finest bands. A guard above what noise and leakage put into a band, yet below a tone at the
// speaker's level, so that each band's quietest frames sit at about ln(guard) and its energy comes
// back as guard × (e^(v − v_quietest) − 1). An epsilon so much larger than any bin's spread that
// the normalisation is a mean subtraction with one scale for every bin, which the encoder undoes.
inline constexpr int toneEncoderDecoderWinLength = 512;
inline constexpr float toneEncoderDecoderMagPower = 2.0f;
inline constexpr float toneEncoderDecoderLogZeroGuard = 0.1f;
inline constexpr float toneEncoderDecoderCmvnEpsilon = 1e4f;

// Geometry.
inline constexpr std::int64_t toneEncoderDecoderMelFrames = 3500;
inline constexpr std::int64_t toneEncoderDecoderEncoderFrames = 438;
inline constexpr std::int64_t toneEncoderDecoderHiddenWidth = 4;
inline constexpr std::int64_t toneEncoderDecoderVocabSize = 16384;
inline constexpr std::int64_t toneEncoderDecoderLayers = 8;
inline constexpr std::int64_t toneEncoderDecoderHeads = 8;
inline constexpr std::int64_t toneEncoderDecoderMaxSeqLen = 108;
inline constexpr std::int64_t toneEncoderDecoderHeadDim = 128;
inline constexpr std::int64_t toneEncoderDecoderPromptLength = 10;
inline constexpr float toneEncoderDecoderWinningLogit = 10.0f;
inline constexpr float toneEncoderDecoderOtherLogit = -10.0f;

// Token ids of the text pieces: a letter i (0 for "a") alone, after "▁", and a pair i, j alone or
// after "▁"; a byte b as "<0xHH>" at byteBase + b.
inline constexpr int toneEncoderDecoderEndToken = 3;
inline constexpr int toneEncoderDecoderWordStartToken = 13764;
inline constexpr int toneEncoderDecoderByteBase = 256;
inline constexpr int toneEncoderDecoderLetterBase = 1000;
inline constexpr int toneEncoderDecoderWordLetterBase = 1100;
inline constexpr int toneEncoderDecoderPairBase = 2000;
inline constexpr int toneEncoderDecoderWordPairBase = 3000;

// Every id of "vocab.json" with its piece.
const std::map<int, std::string>& toneEncoderDecoderVocabulary();
// The tones (alphabet positions) a token's piece spells: none for special tokens and unused ids.
std::vector<std::size_t> toneEncoderDecoderTonesOf(int tokenId);
// The token that greedy longest-match decoding gives for the tones from `from` on: the longest
// piece matching them ("▁" only at a piece's start), or the end token when none are left.
int toneEncoderDecoderNextToken(const std::vector<std::size_t>& tones, std::size_t from);

// Writes the store's folder "cohere-transcribe/q8" (the encoder and both decoders with their
// marked "coremldata.bin", "vocab.json"), replacing what was there under those names; returns the
// folder. The caches (and masks) are of `cacheType`, float16 or float32; std::invalid_argument for
// another. New folders are 0700, files 0600. Throws std::filesystem::filesystem_error or
// std::runtime_error when a folder or file cannot be written.
std::filesystem::path
installToneEncoderDecoderModels(const std::filesystem::path& store,
                                ml::MultiArrayDataType cacheType = ml::MultiArrayDataType::float16);

// Registers the three implementations with the process's model runtime for its lifetime, beside
// any other family's models of the same bundle names.
class ToneEncoderDecoderModelRegistration {
  public:
    ToneEncoderDecoderModelRegistration();

  private:
    std::vector<detail::ToneFamilyRegistration> registrations_;
};

} // namespace platform::sim
