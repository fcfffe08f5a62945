#pragma once
// The fixed sizes of voice activity: one model call per 4096-sample chunk of 16 kHz audio, with
// the last 64 samples of the chunk before it in front and a 128-wide recurrent state.

#include <cstddef>

namespace murmelix::VadConstants {

inline constexpr int sampleRate = 16000;
inline constexpr std::size_t chunkSize = 4096;
inline constexpr std::size_t contextLength = 64;
// Length of the hidden state and of the cell state.
inline constexpr std::size_t stateSize = 128;
// The model's audio input: the context, then the chunk.
inline constexpr std::size_t modelInputSize = contextLength + chunkSize;

} // namespace murmelix::VadConstants
