// The multilingual recogniser's speculative blank decoding over one 1.12 s chunk (14 encoder frames,
// windows of 8) with models that hand back ready arrays, so what is timed is the routine itself and
// the model calls' plumbing: time per 160 ms of audio and allocations per window. The chunk has no
// non-blank frame (every window skipped) or two (hit windows and their drains too).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AllocationCounter.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/MultiArray.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Outputs = std::map<std::string, FeatureValue>;

// Times runSpeculativeBlankDecodeV2 on one chunk whose non-blank frames are chosen by the
// benchmark argument. Fixture writes three model folders and a one-token vocabulary to the
// temporary directory, puts a plain function behind each model name and numbers the frames of the
// projection. The benchmark stores its choice in the global hitFrames, and batchedRun looks those
// frame numbers up in it to pick one of its prepared logits. So hitFrames must be set before the
// decode starts, and the numbering in Fixture and the lookup in batchedRun have to change
// together.
constexpr std::int64_t frames = 14;
constexpr std::int64_t window = 8;
constexpr std::int64_t vocabulary = 13088; // the built-in configuration's blank is the last id
constexpr std::int64_t blank = vocabulary - 1;
constexpr double audioPieces = 7; // 1.12 s in 160 ms pieces
// The chunk's non-blank frames: none (every window skipped), or two (hit windows and drains).
std::set<int> hitFrames;

FeatureValue value(std::shared_ptr<MultiArray> array) {
    return FeatureValue::fromMultiArray(std::move(array));
}

// Puts a plain function behind the model interface. A function pointer carries no captured state,
// so the answers live in function-local statics and the choice of hits in a global.
class Answer : public platform::ml::ModelImplementation {
  public:
    using Run = void (*)(const FeatureProvider&, Outputs&);
    explicit Answer(Run run) : run_(run) {}
    platform::ml::ModelDescription description() const override { return {}; }
    Outputs predict(const FeatureProvider& inputs, const platform::ml::PredictionOptions&) const override {
        Outputs out;
        run_(inputs, out);
        return out;
    }
    // Into the entries of the run before, as a model writing its outputs in place: the benchmark
    // counts the routine's allocations, not the stand-in's.
    void predictInto(const FeatureProvider& inputs, const platform::ml::PredictionOptions&,
                     Outputs& outputs) const override {
        run_(inputs, outputs);
    }

  private:
    Run run_;
};

// Builds logits with a single 1.0 per slot: at the blank, or at token 5 (the one entry of the
// fixture's vocabulary) in slot hitSlot. A hitSlot of -1 matches no slot and gives all blanks.
// With hitSlot 2 and a stride of 13088, slot 0 is set at 13087, slot 1 at 26175 and slot 2 at
// 26181.
std::shared_ptr<MultiArray> oneHot(std::vector<std::int64_t> shape, std::int64_t slotStride,
                                   std::int64_t hitSlot) {
    auto logits = MultiArray::make(std::move(shape), MultiArrayDataType::float32);
    float* data = static_cast<float*>(logits->dataPointer());
    for (std::int64_t j = 0; j < logits->count() / vocabulary; ++j)
        data[j * slotStride + (j == hitSlot ? 5 : blank)] = 1.0f;
    return logits;
}

// Ignores its inputs and hands out the same three arrays on every call, so the decoder's answer
// does not depend on the token fed to it.
void decoderRun(const FeatureProvider&, Outputs& outputs) {
    static const auto out = MultiArray::make({1, 640, 1}, MultiArrayDataType::float32);
    static const auto h = MultiArray::make({2, 1, 640}, MultiArrayDataType::float32);
    static const auto c = MultiArray::make({2, 1, 640}, MultiArrayDataType::float32);
    platform::ml::assignOutput(outputs, "decoder_out", value(out));
    platform::ml::assignOutput(outputs, "h_out", value(h));
    platform::ml::assignOutput(outputs, "c_out", value(c));
}

void batchedRun(const FeatureProvider& in, Outputs& outputs) {
    static const auto blankRows = oneHot({1, window, 1, vocabulary}, vocabulary, -1);
    // Entry j is a whole window's logits with its hit in slot j, so answering a call only means
    // choosing an array.
    static const auto hits = [] {
        std::vector<std::shared_ptr<MultiArray>> out;
        for (std::int64_t j = 0; j < window; ++j)
            out.push_back(oneHot({1, window, 1, vocabulary}, vocabulary, j));
        return out;
    }();
    const auto batch = in.multiArray("encoder_proj");
    const float* rows = static_cast<const float*>(batch->dataPointer());
    // The first value of a row is its frame number plus one: a row holding 6 is frame 5. A row
    // holding 0 gives -1, which is not in hitFrames, and so counts as blank. The search stops at
    // the first hit, so the logits never mark more than one slot even if two hits share a window.
    for (std::int64_t j = 0; j < window; ++j)
        if (hitFrames.count(static_cast<int>(rows[j * 640]) - 1)) {
            platform::ml::assignOutput(outputs, "logits", value(hits[std::size_t(j)]));
            return;
        }
    platform::ml::assignOutput(outputs, "logits", value(blankRows));
}

