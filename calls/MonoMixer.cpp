/*
 * Averages channels within one buffer, but adds separate streams together. Both functions are
 * stateless and return new vectors, leaving their input untouched.
 */
#include "calls/MonoMixer.hpp"

#include <algorithm>
#include <cstddef>

namespace quorvel::MonoMixer {

std::vector<float> monoFromInterleaved(const std::vector<float>& samples, int channels) {
    if (channels < 2) return samples;
    const auto c = static_cast<std::size_t>(channels);
    if (c > samples.size()) return {};
    const std::size_t frames = samples.size() / c;
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<float> mono(frames);
    const float* in = samples.data();
    for (std::size_t f = 0; f < frames; ++f, in += c) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < c; ++k) sum += in[k];
        mono[f] = sum * scale;
    }
    return mono;
}

std::vector<float> mix(const std::vector<std::vector<float>>& streams) {
    const std::vector<float>* first = nullptr;
    std::size_t length = 0;
    for (const auto& stream : streams) {
        // An empty stream is skipped here, or it would cut the common length to 0 and silence the
        // others.
        if (stream.empty()) continue;
        if (!first) {
            first = &stream;
            length = stream.size();
        } else {
            length = std::min(length, stream.size());
        }
    }
    if (!first) return {};
    std::vector<float> out(first->begin(), first->begin() + static_cast<std::ptrdiff_t>(length));
    for (const auto& stream : streams) {
        // Compared by address, since the first stream is already the starting content of the sum.
        if (stream.empty() || &stream == first) continue;
        for (std::size_t i = 0; i < length; ++i) out[i] += stream[i];
    }
    // Limited only after the whole sum: 0.8 + 0.7 - 0.6 ends at 0.9, while limiting at each step
    // would give 0.4.
    for (float& sample : out) sample = std::clamp(sample, -1.0f, 1.0f);
    return out;
}

} // namespace quorvel::MonoMixer
