// The media reader alone: an hour of tone speech, written once as AAC with the clip settings, read
// back as the importer reads files (asset load, then every 16 kHz mono buffer). Target: under 3 s.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "history/VoiceClips.hpp"
#include "platform/audio/AssetReader.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/MediaAsset.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;

// A minute in a smoke run.
const double clipSeconds = quorvel::bench::sized(3600.0, 60.0);

// Sentences spoken one by one with a second more between them, to an hour, written in slices; the
// file goes with the program.
struct HourOfClip {
    fs::path path =
        fs::temp_directory_path() / ("quorvel-media-reader-" + std::to_string(::getpid()) + ".m4a");
    HourOfClip() {
        const platform::sim::ToneSpeaker speaker;
        const auto sentence =
            speaker.speak("the quick brown fox jumps over the lazy dog, then naps in the sun.").samples;
        auto writer = pa::AudioFile::openForWriting(path, quorvel::VoiceClips::encoderSettings());
        const auto frames = static_cast<std::uint32_t>(sentence.size() + 16000);
        auto buffer = pa::PCMBuffer::make(writer->processingFormat(), frames);
        std::fill_n(buffer->floatChannelData()[0], frames, 0.0f);
        std::copy(sentence.begin(), sentence.end(), buffer->floatChannelData()[0]);
        buffer->setFrameLength(frames);
        for (std::int64_t written = 0; written < static_cast<std::int64_t>(clipSeconds * 16000);
             written += frames)
            writer->write(*buffer);
        writer->close();
    }
    ~HourOfClip() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

const fs::path& hourOfClip() {
    static const HourOfClip clip;
    return clip.path;
}

void BM_ReadAnHourOfClip(benchmark::State& state) {
    const fs::path& path = hourOfClip();
    std::int64_t samples = 0;
    double duration = 0;
    for (auto _ : state) {
        const pa::MediaAsset asset(path);
        const auto loaded = asset.loadAudioProperties().get();
        duration = loaded.duration;
        auto reader = pa::AssetReader::make(asset);
        if (!reader || loaded.audioTracks.empty() ||
            !reader->add({{loaded.audioTracks.front()}, pa::LinearPCMOutputSettings{}}) ||
            !reader->startReading()) {
            state.SkipWithError("the hour does not read");
            break;
        }
        samples = 0;
        while (auto buffer = reader->copyNextSampleBuffer()) samples += buffer->numSamples;
        if (reader->status() != pa::AssetReaderStatus::completed) state.SkipWithError("reading failed");
    }
    state.counters["audio_s"] = duration;
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["x_real_time"] =
        benchmark::Counter(duration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAnHourOfClip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(3))
    ->UseRealTime();

} // namespace
