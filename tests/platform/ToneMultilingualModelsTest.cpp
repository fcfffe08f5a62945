// The tone multilingual set: the variant folder's files in both bundle forms, the multilingual tone
// table told apart by the tone detection, its speaker, and the six models driven chunk by chunk as
// the multilingual recogniser drives them (carried mel frames, fed-back caches, the prompt's tag on
// the stream's first frame), decoded greedily over "encoded" and speculatively over "encoder_proj"
// with the batched joint.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToneMarkerRefusal.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelCompiler.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneFeatures.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace tone_multilingual_test {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace tones = platform::sim::tones;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTestArray;
using Shape = std::vector<std::int64_t>;

// The blank id is one past the last tone, so tokens run from 0 to 35, blank is 36, and a row of
// logits holds blank + 1 = 37 scores.
constexpr std::int64_t blank = static_cast<std::int64_t>(tones::multilingualToneCount);
// One chunk is 112 mel frames of 160 samples, 17920 samples or 1120 ms at 16 kHz. With the carried
// frames in front, the encoder's input is 9 + 112 = 121 frames wide.
constexpr std::int64_t chunkFrames = 112;
constexpr std::int64_t carried = 9;
constexpr std::int64_t chunkSamples = chunkFrames * 160;
// Shared by the decoder's h and c, its output and the encoder's projection, which is why the loops
// below use one constant for all of them.
constexpr std::int64_t width = 640;
// The batched joint takes exactly this many rows, so a shorter window has to be padded to it.
constexpr std::int64_t batch = sim::toneMultilingualBatchFrames;

// Every element is written, so a caller may fill just part of the array and count on the rest
// being 0. The encoder input and the batched rows rely on this for their padding.
std::shared_ptr<MultiArray> zeros(const Shape& shape, MultiArrayDataType type = MultiArrayDataType::float32) {
    auto array = MultiArray::make(shape, type);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 0.0);
    return array;
}

// Holds a single int32 value, so the dimensions must multiply to 1: {1} for lengths and the
// prompt, {1, 1} for a token.
std::shared_ptr<MultiArray> scalar(Shape shape, double value) {
    return makeTestArray(std::move(shape), {value}, MultiArrayDataType::int32);
}

FeatureValue feature(std::shared_ptr<MultiArray> array) {
    return FeatureValue::fromMultiArray(std::move(array));
}

// Throws instead of returning null, so callers can dereference the result directly and a missing
// output fails the test under its own name.
std::shared_ptr<MultiArray> output(const std::shared_ptr<FeatureProvider>& outputs, const std::string& name) {
    auto value = outputs->featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("no output " + name);
    return value->multiArrayValue();
}

// The best of `count` scores from `first` on.
std::int64_t argmax(const MultiArray& logits, std::int64_t first, std::int64_t count) {
    // The index is relative to `first`, so row j of the batched logits still yields a token id
    // from 0 to 36. The strict comparison gives a tie to the lowest id, which lets a tone win over
    // blank at equal scores.
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < count; ++i)
        if (logits.value(first + i) > logits.value(first + best)) best = i;
    return best;
}

// A file that does not open reads as an empty string. The JSON parse or the comparison at the call
// then fails.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns the permission bits alone, without the file type. If stat fails, the zeroed struct gives
// mode 0, which matches neither of the modes expected below, so the caller's check fails too.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// The six models by their part in decoding. Both loops share the preprocessor, encoder and
// decoder; the greedy loop adds the joint, the speculative one the batched joint and the fused
// decoderJoint. open() fills the members by position, so their order matters.
struct Models {
    std::shared_ptr<Model> preprocessor, encoder, decoder, joint, decoderJoint, batched;
};

// The stream state the recogniser keeps between chunks.
struct Stream {
    // A fresh stream starts from zeroed caches and decoder states, in the shapes the metadata
    // gives for the caches. encodeChunk replaces channel, time and length after a chunk; emit
    // replaces h and c after a symbol.
    std::shared_ptr<MultiArray> channel = zeros({1, 1, 4, 4}), time = zeros({1, 1, 4, 8}),
                                length = scalar({1}, 1), h = zeros({1, 1, width}), c = zeros({1, 1, width});
    // Null until the first chunk has been encoded, which is how encodeChunk knows that nothing is
    // carried yet.
    std::shared_ptr<MultiArray> melCache;
    // Before any symbol the decoder is fed blank as its previous token.
    std::int64_t lastToken = blank;
    // The emitted ids in order, language tags included and blanks left out.
    std::vector<std::int64_t> tokens;
};

