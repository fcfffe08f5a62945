// Long tone audio through the recogniser's chunk path with the application's configuration (no mel
// context, chunks at quiet points):
//   BM_ToneMinuteThroughChunks/W   a minute in memory with W workers; counter RTFx.
//   BM_ToneHalfHourDiskBacked      thirty minutes from a WAV file the disk-backed way, four workers;
//                                  counter rss_growth_mb, the peak resident memory the transcription
//                                  added above what the loaded models and the spoken samples held.

#include "ResidentMemory.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

namespace fs = std::filesystem;

const char* const minuteText =
    "a long recording goes through the recogniser in chunks of fifteen seconds. each chunk overlaps "
    "the next by two seconds, so words near a boundary are heard twice. the merge keeps one copy of "
    "them. workers decode chunks at the same time, and the results are joined in order. is it the "
    "same? yes.";

murmelix::ASRConfig configWith(std::int64_t workers) {
    const murmelix::ASRConfig& preset = murmelix::ASRConfig::defaultConfig();
    return murmelix::ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, workers, true,
                               preset.streamingThreshold, false, false);
}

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

void BM_ToneMinuteThroughChunks(benchmark::State& state) {
    ToneStore store;
    murmelix::AsrManager manager(configWith(state.range(0)), store.load());
    const std::vector<float> samples = platform::sim::ToneSpeaker().speak(minuteText).samples;
    for (auto _ : state) {
        murmelix::TdtDecoderState decoderState(manager.decoderLayerCount());
        auto result = manager.transcribe(std::span<const float>(samples), decoderState);
        benchmark::DoNotOptimize(result.text.data());
    }
    const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
    state.counters["RTFx"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToneMinuteThroughChunks)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToneHalfHourDiskBacked(benchmark::State& state) {
    ToneStore store;
    std::string text = minuteText;
    for (int i = 1; i < 30; ++i) text += std::string(" ") + minuteText;
    const fs::path file = store.root / "half-hour.wav";
    platform::sim::ToneSpeaker().writeWav(text, file);
    murmelix::AsrManager manager(configWith(4), store.load());
    double growthMb = 0;
    for (auto _ : state) {
        murmelix::TdtDecoderState decoderState(manager.decoderLayerCount());
        const long before = residentKilobytes("VmRSS:");
        auto result = manager.transcribeDiskBacked(file, decoderState);
        benchmark::DoNotOptimize(result.text.data());
        growthMb = static_cast<double>(residentKilobytes("VmHWM:") - before) / 1024.0;
    }
    state.counters["rss_growth_mb"] = growthMb;
    state.counters["audio_minutes"] = 30;
}
BENCHMARK(BM_ToneHalfHourDiskBacked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
