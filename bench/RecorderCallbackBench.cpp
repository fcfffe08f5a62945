// The microphone recorder's sample callback for one 1024-frame buffer of 16 kHz mono float32 while
// a take records: the copy, the RMS, the append and the hooks (no-op ones, or none). The recorder
// runs on virtual time, so nothing but the benchmark calls into it, on the recorder's sample queue
// as the capture would. Every 1024 buffers the take is stopped and started again on its warm
// session (outside the timing): the samples array keeps its capacity, so from the second batch on a
// buffer should allocate nothing (counter allocs_per_buffer).

#include "AllocationCounter.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "dictation/AudioRecorder.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel {
struct AudioRecorderBenchAccess {
    static platform::dispatch::Queue& sampleQueue(AudioRecorder& recorder) { return *recorder.sampleQueue; }
};
} // namespace quorvel

namespace {

namespace dispatch = platform::dispatch;
using platform::audio::CommonFormat;

constexpr std::uint32_t kFrames = 1024;
constexpr int kBuffersPerTake = 1024;

platform::audio::SampleBuffer speechLikeBuffer() {
    auto format = platform::audio::AudioFormat::make(CommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto pcm = platform::audio::PCMBuffer::make(*format, kFrames);
    pcm->setFrameLength(kFrames);
    float* s = pcm->floatChannelData()[0];
    for (std::uint32_t i = 0; i < kFrames; ++i)
        s[i] =
            0.3f * std::sin(static_cast<float>(i) * 0.07f) + 0.05f * std::sin(static_cast<float>(i) * 1.3f);
    return platform::audio::SampleBuffer::fromPCM(*pcm);
}

void BM_RecorderSampleCallback(benchmark::State& state) {
    static const bool virtualTime = [] {
        dispatch::setMode(dispatch::Mode::virtualTime);
        return true;
    }();
    (void)virtualTime;
    quorvel::AppSettings::shared().setVoiceWarmWindow(true);
    quorvel::AppSettings::shared().setVoiceMicUID("");
    // Buffers come from the benchmark only.
    platform::sim::Desktop::current().audio().setFeed(platform::sim::builtInMicrophoneUID, [] {
        platform::sim::AudioFeed none;
        none.kind = platform::sim::AudioFeed::Kind::none;
        return none;
    }());

    auto recorder = std::make_shared<quorvel::AudioRecorder>();
    if (state.range(0) != 0) {
        recorder->setChunkHook([](const std::vector<float>& s) { benchmark::DoNotOptimize(s.data()); });
        recorder->setDraftHook([](const std::vector<float>& s) { benchmark::DoNotOptimize(s.data()); });
        recorder->setLevelHook([](float level) { benchmark::DoNotOptimize(level); });
    }
    recorder->start();
    dispatch::Scheduler::advance(0); // the session runs: the next starts reuse it
    const auto buffer = speechLikeBuffer();
    auto output = platform::audio::capture::AudioDataOutput::make();

    long allocations = 0;
    long buffers = 0;
    dispatch::Queue& sampleQueue = quorvel::AudioRecorderBenchAccess::sampleQueue(*recorder);
    while (state.KeepRunningBatch(kBuffersPerTake)) {
        // The callback belongs to the sample queue: one take's buffers run as one job of it.
        sampleQueue.sync([&] {
            for (int i = 0; i < kBuffersPerTake; ++i) {
                const long before = bench::allocations.load(std::memory_order_relaxed);
                recorder->captureOutput(*output, buffer);
                allocations += bench::allocations.load(std::memory_order_relaxed) - before;
                ++buffers;
            }
        });
        state.PauseTiming();
        benchmark::DoNotOptimize(recorder->stop().size());
        recorder->start();
        state.ResumeTiming();
    }
    recorder->releaseNow();
    dispatch::Scheduler::advance(0);
    state.counters["allocs_per_buffer"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(buffers ? buffers : 1));
    state.SetItemsProcessed(buffers * kFrames);
}
BENCHMARK(BM_RecorderSampleCallback)->ArgName("hooks")->Arg(0)->Arg(1);

} // namespace
