// The tone streaming set: the installed chunk-size folders with their metadata and tokenizer, the
// models' features and shapes, the marker and family checks, and the five models run chunk by
// chunk as the streaming recogniser runs them (carried mel frames, fed-back caches, greedy decoding
// through the fused or the separate decoder and joint), which read each spoken tone once, also one
// split across two chunks.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToneMarkerRefusal.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneStreamingModels.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace tones = platform::sim::tones;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTestArray;

// The blank is the id just past the last tone: with 30 tones the ids run from 0 to 29, the blank
// is 30 and the logits hold 31 values. The decoder also takes it as the token before the first
// one.
constexpr std::int64_t blank = static_cast<std::int64_t>(tones::toneCount);
// The carried mel frames that stand before a chunk's own in the encoder's input; the metadata
// gives the same 9 as pre_encode_cache.
constexpr std::int64_t preEncode = sim::toneStreamingPreEncodeCache;

using Shape = std::vector<std::int64_t>;

// Writes the zeros itself, so nothing here depends on what a newly made array holds.
std::shared_ptr<MultiArray> zeros(const Shape& shape, MultiArrayDataType type = MultiArrayDataType::float32) {
    auto array = MultiArray::make(shape, type);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 0.0);
    return array;
}

// One int32 value in whatever one-element shape the model's input wants: {1} for the lengths, {1,
// 1} for the token.
std::shared_ptr<MultiArray> scalar(Shape shape, double value) {
    return makeTestArray(std::move(shape), {value}, MultiArrayDataType::int32);
}

// Scans by flat index, which is the token id because the logits are shaped {1, 1, 1, 31}. The
// strict comparison keeps the lowest id on a tie.
std::int64_t argmax(const MultiArray& logits) {
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < logits.count(); ++i)
        if (logits.value(i) > logits.value(best)) best = i;
    return best;
}

// Throws when the output is absent or is not an array, so a misnamed output ends the test with its
// name in the message rather than with a null pointer.
std::shared_ptr<MultiArray> output(const std::shared_ptr<platform::ml::FeatureProvider>& outputs,
                                   const std::string& name) {
    auto value = outputs->featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("no output " + name);
    return value->multiArrayValue();
}

// A chunk size's folder opened, and its geometry as its metadata gives it.
struct Folder {
    fs::path path;
    nlohmann::json metadata;
    std::shared_ptr<Model> preprocessor, encoder, decoder, joint, decoderJoint;
    // One mel frame stands for 160 samples, 10 ms at 16 kHz: 56 frames make 8,960 samples, or 560
    // ms.
    std::int64_t chunkSamples() const { return metadata.at("chunk_mel_frames").get<std::int64_t>() * 160; }
    // The width of the encoder's input, carried frames included: 56 + 9 = 65 for the 560 ms
    // folder.
    std::int64_t totalFrames() const { return metadata.at("total_mel_frames").get<std::int64_t>(); }
    Shape shapeOf(const char* key) const { return metadata.at(key).get<Shape>(); }
    // Layers, batch of one, hidden size: the shape that h and c share, going into the decoder and
    // coming out of it.
    Shape stateShape() const {
        return {metadata.at("decoder_layers").get<std::int64_t>(), 1,
                metadata.at("decoder_hidden").get<std::int64_t>()};
    }
};

// The stream state the recogniser keeps between chunks.
struct Stream {
    // The channel, time and length caches change with each encoded chunk, h and c only with an
    // emitted token. melCache stays null until the first chunk has been encoded.
    std::shared_ptr<MultiArray> channel, time, length, h, c, melCache;
    std::int64_t lastToken = blank;
    std::vector<std::int64_t> tokens;
};

// The state before any audio. The length starts at 1, not 0, and is replaced by the encoder's own
// from the first chunk on. melCache is left null, which encodeChunk takes to mean that nothing is
// carried yet.
Stream freshStream(const Folder& folder) {
    Stream stream;
    stream.channel = zeros(folder.shapeOf("cache_channel_shape"));
    stream.time = zeros(folder.shapeOf("cache_time_shape"));
    stream.length = scalar({1}, 1);
    stream.h = zeros(folder.stateShape());
    stream.c = zeros(folder.stateShape());
    return stream;
}

