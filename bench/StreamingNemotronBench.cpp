// The English streaming recogniser on the tone streaming set: 60 s of tones fed in 160 ms pieces at
// each chunk size, timed per 160 ms of audio, with all allocations made per 160 ms and those of the
// decoding per chunk. The decoding steps reuse their buffers: the allocations per chunk (the
// preprocessor's and the encoder's arrays) stay the same at every chunk size, although a 2,240 ms
// chunk decodes four times the frames of a 560 ms one.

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
    long decoding = 0;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        recogniser.reset();
        const long before = bench::allocations.load();
        decoding = 0;
        for (const auto& buffer : pieces) {
            recogniser.appendAudio(*buffer);
            const long appended = bench::allocations.load();
            recogniser.processBufferedAudio();
            decoding += bench::allocations.load() - appended;
        }
        const long finishing = bench::allocations.load();
        benchmark::DoNotOptimize(recogniser.finish());
        decoding += bench::allocations.load() - finishing;
        allocations = bench::allocations.load() - before;
        chunks = recogniser.processedChunks();
    }
    const double pieceCount = static_cast<double>(pieces.size());
    state.counters["time_per_160ms"] = benchmark::Counter(
        pieceCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_160ms"] = static_cast<double>(allocations) / pieceCount;
    state.counters["allocations_per_chunk"] = static_cast<double>(decoding) / static_cast<double>(chunks);
    state.SetLabel(std::to_string(murmelix::rawValue(size)) + " ms chunks");
}
BENCHMARK(BM_StreamMinuteOfTones)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