// The same frames in two layouts: encoded is {1, 16, frames}, with time last, and projection is
// {1, frames, 640}, with time in the middle. One 121-frame input gives 14 frames in both, so an
// index t means the same frame in either.
struct Encoded {
    std::shared_ptr<MultiArray> encoded, projection;
};

// The preprocessor's mel of the samples.
std::shared_ptr<MultiArray> melOf(const Models& models, const std::vector<float>& samples) {
    const auto n = static_cast<std::int64_t>(samples.size());
    auto audio = MultiArray::make({1, n}, MultiArrayDataType::float32);
    // Written straight through the data pointer as float, which fits because the array was made as
    // float32 with exactly n elements.
    std::copy(samples.begin(), samples.end(), static_cast<float*>(audio->dataPointer()));
    return output(models.preprocessor->prediction(DictionaryFeatureProvider(
                      {{"audio", feature(audio)}, {"audio_length", feature(scalar({1}, double(n)))}})),
                  "mel");
}

// One chunk through the preprocessor and the encoder: the carried mel frames, then the chunk's own.
Encoded encodeChunk(const Models& models, Stream& stream, const std::vector<float>& samples, int prompt) {
    const auto mel = melOf(models, samples);
    // The mel may hold more frames than samples / 160: the warm-up case expects 101 from 16000
    // samples. The copy below is therefore capped at chunkFrames.
    const std::int64_t frames = mel->shape()[2];
    // Frames 0 to 8 hold the previous chunk's tail and frames 9 to 120 this chunk's own mel. On
    // the first chunk the leading nine stay zero.
    auto input = zeros({1, tones::melBands, carried + chunkFrames});
    for (std::int64_t b = 0; b < tones::melBands; ++b) {
        if (stream.melCache)
            for (std::int64_t j = 0; j < carried; ++j)
                input->setValue({0, b, j}, stream.melCache->value({0, b, j}));
        // The smaller of the two bounds keeps both sides in range: extra mel frames are dropped,
        // and a shorter mel leaves zeros at the end of the input.
        for (std::int64_t j = 0; j < std::min(chunkFrames, frames); ++j)
            input->setValue({0, b, carried + j}, mel->value({0, b, j}));
    }
    // The cache is replaced after the input has been filled, since the input still needs the
    // previous chunk's frames. The new ones are the last nine of the uncapped mel, so the mel must
    // have at least nine frames.
    stream.melCache = zeros({1, tones::melBands, carried});
    for (std::int64_t b = 0; b < tones::melBands; ++b)
        for (std::int64_t j = 0; j < carried; ++j)
            stream.melCache->setValue({0, b, j}, mel->value({0, b, frames - carried + j}));

    // The length passed is the full 121 on every chunk, the first and the padded last included.
    // The prompt goes in with each chunk too, though its tag is expected once, at the start of the
    // stream.
    const auto outputs = models.encoder->prediction(
        DictionaryFeatureProvider({{"mel", feature(input)},
                                   {"mel_length", feature(scalar({1}, double(carried + chunkFrames)))},
                                   {"prompt_id", feature(scalar({1}, prompt))},
                                   {"cache_channel", feature(stream.channel)},
                                   {"cache_time", feature(stream.time)},
                                   {"cache_len", feature(stream.length)}}));
    // The returned caches become the next chunk's inputs. Without this step every chunk would be
    // encoded with the caches of a fresh stream.
    stream.channel = output(outputs, "cache_channel_out");
    stream.time = output(outputs, "cache_time_out");
    stream.length = output(outputs, "cache_len_out");
    return {output(outputs, "encoded"), output(outputs, "encoder_proj")};
}

// Copies column t into a {1, channels, 1} array, the shape in which the joint and the fused model
// take a single encoder frame.
std::shared_ptr<MultiArray> frameOf(const MultiArray& encoded, std::int64_t t) {
    auto frame = zeros({1, encoded.shape()[1], 1});
    for (std::int64_t d = 0; d < encoded.shape()[1]; ++d)
        frame->setValue({0, d, 0}, encoded.value({0, d, t}));
    return frame;
}

// The result of a decoder run before it is accepted. h and c reach the stream through emit, and so
// only when a symbol is chosen.
struct Step {
    std::shared_ptr<MultiArray> decoded, h, c;
};