// One chunk through the preprocessor and the encoder, its mel frames behind the carried ones.
std::shared_ptr<MultiArray> encodeChunk(const Folder& folder, Stream& stream,
                                        const std::vector<float>& samples) {
    const auto n = static_cast<std::int64_t>(samples.size());
    auto audio = MultiArray::make({1, n}, MultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i) audio->setValue(i, samples[static_cast<std::size_t>(i)]);
    // The frame count comes from the preprocessor's answer rather than from the metadata, since
    // the two differ by one: 8,960 samples give 57 frames where chunk_mel_frames says 56.
    const auto mel =
        output(folder.preprocessor->prediction(DictionaryFeatureProvider(
                   {{"audio", FeatureValue::fromMultiArray(audio)},
                    {"audio_length", FeatureValue::fromMultiArray(scalar({1}, static_cast<double>(n)))}})),
               "mel");
    const std::int64_t m = mel->shape()[2], total = folder.totalFrames();
    // Starting from zeros matters for the first chunk: with no carried frames, columns 0 to 8 stay
    // silent and the chunk's own frames still begin at column 9.
    auto input = zeros({1, tones::melBands, total});
    if (stream.melCache)
        for (std::int64_t f = 0; f < tones::melBands; ++f)
            for (std::int64_t j = 0; j < stream.melCache->shape()[2]; ++j)
                input->setValue({0, f, j}, stream.melCache->value({0, f, j}));
    // The chunk's frames fill the columns behind the carried ones. With a total of 65 and 57 mel
    // frames, min(65 - 9, 57) = 56 are copied to columns 9 to 64 and the 57th is left out. A
    // shorter chunk would leave zeros at the end.
    for (std::int64_t f = 0; f < tones::melBands; ++f)
        for (std::int64_t j = 0; j < std::min(total - preEncode, m); ++j)
            input->setValue({0, f, preEncode + j}, mel->value({0, f, j}));
    // The last 9 frames are kept for the next chunk: of 57 these are frames 48 to 56, the one just
    // left out among them. This must come after the input is filled, because it replaces the
    // frames that the input was filled from.
    const std::int64_t kept = std::min(m, preEncode);
    stream.melCache = zeros({1, tones::melBands, kept});
    for (std::int64_t f = 0; f < tones::melBands; ++f)
        for (std::int64_t j = 0; j < kept; ++j)
            stream.melCache->setValue({0, f, j}, mel->value({0, f, m - kept + j}));

    // mel_length is the full width even for the first chunk, so the zero columns in front count as
    // heard frames.
    const auto outputs = folder.encoder->prediction(DictionaryFeatureProvider(
        {{"mel", FeatureValue::fromMultiArray(input)},
         {"mel_length", FeatureValue::fromMultiArray(scalar({1}, static_cast<double>(total)))},
         {"cache_channel", FeatureValue::fromMultiArray(stream.channel)},
         {"cache_time", FeatureValue::fromMultiArray(stream.time)},
         {"cache_len", FeatureValue::fromMultiArray(stream.length)}}));
    // The caches that come out go in with the next chunk, so the chunks of a stream must be
    // encoded in order and one at a time. Without this hand-over a tone that crosses a boundary is
    // reported in both chunks.
    stream.channel = output(outputs, "cache_channel_out");
    stream.time = output(outputs, "cache_time_out");
    stream.length = output(outputs, "cache_len_out");
    return output(outputs, "encoded");
}

// Copies time step t of the {1, dim, frames} output into the {1, dim, 1} array that the joint and
// the fused model take; t must be below the frame count.
std::shared_ptr<MultiArray> frameOf(const MultiArray& encoded, std::int64_t t) {
    auto frame = MultiArray::make({1, encoded.shape()[1], 1}, MultiArrayDataType::float32);
    for (std::int64_t d = 0; d < encoded.shape()[1]; ++d)
        frame->setValue({0, d, 0}, encoded.value({0, d, t}));
    return frame;
}

// The token and the decoder state that goes with it. The state is handed back rather than stored,
// so that the caller can drop it when the token is the blank.
struct Step {
    std::int64_t token;
    std::shared_ptr<MultiArray> h, c;
};

// One decoding step: the fused model, or the decoder and then the joint on its first time step.
Step decodeStep(const Folder& folder, bool fused, std::int64_t token, const std::shared_ptr<MultiArray>& h,
                const std::shared_ptr<MultiArray>& c, const std::shared_ptr<MultiArray>& frame) {
    // These four inputs are common to both ways of decoding; the encoder's frame is added for the
    // fused model alone, and the separate decoder runs without it.
    std::map<std::string, FeatureValue> inputs{
        {"token", FeatureValue::fromMultiArray(scalar({1, 1}, static_cast<double>(token)))},
        {"token_length", FeatureValue::fromMultiArray(scalar({1}, 1))},
        {"h_in", FeatureValue::fromMultiArray(h)},
        {"c_in", FeatureValue::fromMultiArray(c)}};
    if (fused) {
        inputs.insert_or_assign("encoder", FeatureValue::fromMultiArray(frame));
        const auto out = folder.decoderJoint->prediction(DictionaryFeatureProvider(inputs));
        return {argmax(*output(out, "logits")), output(out, "h_out"), output(out, "c_out")};
    }
    const auto out = folder.decoder->prediction(DictionaryFeatureProvider(inputs));
    const auto decoded = output(out, "decoder_out");
    // The joint takes exactly one decoder time step, so the first is copied into an array of its
    // own shaped {1, hidden, 1}.
    auto step = MultiArray::make({1, decoded->shape()[1], 1}, MultiArrayDataType::float32);
    for (std::int64_t i = 0; i < decoded->shape()[1]; ++i)
        step->setValue({0, i, 0}, decoded->value({0, i, 0}));
    const auto joint = folder.joint->prediction(DictionaryFeatureProvider(
        {{"encoder", FeatureValue::fromMultiArray(frame)}, {"decoder", FeatureValue::fromMultiArray(step)}}));
    // The token comes from the joint, but h and c come from the decoder's outputs: the joint
    // carries no state.
    return {argmax(*output(joint, "logits")), output(out, "h_out"), output(out, "c_out")};
}

