// The platform's audio layer under the speech package's loads: converting a minute of 44.1 kHz
// stereo to 16 kHz mono at the mastering setting, and reading a 10-minute WAV in 16384-frame blocks;
// and under the history's: encoding 10 s of 16 kHz mono into an AAC clip file at 16 kbit/s.
// The "realtime" counter is seconds of audio per second of work.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/Converter.hpp"
#include "platform/foundation/DomainError.hpp"

namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;

// Times three audio jobs on synthetic sine input: resampling, block reading and AAC encoding. Each
// benchmark gets its samples from tone() before the timed loop, so making them is not measured,
// while the converter or file object is made anew in each iteration and counts towards the time.
// The two file benchmarks work on a fixed path in the temporary folder and remove it at the end.
std::shared_ptr<pa::PCMBuffer> tone(double rate, std::uint32_t channels, std::uint32_t frames) {
    auto buffer = pa::PCMBuffer::make(
        *pa::AudioFormat::make(pa::CommonFormat::pcmFormatFloat32, rate, channels, false), frames);
    // The step is 0.05 radians per frame whatever the rate, so the pitch follows the rate: about
    // 351 Hz at 44100 and 127 Hz at 16000. Each channel is shifted by one radian, so stereo
    // channels differ.
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData()[c][i] =
                0.5f * std::sin(0.05f * static_cast<float>(i) + static_cast<float>(c));
    buffer->setFrameLength(frames);
    return buffer;
}

void BM_ConvertMinuteHighQuality(benchmark::State& state) {
    const std::uint32_t frames = 60 * 44100;
    auto input = tone(44100, 2, frames);
    const auto mono = *pa::AudioFormat::make(pa::CommonFormat::pcmFormatFloat32, 16000, 1, false);
    // Room for the whole result: 2,646,000 input frames × 16000 / 44100 = 960,000.
    auto output = pa::PCMBuffer::make(mono, 960000);
    for (auto _ : state) {
        auto converter = pa::Converter::make(input->format(), mono);
        converter->setSampleRateConverterAlgorithm(pa::SampleRateConverterAlgorithm::mastering);
        converter->setSampleRateConverterQuality(pa::audioQualityMax);
        // Reset for each iteration, so the callback hands over the whole minute once and then
        // answers endOfStream with no buffer, which lets the converter finish.
        bool given = false;
        auto once = [&](std::uint32_t, pa::ConverterInputStatus& status) -> std::shared_ptr<pa::PCMBuffer> {
            status = given ? pa::ConverterInputStatus::endOfStream : pa::ConverterInputStatus::haveData;
            if (given) return nullptr;
            given = true;
            return input;
        };
        std::optional<platform::foundation::DomainError> error;
        std::int64_t total = 0;
        while (true) {
            const auto status = converter->convert(*output, error, once);
            // Added before the status is tested, so frames delivered along with the final status
            // still count.
            total += output->frameLength();
            if (status != pa::ConverterOutputStatus::haveData) break;
        }
        state.counters["frames"] = static_cast<double>(total);
    }
    state.counters["realtime"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertMinuteHighQuality)->Unit(benchmark::kMillisecond);

void BM_ReadTenMinuteWav(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / "quorvel-bench-ten-minutes.wav";
    {
        // The inner scope destroys the writer before the timed loop first opens the same path for
        // reading.
        auto file = pa::AudioFile::openForWriting(path, pa::CommonFormat::pcmFormatInt16, 44100, 2);
        auto block = tone(44100, 2, 44100);
        for (int second = 0; second < 600; ++second) file->write(*block);
    }
    for (auto _ : state) {
        auto file = pa::AudioFile::openForReading(path);
        auto buffer = pa::PCMBuffer::make(file->processingFormat(), 16384);
        std::int64_t total = 0;
        // The empty read is what ends the loop. With full blocks, 26,460,000 frames take 1614
        // reads of 16384, one of 16,224 and one of zero.
        do {
            file->read(*buffer);
            total += buffer->frameLength();
        } while (buffer->frameLength() > 0);
        benchmark::DoNotOptimize(total);
    }
    fs::remove(path);
    state.counters["realtime"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTenMinuteWav)->Unit(benchmark::kMillisecond);

void BM_EncodeTenSecondsAac(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / "quorvel-bench-ten-seconds.m4a";
    auto input = tone(16000, 1, 10 * 16000);
    // The first 16000 is samples per second, the last bits per second; ten seconds therefore come
    // to roughly 20,000 bytes of AAC before the container's own data.
    const pa::AudioFileSettings settings{pa::audioFormatMPEG4AAC, 16000, 1, 16000};
    for (auto _ : state) {
        auto file = pa::AudioFile::openForWriting(path, settings);
        file->write(*input);
        // Closing inside the loop puts the work of finishing the file into the measured time.
        file->close();
    }
    // Every iteration writes the same path, so this is the size of the last file, and it must be
    // read before the removal below.
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    fs::remove(path);
    // kIsRate divides by the measured time: 200 iterations in 4 s would give 10 × 200 / 4 = 500.
    state.counters["realtime"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeTenSecondsAac)->Unit(benchmark::kMillisecond);

} // namespace
