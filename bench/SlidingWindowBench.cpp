// The sliding-window live recogniser. Ten minutes of tone speech streamed in 1024-frame buffers
// through the tone models: the sample buffer stays within one window plus the buffer being taken,
// whatever waits in the input (reported as peaks, in samples). And the bookkeeping of one window
// beside the recogniser (duplicate removal, timings, text, confidence) after ten minutes of kept
// tokens. Target: under 200 µs.

#include <algorithm>
#include <cstdint>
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
#include "Murmelix/SlidingWindowAsrManager.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "tests/support/ToneLongText.hpp"

namespace {

namespace fs = std::filesystem;

void BM_TenMinutesInSmallBuffers(benchmark::State& state) {
    const fs::path store = fs::temp_directory_path() / ("sliding-window-bench-" + std::to_string(::getpid()));
    platform::sim::ToneModelRegistration registration;
    murmelix::DownloadUtils::setEnforceOffline(true);
    const auto models = murmelix::AsrModels::load(platform::sim::installToneModels(store));
    const auto spoken =
        platform::sim::ToneSpeaker().speak(quorvel::test::toneMinutesText(quorvel::bench::sized(10, 1)));
    const std::span<const float> all(spoken.samples);
    std::vector<std::shared_ptr<platform::audio::PCMBuffer>> buffers;
    for (std::size_t at = 0; at < all.size(); at += 1024)
        buffers.push_back(platform::audio::PCMBuffer::makeMonoFloat(
            16000, all.subspan(at, std::min<std::size_t>(1024, all.size() - at))));

    std::size_t peak = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        murmelix::SlidingWindowAsrManager manager(murmelix::SlidingWindowAsrConfig::streaming());
        manager.loadModels(models);
        manager.startStreaming();
        // All of it queued as fast as it comes: the task works behind on its own thread.
        for (const auto& buffer : buffers) manager.streamAudio(buffer);
        characters = manager.finish().size();
        peak = std::max(peak, manager.peakBufferedSampleCount());
    }
    const double audioSeconds = static_cast<double>(all.size()) / 16000.0;
    state.counters["peakBufferedSamples"] = static_cast<double>(peak);
    state.counters["windowSamples"] = static_cast<double>(murmelix::ASRConstants::maxModelSamples);
    state.counters["characters"] = static_cast<double>(characters);
    state.counters["RTFx"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    fs::remove_all(store);
}
BENCHMARK(BM_TenMinutesInSmallBuffers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(3));

murmelix::AsrModels textModels() {
    murmelix::Vocabulary vocabulary;
    for (int id = 0; id < 8193; ++id)
        vocabulary[id] = (id % 3 == 0 ? "\u2581" : "") + std::string("piece") + std::to_string(id);
    return murmelix::AsrModels(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::move(vocabulary),
                               murmelix::AsrModelVersion::v3);
}

// A full window (the decoder's most, 150 tokens) whose first 12 repeat the end of ten minutes of
// kept tokens, as the window's right context heard again.
void BM_KeepOneWindow(benchmark::State& state) {
    const murmelix::AsrManager manager(murmelix::ASRConfig::defaultConfig(), textModels());
    std::vector<int> accumulated;
    std::uint32_t seed = 11;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        accumulated.push_back(static_cast<int>((seed >> 8) % 8192));
    }
    murmelix::TdtHypothesis hypothesis;
    for (int i = 0; i < 150; ++i) {
        seed = seed * 1664525u + 1013904223u;
        hypothesis.ySequence.push_back(
            i < 12 ? accumulated[accumulated.size() - 12 + static_cast<std::size_t>(i)]
                   : static_cast<int>((seed >> 8) % 8192));
        hypothesis.timestamps.push_back(25 + i);
        hypothesis.tokenConfidences.push_back(0.6f + static_cast<float>(seed % 40) / 100.0f);
        hypothesis.tokenDurations.push_back(1);
    }
    // The window before kept the accumulated ids, its last 12 at the frames this window hears them at.
    murmelix::SlidingWindowAsrManager::KeptWindow previous{accumulated, {}, 9'360'000 / 1280 + 50};
    for (std::size_t i = 0; i < accumulated.size(); ++i)
        previous.frames.push_back(9'360'000 / 1280 + 25 + static_cast<int>(i) -
                                  static_cast<int>(accumulated.size()) + 12);
    std::size_t kept = 0;
    for (auto _ : state) {
        auto outcome =
            murmelix::SlidingWindowAsrManager::keepWindow(manager, previous, hypothesis, 9'360'000, 240000);
        kept = outcome.keptIds.size();
        benchmark::DoNotOptimize(outcome.result.text.data());
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_KeepOneWindow)->Unit(benchmark::kMicrosecond);

} // namespace
