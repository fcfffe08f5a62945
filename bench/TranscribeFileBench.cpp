// A tone WAV file through what murmelix-transcribe runs for it, from the opened file to the text:
//   BM_TranscribeFile/M   M minutes of tones (1 or 10) written as a 16 kHz WAV, transcribed with the
//                         tool's configuration (no mel context, one worker) through the file path;
//                         counters RTFx; samples_ms, the same audio through the recogniser's own
//                         samples path in the same iterations; overhead_ms, what the file costs beyond
//                         that (reading, conversion, the sample file, the chunks' copies).

#include <chrono>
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
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "tests/support/ToneLongText.hpp"

namespace {

namespace fs = std::filesystem;

struct TranscribeFileStore {
    TranscribeFileStore() {
        murmelix::DownloadUtils::setEnforceOffline(true);
        fs::create_directories(root);
        folder = platform::sim::installToneModels(root / "store");
    }
    ~TranscribeFileStore() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root = fs::temp_directory_path() / ("transcribe-file-bench-" + std::to_string(::getpid()));
    platform::sim::ToneModelRegistration registration;
    fs::path folder;
};

double secondsOf(std::chrono::steady_clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

void BM_TranscribeFile(benchmark::State& state) {
    TranscribeFileStore store;
    const int minutes = static_cast<int>(state.range(0));
    const std::string text = quorvel::test::toneMinutesText(minutes);
    const fs::path file = store.root / "tones.wav";
    platform::sim::ToneSpeaker().writeWav(text, file);
    // As the tool sets the recogniser up.
    murmelix::ASRConfig config = murmelix::ASRConfig::defaultConfig();
    config.melChunkContext = false;
    config.parallelChunkConcurrency = 1;
    murmelix::AsrManager manager(config, murmelix::AsrModels::load(store.folder));
    const std::vector<float> samples = murmelix::AudioConverter().resampleAudioFile(file.string());

    double samplesSeconds = 0;
    double fileSeconds = 0;
    for (auto _ : state) {
        const auto fileStart = std::chrono::steady_clock::now();
        murmelix::TdtDecoderState fileState(manager.decoderLayerCount());
        const auto fromFile = manager.transcribe(file, fileState);
        benchmark::DoNotOptimize(fromFile.text.data());
        const auto fileEnd = std::chrono::steady_clock::now();

        murmelix::TdtDecoderState samplesState(manager.decoderLayerCount());
        const auto fromSamples = manager.transcribe(std::span<const float>(samples), samplesState);
        benchmark::DoNotOptimize(fromSamples.text.data());
        const auto samplesEnd = std::chrono::steady_clock::now();

        if (fromFile.text != fromSamples.text) state.SkipWithError("the file and its samples disagree");
        fileSeconds += secondsOf(fileEnd - fileStart);
        samplesSeconds += secondsOf(samplesEnd - fileEnd);
        state.SetIterationTime(secondsOf(fileEnd - fileStart));
    }
    const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["RTFx"] = audioSeconds * iterations / fileSeconds;
    state.counters["samples_RTFx"] = audioSeconds * iterations / samplesSeconds;
    state.counters["samples_ms"] = 1000 * samplesSeconds / iterations;
    state.counters["overhead_ms"] = 1000 * (fileSeconds - samplesSeconds) / iterations;
    state.counters["audio_s"] = audioSeconds;
}
BENCHMARK(BM_TranscribeFile)
    ->Arg(1)
    ->Arg(10)
    ->ArgName("minutes")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
