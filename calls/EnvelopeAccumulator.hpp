#pragma once
// Reduces a recording whose length is known in advance to a fixed number of waveform levels of 0 to
// 15, keeping one running peak per level whatever the length.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

class EnvelopeAccumulator {
  public:
    // `totalSamples` is the expected length of the whole recording; callers pass
    // AudioImportPolicy::envelopeBuckets levels.
    EnvelopeAccumulator(std::int64_t totalSamples, std::int64_t buckets);

    // The next samples of the recording; those beyond the expected length go to the last level.
    void feed(std::span<const float> samples);
    // Exactly `buckets` levels; all 0 for silence or nothing fed.
    std::vector<std::uint8_t> finish() const;

  private:
    std::int64_t buckets;
    std::int64_t perBucket;
    std::vector<float> peaks;
    std::int64_t index = 0;
};

} // namespace quorvel
