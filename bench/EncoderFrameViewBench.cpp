// One encoder frame of 1024 floats copied out of an encoder output, as the decoder does once per
// step: from the [1, 1024, T] layout (a strided copy, hidden stride T) and from [1, T, 1024] (one
// contiguous move).

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/EncoderFrameView.hpp"

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr std::int64_t hidden = 1024;
constexpr std::int64_t frames = 188; // a 15-second window

void copyFrames(benchmark::State& state, const std::vector<std::int64_t>& shape) {
    auto output = MultiArray::make(shape, MultiArrayDataType::float32);
    for (std::int64_t i = 0; i < output->count(); ++i) output->setValue(i, static_cast<double>(i % 997));
    const murmelix::EncoderFrameView view(output, frames, hidden);
    std::vector<float> frame(static_cast<std::size_t>(hidden));
    std::int64_t t = 0;
    for (auto _ : state) {
        view.copyFrame(t, frame.data(), 1);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        t = t + 1 == frames ? 0 : t + 1;
    }
}

void BM_CopyFrameStrided(benchmark::State& state) { copyFrames(state, {1, hidden, frames}); }
BENCHMARK(BM_CopyFrameStrided);

void BM_CopyFrameContiguous(benchmark::State& state) { copyFrames(state, {1, frames, hidden}); }
BENCHMARK(BM_CopyFrameContiguous);

} // namespace
