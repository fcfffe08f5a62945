#pragma once
// Turns interleaved multi-channel audio into mono and sums several mono streams into one, as a
// call's two sides are joined.

#include <vector>

namespace quorvel::MonoMixer {

// The mean of each whole frame's channels; fewer than 2 channels pass unchanged, a trailing partial
// frame is dropped, and more channels than samples give nothing.
std::vector<float> monoFromInterleaved(const std::vector<float>& samples, int channels);

// The sum of the non-empty streams, cut to the shortest and limited to -1 ... 1: two sides at full
// level clip rather than being averaged down.
std::vector<float> mix(const std::vector<std::vector<float>>& streams);

} // namespace quorvel::MonoMixer
