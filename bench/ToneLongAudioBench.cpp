// Long tone audio through the recogniser's chunk path with the application's configuration (no mel
// context, chunks at quiet points):
//   BM_ToneThroughChunks/M/W       M minutes in memory with W workers; counter RTFx. A minute is
//                                  five chunks, so W workers can at best take ceil(5 / W) rounds.
//   BM_ToneDualDecode/M          the same M minutes through the dual-decode path (one recogniser,
//                                  three chunkings on the first chunks); counter RTFx, to set
//                                  against BM_ToneThroughChunks/M/1.
//   BM_ToneHalfHourDiskBacked      thirty minutes from a WAV file the disk-backed way, four workers;
//                                  counters anon_growth_mb, the peak anonymous memory (heap, stacks)
//                                  the transcription added, sampled every millisecond; rss_growth_mb,
//                                  the peak resident memory it added, the mapped sample file's page
//                                  cache included; rss_anon_after_mb, the anonymous memory afterwards.

#include "ResidentMemory.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "tests/support/ToneLongText.hpp"

namespace {

namespace fs = std::filesystem;

// The tone set installed into a private store of the run and registered for its lifetime.
struct ToneStore {
    ToneStore() {
        murmelix::DownloadUtils::setEnforceOffline(true);
        folder = platform::sim::installToneModels(root);
    }
    ~ToneStore() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    murmelix::AsrModels load() const { return murmelix::AsrModels::load(folder); }

    fs::path root = fs::temp_directory_path() / ("tone-long-bench-" + std::to_string(::getpid()));
    platform::sim::ToneModelRegistration registration;
    fs::path folder;
};

// Transcribes range(0) minutes of tones with the configuration; the real-time factor as a counter.
void transcribeMinutes(benchmark::State& state, const murmelix::ASRConfig& config) {
    ToneStore store;
    murmelix::AsrManager manager(config, store.load());
    const std::vector<float> samples =
        platform::sim::ToneSpeaker()
            .speak(quorvel::test::toneMinutesText(static_cast<int>(state.range(0))))
            .samples;
    for (auto _ : state) {
        murmelix::TdtDecoderState decoderState(manager.decoderLayerCount());
        auto result = manager.transcribe(std::span<const float>(samples), decoderState);
        benchmark::DoNotOptimize(result.text.data());
    }
    const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
    state.counters["RTFx"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
void BM_ToneThroughChunks(benchmark::State& state) {
    transcribeMinutes(state, quorvel::test::longAudioConfig(state.range(1)));
}
BENCHMARK(BM_ToneThroughChunks)
    ->ArgsProduct({{1, 5}, {1, 2, 4}})
    ->ArgNames({"minutes", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ToneDualDecode(benchmark::State& state) {
    const murmelix::ASRConfig& preset = murmelix::ASRConfig::defaultConfig();
    transcribeMinutes(state,
                      murmelix::ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, 1,
                                          true, preset.streamingThreshold, false, true));
}
BENCHMARK(BM_ToneDualDecode)->Arg(1)->ArgName("minutes")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToneHalfHourDiskBacked(benchmark::State& state) {
    ToneStore store;
    const std::string text = quorvel::test::toneMinutesText(30);
    const fs::path file = store.root / "half-hour.wav";
    platform::sim::ToneSpeaker().writeWav(text, file);
    murmelix::AsrManager manager(quorvel::test::longAudioConfig(4), store.load());
    double growthMb = 0;
    double anonymousMb = 0;
    double anonymousGrowthMb = 0;
    for (auto _ : state) {
        murmelix::TdtDecoderState decoderState(manager.decoderLayerCount());
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long before = residentKilobytes("VmRSS:");
        const long anonymousBefore = residentKilobytes("RssAnon:");
        std::atomic<bool> done{false};
        long anonymousPeak = anonymousBefore;
        std::thread sampler([&] {
            while (!done) {
                anonymousPeak = std::max(anonymousPeak, residentKilobytes("RssAnon:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto result = manager.transcribeDiskBacked(file, decoderState);
        done = true;
        sampler.join();
        benchmark::DoNotOptimize(result.text.data());
        growthMb = static_cast<double>(residentKilobytes("VmHWM:") - before) / 1024.0;
        anonymousGrowthMb = static_cast<double>(anonymousPeak - anonymousBefore) / 1024.0;
        anonymousMb = static_cast<double>(residentKilobytes("RssAnon:")) / 1024.0;
    }
    state.counters["anon_growth_mb"] = anonymousGrowthMb;
    state.counters["rss_growth_mb"] = growthMb;
    state.counters["rss_anon_after_mb"] = anonymousMb;
    state.counters["audio_minutes"] = 30;
}
BENCHMARK(BM_ToneHalfHourDiskBacked)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(1));

} // namespace
