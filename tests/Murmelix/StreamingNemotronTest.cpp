/*
 * Checks the streaming recogniser's buffering, mel carry-over, greedy decoding, recovery and
 * loading against scripted fake models. NemotronModels writes a model folder and registers Fake
 * objects, whose run functions take their answers from one shared Script and record their inputs
 * in it. A chunk's id travels from its audio samples through the mel and the encoded frames to the
 * joint, where Script::logits chooses the token for that chunk and frame. A test usually fills the
 * script, loads a manager, feeds audio, calls processBufferedAudio() or finish(), and then
 * compares the manager's state with the records.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/OfflineError.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "Murmelix/StreamingNemotronFactory.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::streaming_nemotron_test {
namespace {

using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::system::LogType;
using quorvel::test::LogRecorder;
using quorvel::test::TemporaryFolder;
using quorvel::test::thrown;

constexpr int blank = 1024;
// 160 samples make one mel frame, so 224 frames are 35,840 samples, or 2.24 seconds at 16,000 Hz.
constexpr std::size_t chunk = 35840; // 224 mel frames of the built-in geometry
// These ids match the tokenizer that NemotronModels::fill writes; an id changed here has to change
// there as well.
constexpr int hello = 5, world = 6, again = 7, three = 3;

// Chunk audio carries its id in every sample; the fake preprocessor writes it into the mel, the
// fake encoder reads it back from the first new frame, so every model call knows which chunk it
// serves even when a chunk is retried.
std::vector<float> chunkOf(int id, std::size_t count = chunk) { return std::vector<float>(count, float(id)); }

// The fake mel value of a chunk's row f, frame j: distinct everywhere, never zero.
float melValue(int id, std::int64_t f, std::int64_t j) {
    // Chunk 2, row 1, frame 3 gives 1 + 2000 + 3 + 100000 = 102004. In row 0 the id comes back as
    // (value - 1) / 1000, which holds while a chunk has fewer than 1000 frames. The largest values
    // used, near 12.7 million in row 127, are still below 2^24, so a float holds them exactly.
    return static_cast<float>(1 + id * 1000 + j + f * 100000);
}

// The one object behind all the fakes of a NemotronModels: switches and answers set by the test on
// one side, records of the model calls on the other. Records are appended in call order, so an
// index into them is the number of the run, retries included.
struct Script {
    std::mutex mutex;
    // Preprocessor
    std::int64_t melFrames = 224;
    // With an omit switch set, a fake leaves an output out of its answer. That is how the tests
    // bring about the recogniser's errors for a missing feature without a broken model.
    bool omitMel = false;
    std::vector<int> audioLengths;
    std::vector<std::vector<float>> audios;
    // Encoder
    int encoderRuns = 0;
    std::int64_t encodedFrames = 2;
    bool omitEncoded = false;
    // Not an error case, unlike the other omit switches: the recogniser carries on with the length
    // it already had.
    bool omitCacheLenOut = false;
    std::vector<std::shared_ptr<MultiArray>> encoderMels;
    std::vector<int> melLengths;
    std::vector<int> cacheLensSeen; // each run answers what it saw + 10
    // Decoder and joint
    bool omitDecoderOut = false;
    bool omitLogits = false;
    bool omitFused = false;
    // Filled by the separate decoder and by the fused model alike, since predictFused goes through
    // predictDecoder. The same expected list therefore serves both ways of decoding.
    std::vector<int> tokensSeen;
    std::vector<double> emissionsSeen; // h_in's count at each decoder step
    // When set, the decoder and the fused model declare their state outputs with this shape, so
    // the recogniser writes them into arrays of its own.
    std::vector<std::int64_t> declaredState;
    // (chunk id, frame) -> the tokens the joint picks there in order, blank after them.
    std::map<std::pair<int, int>, std::vector<int>> tokens;
    // Drives a frame into the limit on symbols per frame, since the joint itself would never end
    // it.
    std::set<std::pair<int, int>> neverBlank; // token hello on every step there
    std::set<std::pair<int, int>> tieOnce;    // first step: equal largest logits at 7 and 3
    std::optional<std::pair<int, int>> failJointAt;
    // The count outlives a failed attempt. A test that retries a chunk has to clear it, or the
    // frame resumes after the tokens it already gave out.
    std::map<std::pair<int, int>, int> stepsAt;

    // What the joint decides for a frame (id, t), counting the steps taken on it.
    std::vector<float> logits(int id, int t) {
        // One entry for each token id and one for blank, which is the last index: 1025 in all.
        std::vector<float> out(blank + 1, 0.0f);
        const std::pair<int, int> at{id, t};
        // Thrown before the step is counted, so the failing frame itself leaves no trace in
        // stepsAt.
        if (failJointAt == at) throw std::runtime_error("joint broke");
        // Steps count from 0. With {hello, world} scripted, steps 0, 1 and 2 pick 5, 6 and then
        // 1024, the blank that ends the frame.
        const int step = stepsAt[at]++;
        int pick = blank;
        if (neverBlank.count(at))
            pick = hello;
        else if (tieOnce.count(at) && step == 0) {
            // Returns with two equal maxima. The next step on this frame falls through to the
            // other branches and picks blank unless tokens are scripted there too.
            out[7] = out[3] = 5.0f;
            return out;
        } else if (auto it = tokens.find(at); it != tokens.end() && step < int(it->second.size()))
            pick = it->second[static_cast<std::size_t>(step)];
        // The other entries are zero, so the pick is the only maximum and no tie rule comes into
        // play.
        out[static_cast<std::size_t>(pick)] = 1.0f;
        return out;
    }
};

std::shared_ptr<MultiArray> input(const FeatureProvider& inputs, const std::string& name) {
    return inputs.featureValue(name)->multiArrayValue();
}

FeatureValue array(std::shared_ptr<MultiArray> a) { return FeatureValue::fromMultiArray(std::move(a)); }

// The shape must hold as many elements as there are values, because the copy goes by the size of
// `values` alone.
std::shared_ptr<MultiArray> floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    auto a = MultiArray::make(std::move(shape), MultiArrayDataType::float32);
    std::memcpy(a->dataPointer(), values.data(), values.size() * sizeof(float));
    return a;
}

// One class serves all five models: the run function makes the difference, and `stateful` marks
// the two that return decoder state.
class Fake : public platform::ml::ModelImplementation {
  public:
    using Run = std::function<std::map<std::string, FeatureValue>(Script&, const FeatureProvider&)>;
    Fake(std::shared_ptr<Script> script, Run run, bool stateful)
        : script_(std::move(script)), run_(std::move(run)), stateful_(stateful) {}
    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription description;
        // Only the decoder and the fused model can declare outputs, and only when the script gives
        // a shape. Otherwise the description is empty and the state comes back in arrays that the
        // fake made.
        if (stateful_ && !script_->declaredState.empty())
            for (const char* name : {"h_out", "c_out"})
                description.outputDescriptionsByName[name] = {
                    name, platform::ml::FeatureType::multiArray,
                    platform::ml::MultiArrayConstraint{script_->declaredState, MultiArrayDataType::float32}};
        return description;
    }
    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        // Held for the whole run, so the records of two runs cannot interleave and a step count
        // belongs to one caller at a time.
        std::lock_guard lock(script_->mutex);
        return run_(*script_, inputs);
    }

  private:
    std::shared_ptr<Script> script_;
    Run run_;
    bool stateful_;
};

// Recording comes before the omit switch, so a run that fails still shows which audio it was
// given.
std::map<std::string, FeatureValue> preprocess(Script& s, const FeatureProvider& in) {
    const auto audio = input(in, "audio");
    const auto* samples = static_cast<const float*>(audio->dataPointer());
    s.audios.emplace_back(samples, samples + audio->count());
    s.audioLengths.push_back(static_cast<int>(input(in, "audio_length")->value(std::int64_t{0})));
    if (s.omitMel) return {};
    // The first sample names the chunk. A short rest that finish() pads keeps its id, because the
    // zeros are added behind the speech.
    const int id = static_cast<int>(samples[0]);
    auto mel = MultiArray::make({1, 128, s.melFrames}, MultiArrayDataType::float32);
    for (std::int64_t f = 0; f < 128; ++f)
        for (std::int64_t j = 0; j < s.melFrames; ++j) mel->setValue({0, f, j}, melValue(id, f, j));
    return {{"mel", array(mel)}};
}

std::map<std::string, FeatureValue> encode(Script& s, const FeatureProvider& in) {
    ++s.encoderRuns;
    const auto mel = input(in, "mel");
    // A copy, so that the record keeps this run's values whatever becomes of the input array
    // afterwards. The retry test compares two such records with each other.
    auto copy = MultiArray::make(mel->shape(), MultiArrayDataType::float32);
    platform::ml::copyValues(*mel, *copy);
    s.encoderMels.push_back(copy);
    s.melLengths.push_back(static_cast<int>(input(in, "mel_length")->value(std::int64_t{0})));
    const int seen = static_cast<int>(input(in, "cache_len")->value(std::int64_t{0}));
    s.cacheLensSeen.push_back(seen);
    // Position 9 is the first of the chunk's own frames, behind the nine carried ones. For chunk 2
    // it holds 2001, and (2001 - 1) / 1000 is 2. Reading position 0 would name the chunk before,
    // or none.
    const int id = static_cast<int>((mel->value({0, 0, 9}) - 1) / 1000);
    auto encoded = MultiArray::make({1, 2, s.encodedFrames}, MultiArrayDataType::float32);
    for (std::int64_t t = 0; t < s.encodedFrames; ++t) {
        // Each encoded frame is a pair of chunk id and frame number, which the joint reads back to
        // look up its answer.
        encoded->setValue({0, 0, t}, id);
        encoded->setValue({0, 1, t}, static_cast<double>(t));
    }
    auto length = MultiArray::make({1}, MultiArrayDataType::int32);
    // Growing by ten on each run makes the length a trace of the runs whose outputs were kept: 1,
    // 11, 21 and so on.
    length->setValue(std::int64_t{0}, seen + 10);
    // The channel and time caches go back as they came in; only the length shows whether the
    // recogniser carries its caches on.
    std::map<std::string, FeatureValue> out{{"cache_channel_out", *in.featureValue("cache_channel")},
                                            {"cache_time_out", *in.featureValue("cache_time")}};
    if (!s.omitCacheLenOut) out.emplace("cache_len_out", array(length));
    if (!s.omitEncoded) out.emplace("encoded", array(encoded));
    return out;
}

// h_out counts the emissions of the stream in its first element.
std::shared_ptr<MultiArray> nextState(const FeatureProvider& in, const std::string& name) {
    const auto state = input(in, name);
    // The result goes into a new array and the input keeps its count. The recogniser can thus fall
    // back on the old state when a step picks blank or a chunk fails.
    auto next = MultiArray::make(state->shape(), MultiArrayDataType::float32);
    // The count matches the emitted tokens only because the state of a blank step is dropped. A
    // chunk with "hello" on frame 0 runs the decoder three times, twice on frame 0 and once on
    // frame 1, yet the next chunk starts from 1.
    next->setValue(std::int64_t{0}, state->value(std::int64_t{0}) + 1);
    return next;
}

// Records the token and the state count before building the answer, so they are kept even when the
// output is left out or a later model fails.
std::map<std::string, FeatureValue> predictDecoder(Script& s, const FeatureProvider& in) {
    const int token = static_cast<int>(input(in, "token")->value(std::int64_t{0}));
    s.tokensSeen.push_back(token);
    s.emissionsSeen.push_back(input(in, "h_in")->value(std::int64_t{0}));
    std::map<std::string, FeatureValue> out{{"h_out", array(nextState(in, "h_in"))},
                                            {"c_out", array(nextState(in, "c_in"))}};
    // Two time steps: only the first one may reach the joint.
    if (!s.omitDecoderOut)
        out.emplace("decoder_out", array(floats({1, 2, 2}, {float(token), -1.0f, 0.0f, -1.0f})));
    return out;
}

std::map<std::string, FeatureValue> predictJoint(Script& s, const FeatureProvider& in) {
    const auto frame = input(in, "encoder");
    // The decoder's output lies in memory as token, -1, 0, -1, with time running fastest. A
    // correct slice is (token, 0); taking the first two values in memory would give (token, -1)
    // and fail here.
    EXPECT_EQ(input(in, "decoder")->value({0, 1, 0}), 0.0); // the first time step only
    if (s.omitLogits) return {};
    const auto logits =
        s.logits(static_cast<int>(frame->value({0, 0, 0})), static_cast<int>(frame->value({0, 1, 0})));
    // Four dimensions here and two in the fused model's answer, so the recogniser has to find the
    // logits in either shape.
    return {{"logits", array(floats({1, 1, 1, blank + 1}, logits))}};
}

std::map<std::string, FeatureValue> predictFused(Script& s, const FeatureProvider& in) {
    // Reuses the separate decoder for the records and the new state, then drops the one output
    // that a merged model does not show.
    auto out = predictDecoder(s, in);
    out.erase("decoder_out");
    if (s.omitFused) return {};
    const auto frame = input(in, "encoder");
    const auto logits =
        s.logits(static_cast<int>(frame->value({0, 0, 0})), static_cast<int>(frame->value({0, 1, 0})));
    out.emplace("logits", array(floats({1, blank + 1}, logits)));
    return out;
}

// A models root holding the 2240 ms folder with the fakes' bundles and a small vocabulary, and the
// fakes registered for the life of the object.
class NemotronModels {
  public:
    // The fused fake is registered either way, but its bundle is written only on request. Whether
    // the recogniser uses it therefore depends on the folder alone.
    explicit NemotronModels(bool fused = false) : folder_(root_.path() / "nemotron-streaming" / "2240ms") {
        registrations_.push_back(registration("preprocessor.mlmodelc", preprocess));
        registrations_.push_back(registration("encoder_int8.mlmodelc", encode));
        registrations_.push_back(registration("decoder.mlmodelc", predictDecoder, true));
        registrations_.push_back(registration("joint.mlmodelc", predictJoint));
        registrations_.push_back(registration("decoder_joint.mlmodelc", predictFused, true));
        fill(folder_, fused);
    }

    // A model folder of the fakes; `leaveOut` names one entry that is not written.
    static void fill(const std::filesystem::path& folder, bool fused, const std::string& leaveOut = {}) {
        for (const char* name : {"preprocessor.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"})
            if (leaveOut != name) quorvel::test::makeFakeBundle(folder, name);
        // The encoder sits in a subfolder of its own, so it is left out by the name "encoder" and
        // not by its bundle name.
        if (leaveOut != "encoder") quorvel::test::makeFakeBundle(folder / "encoder", "encoder_int8.mlmodelc");
        if (fused) quorvel::test::makeFakeBundle(folder, "decoder_joint.mlmodelc");
        std::filesystem::create_directories(folder);
        // The mark in front of a piece stands for the space before a word, so ids 5 and 6 together
        // read "hello world", the space at the very front being dropped.
        if (leaveOut != "tokenizer.json")
            std::ofstream(folder / "tokenizer.json")
                << R"({"3": "▁three", "5": "▁hello", "6": "▁world", "7": "▁again"})";
    }

    const std::filesystem::path& root() const { return root_.path(); }
    const std::filesystem::path& folder() const { return folder_; }
    const std::shared_ptr<Script> script = std::make_shared<Script>();

  private:
    // Ties a bundle name to a maker that builds a new Fake on each opening. All of them share this
    // object's script, so counts and records carry on across loads.
    platform::ml::ScopedModelRegistration registration(const std::string& name, Fake::Run run,
                                                       bool stateful = false) {
        // The shared pointer is copied into the maker instead of capturing `this`, so a fake that
        // outlives this object still has its script.
        return {name, [script = script, run, stateful](const auto&, const auto&) {
                    return std::make_shared<Fake>(script, run, stateful);
                }};
    }

    // Has to be declared before folder_, which the constructor builds from this path.
    TemporaryFolder root_;
    std::filesystem::path folder_;
    std::vector<platform::ml::ScopedModelRegistration> registrations_;
};

// Wraps samples as 16,000 Hz mono floats. The tests count on the recogniser buffering exactly as
// many samples as were fed, so the format must stay one that needs no resampling.
std::shared_ptr<platform::audio::PCMBuffer> bufferOf(const std::vector<float>& samples) {
    const auto format =
        platform::audio::AudioFormat::make(platform::audio::CommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<std::uint32_t>(samples.size()));
    std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
    // The size given to make() is the buffer's capacity; how many frames are in use is set
    // separately.
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

std::unique_ptr<StreamingNemotronAsrManager> loaded(const NemotronModels& models) {
    auto manager = std::make_unique<StreamingNemotronAsrManager>();
    manager->loadModels(models.folder());
    return manager;
}

// Only appends. Nothing is decoded until processBufferedAudio(), process() or finish() is called,
// which lets a test queue several chunks for one call.
void feed(StreamingNemotronAsrManager& manager, const std::vector<float>& samples) {
    manager.appendAudio(*bufferOf(samples));
}

class StreamingNemotronTest : public quorvel::test::PlatformTest {};

TEST_F(StreamingNemotronTest, AFreshRecogniserNamesItselfBuffersAudioAndRefusesToDecode) {
    StreamingNemotronAsrManager manager;
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.lastToken(), blank);
    EXPECT_EQ(manager.mlConfiguration()->computeUnits(), platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration()->allowLowPrecisionAccumulationOnGPU());

    // Audio is accepted before any model is loaded and waits in the buffer.
    feed(manager, chunkOf(1));
    EXPECT_EQ(manager.bufferedSampleCount(), chunk);
    const std::vector<std::function<void()>> decoding{
        [&] { manager.processBufferedAudio(); }, [&] { manager.process(*bufferOf(chunkOf(1))); },
        [&] { manager.finish(); }, [&] { manager.processChunk(chunkOf(1)); }};
    for (const auto& call : decoding) {
        const auto error = thrown<ASRError>(call);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ASRErrorKind::notInitialized);
        EXPECT_STREQ(error->what(), "AsrManager not initialized. Call initialize() first.");
    }
    // Still a single chunk, although process() was called with another one: it refuses before it
    // appends, and finish() does not discard what is waiting.
    EXPECT_EQ(manager.bufferedSampleCount(), chunk);
}

TEST_F(StreamingNemotronTest, ThePackageMakerIsInstalledAndBuildsAnUnloadedRecogniser) {
    const auto make = StreamingNemotronFactory::installed();
    ASSERT_TRUE(make);
    const auto configuration = platform::ml::ModelConfiguration::make();
    const auto engine = make(configuration, NemotronChunkSize::ms560);
    // The maker returns a general engine type, and the requested size and the configuration can
    // only be read from the concrete recogniser.
    const auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(engine.get());
    ASSERT_NE(nemotron, nullptr);
    EXPECT_EQ(nemotron->requestedChunkSize(), NemotronChunkSize::ms560);
    // The very object passed in is used, not a copy with equal settings.
    EXPECT_EQ(nemotron->mlConfiguration(), configuration);
    // Until a folder's metadata says otherwise the geometry is the built-in one.
    EXPECT_EQ(engine->displayName(), "Nemotron 0.6B (2240ms)");
}

TEST_F(StreamingNemotronTest, OnlyCompleteChunksAreDecodedAndLeaveTheBuffer) {
    struct Case {
        std::size_t samples;
        int chunks;
        std::size_t left;
    };
    // One sample short of a chunk decodes nothing, an exact chunk leaves nothing over, and 71,685
    // samples give two chunks with 5 samples left.
    for (const Case c : {Case{chunk - 1, 0, chunk - 1}, Case{chunk, 1, 0}, Case{2 * chunk, 2, 0},
                         Case{2 * chunk + 5, 2, 5}}) {
        SCOPED_TRACE(c.samples);
        // New models for each case, so that the run count starts from zero.
        NemotronModels models;
        auto manager = loaded(models);
        feed(*manager, chunkOf(1, c.samples));
        manager->processBufferedAudio();
        EXPECT_EQ(models.script->encoderRuns, c.chunks);
        EXPECT_EQ(manager->processedChunks(), c.chunks);
        EXPECT_EQ(manager->bufferedSampleCount(), c.left);
        for (const int length : models.script->audioLengths) EXPECT_EQ(length, int(chunk));
    }
}

TEST_F(StreamingNemotronTest, ProcessDecodesWhatItAppendsAndAnswersNothing) {
    NemotronModels models;
    models.script->tokens[{1, 0}] = {hello};
    auto manager = loaded(models);
    // The answer is empty even though a token was decoded; the text is read through
    // getPartialTranscript() or a callback.
    EXPECT_EQ(manager->process(*bufferOf(chunkOf(1))), "");
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
}

// The encoder input of chunk `id` with the chunk before it (`previous`, none for the first):
// the carried frames, zeros up to the pre-encode offset, then the chunk's own frames.
float expectedEncoderMel(std::optional<int> previous, int id, std::int64_t m, std::int64_t f,
                         std::int64_t p) {
    // With 224 frames nine are carried: positions 0 to 8 hold frames 215 to 223 of the chunk
    // before. With 5 frames only five are, at positions 0 to 4, and positions 5 to 8 stay zero.
    const std::int64_t carried = std::min<std::int64_t>(m, 9);
    if (p < 9) return previous && p < carried ? melValue(*previous, f, m - carried + p) : 0.0f;
    // Own frames start at 9 even when fewer were carried. With 5 frames they fill positions 9 to
    // 13 and the rest is zero; with 225 the last one finds no room in 233 positions.
    return p - 9 < m ? melValue(id, f, p - 9) : 0.0f;
}

TEST_F(StreamingNemotronTest, TheEncoderGetsTheCarriedMelFramesThenTheChunksOwnAtNine) {
    // One frame more than the geometry, exactly as many, and fewer than the nine to be carried.
    // With 225 frames the last is cut from its own run but still carried into the next.
    for (const std::int64_t frames : {std::int64_t{225}, std::int64_t{224}, std::int64_t{5}}) {
        SCOPED_TRACE(frames);
        NemotronModels models;
        models.script->melFrames = frames;
        auto manager = loaded(models);
        feed(*manager, chunkOf(1));
        feed(*manager, chunkOf(2));
        manager->processBufferedAudio();

        ASSERT_EQ(models.script->encoderMels.size(), 2u);
        // The length given to the encoder is the full width in all three cases, even when most of
        // it is zero padding.
        EXPECT_EQ(models.script->melLengths, (std::vector<int>{233, 233}));
        for (int run = 0; run < 2; ++run) {
            const auto& mel = *models.script->encoderMels[static_cast<std::size_t>(run)];
            ASSERT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 233}));
            const std::optional<int> previous = run == 0 ? std::nullopt : std::optional<int>(1);
            // The first and the last row, which is enough to notice rows that were shifted or
            // copied with a wrong stride.
            for (const std::int64_t f : {std::int64_t{0}, std::int64_t{127}})
                for (std::int64_t p = 0; p < 233; ++p)
                    ASSERT_EQ(mel.value({0, f, p}), expectedEncoderMel(previous, run + 1, frames, f, p))
                        << "run " << run << " row " << f << " position " << p;
        }
    }
}

TEST_F(StreamingNemotronTest, TheMelCacheHelpersFollowTheGeometry) {
    NemotronModels models;
    auto manager = loaded(models);
    const auto mel = MultiArray::make({1, 128, 225}, MultiArrayDataType::float32);
    for (std::int64_t j = 0; j < 225; ++j) mel->setValue({0, 3, j}, melValue(4, 3, j));
    const auto cache = manager->extractMelCache(*mel);
    ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 128, 9}));
    // The last nine of 225 frames are 216 to 224, counted from the real end of the mel and not
    // from the 224 frames of the geometry.
    for (std::int64_t j = 0; j < 9; ++j) EXPECT_EQ(cache->value({0, 3, j}), melValue(4, 3, 216 + j));

    // A fresh stream has no mel cache: nine zero frames, then the 224 frames that fit.
    const auto widened = manager->prependMelCache(*mel);
    ASSERT_EQ(widened->shape(), (std::vector<std::int64_t>{1, 128, 233}));
    EXPECT_EQ(widened->value({0, 3, 8}), 0.0);
    EXPECT_EQ(widened->value({0, 3, 9}), melValue(4, 3, 0));
    // 232 - 9 = 223, so frame 224 of the mel is left out.
    EXPECT_EQ(widened->value({0, 3, 232}), melValue(4, 3, 223));

    // 64 rows do not match the geometry's 128, and the mel is refused instead of being filled up.
    const auto tooFewRows = MultiArray::make({1, 64, 10}, MultiArrayDataType::float32);
    EXPECT_EQ(thrown<ASRError>([&] { manager->prependMelCache(*tooFewRows); })->kind(),
              ASRErrorKind::processingFailed);
}

TEST_F(StreamingNemotronTest, EncoderCachesCarryOnAMissingLengthIsReusedAndResetStartsAfresh) {
    NemotronModels models;
    models.script->tokens[{1, 0}] = {hello};
    auto manager = loaded(models);
    feed(*manager, chunkOf(1));
    manager->processBufferedAudio();
    // Set only after the first chunk, so there is a returned length of 11 to fall back on.
    models.script->omitCacheLenOut = true;
    feed(*manager, chunkOf(2));
    feed(*manager, chunkOf(3));
    manager->processBufferedAudio();
    // 1 fresh, 11 from the first chunk's output, 11 again as the second chunk returned none.
    EXPECT_EQ(models.script->cacheLensSeen, (std::vector<int>{1, 11, 11}));
    // Chunks 2 and 3 gave only blanks, and the last token still stands as the decoder's next
    // input.
    EXPECT_EQ(manager->lastToken(), hello);

    // Too short to be decoded, so that reset() has waiting audio to throw away as well.
    feed(*manager, chunkOf(4, 100));
    manager->reset();
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->lastToken(), blank);
    // Cleared so that front() is the first decoder step after the reset; it must start from blank
    // and not from "hello".
    models.script->tokensSeen.clear();
    feed(*manager, chunkOf(5));
    manager->processBufferedAudio();
    // The encoder still returns no length, so this 1 can only be the starting value put back by
    // reset().
    EXPECT_EQ(models.script->cacheLensSeen.back(), 1);
    EXPECT_EQ(models.script->tokensSeen.front(), blank);
    // The first chunk after a reset has no carried frames.
    EXPECT_EQ(models.script->encoderMels.back()->value({0, 0, 0}), 0.0);
}

TEST_F(StreamingNemotronTest, GreedyDecodingPicksTokensCapsAFrameAndPrefersTheLowerIndex) {
    struct Case {
        const char* name;
        std::function<void(Script&)> setUp;
        std::vector<int> tokens;
        std::vector<int> tokensSeen; // the decoder's token input at every step
        std::vector<std::string> partials;
    };
    const std::vector<int> tenHellos(10, hello);
    std::vector<int> cappedSeen{blank};
    // The ten steps on frame 0 get blank and then nine times hello as input. The step on frame 1
    // gets hello once more, which makes eleven inputs in all.
    cappedSeen.insert(cappedSeen.end(), 10, hello); // steps 2..10 on frame 0, then frame 1
    const Case cases[] = {
        {"all blank", [](Script&) {}, {}, {blank, blank}, {}},
        {"two frames",
         [](Script& s) {
             // Frame 0 takes blank, hello and world as inputs and picks hello, world and blank.
             // Frame 1 takes world and again and picks again and blank. A blank never becomes the
             // decoder's input after a token, so world appears twice.
             s.tokens[{1, 0}] = {hello, world};
             s.tokens[{1, 1}] = {again};
         },
         {hello, world, again},
         {blank, hello, world, world, again},
         {"hello world again"}},
        {"ten symbols then the next frame",
         [](Script& s) {
             s.neverBlank.insert({1, 0});
         },
         tenHellos,
         cappedSeen,
         {"hello hello hello hello hello hello hello hello hello hello"}},
        {"a tie",
         [](Script& s) {
             // Ids 7 and 3 score the same and the lower one wins. The second step on frame 0 and
             // the only one on frame 1 both pick blank, with three as their input.
             s.tieOnce.insert({1, 0});
         },
         {three},
         {blank, three, three},
         {"three"}},
    };
    // The expectations are the same for the fused model and the separate pair, so the two ways
    // cannot drift apart unnoticed.
    for (const bool fused : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fused ? " fused" : " separate"));
            const auto& runtime = platform::ml::ModelRuntime::shared();
            // The runtime's counters run on from case to case, so each case compares with the
            // counts it started from.
            const int decoderRuns = runtime.counters("decoder.mlmodelc").predictions;
            const int jointRuns = runtime.counters("joint.mlmodelc").predictions;
            NemotronModels models(fused);
            c.setUp(*models.script);
            auto manager = loaded(models);
            std::vector<std::string> partials;
            // The callback comes once for a chunk that brought tokens, not once for each token,
            // and not at all when every step was blank.
            manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
            feed(*manager, chunkOf(1));
            manager->processBufferedAudio();
            EXPECT_EQ(manager->accumulatedTokenIds(), c.tokens);
            EXPECT_EQ(models.script->tokensSeen, c.tokensSeen);
            EXPECT_EQ(partials, c.partials);
            EXPECT_EQ(manager->lastToken(), c.tokens.empty() ? blank : c.tokens.back());
            EXPECT_EQ(manager->processedChunks(), 1);
            // The fused model replaces both networks whenever the folder has it.
            EXPECT_EQ(runtime.counters("decoder.mlmodelc").predictions == decoderRuns, fused);
            EXPECT_EQ(runtime.counters("joint.mlmodelc").predictions == jointRuns, fused);
        }
    }
}

TEST_F(StreamingNemotronTest, PartialsCarryTheWholeUtteranceAndAChunkWithoutFramesCountsAll) {
    NemotronModels models;
    models.script->tokens[{1, 0}] = {hello};
    models.script->tokens[{3, 1}] = {world};
    auto manager = loaded(models);
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    feed(*manager, chunkOf(1));
    manager->processBufferedAudio();
    // The encoder answers with an output of zero frames. This is no failure: the chunk is counted
    // and leaves the buffer, but no decoder step runs and no partial is reported.
    models.script->encodedFrames = 0;
    feed(*manager, chunkOf(2));
    manager->processBufferedAudio();
    models.script->encodedFrames = 2;
    feed(*manager, chunkOf(3));
    manager->processBufferedAudio();
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));
    EXPECT_EQ(manager->processedChunks(), 3);
}

// Each case lets one chunk through first, so that there is a token, a count and a transcript which
// the failure could damage.
TEST_F(StreamingNemotronTest, AFailingChunkThrowsItsErrorAndLeavesTheStreamAsItWas) {
    struct Case {
        bool fused;
        std::function<void(Script&)> breakIt;
        const char* message;
    };
    const Case cases[] = {
        {false, [](Script& s) { s.omitMel = true; }, "Preprocessor failed to produce mel output"},
        {false, [](Script& s) { s.omitEncoded = true; }, "Encoder failed to produce output"},
        {true, [](Script& s) { s.omitFused = true; }, "Fused decoder_joint failed"},
        {false, [](Script& s) { s.omitDecoderOut = true; }, "Decoder failed"},
        {false, [](Script& s) { s.omitLogits = true; }, "Joint failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        NemotronModels models(c.fused);
        models.script->tokens[{1, 0}] = {hello};
        auto manager = loaded(models);
        feed(*manager, chunkOf(1));
        manager->processBufferedAudio();

        c.breakIt(*models.script);
        feed(*manager, chunkOf(2));
        const auto error = thrown<ASRError>([&] { manager->processBufferedAudio(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
        EXPECT_EQ(std::string(error->what()), std::string("ASR processing failed: ") + c.message);
        // The failed chunk stays in the buffer, so a later call can decode it again without the
        // caller feeding it a second time.
        EXPECT_EQ(manager->bufferedSampleCount(), chunk);
        EXPECT_EQ(manager->processedChunks(), 1);
        EXPECT_EQ(manager->accumulatedTokenIds(), std::vector<int>{hello});
        EXPECT_EQ(manager->lastToken(), hello);
    }
}

TEST_F(StreamingNemotronTest, ARetriedChunkIsDecodedOnceFromTheStateBeforeItsFailure) {
    for (const bool declared : {false, true}) {
        SCOPED_TRACE(declared ? "state outputs written into the recogniser's arrays"
                              : "the model's own arrays");
        NemotronModels models;
        // The shape comes from the default configuration, because the recogniser's own state
        // arrays have that size. The rollback must hold there too, where a step could overwrite
        // the state it started from.
        if (declared) {
            const NemotronStreamingConfig config;
            models.script->declaredState = {config.decoderLayers(), 1, config.decoderHidden()};
        }
        models.script->tokens[{1, 0}] = {hello};
        models.script->tokens[{2, 0}] = {world};
        models.script->tokens[{2, 1}] = {again};
        // Frame 0 of chunk 2 has given "world" by then, so the failure comes in the middle of a
        // chunk that already has something to undo.
        models.script->failJointAt = std::pair{2, 1};
        auto manager = loaded(models);
        std::vector<std::string> partials;
        manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        feed(*manager, chunkOf(1));
        feed(*manager, chunkOf(2));
        // Both chunks are decoded in this one call. The first is complete and stays; only the
        // second is undone.
        EXPECT_TRUE(thrown<platform::ml::ModelError>([&] { manager->processBufferedAudio(); }));
        EXPECT_EQ(manager->accumulatedTokenIds(), std::vector<int>{hello});

        models.script->failJointAt.reset();
        // Frame 0 of chunk 2 has already taken two steps, "world" and a blank. Without the
        // clearing the retry would go on at step 2, meet blank, and "world" would be missing for a
        // reason that lies in the fake.
        models.script->stepsAt.clear();
        models.script->emissionsSeen.clear();
        manager->processBufferedAudio();
        // The failed chunk had emitted "world" and stepped on before failing: the retry starts from the
        // state after "hello" all the same.
        ASSERT_FALSE(models.script->emissionsSeen.empty());
        EXPECT_EQ(models.script->emissionsSeen.front(), 1.0);
        EXPECT_EQ(manager->finish(), "hello world again");
        // The failed attempt reported nothing, so a listener never sees a "world" that might still
        // be withdrawn.
        EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world again"}));
        // The retry saw the caches and the carried mel frames of the failed attempt, not its outputs.
        ASSERT_EQ(models.script->cacheLensSeen, (std::vector<int>{1, 11, 11}));
        // Runs 1 and 2 are the failed attempt and its retry. Had the failed attempt's mel tail
        // been kept, positions 0 to 8 would now hold frames of chunk 2 itself.
        for (std::int64_t p = 0; p < 233; ++p)
            ASSERT_EQ(models.script->encoderMels[1]->value({0, 5, p}),
                      models.script->encoderMels[2]->value({0, 5, p}));
    }
}

TEST_F(StreamingNemotronTest, TheStaticHelpersReadThroughTheSourcesStrides) {
    // Each element holds its own offset, so the expected values below read directly as memory
    // positions.
    std::vector<float> storage(12);
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = float(i);
    struct Case {
        std::vector<std::int64_t> shape, strides;
        bool decoderSlice;
        std::int64_t t;
        std::vector<float> expected;
    };
    // An element lies at d * stride[1] + t * stride[2]. For t = 2, strides 3 and 1 give 2, 5, 8,
    // 11, while strides 1 and 4 give 8, 9, 10, 11. The decoder slice takes t = 0 with strides 2
    // and 1: 0, 2, 4.
    const Case cases[] = {
        {{1, 4, 3}, {12, 3, 1}, false, 2, {2, 5, 8, 11}},
        {{1, 4, 3}, {12, 1, 4}, false, 2, {8, 9, 10, 11}},
        {{1, 3, 2}, {6, 2, 1}, true, 0, {0, 2, 4}},
    };
    for (const Case& c : cases) {
        const auto source = MultiArray::wrap(storage.data(), c.shape, MultiArrayDataType::float32, c.strides);
        const auto step = c.decoderSlice ? StreamingNemotronAsrManager::sliceDecoderOutput(*source)
                                         : StreamingNemotronAsrManager::extractEncoderStep(*source, c.t);
        ASSERT_EQ(step->shape(),
                  (std::vector<std::int64_t>{1, static_cast<std::int64_t>(c.expected.size()), 1}));
        EXPECT_EQ(step->dataType(), MultiArrayDataType::float32);
        for (std::size_t d = 0; d < c.expected.size(); ++d)
            EXPECT_EQ(step->value({0, static_cast<std::int64_t>(d), 0}), c.expected[d]);
    }

    // Another element type is converted, never read as floats.
    const auto halves = MultiArray::make({1, 2, 1}, MultiArrayDataType::float16);
    halves->setValue({0, 1, 0}, 1.5);
    EXPECT_EQ(StreamingNemotronAsrManager::extractEncoderStep(*halves, 0)->value({0, 1, 0}), 1.5);
    // Sources the helpers cannot address are refused.
    const auto flat = MultiArray::wrap(storage.data(), {1, 12}, MultiArrayDataType::float32, {12, 1});
    // Three time steps, so 3 is the first index past the end and -1 the first before the start.
    const auto deep = MultiArray::wrap(storage.data(), {1, 4, 3}, MultiArrayDataType::float32, {12, 3, 1});
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { StreamingNemotronAsrManager::extractEncoderStep(*flat, 0); },
             [&] { StreamingNemotronAsrManager::extractEncoderStep(*deep, 3); },
             [&] { StreamingNemotronAsrManager::extractEncoderStep(*deep, -1); },
             [&] {
                 // A single dimension has no time axis to slice.
                 StreamingNemotronAsrManager::sliceDecoderOutput(
                     *MultiArray::wrap(storage.data(), {12}, MultiArrayDataType::float32, {1}));
             }})
        EXPECT_EQ(thrown<ASRError>(call)->kind(), ASRErrorKind::processingFailed);

    const std::vector<float> samples{0.25f, -1.0f, 3.0f};
    const auto audio = StreamingNemotronAsrManager::createAudioArray(samples);
    ASSERT_EQ(audio->shape(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(std::vector<float>(static_cast<const float*>(audio->dataPointer()),
                                 static_cast<const float*>(audio->dataPointer()) + 3),
              samples);
}

TEST_F(StreamingNemotronTest, FinishDecodesEveryPendingChunkPadsTheRestAndEmptiesTheUtterance) {
    NemotronModels models;
    models.script->tokens[{1, 0}] = {hello};
    models.script->tokens[{2, 0}] = {world};
    models.script->tokens[{3, 0}] = {again};
    auto manager = loaded(models);
    // Two whole chunks and 1,000 samples appended without processing: no speech may be lost.
    feed(*manager, chunkOf(1));
    feed(*manager, chunkOf(2));
    feed(*manager, chunkOf(3, 1000));
    EXPECT_EQ(manager->finish(), "hello world again");
    ASSERT_EQ(models.script->audios.size(), 3u);
    const std::vector<float>& padded = models.script->audios[2];
    ASSERT_EQ(padded.size(), chunk);
    // Sample 999 is the last real one and 1000 the first zero; the padding goes behind the speech
    // up to a full chunk.
    EXPECT_EQ(padded[999], 3.0f);
    EXPECT_EQ(padded[1000], 0.0f);
    EXPECT_EQ(padded[chunk - 1], 0.0f);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    EXPECT_EQ(manager->getPartialTranscript(), "");
    // With nothing buffered and the text already handed out, a second finish() returns nothing and
    // runs no model, as the count of 3 confirms.
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(models.script->encoderRuns, 3);

    // The next utterance carries the stream on; an empty buffer decodes nothing.
    models.script->tokens[{4, 0}] = {hello};
    feed(*manager, chunkOf(4));
    manager->processBufferedAudio();
    // 1 + 3 * 10: finish() empties the text and the audio but keeps the encoder caches. Only
    // reset() starts the stream afresh.
    EXPECT_EQ(models.script->cacheLensSeen.back(), 31);
    EXPECT_EQ(manager->finish(), "hello");
    EXPECT_EQ(models.script->encoderRuns, 4);
    EXPECT_EQ(manager->processedChunks(), 4);
}

TEST_F(StreamingNemotronTest, LoadingReadsTheFolderAndLogsItsSteps) {
    NemotronModels models(true);
    // The file's values replace the built-in geometry: 121 is the 112 frames of a chunk plus the
    // nine carried ones.
    std::ofstream(models.folder() / "metadata.json")
        << R"({"chunk_mel_frames": 112, "chunk_ms": 1120, "total_mel_frames": 121})";
    LogRecorder log("NemotronStreaming");
    StreamingNemotronAsrManager manager(nullptr, NemotronChunkSize::ms2240);
    // Given the models root, the loader finds the folder by the requested 2240 ms size, while the
    // geometry used afterwards is the 1120 ms one from the metadata.
    manager.loadModels(models.root(), nullptr, {});
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (1120ms)");
    const std::string folder = models.folder().string();
    EXPECT_EQ(log.logged(LogType::info),
              (std::vector<std::string>{"Using cached Nemotron models at " + folder,
                                        "Loading Nemotron CoreML models from " + folder + "...",
                                        "Loaded config: 1120ms chunks, 112 mel frames",
                                        "Loaded fused decoder_joint (B1) — merged inner-loop path enabled",
                                        "Nemotron models loaded successfully (1120ms chunks)."}));

    // 112 frames of 160 samples are 17,920, half of the built-in chunk, so one run here shows that
    // the buffer is cut by the new size.
    feed(manager, chunkOf(1, 17920));
    manager.processBufferedAudio();
    EXPECT_EQ(models.script->encoderRuns, 1);
    EXPECT_EQ(models.script->melLengths, std::vector<int>{121});

    manager.cleanup();
    EXPECT_EQ(log.logged(LogType::info).back(), "StreamingNemotronAsrManager resources cleaned up");
    EXPECT_EQ(thrown<ASRError>([&] { manager.processBufferedAudio(); })->kind(),
              ASRErrorKind::notInitialized);
    // cleanup() lets the models go, but the geometry read from the folder stays.
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (1120ms)");
}

TEST_F(StreamingNemotronTest, AFolderWithTheEncoderButNoJointIsNotDownloadedAndFailsWithoutLoadingAnything) {
    NemotronModels models;
    std::filesystem::remove_all(models.folder() / "joint.mlmodelc");
    // With downloads forbidden, an attempt to fetch the set would end in an offline error. The
    // missing-bundle error below therefore shows that the folder was taken as it is.
    DownloadUtils::setEnforceOffline(true);
    StreamingNemotronAsrManager manager;
    const auto error =
        thrown<platform::ml::ModelError>([&] { manager.loadModels(models.root(), nullptr, {}); });
    // The switch holds for the whole process and an ASSERT leaves the test at once, so it is put
    // back before anything is checked.
    DownloadUtils::setEnforceOffline(false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), platform::ml::ModelErrorKind::bundleNotFound);
    // The decoder was opened before the joint turned out to be missing, so the failure came in the
    // middle of loading.
    EXPECT_EQ(platform::ml::ModelRuntime::shared().counters("decoder.mlmodelc").opens, 1);
    // The preprocessor, encoder and decoder that did open are not kept on their own.
    EXPECT_EQ(thrown<ASRError>([&] { manager.processBufferedAudio(); })->kind(),
              ASRErrorKind::notInitialized);
}

TEST_F(StreamingNemotronTest, AFailedLoadKeepsTheModelsGeometryAndTokenizerOfBefore) {
    NemotronModels models;
    models.script->tokens[{1, 0}] = {hello};
    auto manager = loaded(models);

    // One folder fails on a model and the other on the vocabulary, two different points in the
    // loading at which nothing may have been taken over yet.
    for (const std::string leaveOut : {"joint.mlmodelc", "tokenizer.json"}) {
        SCOPED_TRACE(leaveOut);
        TemporaryFolder other;
        // The folder has a fused model that the first set lacks. If it were kept from the failed
        // load, decoding would switch to it, which the counters at the end would show.
        NemotronModels::fill(other.path(), true, leaveOut);
        // A different geometry, so that the display name would give away a configuration adopted
        // too early.
        std::ofstream(other.path() / "metadata.json") << R"({"chunk_mel_frames": 56, "chunk_ms": 560})";
        EXPECT_THROW(manager->loadModels(other.path()), std::exception);
        EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (2240ms)");
    }
    feed(*manager, chunkOf(1));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    // The broken folder's fused model was not taken up.
    EXPECT_EQ(platform::ml::ModelRuntime::shared().counters("decoder_joint.mlmodelc").predictions, 0);
    // "hello" and a blank on frame 0 and a blank on frame 1 make three joint runs, all of them by
    // the models loaded first.
    EXPECT_EQ(platform::ml::ModelRuntime::shared().counters("joint.mlmodelc").predictions, 3);
}

TEST_F(StreamingNemotronTest, AMissingModelsRootIsDownloadedIntoAndItsFailurePassesOn) {
    TemporaryFolder root;
    // Lets the download fail at once and without a network; the error must reach the caller with
    // its own type.
    DownloadUtils::setEnforceOffline(true);
    StreamingNemotronAsrManager manager(nullptr, NemotronChunkSize::ms560);
    LogRecorder log("NemotronStreaming");
    EXPECT_THROW(manager.loadModels(root.path(), nullptr, {}), DownloadUtils::OfflineError);
    DownloadUtils::setEnforceOffline(false);
    // This is the only line logged at that level: the loader announced the download into the root
    // and never got as far as loading models.
    EXPECT_EQ(log.logged(LogType::info),
              std::vector<std::string>{"Downloading Nemotron models to " + root.path().string() + "..."});
    EXPECT_EQ(thrown<ASRError>([&] { manager.processBufferedAudio(); })->kind(),
              ASRErrorKind::notInitialized);
}

} // namespace
} // namespace murmelix::streaming_nemotron_test