// Reads the stream without changing it. The states it returns have already taken in lastToken, so
// they may be stored only together with a new token; until then, a repeated call has the same
// inputs.
Step decoderStep(const Models& models, const Stream& stream) {
    const auto out = models.decoder->prediction(
        DictionaryFeatureProvider({{"token", feature(scalar({1, 1}, double(stream.lastToken)))},
                                   {"token_length", feature(scalar({1}, 1))},
                                   {"h_in", feature(stream.h)},
                                   {"c_in", feature(stream.c)}}));
    return {output(out, "decoder_out"), output(out, "h_out"), output(out, "c_out")};
}

// Stores the token and the states that led to it as one change, so the next decoder run feeds this
// token in exactly once. Keeping the states after a blank would feed lastToken twice, so the loops
// skip this call for blanks.
void emit(Stream& stream, std::int64_t token, const Step& step) {
    stream.tokens.push_back(token);
    stream.lastToken = token;
    stream.h = step.h;
    stream.c = step.c;
}

// Greedy over "encoded": each frame's symbols through the decoder and the joint.
void decodeGreedy(const Models& models, Stream& stream, const Encoded& chunk) {
    // Frames are taken strictly in time order, because the decoder state left by one frame's
    // symbols conditions the next frame.
    for (std::int64_t t = 0; t < chunk.encoded->shape()[2]; ++t) {
        const auto frame = frameOf(*chunk.encoded, t);
        // A frame may give several symbols, such as the language tag and the first tone together.
        // The limit of ten ends the loop even if the joint does not answer blank.
        for (int symbols = 0; symbols < 10; ++symbols) {
            // Run again for each symbol, since emit has changed the token and states it reads.
            // After a blank nothing has changed, and the next frame starts from the same decoder
            // inputs.
            const Step step = decoderStep(models, stream);
            const auto logits =
                output(models.joint->prediction(DictionaryFeatureProvider(
                           {{"encoder", feature(frame)}, {"decoder", feature(step.decoded)}})),
                       "logits");
            const std::int64_t token = argmax(*logits, 0, blank + 1);
            // Blank ends this frame, not the stream, and the step's states are dropped.
            if (token == blank) break;
            emit(stream, token, step);
        }
    }
}

// Speculative over "encoder_proj": one decoder step and the batched joint per window of frames;
// the first frame with a symbol is drained through the fused decoder and joint.
void decodeSpeculative(const Models& models, Stream& stream, const Encoded& chunk) {
    const std::int64_t frames = chunk.projection->shape()[1];
    std::int64_t t = 0;
    // Each pass moves t forward by at least one frame, by length when all is blank or by hit + 1
    // otherwise, so the loop ends.
    while (t < frames) {
        const std::int64_t length = std::min(frames - t, batch);
        // One decoder output serves the whole window because its inputs change only when a symbol
        // is emitted. Rows up to and including the first symbol are therefore scored just as the
        // greedy loop would score them; later rows are out of date once that symbol is accepted.
        const Step step = decoderStep(models, stream);
        // Rows past length stay zero. They satisfy the fixed batch size, and their scores are not
        // read.
        auto rows = zeros({1, batch, width});
        for (std::int64_t j = 0; j < length; ++j)
            for (std::int64_t d = 0; d < width; ++d)
                rows->setValue({0, j, d}, chunk.projection->value({0, t + j, d}));
        const auto logits =
            output(models.batched->prediction(DictionaryFeatureProvider(
                       {{"encoder_proj", feature(rows)}, {"decoder", feature(step.decoded)}})),
                   "logits");
        // Both outlive the search: hit is the row of the first symbol, or -1 for a window of
        // blanks, and token is that row's best id.
        std::int64_t hit = -1, token = blank;
        for (std::int64_t j = 0; j < length && hit < 0; ++j) {
            // The logits are {1, batch, 1, 37}, so row j starts at j * 37; row 3, for instance,
            // covers indexes 111 to 147.
            token = argmax(*logits, j * (blank + 1), blank + 1);
            if (token != blank) hit = j;
        }
        // With blanks alone there is nothing to accept, so the window is skipped and the decoder
        // inputs stay as they were.
        if (hit < 0) {
            t += length;
            continue;
        }
        // The first symbol comes from the batched scores. It has to be emitted before the inner
        // loop, which reads the new token and states from the stream.
        emit(stream, token, step);
        // The fused model takes the frame from encoded, not from the projection, so the same time
        // index, t + hit, is looked up in the other layout.
        const auto frame = frameOf(*chunk.encoded, t + hit);
        // Nine more symbols after the one just emitted make ten for the frame, the same limit as
        // in the greedy loop. A different limit could make the two loops disagree.
        for (int symbols = 0; symbols < 9; ++symbols) {
            const auto out = models.decoderJoint->prediction(
                DictionaryFeatureProvider({{"token", feature(scalar({1, 1}, double(stream.lastToken)))},
                                           {"token_length", feature(scalar({1}, 1))},
                                           {"h_in", feature(stream.h)},
                                           {"c_in", feature(stream.c)},
                                           {"encoder", feature(frame)}}));
            const std::int64_t next = argmax(*output(out, "logits"), 0, blank + 1);
            if (next == blank) break;
            // The fused run gives logits and states but no decoder output is taken from it. Null
            // is enough here, since emit reads just h and c.
            emit(stream, next, {nullptr, output(out, "h_out"), output(out, "c_out")});
        }
        // Continues right after the frame with the symbol, so the window's remaining rows are
        // scored again with the new decoder state. With t = 0 and hit = 2, the next window starts
        // at frame 3.
        t += hit + 1;
    }
}