// Greedy decoding: the same frame is offered again after each token until the blank comes, then
// the next frame is taken. A frame that reports tokens 8 and 9 takes three steps: 8, 9, blank. The
// stream keeps its token and state across frames and chunks.
void decodeChunk(const Folder& folder, Stream& stream, const MultiArray& encoded, bool fused) {
    for (std::int64_t t = 0; t < encoded.shape()[2]; ++t) {
        const auto frame = frameOf(encoded, t);
        // At most ten tokens for one frame, so a model that did not answer with the blank could
        // not hold the loop for ever.
        for (int symbols = 0; symbols < 10; ++symbols) {
            const Step step = decodeStep(folder, fused, stream.lastToken, stream.h, stream.c, frame);
            // Leaves before the state is stored: a blank changes neither the last token nor h and
            // c, so the next frame continues from the last emitted token.
            if (step.token == blank) break;
            stream.tokens.push_back(step.token);
            stream.lastToken = step.token;
            stream.h = step.h;
            stream.c = step.c;
        }
    }
}

// Joins the tones' pieces without separators; word breaks show as the piece of id 0. The ids index
// the alphabet directly, so the blank must not be among them, and decodeChunk stops before storing
// it.
std::string piecesOf(const std::vector<std::int64_t>& tokens) {
    std::string text;
    for (std::int64_t id : tokens) text += tones::alphabet()[static_cast<std::size_t>(id)].piece;
    return text;
}

// Each test gets its own store folder with the three chunk sizes installed and the tone models
// registered for as long as it runs.
class ToneStreamingModelsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The registration is what lets the bundles be opened: once it is reset, opening them
        // fails. It therefore has to be in place before a test calls open.
        registration_.emplace();
        folders_ = sim::installToneStreamingModels(store_.path());
    }
    void TearDown() override {
        // Harmless when a test has already reset it: resetting an empty optional does nothing.
        registration_.reset();
        PlatformTest::TearDown();
    }

    // The index follows the install order: 0 is 2240 ms, 1 is 1120 ms and 2 is 560 ms. An index
    // out of range, unreadable metadata or a refused bundle throws, which fails the test there.
    Folder open(std::size_t chunk) const {
        Folder folder;
        folder.path = folders_.at(chunk);
        std::ifstream metadata(folder.path / "metadata.json");
        folder.metadata = nlohmann::json::parse(metadata);
        folder.preprocessor = Model::open(folder.path / sim::toneStreamingPreprocessorBundle);
        folder.encoder = Model::open(folder.path / sim::toneStreamingEncoderBundle);
        folder.decoder = Model::open(folder.path / sim::toneStreamingDecoderBundle);
        folder.joint = Model::open(folder.path / sim::toneStreamingJointBundle);
        folder.decoderJoint = Model::open(folder.path / sim::toneStreamingDecoderJointBundle);
        return folder;
    }

    // The samples in whole chunks, the last padded with silence; fresh caches before every chunk
    // when `forgetful`, as an encoder without caches would hear them.
    static std::string stream(const Folder& folder, std::vector<float> samples, bool fused,
                              bool forgetful = false) {
        const auto n = static_cast<std::size_t>(folder.chunkSamples());
        // Rounds up to whole chunks: 9,000 samples become (9,000 + 8,959) / 8,960 = 2 chunks,
        // 17,920 samples. An exact multiple gains nothing, and empty input stays empty and reads
        // as an empty string.
        samples.resize((samples.size() + n - 1) / n * n, 0.0f);
        Stream state = freshStream(folder);
        for (std::size_t start = 0; start < samples.size(); start += n) {
            // Only the encoder's three caches are renewed. The carried mel frames, the decoder's
            // state and the tokens so far go on as before.
            if (forgetful) {
                Stream fresh = freshStream(folder);
                state.channel = fresh.channel;
                state.time = fresh.time;
                state.length = fresh.length;
            }
            const auto encoded =
                encodeChunk(folder, state,
                            std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                               samples.begin() + static_cast<std::ptrdiff_t>(start + n)));
            decodeChunk(folder, state, *encoded, fused);
        }
        return piecesOf(state.tokens);
    }

    quorvel::test::TemporaryFolder store_;
    // Optional so that a test can end the registration early and see what opening a bundle does
    // afterwards.
    std::optional<sim::ToneStreamingModelRegistration> registration_;
    std::vector<fs::path> folders_;
};