// Blank whatever the input, so the single-step joint adds no token of its own; the token count
// checked at the end of the benchmark relies on this.
void jointRun(const FeatureProvider&, Outputs& outputs) {
    static const auto logits = oneHot({1, 1, 1, vocabulary}, vocabulary, -1);
    platform::ml::assignOutput(outputs, "logits", value(logits));
}

struct Fixture {
    fs::path store = fs::temp_directory_path() / "bench-speculative-decode";
    std::vector<platform::ml::ScopedModelRegistration> registrations;
    std::map<std::string, std::shared_ptr<platform::ml::Model>> models;
    std::shared_ptr<MultiArray> encoded = MultiArray::make({1, 1024, frames}, MultiArrayDataType::float32);
    std::shared_ptr<MultiArray> projection = MultiArray::make({1, frames, 640}, MultiArrayDataType::float32);
    std::shared_ptr<murmelix::NemotronMultilingualTokenizer> tokenizer;

    Fixture() {
        fs::create_directories(store);
        // The temporary stream closes at the end of this statement, so the vocabulary is on disk
        // before the tokenizer opens it.
        std::ofstream(store / "tokenizer.json") << R"({"5": "▁hello"})";
        tokenizer = std::make_shared<murmelix::NemotronMultilingualTokenizer>(store / "tokenizer.json",
                                                                              std::set<std::int64_t>{});
        for (const auto& [name, run] :
             std::map<std::string, Answer::Run>{{"decoder.mlmodelc", decoderRun},
                                                {"joint.mlmodelc", jointRun},
                                                {"joint_noencproj_batched.mlmodelc", batchedRun}}) {
            const fs::path bundle = store / name;
            fs::create_directories(bundle);
            std::ofstream(bundle / "coremldata.bin") << "bench";
            // The name is registered before the folder of that name is opened below. The lambda
            // keeps its own copy of the function pointer, because the map being looped over is
            // gone after the loop.
            registrations.emplace_back(
                name, [run = run](const auto&, const auto&) { return std::make_shared<Answer>(run); });
            models[name] = platform::ml::Model::open(bundle);
        }
        // Numbers the frames from 1 to 14 in the first of their 640 values, so that frame 0
        // differs from a row of zeros.
        for (std::int64_t t = 0; t < frames; ++t) projection->setValue({0, t, 0}, double(t + 1));
    }
    // The folder goes first: this body runs before the members, models and registrations included,
    // are destroyed.
    ~Fixture() { fs::remove_all(store); }
};

void BM_SpeculativeChunk(benchmark::State& state) {
    hitFrames = state.range(0) == 0 ? std::set<int>{} : std::set<int>{5, 11};
    Fixture fixture;
    murmelix::StreamingNemotronMultilingualAsrManager::ModelSet set;
    set.decoder = fixture.models["decoder.mlmodelc"];
    set.joint = fixture.models["joint.mlmodelc"];
    set.jointNoEncProjBatched = fixture.models["joint_noencproj_batched.mlmodelc"];
    murmelix::StreamingNemotronMultilingualAsrManager recogniser(
        murmelix::NemotronMultilingualStreamingConfig(), set, fixture.tokenizer);
    auto h = MultiArray::make({2, 1, 640}, MultiArrayDataType::float32);
    auto c = MultiArray::make({2, 1, 640}, MultiArrayDataType::float32);
    std::vector<int> tokens;
    // Room for far more than the two tokens expected, and clear() keeps it, so growth of this
    // vector does not enter the allocation count.
    tokens.reserve(64);
    long allocations = 0;
    std::int64_t windows = 0;
    for (auto _ : state) {
        // Each chunk starts from the blank with no tokens, while h and c are declared outside the
        // loop and are not reset.
        std::int32_t token = static_cast<std::int32_t>(blank);
        tokens.clear();
        const std::int64_t windowsBefore = recogniser.specWindowsTotal();
        const long before = bench::allocations.load();
        recogniser.runSpeculativeBlankDecodeV2(*fixture.encoded, *fixture.projection, frames, *set.decoder,
                                               *set.jointNoEncProjBatched, h, c, token, tokens,
                                               *fixture.tokenizer);
        allocations += bench::allocations.load() - before;
        windows += recogniser.specWindowsTotal() - windowsBefore;
        benchmark::DoNotOptimize(tokens.data());
    }
    // Looks at the last iteration's tokens: one is expected per hit frame, so 0 or 2. A mismatch
    // would mean that the timing covers a different path from the one named.
    if (tokens.size() != hitFrames.size()) state.SkipWithError("the chunk did not decode its hits");
    // The rate is 7 pieces times the iterations over the elapsed time, and kInvert turns it into
    // time per piece: a chunk taking 70 µs is reported as 10 µs.
    state.counters["time_per_160ms"] = benchmark::Counter(
        audioPieces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["windows_per_chunk"] =
        static_cast<double>(windows) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["allocations_per_window"] =
        windows > 0 ? static_cast<double>(allocations) / static_cast<double>(windows) : 0.0;
}
// The argument names the number of hit frames, but the code only tells zero from non-zero; another
// count needs its own set of frames.
BENCHMARK(BM_SpeculativeChunk)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
