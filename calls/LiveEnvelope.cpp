/*
 * Builds a waveform in two stages, so the length need not be known while audio arrives. Feeding
 * folds samples into a running peak and files it once a second is full; finishing spreads those
 * peaks over the requested slots and scales them against the loudest. A second may span several
 * deliveries, so its partial peak and count persist between calls.
 */
#include "calls/LiveEnvelope.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel {

void LiveEnvelope::feed(std::span<const float> samples) {
    // Second by second rather than a check per sample; at least one sample per step whatever the rate.
    std::size_t at = 0;
    while (at < samples.size()) {
        const std::int64_t room = std::max<std::int64_t>(1, rate - framesInSecond);
        const std::size_t run = std::min<std::size_t>(samples.size() - at, static_cast<std::size_t>(room));
        for (std::size_t i = at; i < at + run; ++i) current = std::max(current, std::fabs(samples[i]));
        at += run;
        framesInSecond += static_cast<std::int64_t>(run);
        if (framesInSecond >= rate) {
            perSecond.push_back(current);
            current = 0;
            framesInSecond = 0;
        }
    }
}

std::vector<std::uint8_t> LiveEnvelope::finish(int buckets) const {
    const std::int64_t n = std::max(0, buckets);
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(n), 0);
    const auto completed = static_cast<std::int64_t>(perSecond.size());
    const std::int64_t seconds = completed + (framesInSecond > 0 ? 1 : 0);
    if (n == 0 || seconds == 0) return levels;

    std::vector<float> slots(static_cast<std::size_t>(n), 0.0f);
    for (std::int64_t i = 0; i < seconds; ++i) {
        const float peak = i < completed ? perSecond[static_cast<std::size_t>(i)] : current;
        // Integer scaling keeps time order: 120 seconds into 60 slots puts seconds 0 and 1 in slot
        // 0. With fewer seconds than slots some stay 0: 3 into 6 fills 0, 2 and 4.
        float& slot = slots[static_cast<std::size_t>(std::min(i * n / seconds, n - 1))];
        slot = std::max(slot, peak);
    }
    const float peak = *std::max_element(slots.begin(), slots.end());
    // Scaling to so small a peak would draw faint noise at full height.
    if (!(peak > 0.0001f)) return levels;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The square root lifts quiet parts: a quarter of the peak gives 0.5 * 15 = 7.5, rounded
        // to 8.
        const float level = std::round(std::sqrt(slots[i] / peak) * 15.0f);
        levels[i] = static_cast<std::uint8_t>(std::clamp(level, 0.0f, 15.0f));
    }
    return levels;
}

} // namespace quorvel