TEST_F(ToneStreamingModelsTest, InstallsTheThreeChunkSizesWithTheirGeometryAndTokenizer) {
    struct Expected {
        std::string folder;
        int chunkMs, chunkFrames, encodedFrames;
    };
    // An encoded frame covers 8 mel frames, 80 ms: 224 / 8 = 28, 112 / 8 = 14 and 56 / 8 = 7. The
    // order here must match that of the installed folders.
    const std::array<Expected, 3> expected{{{"nemotron-streaming/2240ms", 2240, 224, 28},
                                            {"nemotron-streaming/1120ms", 1120, 112, 14},
                                            {"nemotron-streaming/560ms", 560, 56, 7}}};
    ASSERT_EQ(folders_.size(), 3u);
    // The permission bits alone, without the file type. If stat fails, the expectation reports the
    // path and the zeroed struct gives mode 0, which matches none of the expected modes.
    auto mode = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].folder);
        EXPECT_EQ(folders_[i], store_.path() / expected[i].folder);
        const Folder folder = open(i);
        const nlohmann::json& meta = folder.metadata;
        EXPECT_EQ(meta.at("chunk_ms"), expected[i].chunkMs);
        EXPECT_EQ(meta.at("chunk_mel_frames"), expected[i].chunkFrames);
        EXPECT_EQ(meta.at("pre_encode_cache"), 9);
        // The chunk's own frames plus the 9 carried ones: 233, 121 and 65.
        EXPECT_EQ(meta.at("total_mel_frames"), expected[i].chunkFrames + 9);
        EXPECT_EQ(meta.at("mel_features"), 128);
        EXPECT_EQ(meta.at("sample_rate"), 16000);
        EXPECT_EQ(meta.at("vocab_size"), 30);
        EXPECT_EQ(meta.at("blank_idx"), 30);
        // These three are checked to be integers but not pinned to a value; the shapes below are
        // built from them, so they must agree with the models whatever they are.
        for (const char* key : {"encoder_dim", "decoder_hidden", "decoder_layers"})
            EXPECT_TRUE(meta.at(key).is_number_integer()) << key;
        // Files are readable and writable by their owner alone, and the encoder's folder can be
        // entered by its owner alone.
        EXPECT_EQ(mode(folder.path / "metadata.json"), 0600u);
        EXPECT_EQ(mode(folder.path / "tokenizer.json"), 0600u);
        EXPECT_EQ(mode(folder.path / "encoder"), 0700u);
        EXPECT_EQ(mode(folder.path / sim::toneStreamingEncoderBundle / "coremldata.bin"), 0600u);

        // The shapes the recogniser feeds and reads, all from the metadata.
        auto in = [](const Model& model, const char* name) {
            return model.modelDescription().inputDescriptionsByName.at(name).multiArrayConstraint->shape;
        };
        auto out = [](const Model& model, const char* name) {
            return model.modelDescription().outputDescriptionsByName.at(name).multiArrayConstraint->shape;
        };
        const std::int64_t dim = meta.at("encoder_dim"), hidden = meta.at("decoder_hidden");
        EXPECT_EQ(in(*folder.encoder, "mel"), (Shape{1, 128, folder.totalFrames()}));
        EXPECT_EQ(in(*folder.encoder, "cache_channel"), folder.shapeOf("cache_channel_shape"));
        EXPECT_EQ(in(*folder.encoder, "cache_time"), folder.shapeOf("cache_time_shape"));
        EXPECT_EQ(in(*folder.encoder, "cache_len"), (Shape{1}));
        EXPECT_EQ(out(*folder.encoder, "encoded"), (Shape{1, dim, expected[i].encodedFrames}));
        EXPECT_EQ(out(*folder.encoder, "cache_channel_out"), folder.shapeOf("cache_channel_shape"));
        EXPECT_EQ(in(*folder.decoder, "h_in"), folder.stateShape());
        EXPECT_EQ(out(*folder.decoder, "decoder_out"), (Shape{1, hidden, 1}));
        EXPECT_EQ(in(*folder.joint, "encoder"), (Shape{1, dim, 1}));
        EXPECT_EQ(in(*folder.joint, "decoder"), (Shape{1, hidden, 1}));
        // 31 logits: the 30 tones and the blank, for the separate joint here and the fused model
        // below.
        EXPECT_EQ(out(*folder.joint, "logits"), (Shape{1, 1, 1, 31}));
        EXPECT_EQ(in(*folder.decoderJoint, "c_in"), folder.stateShape());
        EXPECT_EQ(out(*folder.decoderJoint, "logits"), (Shape{1, 1, 1, 31}));

        std::ifstream file(folder.path / "tokenizer.json");
        const nlohmann::json tokenizer = nlohmann::json::parse(file);
        ASSERT_EQ(tokenizer.size(), tones::toneCount);
        // The tokenizer is an object keyed by the ids as decimal strings, so \"0\" to \"29\" must
        // each be there with the alphabet's piece.
        for (std::size_t id = 0; id < tones::toneCount; ++id)
            EXPECT_EQ(tokenizer.at(std::to_string(id)), tones::alphabet()[id].piece);
        // Id 0 is the word mark, U+2581, which stands for a space and also opens every transcript
        // expected here.
        EXPECT_EQ(tokenizer.at("0"), "\u2581");
    }
}

