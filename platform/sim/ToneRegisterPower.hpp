#pragma once
// The power of the tone speakers' registers (ToneSpeaker.hpp) in frames of the diarization models'
// grid, shared by the tone speaker-embedding and segmentation models. Internal to platform/sim.

#include <cstddef>
#include <span>
#include <vector>

namespace platform::sim::detail {

// Hann-windowed probes of one frame length at the tones of registers 1 to `registers`: each tone
// at its frequency and at whole bins (sample rate / frame length) up to `reach` either side, so
// that the probes of a tone with reach 2 together hear its frequency ± 2.5 bins. The transform's
// squared magnitudes are summed per tone. Immutable once made, so one may serve several threads.
class ToneRegisterProbes {
  public:
    ToneRegisterProbes(std::size_t registers, std::size_t frameSamples, int reach);

    std::size_t tones() const { return tones_; }
    std::size_t frameSamples() const { return frameSamples_; }
    // The squared magnitudes at each tone's probes of the frame's samples (frameSamples() of them
    // from `frame` on), summed over its probes, added to `power` (tones() of them): tone t is
    // register t / 5 + 1's tone t mod 5.
    void addFramePower(const float* frame, std::span<double> power) const;
    // What turns those sums into the mean square of the signal within the probes' band: a sine of
    // amplitude A sounding over the whole frame at a tone's frequency gives A² / 2 with reach 2.
    double meanSquareScale() const { return meanSquareScale_; }

  private:
    // Probes are computed a block of this many values (cosine and sine of sixteen probes) at a
    // time, so that the sums stay in vector registers and a block's table in the cache.
    static constexpr std::size_t blockValues = 32;
    std::size_t tones_;
    std::size_t probesPerTone_;
    std::size_t frameSamples_;
    std::size_t blocks_;
    double meanSquareScale_;
    // [block][sample][blockValues]: the windowed cosine and sine of each probe, interleaved; the
    // values past the last probe are zero.
    std::vector<float> table_;
};

} // namespace platform::sim::detail
