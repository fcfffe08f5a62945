#pragma once
// The demonstration voice-activity model of the simulated world: the real model's bundle name and
// features, hearing the tones of both tone tables (ToneAlphabet.hpp) as speech.
//
//   "silero-vad-unified-256ms-v6.0.0.mlmodelc"
//       "audio_input" float32 [1, 4160] (64 context samples, then the 4096 chunk samples),
//       "hidden_state" and "cell_state" float32 [1, 128]
//    -> "vad_output" float32 [1, 1], "new_hidden_state" and "new_cell_state" float32 [1, 128]
//
// Its evidence is tonal energy: of the chunk samples' power between 200 Hz and 7.6 kHz (a
// Hann-windowed 4096-point transform), the share within three bins of a tone of either table;
// evidence = clamp((share - 0.3) / 0.4, 0, 1), and 0 for a chunk quieter than -80 dBFS (its root
// mean square against full scale 1). White noise puts about a quarter of its power near tones, so
// it gives none. The recurrent state carries the last probability: "vad_output" = max(evidence,
// 0.5 x "hidden_state"[0]); "new_hidden_state" is the input with element 0 set to it and
// "new_cell_state" the input with element 0 raised by 1 (chunks heard). So silence after speech
// reads 0.5, then 0.25, fading towards 0.
//
// The model opens only bundles whose "coremldata.bin" carries the tone marker and names the "vad"
// family. It keeps no state between predictions that an output depends on, writes into output
// backings of its outputs' shape and type, and may run on several threads at once.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::sim {

inline constexpr std::string_view toneVadBundle = "silero-vad-unified-256ms-v6.0.0.mlmodelc";
// The set's folder in a model store.
inline constexpr std::string_view toneVadFolder = "silero-vad";
inline constexpr std::string_view toneVadFamily = "vad";
inline constexpr std::int64_t toneVadContextSamples = 64;
inline constexpr std::int64_t toneVadChunkSamples = 4096;
inline constexpr std::int64_t toneVadAudioSamples = toneVadContextSamples + toneVadChunkSamples;
inline constexpr std::int64_t toneVadStateWidth = 128;

// Writes the bundle with its marked "coremldata.bin" into the store's "silero-vad" folder,
// replacing what was there under that name; returns the folder. New folders are 0700, files 0600.
// Throws std::filesystem::filesystem_error or std::runtime_error when it cannot be written.
std::filesystem::path installToneVadModels(const std::filesystem::path& store);

// Registers the implementation with the process's model runtime for its lifetime.
class ToneVadModelRegistration {
  public:
    ToneVadModelRegistration();
    ToneVadModelRegistration(ToneVadModelRegistration&&) noexcept = default;
    ToneVadModelRegistration& operator=(ToneVadModelRegistration&&) noexcept = default;

  private:
    ml::ScopedModelRegistration model_;
};

} // namespace platform::sim