TEST_F(ToneStreamingModelsTest, PreprocessorGivesTheChunksMelFrames) {
    const Folder folder = open(2);
    const auto n = folder.chunkSamples();
    const auto outputs = folder.preprocessor->prediction(DictionaryFeatureProvider(
        {{"audio", FeatureValue::fromMultiArray(zeros({1, n}))},
         {"audio_length", FeatureValue::fromMultiArray(scalar({1}, static_cast<double>(n)))}}));
    // 8,960 samples at 160 a frame make 56 frames, and the preprocessor gives one more.
    // encodeChunk relies on that count when it picks the frames to feed and to carry.
    EXPECT_EQ(output(outputs, "mel")->shape(), (Shape{1, 128, 57}));
    EXPECT_EQ(output(outputs, "mel_length")->value(0), 57);
}

// The name becomes part of the test's name, so it must keep to letters, digits and underscores;
// the text is what gets spoken.
struct SpokenStreamCase {
    std::string name;
    std::string text;
};

// The parameters are the chunk size's index, whether the fused model decodes, and the spoken case.
class ToneStreamingSpokenTest
    : public ToneStreamingModelsTest,
      public ::testing::WithParamInterface<std::tuple<std::size_t, bool, SpokenStreamCase>> {};

TEST_P(ToneStreamingSpokenTest, ReadsEveryToneOnce) {
    const auto& [chunk, fused, spoken] = GetParam();
    const Folder folder = open(chunk);
    std::string pieces;
    // Each space becomes the word mark and one more goes in front, so \"hello world\" is expected
    // as the mark, hello, the mark, world. Letters and punctuation stand for themselves.
    for (char character : spoken.text)
        pieces += character == ' ' ? std::string("\u2581") : std::string(1, character);
    const std::string expected = "\u2581" + pieces;
    const auto samples = sim::ToneSpeaker().speak(spoken.text).samples;
    // A tone lost at a chunk's edge or read twice changes the string, and so does a doubled letter
    // read as one, as in \"bookkeeper\".
    EXPECT_EQ(stream(folder, samples, fused), expected);
    // Deterministic: a second run over fresh state gives the same.
    EXPECT_EQ(stream(folder, samples, fused), expected);
}

using SpokenStreamParam = std::tuple<std::size_t, bool, SpokenStreamCase>;

// The index here must follow the order of the installed folders, or a failure would be shown under
// the wrong chunk size.
std::string spokenStreamName(const ::testing::TestParamInfo<SpokenStreamParam>& param) {
    const std::size_t chunk = std::get<0>(param.param);
    return std::string(chunk == 0   ? "ms2240"
                       : chunk == 1 ? "ms1120"
                                    : "ms560") +
           (std::get<1>(param.param) ? "_fused_" : "_separate_") + std::get<2>(param.param).name;
}

// Three chunk sizes, two ways of decoding and three texts make 18 tests.
INSTANTIATE_TEST_SUITE_P(
    ChunkSizes, ToneStreamingSpokenTest,
    ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2}), ::testing::Bool(),
                       ::testing::Values(SpokenStreamCase{"hello_world", "hello world"},
                                         SpokenStreamCase{"repeats", "a bookkeeper, too."},
                                         SpokenStreamCase{"sentence",
                                                          "the quick brown fox jumps over the lazy dog?"})),
    spokenStreamName);