// The checked lookup throws for an id outside the alphabet, so a blank that slipped into the
// tokens would fail the test instead of reading past the table.
std::string piecesOf(const std::vector<std::int64_t>& tokens) {
    std::string text;
    for (std::int64_t id : tokens)
        text += tones::multilingualAlphabet().at(static_cast<std::size_t>(id)).piece;
    return text;
}

// Gives each test a newly written variant folder in a temporary store, and a model registration
// that lasts from SetUp to TearDown. Tests may therefore overwrite bundles without affecting one
// another.
class ToneMultilingualModelsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        folder_ = store_.path() / "variant";
        sim::writeToneMultilingualFolder(folder_, sim::ToneBundleForm::both);
    }
    void TearDown() override {
        // Released before the base class tears down, the reverse of the order in SetUp.
        registration_.reset();
        PlatformTest::TearDown();
    }

    Models open() const {
        auto bundle = [&](const char* name) {
            return Model::open(folder_ / (std::string(name) + ".mlmodelc"));
        };
        // In the order of the members of Models. All six have the same type, so two swapped
        // entries would still compile and fail only when a prediction is run.
        return {bundle("preprocessor"), bundle("encoder"),       bundle("decoder"),
                bundle("joint"),        bundle("decoder_joint"), bundle("joint_noencproj_batched")};
    }

    // The samples in whole chunks, the last padded with silence.
    std::string stream(std::vector<float> samples, int prompt, bool speculative) const {
        const Models models = open();
        const auto n = static_cast<std::size_t>(chunkSamples);
        // Rounds up to whole chunks: 20000 samples become 2 * 17920 = 35840. An exact multiple is
        // left alone, and empty input stays empty and yields an empty text.
        samples.resize((samples.size() + n - 1) / n * n, 0.0f);
        // One state for all the chunks of a call. Creating it inside the loop would lose the
        // caches, the carried mel and the last token at each chunk boundary.
        Stream state;
        for (std::size_t start = 0; start < samples.size(); start += n) {
            const Encoded chunk =
                encodeChunk(models, state,
                            std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                               samples.begin() + static_cast<std::ptrdiff_t>(start + n)),
                            prompt);
            if (speculative)
                decodeSpeculative(models, state, chunk);
            else
                decodeGreedy(models, state, chunk);
        }
        return piecesOf(state.tokens);
    }

    quorvel::test::TemporaryFolder store_;
    // Optional so that SetUp and TearDown decide its lifetime, not the fixture's construction.
    std::optional<sim::ToneMultilingualModelRegistration> registration_;
    fs::path folder_;
};

