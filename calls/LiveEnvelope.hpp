#pragma once
// The waveform levels of a recording whose length is not known in advance: one peak per second of
// audio is kept, and the levels are made from them at the end.

#include <cstdint>
#include <span>
#include <vector>

#include "calls/AudioImportPolicy.hpp"

namespace quorvel {

struct LiveEnvelope {
    explicit LiveEnvelope(int sampleRate = AudioImportPolicy::sampleRate) : rate(sampleRate) {}

    void feed(std::span<const float> samples);
    // `buckets` levels of 0 to 15, scaled as the import's waveform; the envelope is left as it is.
    std::vector<std::uint8_t> finish(int buckets = AudioImportPolicy::envelopeBuckets) const;

    // The peak absolute sample of every completed second.
    std::vector<float> perSecond;
    // The peak of the second in progress and the samples seen in it.
    float current = 0;
    std::int64_t framesInSecond = 0;
    int rate;

    bool operator==(const LiveEnvelope&) const = default;
};

} // namespace quorvel
