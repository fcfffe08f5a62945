#pragma once
// The demonstration speaker-segmentation model of the simulated world: the real model's bundle
// name and features, telling apart the tone speakers (ToneSpeaker::speakingAs) of a 10 s chunk.
//
//   "pyannote_segmentation.mlmodelc"
//       "audio" float32 [1, 1, 160000] (10 s at 16 kHz)
//    -> "segments" float32 [1, 589, 7] (frame f covers samples 270f to 270f + 990)
//
// Its local speakers 0, 1 and 2 are tone speakers 1, 2 and 3; speaker 4 is not heard. A register's
// power in a frame is that of its five tones' frequencies ± 40 Hz (Hann-windowed probes over the
// frame, ToneRegisterPower.hpp), as a mean square against that of a full-scale sine (dBFS).
// A speaker is active in a frame when its register's power there is above -60 dBFS, at least 10 dB
// above the register's quietest twentieth of the chunk's frames (the loudest of its 30 quietest
// frames, so noise alone never counts; noise that stops short of the chunk's end, as before zero
// padding, leaves that floor at silence and so is heard) and
// at least a tenth of the strongest register's in the frame (so a neighbour's leakage never
// counts). It must also be at least a third of the register's loudest frame in the chunk, so that
// a frame holds a speaker when one of its tones sounds for about half the frame or more, not as
// soon as a tone's edge reaches into it (a half-covered frame gives about 0.36 of a whole one).
// The frame's class is the powerset class of its active speakers (0 none, 1 to 3 speaker 0 to 2
// alone, 4 speakers 0 and 1, 5 speakers 0 and 2, 6 speakers 1 and 2); with three active, the two
// strongest, the lower speakers first at equal power. "segments" holds log-probabilities:
// ln 0.94 for the frame's class and ln 0.01 for each other.
//
// The model opens only bundles whose "coremldata.bin" carries the tone marker and names the
// "segmentation" family. It keeps no state between predictions, writes into output backings of its
// output's shape and type, and may run on several threads at once.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view toneSegmentationBundle = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view toneSegmentationFamily = "segmentation";
inline constexpr std::int64_t toneSegmentationSamples = 160000;
inline constexpr std::int64_t toneSegmentationFrames = 589;
inline constexpr std::int64_t toneSegmentationFrameHop = 270;
inline constexpr std::int64_t toneSegmentationFrameSamples = 990;
inline constexpr std::int64_t toneSegmentationClasses = 7;
// The tone speakers heard, from 1.
inline constexpr int toneSegmentationSpeakers = 3;

// Writes the bundle with its marked "coremldata.bin" into the store's "speaker-diarization" folder
// (toneSpeakerEmbeddingFolder), leaving the folder's other bundles alone; returns the folder.
// New folders are 0700, files 0600. Throws std::filesystem::filesystem_error or
// std::runtime_error when it cannot be written.
std::filesystem::path installToneSegmentationModel(const std::filesystem::path& store);

// Registers the implementation with the process's model runtime for its lifetime.
class ToneSegmentationRegistration {
  public:
    ToneSegmentationRegistration();
    ToneSegmentationRegistration(ToneSegmentationRegistration&&) noexcept = default;
    ToneSegmentationRegistration& operator=(ToneSegmentationRegistration&&) noexcept = default;

  private:
    ml::ScopedModelRegistration model_;
};

} // namespace platform::sim