TEST_F(ToneMultilingualModelsTest, WritesTheVariantFolderInBothForms) {
    const nlohmann::json meta = nlohmann::json::parse(readFile(folder_ / "metadata.json"));
    // Several of these depend on one another: 9 + 112 = 121 total frames, 112 * 160 / 16000 s =
    // 1120 ms, and blank_idx equals vocab_size because blank follows the last token.
    const std::map<std::string, int> numbers{
        {"sample_rate", 16000},  {"mel_features", 128},     {"chunk_mel_frames", 112}, {"chunk_ms", 1120},
        {"pre_encode_cache", 9}, {"total_mel_frames", 121}, {"vocab_size", 36},        {"blank_idx", 36},
        {"encoder_dim", 16},     {"decoder_hidden", 640},   {"decoder_layers", 1},     {"num_prompts", 3},
        {"default_prompt_id", 0}};
    for (const auto& [key, value] : numbers) EXPECT_EQ(meta.at(key), value) << key;
    EXPECT_EQ(meta.at("prompt_dictionary"), (nlohmann::json{{"auto", 0}, {"en", 1}, {"de", 2}}));
    // The two tags are the last ids of the vocabulary. Prompt 0, "auto", has no tag of its own.
    EXPECT_EQ(meta.at("lang_tag_token_ids"), (nlohmann::json{34, 35}));
    EXPECT_EQ(meta.at("cache_channel_shape").get<Shape>(), (Shape{1, 1, 4, 4}));
    EXPECT_EQ(meta.at("cache_time_shape").get<Shape>(), (Shape{1, 1, 4, 8}));

    const nlohmann::json tokenizer = nlohmann::json::parse(readFile(folder_ / "tokenizer.json"));
    // The size and the loop together show that the ids are 0 to 35 with no gaps and no extra
    // entries.
    ASSERT_EQ(tokenizer.size(), tones::multilingualToneCount);
    for (std::size_t id = 0; id < tones::multilingualToneCount; ++id)
        EXPECT_EQ(tokenizer.at(std::to_string(id)), tones::multilingualAlphabet()[id].piece) << id;
    // Written out by hand, because the loop above compares the file with the table it mirrors. A
    // piece that moved to another id in both would pass there and fail here.
    const std::map<std::string, std::string> pieces{{"0", "\u2581"},  {"1", "a"},       {"29", "?"},
                                                    {"30", "\u00e4"}, {"33", "\u00df"}, {"34", "<en>"},
                                                    {"35", "<de>"}};
    for (const auto& [id, piece] : pieces) EXPECT_EQ(tokenizer.at(id), piece) << id;

    // The folders are open to their owner alone, and so are the files.
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(folder_ / "metadata.json"), 0600u);
    for (std::string_view model : sim::toneMultilingualModelNames) {
        SCOPED_TRACE(std::string(model));
        const fs::path compiled = folder_ / (std::string(model) + ".mlmodelc");
        const fs::path package = folder_ / (std::string(model) + ".mlpackage");
        // The compiled program is also the reference for the package, whose model file must hold
        // the same bytes.
        const std::string program = readFile(compiled / "coremldata.bin");
        EXPECT_TRUE(program.starts_with("quorvel tone model\n")) << program;
        EXPECT_NE(program.find("\nfamily nemotron multilingual\n"), std::string::npos) << program;
        EXPECT_EQ(nlohmann::json::parse(readFile(package / "Manifest.json")),
                  (nlohmann::json{{"modelPath", "Data/model.mlmodel"}}));
        EXPECT_EQ(readFile(package / "Data" / "model.mlmodel"), program);
        EXPECT_EQ(modeOf(compiled / "coremldata.bin"), 0600u);
        EXPECT_EQ(modeOf(package / "Data"), 0700u);
    }
    // A name outside the set is refused even though the folder itself is valid.
    EXPECT_THROW(sim::writeToneMultilingualBundle(folder_, "encoder_int8"), std::invalid_argument);

    // The store's two variants, latin first, compiled only.
    const std::vector<fs::path> installed = sim::installToneMultilingualModels(store_.path() / "store");
    // An assertion, since the two entries are indexed next.
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0], store_.path() / "store/nemotron-multilingual/latin/1120ms");
    EXPECT_EQ(installed[1], store_.path() / "store/nemotron-multilingual/multilingual/1120ms");
    for (const fs::path& folder : installed) {
        EXPECT_TRUE(fs::exists(folder / "joint_noencproj_batched.mlmodelc/coremldata.bin")) << folder;
        EXPECT_FALSE(fs::exists(folder / "encoder.mlpackage")) << folder;
        EXPECT_TRUE(fs::exists(folder / "tokenizer.json")) << folder;
    }
}

