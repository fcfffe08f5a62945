/*
 * Drives the recogniser's speculative blank decode over fake models whose answers are scripted per
 * encoder frame. The fixture registers the fakes, opens them and builds a recogniser; a test then
 * fills the shared Script, decodes some frames and checks emitted tokens, decoder state, counters
 * and the calls the fakes recorded. Frame numbers travel inside the tensors themselves: channel 0
 * of the encoder output holds t and channel 0 of the projection t + 1, so a fake can tell which
 * frame it is asked about and a zero padding row stands apart. The script must be filled before
 * decoding, and it is reset through its pointer because the opened models keep sharing it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::speculative_decode_test {
namespace {

using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::TemporaryFolder;
using quorvel::test::thrown;

// These match the metadata.json that SetUp writes. Blank lies inside the vocabulary, not at its
// end, so ids 17 to 19 are ordinary tokens above it.
constexpr int vocabulary = 20;
constexpr int blank = 16;
constexpr int hello = 5, world = 6, again = 7;
// de and fr are among the fixture's language tag ids; bracketed has a piece that looks like a tag
// but its id is not in that list.
constexpr int de = 10, fr = 11, bracketed = 12;
constexpr std::int64_t width = 640;

// How the batched joint lays out its logits in memory. The values are the same in each case;
// element type and strides differ, so a reader that assumes packed float32 would pick wrong tokens
// for the other two.
enum class Layout { dense32, strided32, dense16 };

// What one batched joint call saw: per row, channels 0, 1 and 639 of the batch buffer.
struct Row {
    double first, second, last;
};

// Predictions run one at a time, but the runtime may call from any thread.
std::mutex scriptMutex;

// The shared script and log of the fakes: the upper fields say what the models answer, the vectors
// at the end record what they were asked. Assigning a fresh Script through the pointer clears both
// halves at once, including the call counts and drain positions.
struct Script {
    // Predictions so far, by bundle name. A model that was never called has no entry, so an empty
    // map means nothing ran.
    std::map<std::string, int> calls;
    // Window scoring: frame -> token (blank elsewhere), or a whole row of scores.
    std::map<int, int> windowTokens;
    // A row here takes precedence over windowTokens for the same frame.
    std::map<int, std::vector<float>> windowRows;
    Layout logitsLayout = Layout::dense32;
    // Drain: frame -> the tokens its steps pick in order, blank after them.
    std::map<int, std::vector<int>> drainTokens;
    // Frames whose drain keeps answering with the token again, so that just the decoder's own
    // symbol limit can end it.
    std::set<int> neverBlank;
    // How many drain steps a frame has had; it selects the next entry of drainTokens.
    std::map<int, int> drainSteps;
    // The call (0-based) of a model that answers without the named output.
    std::map<std::string, std::pair<int, std::string>> omit;

    // Token and first h element given to the separate decoder at each call, windows and bare drain
    // steps alike. The fused fakes do not log here.
    std::vector<int> decoderTokens;
    std::vector<double> decoderH;
    std::vector<std::vector<Row>> batches;
    // Addresses are kept only for comparison, to see whether successive windows reuse one buffer.
    std::vector<const void*> batchBuffers;
    std::vector<int> drainFrames;

    // Moves the frame's script on by one step. With drainTokens {3: {again}}, the first step on
    // frame 3 gives again and the second gives blank, which ends the drain. A frame without an
    // entry is blank at once.
    int drainToken(int frame) {
        if (neverBlank.count(frame)) return again;
        const int step = drainSteps[frame]++;
        const auto it = drainTokens.find(frame);
        return it != drainTokens.end() && step < int(it->second.size()) ? it->second[std::size_t(step)]
                                                                        : blank;
    }
    // Scores for one slot of a window: a full scripted row if there is one, otherwise 1 at the
    // scripted token or at blank and 0 elsewhere.
    std::vector<float> windowRow(int frame) const {
        if (frame < 0) { // a zero row: would be a hit if anyone read it
            // Token 1 is used by no test as an expected symbol, so a decoder that scanned past its
            // real frames would show up as a stray 1 in the output and as a hit in the counters.
            std::vector<float> row(vocabulary, 0.0f);
            row[1] = 1.0f;
            return row;
        }
        if (const auto it = windowRows.find(frame); it != windowRows.end()) return it->second;
        std::vector<float> row(vocabulary, 0.0f);
        const auto it = windowTokens.find(frame);
        row[std::size_t(it != windowTokens.end() ? it->second : blank)] = 1.0f;
        return row;
    }
};

// The named input must be present; the result of the lookup is dereferenced without a test.
std::shared_ptr<MultiArray> input(const FeatureProvider& inputs, const std::string& name) {
    return inputs.featureValue(name)->multiArrayValue();
}
FeatureValue array(std::shared_ptr<MultiArray> a) { return FeatureValue::fromMultiArray(std::move(a)); }

// Gives a new array whose first element is one more than the input's. Starting from zero, that
// element counts the state updates the decoder has accepted, so a state of 3 means three
// emissions, while outputs that were dropped leave no trace.
std::shared_ptr<MultiArray> nextState(const FeatureProvider& in, const std::string& name) {
    const auto state = input(in, name);
    auto next = MultiArray::make(state->shape(), MultiArrayDataType::float32);
    next->setValue(std::int64_t{0}, state->value(std::int64_t{0}) + 1);
    return next;
}

// Sets the score by flat index, which equals the token id because the shapes passed in have 1 in
// each dimension before the vocabulary.
std::shared_ptr<MultiArray> oneHotLogits(std::vector<std::int64_t> shape, int token) {
    auto logits = MultiArray::make(std::move(shape), MultiArrayDataType::float32);
    logits->setValue(std::int64_t{token}, 1.0);
    return logits;
}

using Outputs = std::map<std::string, FeatureValue>;
using ModelRun = std::function<Outputs(Script&, const FeatureProvider&)>;

// Adds the advanced LSTM-style pair h_out and c_out, which the decoder and the fused models return
// beside their main output.
Outputs withState(const FeatureProvider& in, Outputs out) {
    out.emplace("h_out", array(nextState(in, "h_in")));
    out.emplace("c_out", array(nextState(in, "c_in")));
    return out;
}

// Logs its inputs, then encodes the token in the output's first channel, so that the bare joint
// can check it received the output of the latest decoder call.
Outputs decoderRun(Script& s, const FeatureProvider& in) {
    const int token = static_cast<int>(input(in, "token")->value(std::int64_t{0}));
    EXPECT_EQ(input(in, "token_length")->value(std::int64_t{0}), 1.0);
    s.decoderTokens.push_back(token);
    s.decoderH.push_back(input(in, "h_in")->value(std::int64_t{0}));
    // Two time steps: only the first may reach a joint.
    auto out = MultiArray::make({1, 3, 2}, MultiArrayDataType::float32);
    out->setValue({0, 0, 0}, token);
    // The -1 matches no token, so a joint fed from the second time step fails jointRun's
    // comparison.
    out->setValue({0, 0, 1}, -1);
    return withState(in, {{"decoder_out", array(out)}});
}

// Makes a zeroed or fresh logits array of shape 1, slots, 1, vocabulary in the requested layout.
// Writers go through setValue with indices and need not know the strides.
std::shared_ptr<MultiArray> laidOut(Layout layout, std::int64_t slots) {
    const std::vector<std::int64_t> shape{1, slots, 1, vocabulary};
    if (layout == Layout::dense16) return MultiArray::make(shape, MultiArrayDataType::float16);
    if (layout == Layout::dense32) return MultiArray::make(shape, MultiArrayDataType::float32);
    // Token-major: the vocabulary stride is the slot count.
    auto* storage = new float[std::size_t(slots * vocabulary)]();
    // Token v of slot j sits at j + slots * v. With 8 slots the strides are 160, 1, 160, 8, and
    // token 5 of slot 2 is element 42, where a packed array would have it at 45. The array takes
    // over the storage and frees it through the deleter.
    return MultiArray::wrap(storage, shape, MultiArrayDataType::float32,
                            {slots * vocabulary, 1, slots * vocabulary, slots},
                            [](void* p) { delete[] static_cast<float*>(p); });
}

// Scores a whole window in one call. The decoder input must already be cut to a single time step,
// and the slot count is read from the batch, so padding rows are answered as well as real ones.
Outputs batchedRun(Script& s, const FeatureProvider& in) {
    const auto batch = input(in, "encoder_proj");
    EXPECT_EQ(input(in, "decoder")->shape(), (std::vector<std::int64_t>{1, 3, 1}));
    EXPECT_EQ(batch->shape()[2], width);
    const std::int64_t slots = batch->shape()[1];
    s.batchBuffers.push_back(batch->dataPointer());
    std::vector<Row> rows;
    auto logits = laidOut(s.logitsLayout, slots);
    for (std::int64_t j = 0; j < slots; ++j) {
        rows.push_back({batch->value({0, j, 0}), batch->value({0, j, 1}), batch->value({0, j, 639})});
        // Undoes the projection's offset: a first channel of 4 means frame 3, and a zero row gives
        // -1, which windowRow answers with its trap token.
        const auto row = s.windowRow(static_cast<int>(rows.back().first) - 1);
        for (int v = 0; v < vocabulary; ++v) logits->setValue({0, j, 0, v}, row[std::size_t(v)]);
    }
    s.batches.push_back(rows);
    return {{"logits", array(logits)}};
}

// For the models that take the raw encoder step, whose first channel is the frame itself with no
// offset.
int frameOfStep(const FeatureProvider& in) {
    return static_cast<int>(input(in, "encoder")->value({0, 0, 0}));
}

// The bare drain path: the decoder runs separately before this, so the fake returns no state and
// instead checks that the decoder output passed in belongs to the last logged token.
Outputs jointRun(Script& s, const FeatureProvider& in) {
    EXPECT_EQ(input(in, "decoder")->value({0, 0, 0}), s.decoderTokens.back()); // the first time step
    const int frame = frameOfStep(in);
    s.drainFrames.push_back(frame);
    return {{"logits", array(oneHotLogits({1, 1, 1, vocabulary}, s.drainToken(frame)))}};
}

// A fused step that returns the chosen id directly as int32 instead of logits, together with the
// next state.
Outputs argmaxRun(Script& s, const FeatureProvider& in) {
    const int frame = frameOfStep(in);
    s.drainFrames.push_back(frame);
    auto id = MultiArray::make({1}, MultiArrayDataType::int32);
    id->setValue(std::int64_t{0}, s.drainToken(frame));
    return withState(in, {{"token_id", array(id)}});
}

// A fused step that returns logits of just two dimensions, unlike the bare joint's four, so the
// caller has to take the argmax itself.
Outputs mergedRun(Script& s, const FeatureProvider& in) {
    const int frame = frameOfStep(in);
    s.drainFrames.push_back(frame);
    return withState(in, {{"logits", array(oneHotLogits({1, vocabulary}, s.drainToken(frame)))}});
}

Outputs projectedRun(Script& s, const FeatureProvider& in) {
    // The projected step carries frame + 1 in its first channel.
    const int frame = static_cast<int>(input(in, "encoder_proj")->value(std::int64_t{0})) - 1;
    s.drainFrames.push_back(frame);
    return withState(in, {{"logits", array(oneHotLogits({1, vocabulary}, s.drainToken(frame)))}});
}

// Adapts one of the run functions to the runtime's model interface, adding the call count and the
// scripted omission of an output.
class Fake : public platform::ml::ModelImplementation {
  public:
    Fake(std::shared_ptr<Script> script, std::string name, ModelRun run)
        : script_(std::move(script)), name_(std::move(name)), run_(std::move(run)) {}
    platform::ml::ModelDescription description() const override { return {}; }
    Outputs predict(const FeatureProvider& inputs, const platform::ml::PredictionOptions&) const override {
        // Held over the whole run, since the run functions read and change the shared script.
        // predict is const, but the script is reached through a pointer and stays mutable.
        std::lock_guard lock(scriptMutex);
        const int call = script_->calls[name_]++;
        Outputs out = run_(*script_, inputs);
        // From the given call onwards the named output is missing, not just on that one call. With
        // {3, "h_out"}, calls 0 to 2 are complete and call 3 is the first to lack it. The run has
        // already logged its inputs by then.
        if (const auto it = script_->omit.find(name_); it != script_->omit.end() && it->second.first <= call)
            out.erase(it->second.second);
        return out;
    }

  private:
    std::shared_ptr<Script> script_;
    std::string name_;
    ModelRun run_;
};

// The encoder output of T frames: channel 0 holds the frame.
std::shared_ptr<MultiArray> encodedOf(std::int64_t frames) {
    // At least one frame is allocated so that zero or negative counts still give a valid shape;
    // the frame count passed to the decode is what says there is nothing to read.
    auto encoded = MultiArray::make({1, 2, std::max<std::int64_t>(frames, 1)}, MultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) encoded->setValue({0, 0, t}, double(t));
    return encoded;
}

// The projection of T frames: channel 0 holds t + 1, channel 1 t + 1.5, channel 639 -(t + 1), all
// exact as halves.
std::shared_ptr<MultiArray> projectionOf(std::int64_t frames,
                                         MultiArrayDataType type = MultiArrayDataType::float32,
                                         bool channelMajor = false, std::int64_t channels = width) {
    const std::int64_t rows = std::max<std::int64_t>(frames, 1);
    std::shared_ptr<MultiArray> proj;
    if (channelMajor) {
        auto* storage = new float[std::size_t(rows * channels)]();
        // Element (t, ch) sits at t + rows * ch. With 2 rows, channel 639 of frame 1 is element
        // 1279, the last of 1280, so copying rows as contiguous blocks would give wrong values.
        proj = MultiArray::wrap(storage, {1, rows, channels}, MultiArrayDataType::float32,
                                {rows * channels, 1, rows}, [](void* p) { delete[] static_cast<float*>(p); });
    } else {
        proj = MultiArray::make({1, rows, channels}, type);
    }
    for (std::int64_t t = 0; t < frames; ++t) {
        proj->setValue({0, t, 0}, double(t + 1));
        // The channel guards let the narrow projection be built without writing outside its
        // bounds.
        if (channels > 1) proj->setValue({0, t, 1}, double(t) + 1.5);
        if (channels > 639) proj->setValue({0, t, 639}, -double(t + 1));
    }
    return proj;
}

// The caller's side of a decode: emitted tokens, last token and decoder state. The decode updates
// these by reference, so they still show the progress made when it throws.
struct Decoded {
    std::vector<int> tokens;
    std::int32_t token = blank;
    std::shared_ptr<MultiArray> h, c;
};

// Owns the fake models, the script and the recogniser. The decoder and batched joint are handed to
// the decode directly, while the drain models come from the set given to install, which lets a
// test choose the drain path.
class SpeculativeDecodeTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::ofstream(folder.path() / "metadata.json")
            << R"({"vocab_size": 20, "blank_idx": 16, "lang_tag_token_ids": [10, 11, 13, 14, 15]})";
        for (const auto& [name, run] :
             std::map<std::string, ModelRun>{{"decoder.mlmodelc", decoderRun},
                                             {"joint_noencproj_batched.mlmodelc", batchedRun},
                                             {"joint.mlmodelc", jointRun},
                                             {"decoder_joint.mlmodelc", mergedRun},
                                             {"decoder_joint_argmax.mlmodelc", argmaxRun},
                                             {"decoder_joint_noencproj.mlmodelc", projectedRun}}) {
            // The factory copies the name and run function, as it outlives this loop and its
            // temporary map. The fakes share one script.
            registrations.emplace_back(name,
                                       [script = script, name = name, run = run](const auto&, const auto&) {
                                           return std::make_shared<Fake>(script, name, run);
                                       });
            // Opened after its registration, so that the name already leads to the fake.
            models[name] = platform::ml::Model::open(quorvel::test::makeFakeBundle(folder.path(), name));
        }
        // Id 15 is a language tag without a piece, 13 has empty brackets and 14 has no brackets;
        // the language test relies on these odd entries.
        writeTokenizer({{"5", "▁hello"},
                        {"6", "▁world"},
                        {"7", "▁again"},
                        {"10", "<de>"},
                        {"11", "<fr>"},
                        {"12", "<it>"},
                        {"13", "<>"},
                        {"14", "es"}});
        install({"joint.mlmodelc"});
    }

    // Replaces tokenizer.json. Call it before install, which builds the tokenizer from that file.
    // Pieces are written without escaping, so they must hold no quotes or backslashes.
    void writeTokenizer(const std::map<std::string, std::string>& pieces) {
        std::ofstream out(folder.path() / "tokenizer.json");
        out << "{";
        bool first = true;
        for (const auto& [id, piece] : pieces) {
            out << (first ? "" : ", ") << '"' << id << "\": \"" << piece << '"';
            first = false;
        }
        out << "}";
    }

    // The drain models, by bundle name (and the blank id and language tags of the fixture).
    void install(const std::vector<std::string>& names) {
        StreamingNemotronMultilingualAsrManager::ModelSet set;
        for (const std::string& name : names) {
            const auto& model = models.at(name);
            if (name == "joint.mlmodelc") set.joint = model;
            if (name == "decoder_joint.mlmodelc") set.decoderJoint = model;
            if (name == "decoder_joint_argmax.mlmodelc") set.decoderJointArgmax = model;
            if (name == "decoder_joint_noencproj.mlmodelc") set.decoderJointNoEncProj = model;
        }
        tokenizer = std::make_shared<NemotronMultilingualTokenizer>(
            folder.path() / "tokenizer.json", std::set<std::int64_t>{10, 11, 13, 14, 15});
        recogniser.emplace(NemotronMultilingualStreamingConfig(folder.path() / "metadata.json"),
                           std::move(set), tokenizer);
    }

    // The state of a new stream: zero h and c, and blank as the last token.
    Decoded start() const {
        Decoded d;
        d.h = MultiArray::make({2, 1, 4}, MultiArrayDataType::float32);
        d.c = MultiArray::make({2, 1, 4}, MultiArrayDataType::float32);
        return d;
    }

    // Continues from the state in d, so successive calls can act as one stream. Without a
    // projection it makes one that fits the frame count.
    void decode(Decoded& d, std::int64_t frames, std::shared_ptr<MultiArray> proj = nullptr) {
        if (!proj) proj = projectionOf(frames);
        recogniser->runSpeculativeBlankDecodeV2(
            *encodedOf(frames), *proj, frames, *models["decoder.mlmodelc"],
            *models["joint_noencproj_batched.mlmodelc"], d.h, d.c, d.token, d.tokens, *tokenizer);
    }
    Decoded decode(std::int64_t frames, std::shared_ptr<MultiArray> proj = nullptr) {
        Decoded d = start();
        decode(d, frames, std::move(proj));
        return d;
    }

    // Total, all-blank and hit windows, in that order; they add up per recogniser until install
    // makes a new one.
    std::vector<std::int64_t> counters() const {
        return {recogniser->specWindowsTotal(), recogniser->specWindowsAllBlank(),
                recogniser->specWindowsHitNonBlank()};
    }
    // The frame each row of a batch came from (-1: a zero row).
    std::vector<int> framesOf(const std::vector<Row>& rows) const {
        std::vector<int> out;
        for (const Row& row : rows) out.push_back(static_cast<int>(row.first) - 1);
        return out;
    }

    // Members are destroyed in reverse order, so the recogniser and models go before the
    // registrations, the script and the folder that they were built from.
    TemporaryFolder folder;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<platform::ml::ScopedModelRegistration> registrations;
    std::map<std::string, std::shared_ptr<platform::ml::Model>> models;
    std::shared_ptr<NemotronMultilingualTokenizer> tokenizer;
    // Made afresh by every install.
    std::optional<StreamingNemotronMultilingualAsrManager> recogniser;
};

// A count of zero or below must return before any model runs and leave the very same state object
// in place. One frame then fills slot 0 of an eight-slot batch and leaves seven zero rows.
TEST_F(SpeculativeDecodeTest, NoFramesRunsNothingAndLaterWindowsGetKRowsInOneReusedBuffer) {
    for (const std::int64_t frames : {0, -3}) {
        Decoded d = start();
        const auto h = d.h;
        decode(d, frames);
        EXPECT_TRUE(script->calls.empty()) << frames;
        EXPECT_EQ(counters(), (std::vector<std::int64_t>{0, 0, 0}));
        EXPECT_EQ(d.h, h);
        EXPECT_EQ(d.token, blank);
    }
    decode(1);
    decode(1);
    ASSERT_EQ(script->batches.size(), 2u);
    EXPECT_EQ(framesOf(script->batches[0]), (std::vector<int>{0, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(script->batchBuffers[0], script->batchBuffers[1]);
}

// Ten frames split into 8 and 2. As neither window emits, the decoder's new state is dropped both
// times: the second call sees blank and h = 0 again, and the caller keeps its original arrays. The
// trap token in the six zero rows shows that they are not read.
TEST_F(SpeculativeDecodeTest, AllBlankFramesCostTwoWindowsWithTheSameDecoderInput) {
    Decoded d = start();
    const auto h = d.h, c = d.c;
    decode(d, 10);

    ASSERT_EQ(script->batches.size(), 2u);
    EXPECT_EQ(framesOf(script->batches[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(framesOf(script->batches[1]), (std::vector<int>{8, 9, -1, -1, -1, -1, -1, -1}));
    for (const Row& zero : std::vector<Row>(script->batches[1].begin() + 2, script->batches[1].end()))
        EXPECT_TRUE(zero.first == 0 && zero.second == 0 && zero.last == 0);
    EXPECT_EQ(script->decoderTokens, (std::vector<int>{blank, blank}));
    EXPECT_EQ(script->decoderH, (std::vector<double>{0, 0}));
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{2, 2, 0}));
    EXPECT_TRUE(d.tokens.empty());
    EXPECT_EQ(d.token, blank);
    EXPECT_EQ(d.h, h);
    EXPECT_EQ(d.c, c);
    EXPECT_EQ(script->calls.count("joint.mlmodelc"), 0u);
}

// The first window covers frames 0 to 7 and hits at 3, emitting hello. The drain of frame 3 yields
// again, then blank. The next window starts at 4 and hits at 5 with world, and the last covers 6
// and 7. Frames after a hit must be rescored because their scores came from the older decoder
// state.
TEST_F(SpeculativeDecodeTest, AHitIsEmittedDrainedAndTheNextWindowStartsAfterItWithTheNewState) {
    // Frame 5 is non-blank too: it is scored again, after frame 3's symbols, in a later window.
    script->windowTokens = {{3, hello}, {5, world}};
    script->drainTokens = {{3, {again}}};
    const Decoded d = decode(8);

    EXPECT_EQ(d.tokens, (std::vector<int>{hello, again, world}));
    EXPECT_EQ(d.token, world);
    EXPECT_EQ(d.h->value(std::int64_t{0}), 3.0); // three emissions, each with its own h_out
    ASSERT_EQ(script->batches.size(), 3u);
    EXPECT_EQ(framesOf(script->batches[1]), (std::vector<int>{4, 5, 6, 7, -1, -1, -1, -1}));
    EXPECT_EQ(framesOf(script->batches[2]), (std::vector<int>{6, 7, -1, -1, -1, -1, -1, -1}));
    // Window decoder calls, then the drain's own on frames 3 (twice) and 5.
    EXPECT_EQ(script->decoderTokens, (std::vector<int>{blank, hello, again, again, world, world}));
    EXPECT_EQ(script->drainFrames, (std::vector<int>{3, 3, 5}));
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_EQ(recogniser->getPartialTranscript(), "hello again world");
}

// The window's hit counts towards the limit, so hello plus nine drained symbols make ten. The
// frame would never give blank, and as no frame follows it there is no second window.
TEST_F(SpeculativeDecodeTest, AFrameYieldsAtMostTenSymbolsAndTheLastFrameEndsTheCall) {
    script->windowTokens = {{0, hello}};
    script->neverBlank = {0};
    const Decoded d = decode(1);

    EXPECT_EQ(d.tokens.size(), 10u);
    EXPECT_EQ(d.tokens.front(), hello);
    EXPECT_EQ(std::vector<int>(d.tokens.begin() + 1, d.tokens.end()), std::vector<int>(9, again));
    EXPECT_EQ(script->calls["joint.mlmodelc"], 9);
    EXPECT_EQ(script->calls["decoder.mlmodelc"], 10); // one window, nine drain steps
    EXPECT_EQ(script->calls["joint_noencproj_batched.mlmodelc"], 1);
    EXPECT_EQ(d.h->value(std::int64_t{0}), 10.0);
}

// With several drain models loaded the order is projected, then argmax, then merged, then bare
// decoder and joint. The used model runs three times, for world, again and blank. The state stays
// at 3 because the one returned with the blank is dropped.
TEST_F(SpeculativeDecodeTest, TheDrainTakesTheFirstLoadedPathAtEveryStep) {
    struct Case {
        const char* name;
        std::vector<std::string> set;
        std::string used;
    };
    const std::vector<Case> cases{
        {"B3+B1 over B2",
         {"decoder_joint_argmax.mlmodelc", "decoder_joint_noencproj.mlmodelc"},
         "decoder_joint_noencproj.mlmodelc"},
        {"B2 over B1",
         {"decoder_joint.mlmodelc", "decoder_joint_argmax.mlmodelc"},
         "decoder_joint_argmax.mlmodelc"},
        {"B1 over bare", {"joint.mlmodelc", "decoder_joint.mlmodelc"}, "decoder_joint.mlmodelc"},
    };
    for (const Case& c : cases) {
        *script = {};
        install(c.set);
        script->windowTokens = {{1, hello}};
        script->drainTokens = {{1, {world, again}}};
        const Decoded d = decode(3);
        EXPECT_EQ(d.tokens, (std::vector<int>{hello, world, again})) << c.name;
        EXPECT_EQ(script->drainFrames, (std::vector<int>{1, 1, 1})) << c.name;
        EXPECT_EQ(script->calls[c.used], 3) << c.name;
        EXPECT_EQ(script->calls["decoder.mlmodelc"], 2) << c.name; // the two windows only
        EXPECT_EQ(d.h->value(std::int64_t{0}), 3.0) << c.name;
    }
}

// Frame 0 gives hello and then world, and frame 2 would give again in a second window that never
// completes. Emission happens step by step, so tokens and last token must agree at whatever point
// the failure occurs.
TEST_F(SpeculativeDecodeTest, FailuresNameTheirStepAndKeepWhatWasEmitted) {
    struct Case {
        const char* message;
        std::function<void()> arrange;
        std::vector<int> kept;
    };
    const std::vector<Case> cases{
        // Decoder calls: the first window, two drain steps, then the second window.
        {"Speculative decoder failed",
         [&] {
             script->omit["decoder.mlmodelc"] = {3, "h_out"};
         },
         {hello, world}},
        {"Speculative joint_noencproj_batched failed",
         [&] {
             // Call 0 scores the first window; call 1 belongs to the second, after frame 0 is
             // fully drained.
             script->omit["joint_noencproj_batched.mlmodelc"] = {1, "logits"};
         },
         {hello, world}},
        {"No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint",
         [&] { install(std::vector<std::string>{}); },
         {hello}},
        {"Drain B2 failed",
         [&] {
             install({"decoder_joint_argmax.mlmodelc"});
             // The first fused step yields world and the second, which would have given blank,
             // fails.
             script->omit["decoder_joint_argmax.mlmodelc"] = {1, "token_id"};
         },
         {hello, world}},
        {"Drain decoder failed",
         [&] {
             // Call 0 is the window's; call 1 is the first drain step, so hello is all that was
             // emitted.
             script->omit["decoder.mlmodelc"] = {1, "decoder_out"};
         },
         {hello}},
        {"Drain joint failed",
         [&] {
             script->omit["joint.mlmodelc"] = {0, "logits"};
         },
         {hello}},
    };
    for (const Case& c : cases) {
        *script = {};
        install({"joint.mlmodelc"});
        // Runs after the reset, which would otherwise wipe the omission, and may replace the
        // recogniser, so the window count is read afterwards.
        c.arrange();
        script->windowTokens = {{0, hello}, {2, again}};
        script->drainTokens = {{0, {world}}};
        const std::int64_t windowsBefore = recogniser->specWindowsTotal();
        Decoded d = start();
        const auto error = thrown<ASRError>([&] { decode(d, 4); });
        ASSERT_TRUE(error) << c.message;
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(d.tokens, c.kept) << c.message;
        EXPECT_EQ(d.token, c.kept.back()) << c.message;
        EXPECT_EQ(recogniser->specWindowsTotal() - windowsBefore, 1)
            << c.message; // nothing rolled back, no further window
    }
}

// A language is taken from an emitted token whose id is a configured tag, whether it came from a
// window or a drain. Token 12 comes first but is no tag, de sets the language, and fr on the same
// frame does not change it.
TEST_F(SpeculativeDecodeTest, TheFirstLanguageTagOfTheStreamWins) {
    // An ordinary token with a bracketed piece, then de, then fr drained on the same frame.
    writeTokenizer({{"10", "<de>"}, {"11", "<fr>"}, {"12", "<it>"}});
    install({"joint.mlmodelc"});
    script->windowTokens = {{0, bracketed}, {1, de}};
    script->drainTokens = {{1, {fr}}};
    const Decoded d = decode(2);
    EXPECT_EQ(d.tokens, (std::vector<int>{bracketed, de, fr}));
    EXPECT_EQ(recogniser->detectedLanguage(), "de");

    struct Case {
        int token;
        std::optional<std::string> language;
    };
    writeTokenizer({{"10", "<de>"}, {"12", "<it>"}, {"13", "<>"}, {"14", "es"}});
    // Brackets are stripped where present: 13 gives an empty but set language and 14 gives es as
    // it stands. Tag 15 without a piece and the non-tag 12 leave the language unset.
    for (const Case& c :
         std::vector<Case>{{de, "de"}, {13, ""}, {14, "es"}, {15, std::nullopt}, {bracketed, std::nullopt}}) {
        // A new recogniser per case, since a language once detected would stay for the next one.
        install({"joint.mlmodelc"});
        *script = {};
        script->windowTokens = {{0, c.token}};
        EXPECT_EQ(decode(1).tokens, std::vector<int>{c.token});
        EXPECT_EQ(recogniser->detectedLanguage(), c.language) << c.token;
    }
}

// The batch takes 640 floating-point channels for each of the frames asked for. Width, element
// type and row count are each wrong in turn, and the check must come before the first decoder call
// so that neither state nor counters move.
TEST_F(SpeculativeDecodeTest, AProjectionThatDoesNotFitTheBatchFailsBeforeAnyPrediction) {
    const std::vector<std::pair<const char*, std::shared_ptr<MultiArray>>> cases{
        {"narrow", projectionOf(4, MultiArrayDataType::float32, false, 320)},
        {"wide", projectionOf(4, MultiArrayDataType::float32, false, 641)},
        {"integers", projectionOf(4, MultiArrayDataType::int32)},
        {"too few frames", projectionOf(3)},
    };
    for (const auto& [name, proj] : cases) {
        Decoded d = start();
        const auto h = d.h;
        const auto error = thrown<ASRError>([&] { decode(d, 4, proj); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed) << name;
        EXPECT_NE(error->message().find("encoder_proj"), std::string::npos) << error->message();
        EXPECT_TRUE(script->calls.empty()) << name;
        EXPECT_EQ(counters(), (std::vector<std::int64_t>{0, 0, 0}));
        EXPECT_EQ(d.h, h);
    }
}

// The batch must hold the same numbers whatever the source layout. Channels 0, 1 and 639 cover
// both ends of a row, and exact equality is fair because the values are halves that float16
// represents exactly.
TEST_F(SpeculativeDecodeTest, HalfAndStridedProjectionsFillTheBatchWithTheirValues) {
    const std::vector<std::pair<const char*, std::shared_ptr<MultiArray>>> cases{
        {"dense float32", projectionOf(2)},
        {"float16", projectionOf(2, MultiArrayDataType::float16)},
        {"channel-major float32", projectionOf(2, MultiArrayDataType::float32, true)},
    };
    for (const auto& [name, proj] : cases) {
        *script = {};
        decode(2, proj);
        ASSERT_EQ(script->batches.size(), 1u) << name;
        const auto& rows = script->batches[0];
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(rows[std::size_t(t)].first, float(t + 1)) << name;
            EXPECT_EQ(rows[std::size_t(t)].second, float(t) + 1.5f) << name;
            EXPECT_EQ(rows[std::size_t(t)].last, -float(t + 1)) << name;
        }
    }
}

// One frame is decoded per case and layout, so the emitted token is the argmax of slot 0. The
// unscripted drain gives blank at once and adds nothing.
TEST_F(SpeculativeDecodeTest, EachLogitsLayoutPicksItsRowArgmax) {
    const float inf = std::numeric_limits<float>::infinity();
    // Builds a vocabulary-long row with the given scores and the rest at one value.
    auto row = [](std::map<int, float> set, float rest = 0.0f) {
        std::vector<float> out(vocabulary, rest);
        for (auto [v, value] : set) out[std::size_t(v)] = value;
        return out;
    };
    struct Case {
        const char* name;
        std::vector<float> scores;
        std::vector<Layout> layouts;
        int expected; // blank: the window counts as all blank
    };
    const std::vector<Case> cases{
        {"single maximum",
         row({{hello, 2.0f}}),
         {Layout::dense32, Layout::strided32, Layout::dense16},
         hello},
        {"tie keeps the lower id",
         row({{again, 3.0f}, {3, 3.0f}}),
         {Layout::dense32, Layout::strided32, Layout::dense16},
         3},
        {"tie at blank and a higher id",
         row({{blank, 3.0f}, {18, 3.0f}}),
         {Layout::dense32, Layout::strided32, Layout::dense16},
         blank},
        {"all minus infinity", row({}, -inf), {Layout::strided32, Layout::dense16}, blank},
        {"maximum at the last id",
         row({{19, 0.5f}}),
         {Layout::dense32, Layout::strided32, Layout::dense16},
         19},
    };
    for (const Case& c : cases)
        for (const Layout layout : c.layouts) {
            *script = {};
            install({"joint.mlmodelc"});
            script->logitsLayout = layout;
            script->windowRows = {{0, c.scores}};
            // The counter is compared as a difference, so the check does not depend on where it
            // starts.
            const std::int64_t allBlankBefore = recogniser->specWindowsAllBlank();
            const Decoded d = decode(1);
            const auto label = std::string(c.name) + " layout " + std::to_string(int(layout));
            EXPECT_EQ(d.tokens, c.expected == blank ? std::vector<int>{} : std::vector<int>{c.expected})
                << label;
            EXPECT_EQ(recogniser->specWindowsAllBlank() - allBlankBefore, c.expected == blank ? 1 : 0)
                << label;
        }
}

} // namespace
} // namespace murmelix::speculative_decode_test
