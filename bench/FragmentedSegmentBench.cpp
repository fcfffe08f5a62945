// Call segment files written fragmented: the size they cost over the same audio written whole
// (target: at most 10% more), and reading then repairing a 120 s segment torn in its last
// fragment, as the recovery does after a kill (target: under 50 ms).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "history/VoiceClips.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;

// Ten seconds in a smoke run.
const std::int64_t segmentFrames = quorvel::bench::sized<std::int64_t>(120, 10) * 16000;

fs::path benchPath(const std::string& name) {
    return fs::temp_directory_path() / ("quorvel-fragment-bench-" + std::to_string(::getpid()) + "-" + name);
}

// Two minutes of tone speech with a second of pause after each sentence, in deliveries of 480
// frames as the capture hands them over.
void writeSegment(const fs::path& path, const pa::AudioFileSettings& settings) {
    static const auto sentence = [] {
        auto samples = platform::sim::ToneSpeaker()
                           .speak("the quick brown fox jumps over the lazy dog, then naps in the sun.")
                           .samples;
        samples.resize(samples.size() + 16000, 0.0f);
        return samples;
    }();
    auto writer = pa::AudioFile::openForWriting(path, settings);
    auto buffer = pa::PCMBuffer::make(writer->processingFormat(), 480);
    for (std::int64_t done = 0; done < segmentFrames; done += 480) {
        for (std::size_t i = 0; i < 480; ++i)
            buffer->floatChannelData()[0][i] = sentence[static_cast<std::size_t>(done + i) % sentence.size()];
        buffer->setFrameLength(480);
        writer->write(*buffer);
    }
    writer->close();
}

pa::AudioFileSettings fragmentedSettings() {
    auto settings = quorvel::VoiceClips::encoderSettings();
    settings.fragmentSeconds = 1.0;
    return settings;
}

std::vector<char> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_FragmentedAgainstWholeSize(benchmark::State& state) {
    const auto whole = benchPath("whole.m4a");
    const auto fragmented = benchPath("fragmented.m4a");
    for (auto _ : state) {
        writeSegment(whole, quorvel::VoiceClips::encoderSettings());
        writeSegment(fragmented, fragmentedSettings());
    }
    const auto wholeBytes = static_cast<double>(fs::file_size(whole));
    const auto fragmentedBytes = static_cast<double>(fs::file_size(fragmented));
    state.counters["whole_bytes"] = wholeBytes;
    state.counters["fragmented_bytes"] = fragmentedBytes;
    state.counters["extra_pct"] = (fragmentedBytes / wholeBytes - 1) * 100;
    state.counters["kbit_s"] = fragmentedBytes * 8 / 120 / 1000;
    std::error_code ignored;
    fs::remove(whole, ignored);
    fs::remove(fragmented, ignored);
}
BENCHMARK(BM_FragmentedAgainstWholeSize)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::runs(1));

// Opening the torn segment, reading every frame, and cutting it after its last whole fragment.
void BM_ReadAndRepairATornSegment(benchmark::State& state) {
    const auto source = benchPath("source.m4a");
    const auto torn = benchPath("torn.m4a");
    writeSegment(source, fragmentedSettings());
    const auto bytes = fileBytes(source);
    // Half of the last full second is on disk.
    const std::size_t cut = bytes.size() - 3000;
    std::int64_t frames = 0;
    std::int64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream out(torn, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(cut));
        }
        state.ResumeTiming();
        auto file = pa::AudioFile::openForReading(torn);
        auto buffer = pa::PCMBuffer::make(file->processingFormat(), 16384);
        frames = 0;
        for (file->read(*buffer); buffer->frameLength() > 0; file->read(*buffer))
            frames += buffer->frameLength();
        file.reset();
        kept = pa::AudioFile::repair(torn).value_or(-1);
    }
    state.counters["frames_read"] = static_cast<double>(frames);
    state.counters["frames_kept"] = static_cast<double>(kept);
    std::error_code ignored;
    fs::remove(source, ignored);
    fs::remove(torn, ignored);
}
BENCHMARK(BM_ReadAndRepairATornSegment)->Unit(benchmark::kMillisecond);

} // namespace
