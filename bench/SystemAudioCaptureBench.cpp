// The program's side of capturing a call at 48 kHz, per 512-frame IO cycle with two streams (the
// microphone and the system audio): the input callback's handling (copy, peaks, mixing) and the
// resampling to 16 kHz that the recorder does with each mixed delivery. The machine making the
// audio is not timed. core_percent is the share of one core per second of audio.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "calls/MonoResampler.hpp"
#include "calls/SystemAudioCapture.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

constexpr std::uint32_t kFrames = 512;
constexpr double kRate = 48000;

std::vector<float> speechLike(double phase) {
    std::vector<float> out(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const double t = phase + i;
        out[i] = static_cast<float>(0.3 * std::sin(t * 0.021) + 0.05 * std::sin(t * 0.39));
    }
    return out;
}

void BM_SystemAudioCaptureDelivery(benchmark::State& state) {
    auto resampler = quorvel::MonoResampler::make(kRate);
    std::size_t produced = 0;
    auto queue = platform::dispatch::Queue::makeSerial("bench.call-audio");
    auto capture = std::make_shared<quorvel::SystemAudioCapture>(queue, [&](std::vector<float> samples) {
        const auto converted = resampler->convert(samples);
        produced += converted.size();
        benchmark::DoNotOptimize(converted.data());
    });
    std::vector<float> mic = speechLike(0), tap = speechLike(1000);
    platform::audio::AudioBufferList list;
    list.buffers.push_back({1, kFrames * 4, mic.data()});
    list.buffers.push_back({1, kFrames * 4, tap.data()});
    // As the input callback does: the capture held weakly, locked per delivery.
    const std::weak_ptr<quorvel::SystemAudioCapture> weak = capture;
    for (auto _ : state)
        if (auto live = weak.lock()) live->handle(list);
    const double audioSeconds = static_cast<double>(state.iterations()) * kFrames / kRate;
    state.counters["core_percent"] =
        benchmark::Counter(audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["out_per_delivery"] =
        static_cast<double>(produced) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SystemAudioCaptureDelivery);

} // namespace
