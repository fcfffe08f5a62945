// The Supertonic-3 starting latent of 10 s of speech at the voice's configuration: 144 channels ×
// 144 frames, two seeded draws per element, and its mask.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/Supertonic3LatentSampler.hpp"

namespace {

void BM_Supertonic3SampleNoisyLatent(benchmark::State& state) {
    namespace Sampler = murmelix::Supertonic3LatentSampler;
    // 10 s × 44,100 Hz in frames of 3,072 samples: 144 frames.
    const std::vector<float> durations = {10.0f};
    std::uint32_t seed = 1;
    std::int64_t elements = 0;
    for (auto _ : state) {
        const Sampler::NoisyLatent latent =
            Sampler::sampleNoisyLatent(durations, 44100, 512, 6, 24, Sampler::seededRandomSource(seed++));
        benchmark::DoNotOptimize(latent.noisyLatent.data());
        elements = static_cast<std::int64_t>(latent.noisyLatent.size());
    }
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_Supertonic3SampleNoisyLatent)->Unit(benchmark::kMicrosecond);

} // namespace