TEST_F(ToneStreamingModelsTest, AToneSplitAcrossTwoChunksIsReadOnce) {
    // "a" sounds from 7,360 to 9,280 samples of the spoken text; 560 ms chunks end at 8,960. Shifted,
    // it leaves the first chunk 10, 6 or 2 of its frames, so the first or the second chunk reports it.
    struct Split {
        std::int64_t shift;
        std::size_t reportingChunk;
    };
    // The shortest chunks, because their first boundary falls inside the spoken \"a\": at shift 0,
    // (8,960 - 7,360) / 160 = 10 of its 12 frames come before it.
    const Folder folder = open(2);
    ASSERT_EQ(folder.chunkSamples(), 8960);
    // The token id of \"a\", as the encoder writes it into its frames.
    const std::int64_t a = 1;
    // Silence in front moves the tone against the fixed chunk boundary. The final resize brings
    // the audio to exactly three chunks, which the loop below slices without checking the length.
    auto shifted = [](std::int64_t shift) {
        std::vector<float> samples(static_cast<std::size_t>(shift), 0.0f);
        const auto spoken = sim::ToneSpeaker().speak("a").samples;
        samples.insert(samples.end(), spoken.begin(), spoken.end());
        samples.resize(3 * 8960, 0.0f);
        return samples;
    };
    // The encoder's reports of "a" in each chunk, with the caches fed back or fresh every chunk.
    auto reportsOfA = [&](const std::vector<float>& samples, bool forgetful) {
        Stream state = freshStream(folder);
        std::vector<int> reports(3, 0);
        for (std::size_t chunk = 0; chunk < 3; ++chunk) {
            if (forgetful) {
                const Stream fresh = freshStream(folder);
                state.channel = fresh.channel;
                state.time = fresh.time;
                state.length = fresh.length;
            }
            const auto encoded = encodeChunk(
                folder, state,
                std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(chunk * 8960),
                                   samples.begin() + static_cast<std::ptrdiff_t>((chunk + 1) * 8960)));
            // Counts in the encoder's raw output, before any decoding. Element 0 of a frame is its
            // number of reports, and report j has its token at element 2 + 2j: element 2 for the
            // first, 4 for the second.
            for (std::int64_t t = 0; t < encoded->shape()[2]; ++t)
                for (std::int64_t j = 0; j < static_cast<std::int64_t>(encoded->value({0, 0, t})); ++j)
                    if (encoded->value({0, 2 + 2 * j, t}) == static_cast<double>(a)) ++reports[chunk];
        }
        return reports;
    };
    // Shift 640 starts the tone at 8,000 and leaves 6 frames in the first chunk, which still
    // reports it. Shift 1,280 starts it at 8,640 and leaves 2, so the report moves to the second
    // chunk.
    for (const Split split : {Split{0, 0}, Split{640, 0}, Split{1280, 1}}) {
        SCOPED_TRACE(split.shift);
        const std::vector<float> samples = shifted(split.shift);
        std::vector<int> expected(3, 0);
        expected[split.reportingChunk] = 1;
        EXPECT_EQ(reportsOfA(samples, false), expected);
        // Both ways of decoding must give the same text whichever chunk held the report.
        EXPECT_EQ(stream(folder, samples, true), "\u2581a");
        EXPECT_EQ(stream(folder, samples, false), "\u2581a");
    }
    // Without the caches the second chunk hears the tone's second half as a tone of its own.
    EXPECT_EQ(reportsOfA(shifted(640), true), (std::vector<int>{1, 1, 0}));
}

TEST_F(ToneStreamingModelsTest, StreamsOnSeveralThreadsAtOnceReadAsAlone) {
    // One set of models shared by streams of their own, as several recognisers run them.
    const Folder folder = open(2);
    const std::array<std::string, 3> texts{"hello world", "bookkeeper", "quiz, yes?"};
    const std::array<std::string, 3> expected{"\u2581hello\u2581world", "\u2581bookkeeper",
                                              "\u2581quiz,\u2581yes?"};
    // Each thread writes only its own element, and the results are read after the joins, so no
    // lock is needed.
    std::array<std::vector<std::string>, 3> read;
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. Threads 0
    // and 2 decode with the fused model and thread 1 with the separate ones, so both are in use
    // together.
    for (std::size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] {
            const auto samples = sim::ToneSpeaker().speak(texts[i]).samples;
            for (int round = 0; round < 3; ++round) read[i].push_back(stream(folder, samples, i % 2 == 0));
        });
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(read[i], std::vector<std::string>(3, expected[i])) << texts[i];
}

