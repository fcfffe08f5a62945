#pragma once
// The demonstration speaker-embedding model of the simulated world: the real model's bundle name,
// with features of our own, naming the register of the tone speakers (ToneSpeaker::speakingAs) that
// spoke.
//
//   "wespeaker_v2.mlmodelc"
//       "waveform" float32 [1, 160000] (10 s at 16 kHz, zero-padded),
//       "mask" float32 [1, 589] (one weight per frame: frame f covers samples 270f to 270f + 990)
//    -> "embedding" float32 [1, 256]
//
// Only the samples of the frames whose mask is above 0.5 are heard. Their power at each of the four
// registers' five tones is summed over Hann-windowed frames of the same grid; register r takes the
// share w of the power of all twenty tones, and each of its tones the share t of the register's.
// Register r owns values 64(r - 1) to 64r - 1: w in the first 59, 3 w t in the last five, tone by
// tone; the whole is then made unit length, and no tone power at all gives all zeros. So two
// stretches of one speaker lie within a cosine distance of 0.15 whatever they say (the register's
// 59 equal values outweigh its five tone values), two speakers' stretches are 1 apart, and
// overlapped speech lies between.
//
// The model opens only bundles whose "coremldata.bin" carries the tone marker and names the
// "speaker embedding" family. It keeps no state between predictions, writes into output backings
// of its output's shape and type, and may run on several threads at once.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view toneSpeakerEmbeddingBundle = "wespeaker_v2.mlmodelc";
// The set's folder in a model store, shared with the segmentation bundle.
inline constexpr std::string_view toneSpeakerEmbeddingFolder = "speaker-diarization";
inline constexpr std::string_view toneSpeakerEmbeddingFamily = "speaker embedding";
inline constexpr std::int64_t toneEmbeddingWaveformSamples = 160000;
inline constexpr std::int64_t toneEmbeddingMaskFrames = 589;
inline constexpr std::int64_t toneEmbeddingFrameHop = 270;
inline constexpr std::int64_t toneEmbeddingFrameSamples = 990;
inline constexpr std::int64_t toneEmbeddingWidth = 256;
// Each register's share of the embedding, and how many of its values hold its tones.
inline constexpr std::int64_t toneEmbeddingRegisterWidth = 64;
inline constexpr std::int64_t toneEmbeddingToneValues = 5;

// Writes the bundle with its marked "coremldata.bin" into the store's "speaker-diarization" folder,
// leaving the folder's other bundles alone; returns the folder.
// New folders are 0700, files 0600. Throws std::filesystem::filesystem_error or
// std::runtime_error when it cannot be written.
std::filesystem::path installToneSpeakerEmbeddingModel(const std::filesystem::path& store);

// Registers the implementation with the process's model runtime for its lifetime.
class ToneSpeakerEmbeddingRegistration {
  public:
    ToneSpeakerEmbeddingRegistration();
    ToneSpeakerEmbeddingRegistration(ToneSpeakerEmbeddingRegistration&&) noexcept = default;
    ToneSpeakerEmbeddingRegistration& operator=(ToneSpeakerEmbeddingRegistration&&) noexcept = default;

  private:
    ml::ScopedModelRegistration model_;
};

} // namespace platform::sim
