#include "Murmelix/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>

#include <fmt/format.h>

#include "Murmelix/Supertonic3Error.hpp"
#include "platform/crypto/Random.hpp"

namespace murmelix::Supertonic3LatentSampler {

namespace {

constexpr std::int64_t latentElementLimit = std::int64_t{1} << 31;
// A smaller first draw would take the logarithm towards infinity.
constexpr float smallestFirstDraw = 0.0001f;
// 2π rounded toward zero to a float, one unit in the last place below the nearest float.
constexpr float latentTwoPi = 6.2831850f;
constexpr float uniformStep = 0x1p-24f;

[[noreturn]] void failLatent(const std::string& expected, const std::string& got) {
    throw Supertonic3Error::invalidTensorShape("latent", expected, got);
}

// Waveform samples of one item: the float product truncated toward zero, at least 0.
std::int64_t latentSamples(float duration, std::int64_t sampleRate, std::size_t item) {
    const float product = duration * static_cast<float>(sampleRate);
    // 2^63 is exactly a float; every finite float below it converts.
    if (!std::isfinite(product) || product >= 0x1p63f || product < -0x1p63f)
        failLatent("a finite duration × sample rate within 64 bits",
                   fmt::format("{} × {} for item {}", duration, sampleRate, item));
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(product));
}

std::int64_t framesOf(std::int64_t samples, std::int64_t chunk) {
    return samples / chunk + (samples % chunk != 0 ? 1 : 0);
}

// 24 bits per draw from the system's source, fetched a block at a time.
class SystemUniformDraws {
  public:
    float operator()() {
        if (next_ == bytes_.size()) {
            if (!platform::crypto::randomBytes(bytes_.data(), bytes_.size()))
                throw Supertonic3Error::inferenceFailed("latent", "the system's random source failed");
            next_ = 0;
        }
        const std::uint32_t bits = std::uint32_t{bytes_[next_]} | std::uint32_t{bytes_[next_ + 1]} << 8 |
                                   std::uint32_t{bytes_[next_ + 2]} << 16;
        next_ += 3;
        return static_cast<float>(bits) * uniformStep;
    }

  private:
    std::array<std::uint8_t, 3 * 1024> bytes_{};
    std::size_t next_ = bytes_.size();
};

} // namespace

RandomSource systemRandomSource() { return SystemUniformDraws{}; }

RandomSource seededRandomSource(std::uint32_t seed) {
    return
        [engine = std::mt19937(seed)]() mutable { return static_cast<float>(engine() >> 8) * uniformStep; };
}

NoisyLatent sampleNoisyLatent(std::span<const float> durations, std::int64_t sampleRate,
                              std::int64_t baseChunkSize, std::int64_t chunkCompress, std::int64_t latentDim,
                              const RandomSource& rng) {
    // Every bound is checked before anything is allocated.
    const auto bsz = static_cast<std::int64_t>(durations.size());
    std::int64_t channels = 0;
    if (__builtin_mul_overflow(latentDim, chunkCompress, &channels) || channels < 0)
        failLatent("a non-negative channel count (latent dim × chunk compress)",
                   fmt::format("{} × {}", latentDim, chunkCompress));

    // The longest item's samples; for a non-negative rate the same as the longest duration's.
    std::int64_t longest = 0;
    for (std::size_t item = 0; item < durations.size(); ++item)
        longest = std::max(longest, latentSamples(durations[item], sampleRate, item));

    std::int64_t chunk = 0;
    std::int64_t length = 0;
    if (longest > 0) {
        if (__builtin_mul_overflow(baseChunkSize, chunkCompress, &chunk) || chunk <= 0)
            failLatent("a positive chunk (base chunk size × chunk compress)",
                       fmt::format("{} × {}", baseChunkSize, chunkCompress));
        length = framesOf(longest, chunk);
    }

    std::int64_t frames = 0;
    std::int64_t elements = 0;
    if (__builtin_mul_overflow(bsz, length, &frames) || __builtin_mul_overflow(frames, channels, &elements) ||
        elements > latentElementLimit || frames > latentElementLimit)
        failLatent(fmt::format("at most {} elements", latentElementLimit),
                   fmt::format("{} × {} × {}", bsz, channels, length));

    std::vector<std::int64_t> itemFrames(durations.size(), 0);
    if (length > 0)
        for (std::size_t item = 0; item < durations.size(); ++item)
            itemFrames[item] = framesOf(latentSamples(durations[item], sampleRate, item), chunk);

    NoisyLatent result;
    result.dims = Dims{bsz, channels, length};
    result.noisyLatent.assign(static_cast<std::size_t>(elements), 0.0f);
    // Index order: item, channel, frame; u1 then u2 for each element. The float overloads of log,
    // cos and sqrt keep every step in 32 bits.
    float* out = result.noisyLatent.data();
    for (std::int64_t k = 0; k < elements; ++k) {
        float u1 = rng();
        const float u2 = rng();
        if (u1 <= smallestFirstDraw) u1 = smallestFirstDraw;
        out[k] = std::sqrt(-2.0f * std::log(u1)) * std::cos(latentTwoPi * u2);
    }
    // Every element was drawn, so an item's noise does not depend on the other items' lengths.
    for (std::int64_t item = 0; item < bsz; ++item) {
        const std::int64_t kept = itemFrames[static_cast<std::size_t>(item)];
        if (kept >= length) continue;
        for (std::int64_t channel = 0; channel < channels; ++channel) {
            float* row = out + (item * channels + channel) * length;
            std::fill(row + kept, row + length, 0.0f);
        }
    }
    result.latentMask = mask(itemFrames, length);
    return result;
}

std::vector<float> mask(std::span<const std::int64_t> lengths, std::int64_t maxLen) {
    const std::int64_t width = std::max<std::int64_t>(0, maxLen);
    std::vector<float> rows(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t row = 0; row < lengths.size(); ++row) {
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[row], 0, width);
        std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(width)), ones,
                    1.0f);
    }
    return rows;
}

} // namespace murmelix::Supertonic3LatentSampler
