// The greedy token-and-duration decoder per decoding step, over a prediction network and a joint
// that do nothing but set their outputs. A step that emits runs the joint and the prediction
// network; a blank step runs the joint alone. BM_DecodeChunk times whole calls; BM_ModelRuns times
// the same prediction calls made directly; BM_DecoderOwnWorkPerStep reports the difference per
// step (two chunk lengths apart, so the set-up of a call cancels out), in time and in heap
// allocations (its counter decoder_allocs_per_step). BM_DecodeChunkInto times whole calls that decode
// into one kept hypothesis, as a caller decoding chunk after chunk does. BM_PredictionAllocations counts what one
// Model::prediction call allocates, and how much of it is the no-op model's own output map.

#include "AllocationCounter.hpp"
#include "NoOpTdtModels.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/ReusableJointInputProvider.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "Murmelix/TdtModelInference.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::ml;
using murmelix::TdtDecoderState;

constexpr std::int64_t encoderHidden = 1024;
constexpr int decoderLayers = 2;
constexpr int emittedToken = 100;
constexpr int blankToken = 8192;
constexpr std::int64_t shortChunk = 51;
constexpr std::int64_t longChunk = 101;

// The three models, opened once from fake bundles in a private folder of the run.
struct NoOpModels {
    NoOpModels() {
        ModelRuntime& runtime = ModelRuntime::shared();
        runtime.registerImplementation("BenchDecoder.mlmodelc", [](const fs::path&, const auto&) {
            return std::make_shared<bench::NoOpPredictionNetwork>(decoderLayers);
        });
        runtime.registerImplementation("BenchEmittingJoint.mlmodelc", [](const fs::path&, const auto&) {
            return std::make_shared<bench::NoOpJoint>(emittedToken, encoderHidden);
        });
        runtime.registerImplementation("BenchBlankJoint.mlmodelc", [](const fs::path&, const auto&) {
            return std::make_shared<bench::NoOpJoint>(blankToken, encoderHidden);
        });
        decoder = bundles.open("BenchDecoder.mlmodelc");
        emittingJoint = bundles.open("BenchEmittingJoint.mlmodelc");
        blankJoint = bundles.open("BenchBlankJoint.mlmodelc");
    }

    bench::BenchBundles bundles{"quorvel-tdt-bench"};
    std::shared_ptr<Model> decoder;
    std::shared_ptr<Model> emittingJoint;
    std::shared_ptr<Model> blankJoint;
};

NoOpModels& models() {
    static NoOpModels instance;
    return instance;
}

// One decoder with its encoder output and state, and the models' runs made directly.
struct Harness {
    explicit Harness(bool emitting)
        : config(16000, murmelix::TdtConfig::defaultConfig(), encoderHidden, 1, true, 480000, true, false),
          decoder(murmelix::AppLogger("TDT"), config, murmelix::TdtModelInference()),
          joint(emitting ? *models().emittingJoint : *models().blankJoint), emits(emitting),
          encoder(MultiArray::make({1, encoderHidden, longChunk}, MultiArrayDataType::float32)),
          state(decoderLayers),
          jointInputs(MultiArray::make({1, encoderHidden, 1}, MultiArrayDataType::float32),
                      MultiArray::make({1, 640, 1}, MultiArrayDataType::float32)),
          decoderInputs(
              {{"targets", FeatureValue::fromMultiArray(MultiArray::make({1, 1}, MultiArrayDataType::int32))},
               {"target_length",
                FeatureValue::fromMultiArray(MultiArray::make({1}, MultiArrayDataType::int32))},
               {"h_in", FeatureValue::fromMultiArray(state.hiddenState)},
               {"c_in", FeatureValue::fromMultiArray(state.cellState)}}) {
        jointOptions.outputBackings = {
            {"token_id", MultiArray::make({1, 1, 1}, MultiArrayDataType::int32)},
            {"token_prob", MultiArray::make({1, 1, 1}, MultiArrayDataType::float32)},
            {"duration", MultiArray::make({1, 1, 1}, MultiArrayDataType::int32)}};
        decoderOptions.outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
    }

    std::size_t decode(std::int64_t frames) {
        state.reset();
        const murmelix::TdtHypothesis hypothesis = decoder.decodeWithTimings(
            encoder, frames, *models().decoder, joint, state, nullptr, {.actualAudioFrames = frames});
        return hypothesis.ySequence.size();
    }

    // The same into the kept hypothesis, with the state's workspace.
    std::size_t decodeInto(std::int64_t frames) {
        state.reset();
        decoder.decodeInto(encoder, frames, *models().decoder, joint, state, nullptr,
                           {.actualAudioFrames = frames}, kept);
        return kept.ySequence.size();
    }