// A package compiles to a bundle of the same model, with the same features.
TEST_F(ToneMultilingualModelsTest, PackagesCompileToTheSameModels) {
    // Collects inputs and outputs into one map from name to shape. A feature without an array
    // constraint gets an empty shape, so its name still takes part in the comparison.
    const auto shapes = [](const Model& model) {
        std::map<std::string, Shape> features;
        const auto& description = model.modelDescription();
        for (const auto* side : {&description.inputDescriptionsByName, &description.outputDescriptionsByName})
            for (const auto& [name, feature] : *side)
                features[name] = feature.multiArrayConstraint ? feature.multiArrayConstraint->shape : Shape{};
        return features;
    };
    for (std::string_view model : sim::toneMultilingualModelNames) {
        SCOPED_TRACE(std::string(model));
        // Compiled outside the variant folder, so the bundle can be compared with the one of the
        // same file name that the fixture wrote.
        const fs::path compiled = platform::ml::compileModel(folder_ / (std::string(model) + ".mlpackage"));
        EXPECT_EQ(compiled.filename(), std::string(model) + ".mlmodelc");
        EXPECT_EQ(shapes(*Model::open(compiled)), shapes(*Model::open(folder_ / compiled.filename())));
        // Removes the whole parent directory, which relies on the compiler giving the bundle a
        // directory of its own.
        fs::remove_all(compiled.parent_path());
    }
}

TEST_F(ToneMultilingualModelsTest, OpensOnlyItsOwnMarkedBundles) {
    // The heading and the bundle name stay as they should be and the family alone is foreign, so
    // the refusal can be put down to the family line.
    std::ofstream(folder_ / "joint.mlmodelc/coremldata.bin", std::ios::trunc)
        << "quorvel tone model\njoint.mlmodelc\nfamily nemotron streaming\n";
    try {
        Model::open(folder_ / "joint.mlmodelc");
        ADD_FAILURE() << "opened";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelErrorKind::openFailed);
        // The message has to name the family that was found, not merely report that opening
        // failed.
        EXPECT_NE(std::string(error.what()).find("\"nemotron streaming\" family"), std::string::npos)
            << error.what();
    }
    std::vector<std::string> bundles;
    for (std::string_view model : sim::toneMultilingualModelNames)
        bundles.push_back(std::string(model) + ".mlmodelc");
    quorvel::test::expectUnmarkedBundlesRefused(
        folder_, bundles, [&](std::string_view bundle) { Model::open(folder_ / bundle); });
}

