// The disk-backed sample source: making one from a 10-minute 44.1 kHz stereo WAV (how many times
// faster than real time, and how much resident memory the conversion adds), copying one recogniser
// window of 240,000 samples out of the mapped file, and the start-up sweep of the files that killed
// runs left (target: under 5 ms for 100 of them).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/AudioSourceFactory.hpp"
#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"

namespace {

namespace fs = std::filesystem;
namespace audio = platform::audio;

constexpr double seconds = 600;
constexpr double rate = 44100;
constexpr std::int64_t window = 240000;

// Ten minutes of two tones, one per channel, as 16-bit PCM: about 106 MB.
struct TenMinuteWav {
    fs::path path = platform::foundation::FileLocations::temporary() / "bench-ten-minutes.wav";

    TenMinuteWav() {
        auto file = audio::AudioFile::openForWriting(path, audio::CommonFormat::pcmFormatInt16, rate, 2);
        auto block = audio::PCMBuffer::make(file->processingFormat(), 44100);
        const auto total = static_cast<std::int64_t>(seconds * rate);
        for (std::int64_t start = 0; start < total; start += block->frameCapacity()) {
            const auto frames =
                static_cast<std::uint32_t>(std::min<std::int64_t>(block->frameCapacity(), total - start));
            float* const* channels = block->floatChannelData();
            for (std::uint32_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(start + i) / rate;
                channels[0][i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
                channels[1][i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1250 * t));
            }
            block->setFrameLength(frames);
            file->write(*block);
        }
        file->close();
    }
    ~TenMinuteWav() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

TenMinuteWav& wav() {
    static TenMinuteWav instance;
    return instance;
}

void BM_MakeDiskBackedSourceTenMinutes(benchmark::State& state) {
    const fs::path& path = wav().path;
    murmelix::AudioSourceFactory factory;
    long growth = 0;
    double samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long before = residentKilobytes("VmRSS:");
        state.ResumeTiming();
        auto made = factory.makeDiskBackedSource(path, 16000);
        state.PauseTiming();
        growth = std::max(growth, residentKilobytes("VmHWM:") - before);
        samples = static_cast<double>(made.source.sampleCount());
        made.source.cleanup();
        state.ResumeTiming();
    }
    // Seconds of audio per second of work: the factor above real time.
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1024.0;
    state.counters["samples"] = samples;
}

// One window at a time from a mapped source, at offsets that walk through the whole recording.
void BM_CopyWindowFromMappedSource(benchmark::State& state) {
    murmelix::AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(wav().path, 16000);
    const murmelix::DiskBackedAudioSampleSource& source = made.source;
    std::vector<float> buffer(window);
    const std::int64_t last = source.sampleCount() - window;
    std::int64_t offset = 0;
    for (auto _ : state) {
        source.copySamples(buffer.data(), offset, window);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        offset = (offset + 187'117) % last;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * window * 4);
    state.counters["mapped"] = source.mappedData().isMapped() ? 1 : 0;
    made.source.cleanup();
}

// 100 leftovers of 64 KiB each, nobody holding them, among 4 files in use that the sweep passes by.
void BM_SweepHundredLeftovers(benchmark::State& state) {
    namespace system = platform::system;
    const fs::path folder = murmelix::AudioSourceFactory::temporaryFolder();
    system::ensurePrivateFolder(folder);
    std::vector<std::unique_ptr<system::HeldPath>> live;
    for (int i = 0; i < 4; ++i)
        live.push_back(
            system::HeldPath::createFile(folder / ("murmelix-streaming-LIVE-" + std::to_string(i) + ".raw")));
    const std::string block(64 * 1024, '\0');
    std::size_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 100; ++i)
            std::ofstream(folder / ("murmelix-streaming-" + std::to_string(i) + ".raw"), std::ios::binary)
                << block;
        state.ResumeTiming();
        removed = murmelix::AudioSourceFactory::sweepLeftovers();
    }
    state.counters["removed"] = static_cast<double>(removed);
    for (const auto& held : live) fs::remove(held->path());
}

} // namespace

BENCHMARK(BM_SweepHundredLeftovers)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
BENCHMARK(BM_MakeDiskBackedSourceTenMinutes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(1))
    ->Repetitions(quorvel::bench::repeats(5))
    // The first run in a process grows the heap the most: its growth is the one to hold to the limit.
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly();
BENCHMARK(BM_CopyWindowFromMappedSource)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(9))
    ->ReportAggregatesOnly();