TEST_F(ToneStreamingModelsTest, DecoderAndJointEmitAFramesTonesThenTheBlank) {
    // Frames as the encoder gives them: element 0 counts the reports, then each one's place in the
    // stream and its token.
    struct FrameCase {
        std::string name;
        std::vector<double> frame;
        std::vector<std::int64_t> emitted;
    };
    // {2, 1, 8, 2, 9} reads as two reports: token 8 at place 1 and token 9 at place 2. In the last
    // case the place is 0, which a fresh state already counts as fed, so the blank comes at once.
    const std::vector<FrameCase> cases = {{"one tone", {1, 1, 1}, {1}},
                                          {"two tones", {2, 1, 8, 2, 9}, {8, 9}},
                                          {"nothing", {}, {}},
                                          {"a report already fed", {1, 0, 5}, {}}};
    const Folder folder = open(1);
    const std::int64_t dim = folder.metadata.at("encoder_dim");
    for (const bool fused : {true, false}) {
        for (const FrameCase& c : cases) {
            SCOPED_TRACE(c.name + (fused ? ", fused" : ", separate"));
            std::vector<double> values = c.frame;
            // Pads the frame to the encoder's width; the empty case becomes all zeros, a frame
            // with no reports.
            values.resize(static_cast<std::size_t>(dim), 0.0);
            const auto frame = makeTestArray({1, dim, 1}, values);
            std::int64_t token = blank;
            auto h = zeros(folder.stateShape()), cState = zeros(folder.stateShape());
            std::vector<std::int64_t> emitted;
            // The frame stays the same from step to step, so it is the token, h and c fed back
            // that move the answer on from one report to the next and then to the blank.
            for (int symbols = 0; symbols < 10; ++symbols) {
                const Step step = decodeStep(folder, fused, token, h, cState, frame);
                if (step.token == blank) break;
                emitted.push_back(step.token);
                token = step.token;
                h = step.h;
                cState = step.c;
            }
            EXPECT_EQ(emitted, c.emitted);
            EXPECT_EQ(h->shape(), folder.stateShape());
        }
    }
    // The logits: 0 at the answer, far below everywhere else.
    const auto out = folder.decoderJoint->prediction(DictionaryFeatureProvider(
        {{"token", FeatureValue::fromMultiArray(scalar({1, 1}, static_cast<double>(blank)))},
         {"token_length", FeatureValue::fromMultiArray(scalar({1}, 1))},
         {"h_in", FeatureValue::fromMultiArray(zeros(folder.stateShape()))},
         {"c_in", FeatureValue::fromMultiArray(zeros(folder.stateShape()))},
         {"encoder", FeatureValue::fromMultiArray(zeros({1, dim, 1}))}}));
    const auto logits = output(out, "logits");
    ASSERT_EQ(logits->shape(), (Shape{1, 1, 1, 31}));
    EXPECT_EQ(logits->value(blank), 0.0);
    EXPECT_LE(logits->value(0), -10.0);
}

TEST_F(ToneStreamingModelsTest, BundlesWithoutTheMarkerFailToOpenSayingSo) {
    // These four lie directly in the chunk size's folder, while the encoder's bundle lies in a
    // folder of its own and is checked separately below.
    quorvel::test::expectUnmarkedBundlesRefused(
        folders_[0],
        std::array<std::string_view, 4>{sim::toneStreamingPreprocessorBundle, sim::toneStreamingDecoderBundle,
                                        sim::toneStreamingJointBundle, sim::toneStreamingDecoderJointBundle},
        [&](std::string_view bundle) { Model::open(folders_[0] / bundle); });
    quorvel::test::expectUnmarkedBundlesRefused(
        folders_[0] / "encoder", std::array<std::string_view, 1>{"encoder_int8.mlmodelc"},
        [&](std::string_view bundle) { Model::open(folders_[0] / "encoder" / bundle); });
    // Installing again over the same store must bring the folder back to a state in which all five
    // models open.
    sim::installToneStreamingModels(store_.path());
    EXPECT_NO_THROW(open(0));
}

// Turns the outcome of opening into a string to compare. The prefix marks an error of another
// kind, so a match with the bare message also proves the kind was openFailed. Exceptions other
// than ModelError pass through and fail the test.
std::string openFailure(const fs::path& bundle) {
    try {
        Model::open(bundle);
    } catch (const ModelError& error) {
        return std::string(error.kind() == ModelErrorKind::openFailed ? "" : "not openFailed: ") +
               error.what();
    }
    return "opened";
}

// Replaces the marker with the fixed first line, the bundle's own file name and then the lines
// given; an empty rest leaves a marker that names no family. The temporary stream closes at the
// end of the statement, so the file is complete before the bundle is opened.
void writeMarker(const fs::path& bundle, const std::string& rest) {
    std::ofstream(bundle / "coremldata.bin", std::ios::trunc) << "quorvel tone model\n"
                                                              << bundle.filename().string() << "\n"
                                                              << rest;
}