    // The prediction calls of `steps` decoding steps, made directly, into kept providers as the
    // decoder makes them.
    void runModels(std::int64_t steps) {
        for (std::int64_t i = 0; i < steps; ++i) {
            joint.prediction(jointInputs, jointOptions, jointOutputs);
            benchmark::DoNotOptimize(&jointOutputs);
            if (emits) {
                models().decoder->prediction(decoderInputs, decoderOptions, decoderOutputs);
                benchmark::DoNotOptimize(&decoderOutputs);
            }
        }
    }

    murmelix::ASRConfig config;
    murmelix::TdtDecoderV3 decoder;
    const Model& joint;
    bool emits;
    std::shared_ptr<MultiArray> encoder;
    TdtDecoderState state;
    murmelix::ReusableJointInputProvider jointInputs;
    DictionaryFeatureProvider decoderInputs;
    PredictionOptions jointOptions;
    PredictionOptions decoderOptions;
    murmelix::TdtHypothesis kept;
    DictionaryFeatureProvider jointOutputs;
    DictionaryFeatureProvider decoderOutputs;
};

// Whole calls: range(0) the chunk's frames (every frame a step), range(1) 1 for emitting steps.
void BM_DecodeChunk(benchmark::State& state) {
    Harness harness(state.range(1) != 0);
    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocations.load();
        benchmark::DoNotOptimize(harness.decode(state.range(0)));
        allocations += bench::allocations.load() - before;
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DecodeChunk)->ArgsProduct({{shortChunk, longChunk}, {0, 1}});

// Whole calls into one kept hypothesis, after a first call has made the state's workspace.
void BM_DecodeChunkInto(benchmark::State& state) {
    Harness harness(state.range(1) != 0);
    benchmark::DoNotOptimize(harness.decodeInto(state.range(0)));
    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocations.load();
        benchmark::DoNotOptimize(harness.decodeInto(state.range(0)));
        allocations += bench::allocations.load() - before;
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DecodeChunkInto)->ArgsProduct({{shortChunk, longChunk}, {0, 1}});

// The models' prediction calls of one step, made directly.
void BM_ModelRuns(benchmark::State& state) {
    Harness harness(state.range(0) != 0);
    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocations.load();
        harness.runModels(1);
        allocations += bench::allocations.load() - before;
    }
    state.counters["allocs_per_step"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ModelRuns)->Arg(0)->Arg(1);

// The decoder's own work per step: a long chunk, less a short one, less the models' calls of the
// steps between them. range(0) 1 for emitting steps, 0 for blanks.
void BM_DecoderOwnWorkPerStep(benchmark::State& state) {
    Harness harness(state.range(0) != 0);
    const std::int64_t steps = longChunk - shortChunk;
    using Clock = std::chrono::steady_clock;
    long ownAllocations = 0;
    for (auto _ : state) {
        const long a0 = bench::allocations.load();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(harness.decode(longChunk));
        const auto t1 = Clock::now();
        const long a1 = bench::allocations.load();
        benchmark::DoNotOptimize(harness.decode(shortChunk));
        const auto t2 = Clock::now();
        const long a2 = bench::allocations.load();
        harness.runModels(steps);
        const auto t3 = Clock::now();
        const long a3 = bench::allocations.load();
        const std::chrono::duration<double> own = (t1 - t0) - (t2 - t1) - (t3 - t2);
        state.SetIterationTime(own.count() / static_cast<double>(steps));
        ownAllocations += (a1 - a0) - (a2 - a1) - (a3 - a2);
    }
    state.counters["decoder_allocs_per_step"] = benchmark::Counter(
        static_cast<double>(ownAllocations) / static_cast<double>(steps), benchmark::Counter::kAvgIterations);
}
// A fixed count: the manual time is a small part of each iteration's wall time, so the default
// minimum time would take minutes.
BENCHMARK(BM_DecoderOwnWorkPerStep)->Arg(0)->Arg(1)->UseManualTime()->Iterations(quorvel::bench::runs(300));

// One Model::prediction of the no-op joint, and its implementation's predict alone: the
// difference is what the runtime allocates per call.
void BM_PredictionAllocations(benchmark::State& state) {
    Harness harness(false);
    const bench::NoOpJoint implementation(blankToken, encoderHidden);
    long total = 0;
    long own = 0;
    for (auto _ : state) {
        const long a0 = bench::allocations.load();
        benchmark::DoNotOptimize(harness.joint.prediction(harness.jointInputs, harness.jointOptions).get());
        const long a1 = bench::allocations.load();
        benchmark::DoNotOptimize(implementation.predict(harness.jointInputs, harness.jointOptions).size());
        const long a2 = bench::allocations.load();
        total += a1 - a0;
        own += a2 - a1;
    }
    state.counters["prediction_allocs"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
    state.counters["model_map_allocs"] =
        benchmark::Counter(static_cast<double>(own), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PredictionAllocations);

} // namespace