// The recogniser's warm-up inputs, each model's and what it gives back.
TEST_F(ToneMultilingualModelsTest, AcceptsTheWarmUpInputs) {
    const Models models = open();
    // Supplies the caches and decoder states of a stream that has heard nothing.
    const Stream fresh;
    struct Case {
        const char* model;
        std::shared_ptr<Model> run;
        std::map<std::string, FeatureValue> inputs;
        std::map<std::string, Shape> outputs;
    };
    // The shapes show how sizes travel: 121 mel frames become 14 encoder frames, and a row of
    // logits has 36 tones plus blank = 37 scores. The batched joint must stay last, as the check
    // after the loop takes its inputs from cases.back().
    const std::vector<Case> cases{
        {"preprocessor",
         models.preprocessor,
         {{"audio", feature(zeros({1, 16000}))}, {"audio_length", feature(scalar({1}, 16000))}},
         {{"mel", {1, 128, 101}}, {"mel_length", {1}}}},
        {"encoder",
         models.encoder,
         {{"mel", feature(zeros({1, 128, 121}))},
          {"mel_length", feature(scalar({1}, 121))},
          {"cache_channel", feature(fresh.channel)},
          {"cache_time", feature(fresh.time)},
          {"cache_len", feature(fresh.length)},
          {"prompt_id", feature(scalar({1}, 0))}},
         {{"encoded", {1, 16, 14}},
          {"encoder_proj", {1, 14, 640}},
          {"encoded_length", {1}},
          {"cache_channel_out", {1, 1, 4, 4}},
          {"cache_time_out", {1, 1, 4, 8}},
          {"cache_len_out", {1}}}},
        {"decoder",
         models.decoder,
         {{"token", feature(scalar({1, 1}, double(blank)))},
          {"token_length", feature(scalar({1}, 1))},
          {"h_in", feature(fresh.h)},
          {"c_in", feature(fresh.c)}},
         {{"decoder_out", {1, 640, 1}}, {"h_out", {1, 1, 640}}, {"c_out", {1, 1, 640}}}},
        {"joint",
         models.joint,
         {{"encoder", feature(zeros({1, 16, 1}))}, {"decoder", feature(zeros({1, 640, 1}))}},
         {{"logits", {1, 1, 1, 37}}}},
        {"decoder_joint",
         models.decoderJoint,
         {{"token", feature(scalar({1, 1}, double(blank)))},
          {"token_length", feature(scalar({1}, 1))},
          {"h_in", feature(fresh.h)},
          {"c_in", feature(fresh.c)},
          {"encoder", feature(zeros({1, 16, 1}))}},
         {{"logits", {1, 1, 1, 37}}, {"h_out", {1, 1, 640}}, {"c_out", {1, 1, 640}}}},
        {"joint_noencproj_batched",
         models.batched,
         {{"encoder_proj", feature(zeros({1, batch, 640}))}, {"decoder", feature(zeros({1, 640, 1}))}},
         {{"logits", {1, batch, 1, 37}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.model);
        const auto outputs = test.run->prediction(DictionaryFeatureProvider(test.inputs));
        for (const auto& [name, shape] : test.outputs) {
            EXPECT_EQ(output(outputs, name)->shape(), shape) << name;
            const auto& described = test.run->modelDescription().outputDescriptionsByName;
            // The mel's frame count follows the audio, 101 for these 16000 samples, so its
            // description is not held to this one shape.
            if (name != "mel") {
                EXPECT_EQ(described.at(name).multiArrayConstraint->shape, shape) << name;
            }
        }
    }
    // Silence is blank in every row; the batched joint wants its K rows.
    const auto logits =
        output(models.batched->prediction(DictionaryFeatureProvider(cases.back().inputs)), "logits");
    for (std::int64_t j = 0; j < batch; ++j) EXPECT_EQ(argmax(*logits, j * (blank + 1), blank + 1), blank);
    // A batch of eight rows is refused, not padded by the model, which is why decodeSpeculative
    // pads its rows itself.
    EXPECT_THROW(
        models.batched->prediction(DictionaryFeatureProvider(
            {{"encoder_proj", feature(zeros({1, 8, 640}))}, {"decoder", feature(zeros({1, 640, 1}))}})),
        ModelError);
}

// Each spoken text, its prompt and what the set hears, by both decoding loops: also with a tone
// sounding across the first two chunks, and without the leading silence, so that the stream's first
// encoder frame reports the tag and the first tone both.
TEST_F(ToneMultilingualModelsTest, HearsThePromptsTagAndTheSpokenPieces) {
    // How the recording is placed against the chunk grid: unchanged, delayed until a tone
    // straddles the first boundary, or cut so that it begins with the first tone.
    enum class Lead { asSpoken, toneAcrossChunks, none };
    struct Case {
        std::string text;
        int prompt;
        std::string heard;
        Lead lead;
    };
    // Prompts 1 and 2 put their tag in front, and prompt 0 gives none. Prompt 7 is outside the
    // dictionary's 0 to 2 and is expected to be heard without a tag as well.
    const std::vector<Case> cases{
        {"hallo gr\u00fc\u00dfe", 2, "<de>\u2581hallo\u2581gr\u00fc\u00dfe", Lead::asSpoken},
        {"hello world", 1, "<en>\u2581hello\u2581world", Lead::asSpoken},
        {"hallo gr\u00fc\u00dfe", 0, "\u2581hallo\u2581gr\u00fc\u00dfe", Lead::asSpoken},
        {"hello", 7, "\u2581hello", Lead::asSpoken},
        {"\u00e4\u00f6\u00fc \u00df?", 2, "<de>\u2581\u00e4\u00f6\u00fc\u2581\u00df?",
         Lead::toneAcrossChunks},
        {"hello", 1, "<en>\u2581hello", Lead::none},
    };
    const sim::ToneSpeaker speaker(sim::ToneTable::multilingual);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text + " with prompt " + std::to_string(test.prompt));
        const sim::SpokenText spoken = speaker.speak(test.text);
        std::vector<float> samples = spoken.samples;
        if (test.lead == Lead::toneAcrossChunks) {
            // The third tone's middle at the first chunk's end.
            const std::int64_t middle = spoken.tones.at(2).startSample + sim::ToneSpeaker::toneSamples / 2;
            // Silence in front delays every tone equally. For a third tone that starts at sample
            // 9920 and lasts 1920, the middle is 10880, and 17920 - 10880 = 7040 zeros bring it to
            // the boundary. The middle must lie within the first chunk, or the count would be
            // negative.
            samples.insert(samples.begin(), static_cast<std::size_t>(chunkSamples - middle), 0.0f);
        } else if (test.lead == Lead::none) {
            samples.erase(samples.begin(), samples.begin() + sim::ToneSpeaker::edgeSamples);
        }
        // One expected text for both loops, so this also checks that the speculative shortcut
        // changes nothing in the result.
        for (bool speculative : {false, true})
            EXPECT_EQ(stream(samples, test.prompt, speculative), test.heard)
                << (speculative ? "speculative" : "greedy");
    }
}

