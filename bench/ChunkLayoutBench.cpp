// The quiet-point chunk layout of one hour of audio (57.6 M samples at 16 kHz: noise with pauses of
// 0.1 to 0.8 s every few seconds) read the way a long file is read: a raw float file in the
// temporary folder, mapped by a disk-backed source. Every boundary searches up to 101 candidate
// windows, straight from the mapping.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ChunkProcessor.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace {

namespace fs = std::filesystem;

// A minute in a smoke run.
const std::int64_t fileSamples = quorvel::bench::sized<std::int64_t>(3600LL * 16000, 60LL * 16000);

struct HourFile {
    fs::path path = platform::foundation::FileLocations::temporary() / "bench-chunk-layout-hour.raw";

    HourFile() {
        std::mt19937 generator(17);
        std::uniform_real_distribution<float> uniform(-0.2f, 0.2f);
        std::uniform_int_distribution<std::int64_t> speech(16000, 112000);
        std::uniform_int_distribution<std::int64_t> pause(1600, 12800);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::vector<float> block;
        for (std::int64_t written = 0; written < fileSamples;) {
            block.assign(static_cast<std::size_t>(speech(generator)), 0.0f);
            for (float& sample : block) sample = uniform(generator);
            block.resize(block.size() + static_cast<std::size_t>(pause(generator)), 0.0f);
            const auto count =
                std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), fileSamples - written);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count * 4));
            written += count;
        }
    }
    ~HourFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// Made once for all repetitions, removed at exit.
HourFile& hourFile() {
    static HourFile instance;
    return instance;
}

void BM_QuietPointLayoutOneHourDiskBacked(benchmark::State& state) {
    const HourFile& file = hourFile();
    auto source = std::make_shared<murmelix::DiskBackedAudioSampleSource>(
        platform::system::MappedData::mappedIfSafe(file.path), file.path);
    murmelix::ChunkProcessor processor;
    processor.sampleSource = source;
    processor.totalSamples = source->sampleCount();
    const auto layout = processor.chunkLayout(false, murmelix::AsrModelVersion::v3);
    std::vector<murmelix::ChunkProcessor::ChunkStartDecision> decisions;
    for (auto _ : state) {
        decisions = processor.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                        layout.warmupPrefixSamples > 0);
        benchmark::DoNotOptimize(decisions.data());
    }
    // How many boundaries found a pause away from their grid position.
    std::int64_t moved = 0;
    for (std::size_t i = 0; i < decisions.size(); ++i)
        if (decisions[i].start != static_cast<std::int64_t>(i) * layout.strideSamples) ++moved;
    state.counters["starts"] = static_cast<double>(decisions.size());
    state.counters["moved"] = static_cast<double>(moved);
    state.counters["samples"] = static_cast<double>(processor.totalSamples);
    state.counters["mapped"] = source->mappedData().isMapped() ? 1 : 0;
}

} // namespace

BENCHMARK(BM_QuietPointLayoutOneHourDiskBacked)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(1))
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
