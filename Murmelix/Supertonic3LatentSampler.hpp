#pragma once
// The random starting latent of the Supertonic-3 denoising loop and its frame mask, drawn from the
// predicted durations. Stateless: every function may be called from any thread at once.
//
// A latent frame stands for baseChunkSize × chunkCompress waveform samples and holds latentDim ×
// chunkCompress channels. Each element is standard-normal noise from two uniform draws (Box–Muller,
// cosine branch), computed in 32-bit floats only; the source file is built without floating-point
// contraction, so a latent does not depend on the compiler's choice of fused operations.
//
// Reproducing a latent: seededRandomSource(seed) is std::mt19937 seeded with `seed`, each draw the
// top 24 bits of one 32-bit output times 2^-24. Elements are drawn in index order (item, channel,
// frame), two draws per element (u1, then u2), every element of every item, before the frames past
// an item's end are cleared; so the latent of a seed and of the durations is fixed.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace murmelix {

namespace Supertonic3LatentSampler {

// One uniform float in [0, 1) per call.
using RandomSource = std::function<float()>;

struct Dims {
    std::int64_t bsz = 0;      // batch items
    std::int64_t channels = 0; // channels per frame
    std::int64_t length = 0;   // frames
    bool operator==(const Dims&) const = default;
};

struct NoisyLatent {
    std::vector<float> noisyLatent; // [bsz, channels, length], row-major
    std::vector<float> latentMask;  // [bsz, length]: 1.0 inside an item, 0.0 after its end
    Dims dims;
};

// The system's random source: each draw 24 random bits (platform/crypto) times 2^-24. The bits are
// fetched in blocks, so one returned function should not be called from two threads at once; each
// call of this function gives an independent source. A failing system source throws
// Supertonic3Error (inferenceFailed, stage "latent").
RandomSource systemRandomSource();
// The reproducible source described at the top of this file.
RandomSource seededRandomSource(std::uint32_t seed);

// The latent of one batch, one duration (seconds) per item. Frames: w = duration × sampleRate as a
// float product truncated toward zero (a negative product counts as 0), frames = w / chunk rounded
// up, chunk = baseChunkSize × chunkCompress; the batch's length is the longest item's. Throws
// Supertonic3Error (invalidTensorShape, stage "latent") before allocating anything when a product is
// not finite or leaves the 64-bit range, the chunk is not positive while some item has samples,
// the channel count is negative or overflows, or the latent or its mask would exceed 2^31 elements.
NoisyLatent sampleNoisyLatent(std::span<const float> durations, std::int64_t sampleRate,
                              std::int64_t baseChunkSize, std::int64_t chunkCompress, std::int64_t latentDim,
                              const RandomSource& rng = systemRandomSource());

// lengths.size() rows of maxLen floats: row i starts with min(maxLen, lengths[i]) ones (none for a
// negative length), the rest 0. A negative maxLen counts as 0.
std::vector<float> mask(std::span<const std::int64_t> lengths, std::int64_t maxLen);

} // namespace Supertonic3LatentSampler

} // namespace murmelix
