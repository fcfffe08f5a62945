// The LS-EEND diarizer over an hour of a generated four-speaker tone conversation at the 100 ms
// step: processComplete's real-time factor (the mel front end, the tone model and the timeline),
// the tone model's own predictions of an hour of steps apart, and the resident memory of a stream
// fed in 160 ms pieces through addAudio and process after 10 and after 60 minutes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "Murmelix/LSEENDDiarizer.hpp"
#include "Murmelix/LSEENDFeatureProvider.hpp"
#include "Murmelix/LSEENDModel.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneLseendModels.hpp"

namespace {

namespace fs = std::filesystem;

double conversationSeconds() { return quorvel::bench::sized(3600.0, 30.0); }

// Four speakers taking turns, every fifth turn starting under the end of the one before.
const std::vector<float>& conversation() {
    static const std::vector<float> samples = [] {
        const char* texts[] = {"good morning to you", "hello there", "how are you today", "fine thanks",
                               "see you later"};
        std::vector<platform::sim::ConversationTurn> turns;
        double at = 0.4;
        for (int turn = 0; at < conversationSeconds() - 4; ++turn) {
            turns.push_back({at, turn % 4 + 1, texts[turn % 5]});
            at += turn % 5 == 4 ? 1.2 : 2.9;
        }
        return platform::sim::ToneConversation::speak(turns).samples;
    }();
    return samples;
}

// The tone set installed into a store of the benchmark's own, removed at the end.
struct LseendToneStore {
    LseendToneStore() { platform::sim::installToneLseendModels(base); }
    ~LseendToneStore() { fs::remove_all(base); }
    std::shared_ptr<murmelix::LSEENDModel> model() const {
        return murmelix::LSEENDModel::loadFromHuggingFace(murmelix::ModelNames::LSEEND::defaultVariant,
                                                          murmelix::ModelNames::LSEEND::StepSize::step100ms,
                                                          base, platform::ml::ComputeUnits::cpuOnly);
    }
    fs::path base = fs::temp_directory_path() / ("lseend-bench-" + std::to_string(::getpid()));
    platform::sim::ToneLseendModelRegistration registration;
};

long lseendResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

void BM_LseendProcessCompleteHour(benchmark::State& state) {
    const std::vector<float>& samples = conversation();
    LseendToneStore store;
    murmelix::LSEENDDiarizer diarizer(store.model(), std::nullopt);
    std::int64_t segments = 0;
    for (auto _ : state) {
        const auto timeline = diarizer.processComplete(samples, 16000.0, std::nullopt, true, {});
        segments = 0;
        for (const auto& [slot, speaker] : timeline->speakers())
            segments += static_cast<std::int64_t>(speaker->finalizedSegmentCount());
    }
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    state.counters["x_real_time"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_LseendProcessCompleteHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The tone model alone: as many steps as the hour has, over the windows of its first minute.
void BM_LseendToneModelHour(benchmark::State& state) {
    const std::vector<float>& samples = conversation();
    LseendToneStore store;
    const auto model = store.model();
    murmelix::LSEENDFeatureProvider provider(model->metadata());
    const std::size_t minute = std::min<std::size_t>(samples.size(), 60 * 16000);
    provider.enqueueAudio(std::span(samples).first(minute), 16000.0, true);
    std::vector<std::vector<float>> windows;
    while (murmelix::LSEENDInput* input = provider.emitNextChunk()) {
        const auto& features = *input->melFeatures();
        windows.emplace_back(static_cast<const float*>(features.dataPointer()),
                             static_cast<const float*>(features.dataPointer()) + features.count());
    }
    murmelix::LSEENDInput input(model->metadata());
    const std::vector<float> mask(static_cast<std::size_t>(model->metadata().chunkSize), 1.0f);
    const auto steps = static_cast<std::size_t>(static_cast<double>(samples.size()) / 1600.0);
    for (auto _ : state) {
        for (std::size_t step = 0; step < steps; ++step) {
            if (step % windows.size() == 0) input.resetState();
            input.loadInputs(windows[step % windows.size()], mask, 0);
            benchmark::DoNotOptimize(model->predict(input));
        }
    }
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    state.counters["x_real_time"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LseendToneModelHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A live stream in 160 ms pieces: the resident memory before it (the hour's samples are held), after
// 10 and after 60 minutes.
void BM_LseendStreamingMemory(benchmark::State& state) {
    const std::vector<float>& samples = conversation();
    LseendToneStore store;
    murmelix::LSEENDDiarizer diarizer(store.model(), std::nullopt);
    const std::size_t piece = 2560;
    const std::size_t tenMinutes = std::min<std::size_t>(samples.size(), 600 * 16000);
    long atStart = 0, atTen = 0, atEnd = 0;
    for (auto _ : state) {
        diarizer.reset();
        atStart = lseendResidentKilobytes();
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            diarizer.addAudio(std::span(samples).subspan(at, std::min(piece, samples.size() - at)), 16000.0);
            diarizer.process();
            if (at < tenMinutes && at + piece >= tenMinutes) atTen = lseendResidentKilobytes();
        }
        diarizer.finalizeSession();
        atEnd = lseendResidentKilobytes();
    }
    state.counters["rss_start_MB"] = static_cast<double>(atStart) / 1024.0;
    state.counters["rss_10min_MB"] = static_cast<double>(atTen) / 1024.0;
    state.counters["rss_end_MB"] = static_cast<double>(atEnd) / 1024.0;
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(samples.size()) / 16000.0 *
                                                           static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LseendStreamingMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
