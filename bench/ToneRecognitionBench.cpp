// A minute of spoken tones recognised as four 15 s windows through the recogniser's samples path,
// with the tone set installed and loaded as the application loads v3. Reports the real-time factor.

#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

void BM_ToneMinuteAsFourWindows(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path store = fs::temp_directory_path() / ("tone-asr-bench-" + std::to_string(::getpid()));
    platform::sim::ToneModelRegistration registration;
    murmelix::DownloadUtils::setEnforceOffline(true);
    murmelix::ASRConfig config = murmelix::ASRConfig::defaultConfig();
    config.melChunkContext = false;
    murmelix::AsrManager manager(config, murmelix::AsrModels::load(platform::sim::installToneModels(store)));

    // Each window a full 15 s of speech.
    std::vector<float> window =
        platform::sim::ToneSpeaker()
            .speak("the quick brown fox jumps over the lazy dog, then naps in the sun.")
            .samples;
    window.resize(murmelix::ASRConstants::maxModelSamples, 0.0f);
    constexpr int windows = 4;
    std::string text;
    for (auto _ : state) {
        for (int i = 0; i < windows; ++i) {
            murmelix::TdtDecoderState decoderState(manager.decoderLayerCount());
            text = manager.transcribe(std::span<const float>(window), decoderState).text;
            benchmark::DoNotOptimize(text.data());
        }
    }
    const double audioSeconds = windows * static_cast<double>(window.size()) / 16000.0;
    state.counters["RTFx"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    fs::remove_all(store);
}
BENCHMARK(BM_ToneMinuteAsFourWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
