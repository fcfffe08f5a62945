// The floor of the mel front end: a plain log-mel on FFTW's real transform with a kept plan, the
// same framing (pre-emphasis, centre padding, the window centred in 512 samples, hop 160), the same
// 128-band filterbank, each band over its non-zero bins only, and the same log guard. Each size runs
// against the product's own path in the same program: computeFlat of 1 s, computeFlatTransposed
// of 10 min and computeFlatInto of a 160 ms chunk. maxDifference is the largest gap to the product.

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/AudioMelSpectrogram.hpp"

namespace {

constexpr int kFFT = 512, kBins = kFFT / 2 + 1, kHop = 160, kWin = 400, kMels = 128;
constexpr float kPreemph = 0.97f, kLogFloor = 0x1p-24f;

class ReferenceLogMel {
  public:
    ReferenceLogMel()
        : in_(fftwf_alloc_real(kFFT)), out_(fftwf_alloc_complex(kBins)),
          plan_(fftwf_plan_dft_r2c_1d(kFFT, in_, out_, FFTW_ESTIMATE)), power_(kBins) {
        const murmelix::AudioMelSpectrogram tables; // the same window and filterbank
        window_ = tables.getHannWindow();
        for (const auto& row : tables.getFilterbank()) {
            int first = 0, last = kBins;
            while (first < kBins && row[first] == 0.0f) ++first;
            while (last > first && row[last - 1] == 0.0f) --last;
            bands_.push_back({first, std::vector<float>(row.begin() + first, row.begin() + last)});
        }
    }
    ~ReferenceLogMel() {
        fftwf_destroy_plan(plan_);
        fftwf_free(in_);
        fftwf_free(out_);
    }
    ReferenceLogMel(const ReferenceLogMel&) = delete;
    ReferenceLogMel& operator=(const ReferenceLogMel&) = delete;

    // Band m of frame f at f * kMels + m when frameMajor, else at m * frames + f.
    std::vector<float> compute(const std::vector<float>& x, bool frameMajor) {
        const std::size_t pad = kFFT / 2, n = x.size();
        std::vector<float> y(n + 2 * pad, 0.0f);
        y[pad] = x[0];
        for (std::size_t i = 1; i < n; ++i) y[pad + i] = x[i] - kPreemph * x[i - 1];
        const std::size_t frames = (y.size() - kWin) / kHop + 1, offset = (kFFT - kWin) / 2;
        std::vector<float> mel(frames * kMels);
        std::fill_n(in_, kFFT, 0.0f);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t start = f * kHop + offset, c = std::min<std::size_t>(y.size() - start, kWin);
            for (std::size_t i = 0; i < kWin; ++i) in_[offset + i] = i < c ? y[start + i] * window_[i] : 0.0f;
            fftwf_execute(plan_);
            for (int k = 0; k < kBins; ++k) power_[k] = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
            for (std::size_t m = 0; m < kMels; ++m) {
                float energy = 0.0f;
                for (std::size_t i = 0; i < bands_[m].weights.size(); ++i)
                    energy += bands_[m].weights[i] * power_[bands_[m].first + i];
                mel[frameMajor ? f * kMels + m : m * frames + f] = std::log(energy + kLogFloor);
            }
        }
        return mel;
    }

  private:
    float* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
    struct Band {
        int first;
        std::vector<float> weights;
    };
    std::vector<float> window_, power_;
    std::vector<Band> bands_;
};

std::vector<float> referenceTone(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.3 * std::sin(0.0863 * static_cast<double>(i)) +
                                  0.1 * std::sin(0.731 * static_cast<double>(i)));
    return x;
}

enum Path : std::int64_t { flat1s, transposed10min, chunk160ms };

std::vector<float> pathAudio(std::int64_t path) {
    return referenceTone(path == flat1s ? 16000 : path == transposed10min ? 16000 * 600 : 2560);
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    float most = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

void BM_ReferenceLogMel(benchmark::State& state) {
    ReferenceLogMel reference;
    const auto audio = pathAudio(state.range(0));
    const bool frameMajor = state.range(0) == transposed10min;
    for (auto _ : state) {
        auto mel = reference.compute(audio, frameMajor);
        benchmark::DoNotOptimize(mel.data());
    }
}

void BM_ProductLogMel(benchmark::State& state) {
    murmelix::AudioMelSpectrogram mel;
    const auto audio = pathAudio(state.range(0));
    murmelix::AudioMelSpectrogram::FlatWorkspace workspace;
    murmelix::AudioMelSpectrogram::FlatResult kept;
    const auto run = [&] {
        switch (state.range(0)) {
        case flat1s: return mel.computeFlat(audio).mel;
        case transposed10min: return mel.computeFlatTransposed(audio).mel;
        default: mel.computeFlatInto(audio, 0.0f, workspace, kept); return kept.mel;
        }
    };
    ReferenceLogMel reference;
    state.counters["maxDifference"] =
        maxDifference(run(), reference.compute(audio, state.range(0) == transposed10min));
    for (auto _ : state) {
        if (state.range(0) == chunk160ms) {
            mel.computeFlatInto(audio, 0.0f, workspace, kept); // the recogniser's kept storage
            benchmark::DoNotOptimize(kept.mel.data());
        } else {
            auto result = run();
            benchmark::DoNotOptimize(result.data());
        }
    }
}

void melPath(benchmark::internal::Benchmark* b) {
    b->ArgName("path")->Unit(benchmark::kMicrosecond)->UseRealTime();
}
// Reference and product side by side per size.
BENCHMARK(BM_ReferenceLogMel)->Apply(melPath)->Arg(flat1s);
BENCHMARK(BM_ProductLogMel)->Apply(melPath)->Arg(flat1s);
BENCHMARK(BM_ReferenceLogMel)->Apply(melPath)->Arg(chunk160ms);
BENCHMARK(BM_ProductLogMel)->Apply(melPath)->Arg(chunk160ms);
BENCHMARK(BM_ReferenceLogMel)->Apply(melPath)->Arg(transposed10min);
BENCHMARK(BM_ProductLogMel)->Apply(melPath)->Arg(transposed10min);

} // namespace