// Each new letter and its neighbours in the table, spoken alone: one tone heard, its own.
TEST_F(ToneMultilingualModelsTest, TellsTheNewLettersFromTheirNeighbours) {
    const Models models = open();
    const sim::ToneSpeaker speaker(sim::ToneTable::multilingual);
    for (const char* letter : {"?", "\u00e4", "\u00f6", "\u00fc", "\u00df", "z", ","}) {
        SCOPED_TRACE(letter);
        const std::vector<float> samples = speaker.speak(letter).samples;
        const auto mel = melOf(models, samples);
        // Looks at the detection directly, without encoder or decoder, so a confusion between
        // close pitches shows up here by itself.
        const auto sounds = sim::detail::toneSounds(
            sim::detail::detectToneFrames(*mel, mel->shape()[2], sim::ToneTable::multilingual));
        // A single letter is spoken as two tones, the word start and then the letter. The
        // assertion guards the indexing below.
        ASSERT_EQ(sounds.size(), 2u);
        EXPECT_EQ(sounds[0].tone, tones::wordStartTone);
        EXPECT_EQ(tones::multilingualAlphabet()[sounds[1].tone].piece, letter);
        // The message is evaluated only when the check fails, that is when companion holds a
        // value, so dereferencing it there is valid.
        EXPECT_FALSE(sounds[1].companion) << *sounds[1].companion;
    }
}

TEST_F(ToneMultilingualModelsTest, OnlyTheMultilingualSpeakerSpeaksTheNewLetters) {
    const sim::ToneSpeaker standard;
    const sim::ToneSpeaker multilingual(sim::ToneTable::multilingual);
    try {
        // The first character that the standard table lacks is ü, so the refusal must name U+00FC
        // and not the later ß.
        standard.speak("gr\u00fc\u00dfe");
        ADD_FAILURE() << "spoken";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("(U+00FC)"), std::string::npos) << error.what();
    }
    // Upper-case umlauts fold to their letters; ß has no upper case to fold.
    const sim::SpokenText upper = multilingual.speak("\u00c4\u00d6\u00dc");
    EXPECT_EQ(upper.samples, multilingual.speak("\u00e4\u00f6\u00fc").samples);
    // The word start and three letters, which puts ä at index 1.
    ASSERT_EQ(upper.tones.size(), 4u);
    EXPECT_EQ(upper.tones[1].piece, "\u00e4");
    EXPECT_EQ(upper.tones[1].tokenId, 30);
    // Five letters in each word: the space is not counted, and ü and ß count once each although
    // they take two bytes in UTF-8.
    EXPECT_EQ(sim::ToneSpeaker::spokenCharacters("hallo gr\u00fc\u00dfe", sim::ToneTable::multilingual), 10u);
    // The capital ß, a tag written out as text, and an accented letter without a tone. The tag is
    // a piece of the alphabet but cannot be spoken.
    for (const char* refused : {"\u1e9e", "<en>", "\u00e9"})
        EXPECT_THROW(multilingual.speak(refused), std::invalid_argument) << refused;
    // The tables' tones keep two bands between neighbours.
    for (sim::ToneTable table : {sim::ToneTable::standard, sim::ToneTable::multilingual}) {
        const auto entries = tones::toneTable(table);
        // A difference of 3 leaves two free bands, as between bands 10 and 13. It also proves that
        // the bands ascend, so checking the last entry against melBands covers the whole table.
        for (std::size_t k = 1; k < entries.size(); ++k)
            EXPECT_GE(entries[k].melBand - entries[k - 1].melBand, 3);
        EXPECT_LT(entries.back().melBand, tones::melBands);
    }
}

} // namespace tone_multilingual_test
