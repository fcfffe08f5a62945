// Audio conversion to 16 kHz mono and the audio stream buffer: a minute of CD-rate stereo through the
// high-quality resampler, and the small writes a capture callback makes into a stream of 1 s chunks.

#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.hpp"
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/AudioStream.hpp"

namespace {

namespace audio = platform::audio;

// 60 s of 44.1 kHz stereo: real time is 60 s per iteration.
void BM_ResampleBuffer60sStereo(benchmark::State& state) {
    constexpr std::uint32_t frames = 44100 * 60;
    auto format = audio::AudioFormat::make(audio::CommonFormat::pcmFormatFloat32, 44100, 2, false);
    auto buffer = audio::PCMBuffer::make(*format, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        buffer->floatChannelData()[0][f] = static_cast<float>(0.4 * std::sin(0.0627 * f));
        buffer->floatChannelData()[1][f] = static_cast<float>(0.3 * std::sin(0.011 * f));
    }
    const murmelix::AudioConverter converter;
    for (auto _ : state) {
        std::vector<float> out = converter.resampleBuffer(*buffer);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["timesRealTime"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleBuffer60sStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10 ms writes into 1 s chunks with a bound consumer: one chunk every 100 writes.
void BM_AudioStreamWrite160(benchmark::State& state) {
    murmelix::AudioStream stream(1.0, 1.0, 0, murmelix::AudioStreamChunkingStrategy::useFixedSkip,
                                 murmelix::AudioStreamStartupStrategy::waitForFullChunk, 16000);
    long chunks = 0;
    stream.bind([&chunks](std::vector<float> chunk, double) {
        benchmark::DoNotOptimize(chunk.data());
        ++chunks;
    });
    const std::vector<float> block(160, 0.25f);
    const long before = bench::allocations.load();
    for (auto _ : state) stream.write(block);
    const long made = bench::allocations.load() - before;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["allocationsPerChunk"] =
        chunks > 0 ? static_cast<double>(made) / static_cast<double>(chunks) : 0;
}
BENCHMARK(BM_AudioStreamWrite160);

} // namespace
