#include "calls/EnvelopeAccumulator.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel {

// At least one level, so every sample has a slot to go to.
EnvelopeAccumulator::EnvelopeAccumulator(std::int64_t totalSamples, std::int64_t levelCount)
    : buckets(std::max<std::int64_t>(1, levelCount)),
      perBucket(std::max<std::int64_t>(1, totalSamples / buckets)),
      peaks(static_cast<std::size_t>(buckets), 0.0f) {}

void EnvelopeAccumulator::feed(std::span<const float> samples) {
    // Slot by slot rather than a division per sample: every sample of a run shares its slot.
    std::size_t at = 0;
    while (at < samples.size()) {
        const std::int64_t slot = std::min(index / perBucket, buckets - 1);
        const std::size_t left = samples.size() - at;
        const std::size_t run =
            slot == buckets - 1
                ? left
                : std::min<std::size_t>(left, static_cast<std::size_t>((slot + 1) * perBucket - index));
        float& peak = peaks[static_cast<std::size_t>(slot)];
        for (std::size_t i = at; i < at + run; ++i) peak = std::max(peak, std::fabs(samples[i]));
        at += run;
        index += static_cast<std::int64_t>(run);
    }
}

std::vector<std::uint8_t> EnvelopeAccumulator::finish() const {
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(buckets), 0);
    const float peak = *std::max_element(peaks.begin(), peaks.end());
    if (!(peak > 0.0001f)) return levels;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const float level = std::round(std::sqrt(peaks[i] / peak) * 15.0f);
        levels[i] = static_cast<std::uint8_t>(std::clamp(level, 0.0f, 15.0f));
    }
    return levels;
}

} // namespace quorvel
