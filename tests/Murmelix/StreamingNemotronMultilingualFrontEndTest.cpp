/*
 * Checks the steps between an audio chunk and the recogniser's text, one by one on hand-made
 * arrays: the energy-gate settings, the mel cache joined to a chunk, the preprocessor run, the
 * copy of one encoder frame, the argmax and the text of a token. Many arrays carry their position
 * in their values and are stored with unusual strides, so a step that ignores the strides gives
 * wrong numbers. Refused arrays are checked through failure(), whose returned message must name
 * the bad input. Only the preprocessor tests use a model, a fake that records what it was fed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/NemotronMultilingualTokenizer.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace multilingual_front_end_test {
namespace {

using murmelix::ASRError;
using murmelix::ASRErrorKind;
using Manager = murmelix::StreamingNemotronMultilingualAsrManager;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr float inf = std::numeric_limits<float>::infinity();

class MultilingualFrontEndTest : public quorvel::test::PlatformTest {};

// The processingFailed message a call throws; fails the test when it throws nothing.
std::string failure(const std::function<void()>& call) {
    const auto error = quorvel::test::thrown<ASRError>(call);
    // An empty message goes back after the failure is recorded, so a caller that searches it for a
    // name gets npos and fails too.
    if (!error) {
        ADD_FAILURE() << "no ASRError thrown";
        return {};
    }
    EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
    return error->message();
}

// Storage of `size` floats, every one `fill`, owned by the array made over it.
struct Storage {
    std::shared_ptr<std::vector<float>> floats;
    std::shared_ptr<MultiArray> wrap(std::vector<std::int64_t> shape,
                                     std::vector<std::int64_t> strides) const {
        // The release callback holds its own reference, so the floats live until the array lets go
        // of the callback, even when the Storage was a temporary, as in storage(6, 7).wrap(...).
        // Strides count floats, not bytes: shape {1, 3} with strides {6, 2} reads floats 0, 2 and
        // 4.
        auto keep = floats;
        return MultiArray::wrap(floats->data(), std::move(shape), MultiArrayDataType::float32,
                                std::move(strides), [keep](void*) {});
    }
};
Storage storage(std::size_t size, float fill = 0) {
    return {std::make_shared<std::vector<float>>(size, fill)};
}

// A [1, F, T] mel whose element (f, t) holds 1000 f + t + 1, stored frame-major (transposed) so
// that only a reader that follows the strides sees the right values.
std::shared_ptr<MultiArray> transposedMel(std::int64_t features, std::int64_t frames) {
    // With 128 features, (f 0, t 1) holds 2 and lies at float 128; a reader that takes the memory
    // as dense would look at float 1 and see 1001, which belongs to (f 1, t 0). The added 1 keeps
    // coded values apart from zero padding, and they stay distinct up to 1000 frames.
    const Storage memory = storage(static_cast<std::size_t>(features * frames));
    for (std::int64_t f = 0; f < features; ++f)
        for (std::int64_t t = 0; t < frames; ++t)
            (*memory.floats)[static_cast<std::size_t>(t * features + f)] =
                static_cast<float>(1000 * f + t + 1);
    return memory.wrap({1, features, frames}, {features * frames, 1, features});
}
float melValue(std::int64_t f, std::int64_t t) { return static_cast<float>(1000 * f + t + 1); }

// What frame `position` of an encoder mel must hold for every feature: a chunk frame, a cache
// frame (also 1000 f + t + 1 coded) or 0.
void expectFrames(const MultiArray& mel, std::int64_t features,
                  const std::function<std::optional<std::int64_t>(std::int64_t)>& sourceFrame) {
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on to its
    // next line.
    ASSERT_EQ(mel.dataType(), MultiArrayDataType::float32);
    ASSERT_TRUE(mel.isDense());
    for (std::int64_t position = 0; position < mel.shape()[2]; ++position) {
        const std::optional<std::int64_t> frame = sourceFrame(position);
        for (std::int64_t f = 0; f < features; ++f) {
            const float expected = frame ? melValue(f, *frame) : 0.0f;
            if (static_cast<float>(mel.value({0, f, position})) != expected) {
                ADD_FAILURE() << "feature " << f << " position " << position << ": "
                              << static_cast<float>(mel.value({0, f, position})) << " instead of "
                              << expected;
                // One report is enough: a frame shift would otherwise fail for thousands of
                // elements, 128 times 121 in the built-in geometry.
                return;
            }
        }
    }
}

// ---- energy-gate settings

TEST_F(MultilingualFrontEndTest, TheThresholdIsKeptOnlyWhenItIsAWholeNumberBetweenZeroAndOne) {
    struct Case {
        const char* value;
        float expected;
    };
    // Whole refers to the string, which must be a number to its last character, not to an integer:
    // "0.01" is kept, "0.5x" and "0.01 " are not. The range leaves out both ends, so "1" gives 0,
    // and 0 is also the result for the refused strings. The hexadecimal 0x1p-4 is 1/16.
    const Case cases[] = {
        {nullptr, 0},   {"", 0},         {"abc", 0},          {"0.01", 0.01f}, {"5e-3", 0.005f},
        {"+0.5", 0.5f}, {"0.99", 0.99f}, {"0x1p-4", 0.0625f}, {"1", 0},        {"1.0", 0},
        {"0", 0},       {"-0.01", 0},    {" 0.01", 0},        {"\t0.01", 0},   {"0.01 ", 0},
        {"0,01", 0},    {"nan", 0},      {"inf", 0},          {"-inf", 0},     {"0.5x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("absent"));
        EXPECT_EQ(Manager::parseVadRmsThreshold(c.value), c.expected);
    }
}

TEST_F(MultilingualFrontEndTest, TheThresholdReadsAPointWhateverTheProcessLocale) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char* commaLocale = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            commaLocale = name;
            break;
        }
    if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma installed";
    // Both strings are parsed under the comma locale and checked only after the old one is back,
    // so a failed check cannot leave the process in it. A parser that followed the locale would
    // stop at the point in 0.25 and accept 0,25.
    const float point = Manager::parseVadRmsThreshold("0.25");
    const float comma = Manager::parseVadRmsThreshold("0,25");
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(point, 0.25f);
    EXPECT_EQ(comma, 0.0f);
}

TEST_F(MultilingualFrontEndTest, TheHangoverIsAStrictPositiveDecimalThatFits64Bits) {
    struct Case {
        const char* value;
        std::int64_t expected;
    };
    // Anything that is not a positive decimal falls back to 2: "0x10" is not read as 16, and 2^63
    // is one past the largest value and is refused rather than cut down to it. Leading zeros do
    // not mean octal, so "007" is 7.
    const Case cases[] = {
        {nullptr, 2},
        {"", 2},
        {"1", 1},
        {"3", 3},
        {"+4", 4},
        {"007", 7},
        {"0", 2},
        {"-0", 2},
        {"-3", 2},
        {"2.5", 2},
        {" 3", 2},
        {"3 ", 2},
        {"+", 2},
        {"+-3", 2},
        {"0x10", 2},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", 2},
        {"99999999999999999999", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("absent"));
        EXPECT_EQ(Manager::parseVadHangoverChunks(c.value), c.expected);
    }
}

// ---- mel cache (built-in geometry: 128 features, 9 cache frames, 121 encoder frames)

// The settings are read once per process: each value is read in a process of its own, the variable
// set there before the first read.
class MultilingualFrontEndTestInSubprocess : public ::testing::Test {
  protected:
    // In this style the child process starts the test binary again instead of only forking, so it
    // does not inherit a setting the parent has already read and kept.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MultilingualFrontEndTestInSubprocess, EachProcessReadsTheGateSettingsFromItsEnvironment) {
    struct Threshold {
        const char* value;
        float expected;
    };
    // The child reports through its exit code, 0 for a match and 1 otherwise, because a failed
    // expectation inside it would not reach the parent.
    for (const Threshold& c :
         {Threshold{"0.01", 0.01f}, Threshold{"5e-3", 0.005f}, Threshold{"+0.5", 0.5f},
          Threshold{"0.99", 0.99f}, Threshold{"1", 0}, Threshold{"0", 0}, Threshold{"-0.01", 0},
          Threshold{"0,01", 0}, Threshold{"nan", 0}, Threshold{"inf", 0}, Threshold{" 0.1", 0}})
        EXPECT_EXIT(
            {
                ::setenv("MURMELIX_VAD_RMS_THRESHOLD", c.value, 1);
                std::exit(Manager::vadRmsThreshold() == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.value;
    struct Hangover {
        const char* value;
        std::int64_t expected;
    };
    for (const Hangover& c :
         {Hangover{"1", 1}, Hangover{"3", 3}, Hangover{"+4", 4}, Hangover{"007", 7}, Hangover{"0", 2},
          Hangover{"-3", 2}, Hangover{"2.5", 2}, Hangover{"9223372036854775808", 2}})
        EXPECT_EXIT(
            {
                ::setenv("MURMELIX_VAD_HANGOVER_CHUNKS", c.value, 1);
                std::exit(Manager::vadHangoverChunks() == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.value;
    // Without the variables: the gate is off, the hangover 2.
    EXPECT_EXIT(
        {
            ::unsetenv("MURMELIX_VAD_RMS_THRESHOLD");
            ::unsetenv("MURMELIX_VAD_HANGOVER_CHUNKS");
            std::exit(Manager::vadRmsThreshold() == 0 && Manager::vadHangoverChunks() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MultilingualFrontEndTest, ALongChunkFillsTheEncoderMelAfterZerosAndLeavesItsLastNineAsCache) {
    Manager manager;
    // One frame more than fits: 121 encoder frames less 9 for the cache leave room for 112.
    const auto chunk = transposedMel(128, 113);

    const auto encoderMel = manager.prependMelCache(*chunk);
    ASSERT_EQ(encoderMel->shape(), (std::vector<std::int64_t>{1, 128, 121}));
    // No cache yet: zeros, then chunk frames 0 to 111; frame 112 does not fit.
    expectFrames(*encoderMel, 128, [](std::int64_t p) -> std::optional<std::int64_t> {
        if (p < 9) return std::nullopt;
        return p - 9;
    });

    const auto cache = manager.extractMelCache(*chunk);
    ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 128, 9}));
    // The cache is the chunk's last nine frames, from 113 - 9 = 104 up to 112. Frame 112 did not
    // fit the encoder mel but is still carried, so the cache has to come from the chunk and not
    // from the joined mel.
    expectFrames(*cache, 128, [](std::int64_t p) -> std::optional<std::int64_t> { return 104 + p; });
    EXPECT_EQ(static_cast<float>(chunk->value({0, 127, 112})), melValue(127, 112)); // the input is untouched
}

TEST_F(MultilingualFrontEndTest, AShortChunkLeavesTheTrailingFramesAtZeroAfterTheCarriedCache) {
    const auto cache = transposedMel(4, 3);
    const auto chunk = transposedMel(4, 5);
    // Geometry: 4 features, 3 cache frames, 12 encoder frames: room for 9 chunk frames.
    const auto encoderMel = Manager::prependMelCachePure(cache.get(), *chunk, 12, 4, 3);
    ASSERT_EQ(encoderMel->shape(), (std::vector<std::int64_t>{1, 4, 12}));
    expectFrames(*encoderMel, 4, [](std::int64_t p) -> std::optional<std::int64_t> {
        if (p < 3) return p;     // cache frame p
        if (p < 8) return p - 3; // chunk frame
        return std::nullopt;
    });
}

TEST_F(MultilingualFrontEndTest, AChunkShorterThanTheCacheCarriesAllItsFramesAndPadsTheRest) {
    const auto chunk = transposedMel(128, 5);
    // With five frames where nine are wanted, the cache is five wide and not padded here; the gap
    // appears when it is joined to the next chunk.
    const auto cache = Manager::extractMelCachePure(*chunk, 128, 9);
    ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 128, 5}));
    expectFrames(*cache, 128, [](std::int64_t p) -> std::optional<std::int64_t> { return p; });

    const auto next = transposedMel(128, 112);
    // The chunk still starts at position 9: the five-frame cache sits at 0 to 4, positions 5 to 8
    // are zero, and the 112 new frames end exactly at 120.
    const auto encoderMel = Manager::prependMelCachePure(cache.get(), *next, 121, 128, 9);
    expectFrames(*encoderMel, 128, [](std::int64_t p) -> std::optional<std::int64_t> {
        if (p < 5) return p;
        if (p < 9) return std::nullopt;
        return p - 9;
    });
}

TEST_F(MultilingualFrontEndTest, TheFeatureCountComesFromTheGeometryAndAMelThatLacksRowsIsRefused) {
    // Extra rows in the array are ignored.
    const auto wide = transposedMel(6, 4);
    // A null cache is accepted and means that nothing is carried. The array has 6 rows but the
    // geometry asks for 4, so the result has 4.
    const auto encoderMel = Manager::prependMelCachePure(nullptr, *wide, 6, 4, 2);
    ASSERT_EQ(encoderMel->shape(), (std::vector<std::int64_t>{1, 4, 6}));

    const auto narrow = transposedMel(3, 4);
    EXPECT_NE(failure([&] { Manager::prependMelCachePure(nullptr, *narrow, 6, 4, 2); }).find("Chunk mel"),
              std::string::npos);
    EXPECT_NE(failure([&] { Manager::prependMelCachePure(narrow.get(), *wide, 6, 4, 2); }).find("Mel cache"),
              std::string::npos);
    EXPECT_NE(failure([&] { Manager::extractMelCachePure(*narrow, 4, 2); }).find("Chunk mel"),
              std::string::npos);

    const auto flat = MultiArray::make({4, 4}, MultiArrayDataType::float32);
    const auto integers = MultiArray::make({1, 4, 4}, MultiArrayDataType::int32);
    for (const auto* bad : {flat.get(), integers.get()}) {
        EXPECT_NE(failure([&] { Manager::extractMelCachePure(*bad, 4, 2); }).find("Chunk mel"),
                  std::string::npos);
    }
}

TEST_F(MultilingualFrontEndTest, ACacheWiderThanTheEncoderInputStopsAtItsWidth) {
    const auto cache = transposedMel(2, 10);
    const auto chunk = transposedMel(2, 2);
    // The geometry says 2 cache frames, but the cache brings 10. Its frames run on to the encoder
    // width of 6, and the chunk takes positions 2 and 3, so the result is cache 0 and 1, chunk 0
    // and 1, cache 4 and 5.
    const auto encoderMel = Manager::prependMelCachePure(cache.get(), *chunk, 6, 2, 2);
    ASSERT_EQ(encoderMel->shape(), (std::vector<std::int64_t>{1, 2, 6}));
    expectFrames(*encoderMel, 2, [](std::int64_t p) -> std::optional<std::int64_t> {
        if (p >= 2 && p < 4) return p - 2; // the chunk's frames
        return p;                          // the cache's, up to the width and no further
    });
}

// ---- preprocessor

struct PreprocessorLog {
    // Kept only to compare addresses; an array may be gone after the call, so these pointers are
    // not to be followed.
    std::vector<const MultiArray*> audioArrays;
    std::vector<std::vector<float>> audios;
    std::vector<double> lengths;
    bool giveMel = true;
};

// Plays the compiled preprocessor: it notes what it receives and returns a mel of a fixed shape,
// whatever the samples. predict() is const, so the notes go into a log shared with the test.
class FakePreprocessor : public platform::ml::ModelImplementation {
  public:
    explicit FakePreprocessor(std::shared_ptr<PreprocessorLog> log) : log_(std::move(log)) {}
    platform::ml::ModelDescription description() const override { return {}; }
    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        const auto audio = inputs.multiArray("audio");
        log_->audioArrays.push_back(audio.get());
        const auto* samples = static_cast<const float*>(audio->dataPointer());
        log_->audios.emplace_back(samples, samples + audio->count());
        log_->lengths.push_back(inputs.multiArray("audio_length")->value(std::int64_t{0}));
        // The prediction itself succeeds here with an output of another name, so the caller meets
        // a missing mel and not an error.
        if (!log_->giveMel)
            return {
                {"other", FeatureValue::fromMultiArray(MultiArray::make({1}, MultiArrayDataType::float32))}};
        return {
            {"mel", FeatureValue::fromMultiArray(MultiArray::make({1, 2, 3}, MultiArrayDataType::float32))}};
    }

  private:
    std::shared_ptr<PreprocessorLog> log_;
};

class MultilingualFrontEndTestWithPreprocessor : public MultilingualFrontEndTest {
  protected:
    void SetUp() override {
        MultilingualFrontEndTest::SetUp();
        // The fake is registered before the bundle of the same name is opened, so that opening it
        // gives the fake. The lambda copies the shared pointer, so the fake writes to the same log
        // the test reads.
        registration_.emplace("preprocessor.mlmodelc", [log = log_](const auto&, const auto&) {
            return std::make_shared<FakePreprocessor>(log);
        });
        model_ =
            platform::ml::Model::open(quorvel::test::makeFakeBundle(folder_.path(), "preprocessor.mlmodelc"));
    }
    void TearDown() override {
        // The model goes before the registration that supplied it, and both go before the base
        // class tears down its part.
        model_.reset();
        registration_.reset();
        MultilingualFrontEndTest::TearDown();
    }

    quorvel::test::TemporaryFolder folder_;
    std::shared_ptr<PreprocessorLog> log_ = std::make_shared<PreprocessorLog>();
    std::optional<platform::ml::ScopedModelRegistration> registration_;
    std::shared_ptr<platform::ml::Model> model_;
};

TEST_F(MultilingualFrontEndTestWithPreprocessor, BuffersThatFitTheChunkAreFilledAndFed) {
    const auto input = MultiArray::make({1, 4}, MultiArrayDataType::float32);
    const auto length = MultiArray::make({1}, MultiArrayDataType::int32);
    const std::vector<float> samples{0.5f, -0.25f, 1.0f, 2.0f};

    const auto mel = Manager::runPreprocessorPure(samples, *model_, input, length);

    ASSERT_NE(mel, nullptr);
    EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_EQ(log_->audioArrays.size(), 1u);
    EXPECT_EQ(log_->audioArrays[0], input.get());
    EXPECT_EQ(log_->audios[0], samples);
    EXPECT_EQ(log_->lengths[0], 4.0);
    EXPECT_EQ(length->value(std::int64_t{0}), 4.0);
    EXPECT_EQ(static_cast<float>(input->value({0, 3})), 2.0f);
}

TEST_F(MultilingualFrontEndTestWithPreprocessor, BuffersThatDoNotFitAreLeftAsTheyWere) {
    const std::vector<float> samples{0.5f, -0.25f, 1.0f};
    struct Case {
        const char* name;
        std::shared_ptr<MultiArray> input;
        std::shared_ptr<MultiArray> length;
    };
    // The fill values used below, 7 and 99, are neither among the samples nor their count, so a
    // write into a refused buffer would show.
    const auto filled = [](std::vector<std::int64_t> shape, MultiArrayDataType type, double value) {
        auto array = MultiArray::make(std::move(shape), type);
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
        return array;
    };
    // The rows differ in what is wrong: the size, a missing partner, the type, or gaps between
    // elements. When only one buffer of the pair is usable, it too is left alone.
    const Case cases[] = {
        {"other sample count", filled({1, 4}, MultiArrayDataType::float32, 7),
         filled({1}, MultiArrayDataType::int32, 99)},
        {"no length buffer", filled({1, 3}, MultiArrayDataType::float32, 7), nullptr},
        {"no input buffer", nullptr, filled({1}, MultiArrayDataType::int32, 99)},
        {"float16 input", filled({1, 3}, MultiArrayDataType::float16, 7),
         filled({1}, MultiArrayDataType::int32, 99)},
        {"strided input", storage(6, 7).wrap({1, 3}, {6, 2}), filled({1}, MultiArrayDataType::int32, 99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_->audioArrays.clear();
        log_->audios.clear();
        log_->lengths.clear();
        ASSERT_NE(Manager::runPreprocessorPure(samples, *model_, c.input, c.length), nullptr);
        ASSERT_EQ(log_->audios.size(), 1u);
        EXPECT_EQ(log_->audios[0], samples);
        EXPECT_EQ(log_->lengths[0], 3.0);
        if (c.input) {
            EXPECT_NE(log_->audioArrays[0], c.input.get());
            for (std::int64_t i = 0; i < c.input->count(); ++i) EXPECT_EQ(c.input->value(i), 7.0);
        }
        if (c.length) {
            EXPECT_EQ(c.length->value(std::int64_t{0}), 99.0);
        }
    }
}

TEST_F(MultilingualFrontEndTestWithPreprocessor, AnOutputWithoutMelGivesNone) {
    log_->giveMel = false;
    const std::vector<float> samples(8, 0.1f);
    // A missing mel comes back as null, not as an exception, and the logged length 8 shows that
    // the model did run. Both buffers may be null.
    EXPECT_EQ(Manager::runPreprocessorPure(samples, *model_, nullptr, nullptr), nullptr);
    EXPECT_EQ(log_->lengths.at(0), 8.0);
}

// ---- encoder steps

TEST_F(MultilingualFrontEndTest, TheEncoderStepFollowsTheSourceStridesUpToTheLastFrame) {
    // "encoded" [1, D = 3, T = 4] stored frame-major with a gap after every frame.
    const Storage memory = storage(4 * 5);
    // Channel d of frame t holds 10 d + t, so frame 3 lies at floats 15 to 17 as 3, 13, 23, and
    // floats 18 and 19 are the gap.
    for (int t = 0; t < 4; ++t)
        for (int d = 0; d < 3; ++d)
            (*memory.floats)[static_cast<std::size_t>(t * 5 + d)] = static_cast<float>(10 * d + t);
    const auto encoded = memory.wrap({1, 3, 4}, {20, 1, 5});
    // A buffer longer than the frame keeps its tail.
    const auto into = MultiArray::make({1, 5, 1}, MultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 5; ++i) into->setValue(i, -1);

    Manager::fillEncoderStep(*into, *encoded, 3);

    const auto* out = static_cast<const float*>(into->dataPointer());
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{3, 13, 23, -1, -1}));
}

TEST_F(MultilingualFrontEndTest, TheProjectedStepFollowsStridesAndComesOutDense) {
    // "encoder_proj" [1, T = 2, P = 3], every channel two floats apart.
    const Storage memory = storage(2 * 6);
    for (int t = 0; t < 2; ++t)
        for (int p = 0; p < 3; ++p)
            (*memory.floats)[static_cast<std::size_t>(t * 6 + p * 2)] = static_cast<float>(100 * t + p);
    // Time is the second dimension here and the third in "encoded", so the two step functions move
    // along different strides. In this array a frame is 6 floats on and a channel 2.
    const auto projection = memory.wrap({1, 2, 3}, {12, 6, 2});

    const auto step = Manager::extractEncoderProjStep(*projection, 1);
    ASSERT_EQ(step->shape(), (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_TRUE(step->isDense());
    EXPECT_EQ(step->dataType(), MultiArrayDataType::float32);
    const auto* out = static_cast<const float*>(step->dataPointer());
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{100, 101, 102}));

    // The buffer may be wider than P = 3: only channels 0 to 2 are written, so index 2 holds 2 and
    // index 3 keeps its 0.
    const auto buffer = MultiArray::make({1, 1, 640}, MultiArrayDataType::float32);
    Manager::fillEncoderProjStep(*buffer, *projection, 0);
    EXPECT_EQ(static_cast<float>(buffer->value({0, 0, 2})), 2.0f);
    EXPECT_EQ(static_cast<float>(buffer->value({0, 0, 3})), 0.0f);
}

TEST_F(MultilingualFrontEndTest, AFrameThatDoesNotFitItsSourceOrBufferIsRefusedAndWritesNothing) {
    const auto encoded = MultiArray::make({1, 4, 3}, MultiArrayDataType::float32);
    const auto projection = MultiArray::make({1, 3, 4}, MultiArrayDataType::float32);
    struct Case {
        const char* name;
        std::function<void(MultiArray&)> call;
        const char* named;
    };
    const auto integers = MultiArray::make({1, 4, 3}, MultiArrayDataType::int32);
    const auto flat = MultiArray::make({4, 3}, MultiArrayDataType::float32);
    const auto halfBuffer = MultiArray::make({1, 4, 1}, MultiArrayDataType::float16);
    const Case cases[] = {
        {"frame past the end", [&](MultiArray& into) { Manager::fillEncoderStep(into, *encoded, 3); },
         "Encoder output"},
        {"negative frame", [&](MultiArray& into) { Manager::fillEncoderStep(into, *encoded, -1); },
         "Encoder output"},
        {"integer source", [&](MultiArray& into) { Manager::fillEncoderStep(into, *integers, 0); },
         "Encoder output"},
        {"rank 2 source", [&](MultiArray& into) { Manager::fillEncoderStep(into, *flat, 0); },
         "Encoder output"},
        {"buffer too short",
         [&](MultiArray&) {
             auto shortBuffer = MultiArray::make({1, 3, 1}, MultiArrayDataType::float32);
             Manager::fillEncoderStep(*shortBuffer, *encoded, 0);
         },
         "Encoder step buffer"},
        {"float16 buffer", [&](MultiArray&) { Manager::fillEncoderStep(*halfBuffer, *encoded, 0); },
         "Encoder step buffer"},
        {"projection frame past the end",
         [&](MultiArray& into) { Manager::fillEncoderProjStep(into, *projection, 3); }, "Encoder projection"},
        {"projection wider than the buffer",
         [&](MultiArray&) {
             auto shortBuffer = MultiArray::make({1, 1, 3}, MultiArrayDataType::float32);
             Manager::fillEncoderProjStep(*shortBuffer, *projection, 0);
         },
         "Encoder projection step buffer"},
        {"extract past the end", [&](MultiArray&) { Manager::extractEncoderProjStep(*projection, 5); },
         "Encoder projection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight places are more than the four channels need, so with this buffer a refusal comes
        // from the source or the frame index. The 5s would show a write made before the check.
        const auto into = MultiArray::make({1, 8, 1}, MultiArrayDataType::float32);
        for (std::int64_t i = 0; i < 8; ++i) into->setValue(i, 5);
        EXPECT_NE(failure([&] { c.call(*into); }).find(c.named), std::string::npos);
        for (std::int64_t i = 0; i < 8; ++i) EXPECT_EQ(into->value(i), 5.0);
    }
}

// ---- argmax

TEST_F(MultilingualFrontEndTest, TheArgmaxTakesTheFirstLargestValueAndNeverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> values;
        std::int64_t expected;
    };
    // A NaN compares false with everything, so a search that starts from element 0 and only asks
    // for larger values would stay on a leading NaN; here it must move on to index 2. With nothing
    // to choose between, all NaN or all -inf, the result is 0. Equal maxima give the lowest index.
    const Case cases[] = {
        {"one maximum", {0.1f, 3.0f, -2.0f}, 1},
        {"equal maxima", {1.0f, 4.0f, 2.0f, 4.0f}, 1},
        {"all -inf", {-inf, -inf, -inf}, 0},
        {"NaN first", {nan, -1.0f, -0.5f}, 2},
        {"NaN after the maximum", {2.0f, nan, 1.0f}, 0},
        {"all NaN", {nan, nan}, 0},
        {"+inf wins", {1.0f, inf, inf}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logits =
            MultiArray::make({1, 1, static_cast<std::int64_t>(c.values.size())}, MultiArrayDataType::float32);
        std::copy(c.values.begin(), c.values.end(), static_cast<float*>(logits->dataPointer()));
        EXPECT_EQ(Manager::findMaxIndex(*logits), c.expected);
    }
}

TEST_F(MultilingualFrontEndTest, TheArgmaxRefusesLogitsThatAreNotDenseFloats) {
    const auto strided = storage(8).wrap({1, 4}, {8, 2});
    // This array starts at the first float and steps back, so reading its element 1 would leave
    // the storage; the layout must be refused before the values are read.
    const auto reversed = storage(4).wrap({4}, {-1});
    const auto half = MultiArray::make({1, 4}, MultiArrayDataType::float16);
    for (const auto* logits : {strided.get(), reversed.get(), half.get()})
        EXPECT_NE(failure([&] { Manager::findMaxIndex(*logits); }).find("Logits"), std::string::npos);
}

// ---- token pieces

TEST_F(MultilingualFrontEndTest, TokenPiecesKeepTagsInBracketsAndTrimOrdinaryText) {
    quorvel::test::TemporaryFolder folder;
    const auto vocab = folder.path() / "tokenizer.json";
    std::ofstream(vocab) << R"({"0": "▁", "1": "▁word", "2": "<>", "3": "de", "4": "<en>", "6": "▁a▁▁b"})";
    // Ids 2 to 5 are the tags, whose text keeps or gains brackets; the others are ordinary pieces.
    const murmelix::NemotronMultilingualTokenizer tokenizer(vocab, {2, 3, 4, 5});
    struct Case {
        std::int64_t id;
        std::optional<std::string> expected;
    };
    // For id 6 the leading mark is trimmed and the two marks in the middle come out as one space.
    const Case cases[] = {
        {0, std::nullopt},                    // a word boundary alone has no text
        {1, "word"},       {2, "<>"},         // brackets alone: an empty code between them
        {3, "<de>"},                          // a tag without brackets gets them
        {4, "<en>"},       {5, std::nullopt}, // a tag id without a piece
        {6, "a b"},        {7, std::nullopt}, // an unknown ordinary id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Manager::tokenizerPiece(c.id, tokenizer), c.expected);
    }
}

} // namespace
} // namespace multilingual_front_end_test
