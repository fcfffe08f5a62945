// The English streaming recogniser on the tone streaming set: 60 s of tones fed in 160 ms pieces at
// each chunk size, timed per 160 ms of audio, with the allocations made per encoder frame decoded.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "AllocationCounter.hpp"
#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneStreamingModels.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t piece = 2560; // 160 ms

struct Fixture {
    fs::path store = fs::temp_directory_path() / "bench-streaming-nemotron";
    std::vector<fs::path> folders;
    std::vector<float> minute;
    Fixture() {
        folders = platform::sim::installToneStreamingModels(store);
        std::string text;
        while (platform::sim::ToneSpeaker().speak(text + " the quick brown fox").samples.size() < 60 * 16000)
            text += " the quick brown fox";
        minute = platform::sim::ToneSpeaker().speak(text).samples;
    }
    ~Fixture() { fs::remove_all(store); }
};

void BM_StreamMinuteOfTones(benchmark::State& state) {
    static const Fixture fixture;
    platform::sim::ToneStreamingModelRegistration registration;
    const auto index = static_cast<std::size_t>(state.range(0));
    const murmelix::NemotronChunkSize size = murmelix::NemotronChunkSizes::allCases[index];
    murmelix::StreamingNemotronAsrManager recogniser(nullptr, size);
    recogniser.loadModels(fixture.folders[index]);
    const std::span<const float> all(fixture.minute);
    std::vector<std::shared_ptr<platform::audio::PCMBuffer>> pieces;
    for (std::size_t at = 0; at < all.size(); at += piece)
        pieces.push_back(platform::audio::PCMBuffer::makeMonoFloat(
            16000, all.subspan(at, std::min(piece, all.size() - at))));
    long allocations = 0;
    for (auto _ : state) {
        recogniser.reset();
        const long before = bench::allocations.load();
        for (const auto& buffer : pieces) {
            recogniser.appendAudio(*buffer);
            recogniser.processBufferedAudio();
        }
        benchmark::DoNotOptimize(recogniser.finish());
        allocations = bench::allocations.load() - before;
    }
    const double pieceCount = static_cast<double>(pieces.size());
    state.counters["time_per_160ms"] = benchmark::Counter(
        pieceCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_160ms"] = static_cast<double>(allocations) / pieceCount;
    state.SetLabel(std::to_string(murmelix::rawValue(size)) + " ms chunks");
}
BENCHMARK(BM_StreamMinuteOfTones)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