TEST_F(ToneStreamingModelsTest, FamiliesSharingABundleNameEachOpenTheirOwn) {
    const fs::path ours = folders_[2] / sim::toneStreamingDecoderBundle;
    const fs::path theirs = store_.path() / "other" / "decoder.mlmodelc";
    fs::create_directories(theirs);
    writeMarker(theirs, "family test family\n");
    // The bundle's name is registered by the streaming set, but the family in the marker is not,
    // so the name alone must not be enough to open it.
    EXPECT_EQ(
        openFailure(theirs),
        "decoder.mlmodelc is a tone model of the \"test family\" family, which has no tone models here");
    {
        // Registers a second family under the same bundle name for this block only. Its loader
        // just throws, and seeing its message shows that the marker's family picked it.
        platform::sim::detail::ToneFamilyRegistration other(
            "decoder.mlmodelc", "test family",
            [](const fs::path&, const auto&) -> std::shared_ptr<const platform::ml::ModelImplementation> {
                throw ModelError(ModelErrorKind::openFailed, "the test family's decoder");
            });
        EXPECT_EQ(openFailure(theirs), "the test family's decoder");
        EXPECT_EQ(Model::open(ours)->name(), "decoder.mlmodelc");
    }
    // Ending the other family's registration must take away that family alone and leave the
    // streaming one working.
    EXPECT_EQ(Model::open(ours)->name(), "decoder.mlmodelc");
    EXPECT_NE(openFailure(theirs).find("has no tone models here"), std::string::npos);

    // A streaming bundle must name its family; one naming another is refused.
    writeMarker(ours, "");
    EXPECT_EQ(openFailure(ours), "decoder.mlmodelc is a tone model that names no family");
    writeMarker(ours, "family parakeet tdt\n");
    EXPECT_NE(openFailure(ours).find("of the \"parakeet tdt\" family"), std::string::npos);

    // Gone with the last registration of the name.
    registration_.reset();
    // Position 0 means the message starts with the prefix: with no family left for the name, the
    // failure is of a different kind from the refusals above.
    EXPECT_EQ(openFailure(theirs).find("not openFailed"), 0u);
}

TEST_F(ToneStreamingModelsTest, TheParakeetSetRefusesABundleOfAnotherFamily) {
    // Registered beside the streaming set, which the fixture still holds, and installed into the
    // same store.
    sim::ToneModelRegistration parakeet;
    const fs::path folder = sim::installToneModels(store_.path());
    const fs::path decoder = folder / sim::toneDecoderBundle;
    EXPECT_EQ(openFailure(decoder), "opened");
    writeMarker(decoder, "family nemotron streaming\n");
    EXPECT_EQ(openFailure(decoder),
              "Decoder.mlmodelc is a tone model of the \"nemotron streaming\" family, not of "
              "the \"parakeet tdt\" one");
    // Written before families were named.
    writeMarker(decoder, "");
    // Unlike a streaming bundle, which is refused without a family line, one of this set opens
    // without it.
    EXPECT_EQ(openFailure(decoder), "opened");
}

TEST_F(ToneStreamingModelsTest, RefusesAGeometryItsModelsCannotUse) {
    const fs::path joint = folders_[1] / sim::toneStreamingJointBundle;
    std::ifstream file(folders_[1] / "metadata.json");
    const nlohmann::json metadata = nlohmann::json::parse(file);
    // Works on a copy, so each case differs from the installed metadata in one key. dump() without
    // an indent stays on one line, as the marker's geometry line needs.
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json changed = metadata;
        changed[key] = std::move(value);
        return "geometry " + changed.dump() + "\n";
    };
    // The empty string leaves the geometry line out. A total of 9 leaves no frames beyond the 9
    // carried ones, and an encoder_dim of 2 cannot hold a report, which takes a count, a place and
    // a token. The last two are a number given as text and an array in place of an object.
    for (const std::string& geometry :
         {std::string(), with("mel_features", 64), with("vocab_size", 31), with("total_mel_frames", 9),
          with("encoder_dim", 2), with("cache_channel_shape", {1, 1, 1, 2}), with("decoder_hidden", "8"),
          std::string("geometry [1]\n")}) {
        SCOPED_TRACE(geometry);
        writeMarker(joint, "family nemotron streaming\n" + geometry);
        EXPECT_EQ(openFailure(joint).find("joint.mlmodelc declares no usable geometry"), 0u)
            << openFailure(joint);
    }
    // 3 is the smallest width that still opens: one element for the count and two for a single
    // report. It also shows that the refusals above come from the changed values and not from
    // rewriting the marker.
    writeMarker(joint, "family nemotron streaming\n" + with("encoder_dim", 3));
    EXPECT_EQ(openFailure(joint), "opened");
}

} // namespace
