/*
 * Checks how the CTC keyword spotter cuts audio into windows, joins their log-probabilities and
 * finds terms in them. In the first tests two scripted models stand behind fake bundles and share
 * one Script, which holds their answers and records their calls. The mel model passes the first
 * audio sample on in its first feature and the encoder builds its logits from it, so the output
 * shows which chunk it came from. A Script has to be set up before the spotter runs, and a new one
 * needs a new spotter. Later tests hand the spotter ready matrices, and the last one runs
 * synthetic speech through the tone CTC set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::CtcKeywordSpotter;
using murmelix::CtcLogProbMatrix;
using murmelix::CtcModels;
using murmelix::CustomVocabularyContext;
using murmelix::CustomVocabularyTerm;
using platform::ml::FeatureDescription;
using platform::ml::FeatureType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayConstraint;
using platform::ml::MultiArrayDataType;

// What the scripted models are asked and how they answer.
struct Script {
    // The mel model's "audio" declaration, the rank of its features, whether it gives "mel_length".
    std::vector<std::int64_t> audioShape{1, 240000};
    MultiArrayDataType audioType = MultiArrayDataType::float32;
    bool rank4Features = false;
    bool givesMelLength = true;
    // The encoder's output: its rank and frames (188 for a full window, as the real models).
    int outputRank = 3;
    std::int64_t frames = 188;
    // The last class is the blank: scriptedSpotter() passes `classes - 1` as its id, here 3.
    std::int64_t classes = 4;

    // Keeps a copy of the whole input, padding included, so that a test can look at it after the
    // prediction is over.
    struct MelCall {
        std::vector<std::int64_t> shape;
        MultiArrayDataType type;
        std::vector<float> audio;
        std::int64_t audioLength;
    };
    // `one` and its type and shape describe the input named "input_1".
    struct EncoderCall {
        std::int64_t melLength;
        MultiArrayDataType oneType;
        std::vector<std::int64_t> oneShape;
        double one;
    };
    // Guards the two lists of calls while the models run. The tests read them without the lock,
    // once the spotter has returned.
    std::mutex mutex;
    std::vector<MelCall> melCalls;
    std::vector<EncoderCall> encoderCalls;
};

// The logit of a class at a frame of the chunk whose first sample is `first`: any fixed pattern
// that differs from chunk to chunk.
float scriptedLogit(float first, std::int64_t t, std::int64_t v) {
    // Stays within -3 and 3. A chunk starting at sample 207360 of ramp() has `first` = 0.20736,
    // which shifts the phase by 50 * 0.20736 = 10.368 against a chunk starting at zero.
    return 3.0f * std::sin(0.3f * static_cast<float>(t) + 1.7f * static_cast<float>(v) + 50.0f * first);
}

class ScriptedMel final : public platform::ml::ModelImplementation {
  public:
    explicit ScriptedMel(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription d;
        // The declaration comes from the script, so a test can change the shape and type that the
        // spotter has to build its input in.
        d.inputDescriptionsByName["audio"] = {"audio", FeatureType::multiArray,
                                              MultiArrayConstraint{script_->audioShape, script_->audioType}};
        d.inputDescriptionsByName["audio_length"] = {"audio_length", FeatureType::multiArray,
                                                     MultiArrayConstraint{{1}, MultiArrayDataType::int32}};
        return d;
    }
    std::map<std::string, FeatureValue> predict(const platform::ml::FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        const auto audio = inputs.featureValue("audio")->multiArrayValue();
        // The number of valid samples, which is less than the array's count when the window is
        // padded.
        const auto length = static_cast<std::int64_t>(
            inputs.featureValue("audio_length")->multiArrayValue()->value(std::int64_t{0}));
        Script::MelCall call{audio->shape(), audio->dataType(), {}, length};
        // Reads through floatValue(), so the recorded samples are floats even when the script
        // declares a 16-bit input.
        for (std::int64_t i = 0; i < audio->count(); ++i) call.audio.push_back(audio->floatValue(i));
        const float first = call.audio.empty() ? 0.0f : call.audio[0];
        {
            std::lock_guard lock(script_->mutex);
            script_->melCalls.push_back(std::move(call));
        }
        // One mel frame per 160 samples and one more: a window of 240000 samples gives 1501. This
        // counts the padding too, unlike "mel_length" below, which counts the valid samples only.
        const std::int64_t frames = audio->count() / 160 + 1;
        // 77 is a number no audio length in these tests leads to, so if the encoder receives it,
        // it was taken from the shape.
        auto features = script_->rank4Features
                            ? MultiArray::make({1, 1, 77, 2}, MultiArrayDataType::float32)
                            : MultiArray::make({1, 128, frames}, MultiArrayDataType::float32);
        // The only link between the audio and the encoder's answer: ScriptedEncoder reads this
        // value back as `first`.
        features->setValue(std::int64_t{0}, first);
        std::map<std::string, FeatureValue> out{
            {"melspectrogram_features", FeatureValue::fromMultiArray(features)}};
        if (script_->givesMelLength) {
            auto melLength = MultiArray::make({1}, MultiArrayDataType::int32);
            // 80000 valid samples give 80000 / 160 + 1 = 501.
            melLength->setValue(std::int64_t{0}, static_cast<double>(length / 160 + 1));
            out.emplace("mel_length", FeatureValue::fromMultiArray(melLength));
        }
        return out;
    }

  private:
    std::shared_ptr<Script> script_;
};

class ScriptedEncoder final : public platform::ml::ModelImplementation {
  public:
    explicit ScriptedEncoder(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    platform::ml::ModelDescription description() const override { return {}; }
    std::map<std::string, FeatureValue> predict(const platform::ml::FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        const auto features = inputs.featureValue("melspectrogram_features")->multiArrayValue();
        const auto one = inputs.featureValue("input_1")->multiArrayValue();
        {
            std::lock_guard lock(script_->mutex);
            script_->encoderCalls.push_back(
                {static_cast<std::int64_t>(
                     inputs.featureValue("mel_length")->multiArrayValue()->value(std::int64_t{0})),
                 one->dataType(), one->shape(), one->value(std::int64_t{0})});
        }
        const float first = features->floatValue(std::int64_t{0});
        // The frame count is fixed by the script and does not shrink with the audio, so cutting
        // off the frames of the padding is left to the spotter.
        const std::int64_t T = script_->frames, V = script_->classes;
        std::shared_ptr<MultiArray> out;
        if (script_->outputRank == 2) {
            // Left unfilled, since the test that asks for this rank only looks at the shape in the
            // error.
            out = MultiArray::make({1, T}, MultiArrayDataType::float32);
        } else if (script_->outputRank == 4) {
            // Here the classes come before the frames, the reverse of the rank-3 layout, while the
            // logits are the same.
            out = MultiArray::make({1, V, 1, T}, MultiArrayDataType::float32);
            for (std::int64_t t = 0; t < T; ++t)
                for (std::int64_t v = 0; v < V; ++v) out->setValue({0, v, 0, t}, scriptedLogit(first, t, v));
        } else {
            out = MultiArray::make({1, T, V}, MultiArrayDataType::float32);
            for (std::int64_t t = 0; t < T; ++t)
                for (std::int64_t v = 0; v < V; ++v) out->setValue({0, t, v}, scriptedLogit(first, t, v));
        }
        return {{"ctc_head_raw_output", FeatureValue::fromMultiArray(out)}};
    }

  private:
    std::shared_ptr<Script> script_;
};

class CtcKeywordSpotterTest : public quorvel::test::PlatformTest {
  protected:
    // A spotter over the scripted models as the script stands when it is made.
    CtcKeywordSpotter scriptedSpotter() {
        // Drops the registrations of an earlier call first, because the same two bundle names are
        // registered again below.
        registrations_.clear();
        // The factory holds its own pointer to the current Script. Assigning a new one to `script`
        // later does not reach a spotter already made; it goes on recording into the old one.
        registrations_.emplace_back("MelSpectrogram.mlmodelc", [s = script](const fs::path&, const auto&) {
            return std::make_shared<ScriptedMel>(s);
        });
        registrations_.emplace_back("AudioEncoder.mlmodelc", [s = script](const fs::path&, const auto&) {
            return std::make_shared<ScriptedEncoder>(s);
        });
        CtcModels models;
        models.melSpectrogram = platform::ml::Model::open(
            quorvel::test::makeFakeBundle(folder_.path(), "MelSpectrogram.mlmodelc"));
        models.encoder =
            platform::ml::Model::open(quorvel::test::makeFakeBundle(folder_.path(), "AudioEncoder.mlmodelc"));
        return CtcKeywordSpotter(models, script->classes - 1);
    }

    // Samples that tell the chunks apart by their first value.
    static std::vector<float> ramp(std::size_t count) {
        // Sample i is i * 1e-6, so a chunk's first value gives its offset: 0.20736 means sample
        // 207360.
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i) * 1e-6f;
        return samples;
    }
    std::vector<std::int64_t> melLengths() const {
        std::vector<std::int64_t> out;
        for (const auto& call : script->melCalls) out.push_back(call.audioLength);
        return out;
    }

    // Replaced within a test to start again with default answers and empty lists of calls.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    CustomVocabularyContext noTerms;

  private:
    quorvel::test::TemporaryFolder folder_;
    std::vector<platform::ml::ScopedModelRegistration> registrations_;
};

TEST_F(CtcKeywordSpotterTest, AudioUpToOneWindowIsOnePassAndLongerAudioOverlappingChunks) {
    struct Case {
        std::size_t samples;
        std::vector<std::int64_t> lengths; // the valid samples of each pass
        std::vector<float> firsts;         // their first samples
    };
    // Windows hold 240000 samples and start 207360 apart, so neighbours share 32640. One sample
    // over a window is enough for a second pass, of 240001 - 207360 = 32641 samples. With 500000
    // samples the third pass starts at 414720 and has 85280 left.
    const std::vector<Case> cases = {
        {0, {}, {}},
        {80000, {80000}, {0}},
        {240000, {240000}, {0}},
        {240001, {240000, 32641}, {0, 207360e-6f}},
        {300000, {240000, 92640}, {0, 207360e-6f}},
        {500000, {240000, 240000, 85280}, {0, 207360e-6f, 414720e-6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        script = std::make_shared<Script>();
        const CtcKeywordSpotter spotter = scriptedSpotter();
        const auto result = spotter.spotKeywordsWithLogProbs(ramp(c.samples), noTerms, std::nullopt);
        EXPECT_EQ(melLengths(), c.lengths);
        ASSERT_EQ(script->melCalls.size(), c.firsts.size());
        for (std::size_t i = 0; i < c.firsts.size(); ++i) {
            EXPECT_FLOAT_EQ(script->melCalls[i].audio[0], c.firsts[i]);
            // The padding past the samples is silence.
            const auto& audio = script->melCalls[i].audio;
            EXPECT_TRUE(
                std::all_of(audio.begin() + c.lengths[i], audio.end(), [](float v) { return v == 0; }));
        }
        // Without samples neither model is called, and the frame duration is zero instead of a
        // division by zero frames.
        if (c.samples == 0) {
            EXPECT_TRUE(result.logProbs.empty());
            EXPECT_EQ(result.totalFrames, 0);
            EXPECT_EQ(result.frameDuration, 0);
            EXPECT_TRUE(script->encoderCalls.empty());
        }
    }
}

TEST_F(CtcKeywordSpotterTest, ShortAudioKeepsOnlyItsOwnFrames) {
    const CtcKeywordSpotter spotter = scriptedSpotter();
    const auto full = spotter.spotKeywordsWithLogProbs(ramp(240000), noTerms, std::nullopt);
    EXPECT_EQ(full.totalFrames, 188);
    // The audio's length over its frames: 15 s over 188 frames is about 0.0798 s.
    EXPECT_DOUBLE_EQ(full.frameDuration, 240000.0 / 188 / 16000);
    const auto part = spotter.spotKeywordsWithLogProbs(ramp(80000), noTerms, std::nullopt);
    // 80000 samples are a third of the window, 62.67 of its 188 frames, and the partly covered
    // last one is kept. The duration below is then 5 s over 63 frames, 0.0794 s.
    EXPECT_EQ(part.totalFrames, 63);
    ASSERT_EQ(part.logProbs.size(), 63u);
    EXPECT_NEAR(part.frameDuration, 0.0794, 0.0001);
    // Each row is a log-softmax of the logits, the blank included.
    for (const auto& row : part.logProbs) {
        ASSERT_EQ(row.size(), 4u);
        double total = 0;
        for (float value : row) total += std::exp(value);
        EXPECT_NEAR(total, 1.0, 1e-5);
    }
    // The encoder is told the mel length and handed "input_1" = 1 as a 16-bit [1, 1, 1, 1].
    ASSERT_FALSE(script->encoderCalls.empty());
    // The last call belongs to the short audio. Its mel length is 501, counted from the valid
    // samples and not from the padded window's 1501.
    EXPECT_EQ(script->encoderCalls.back().melLength, 80000 / 160 + 1);
    EXPECT_EQ(script->encoderCalls.back().oneType, MultiArrayDataType::float16);
    EXPECT_EQ(script->encoderCalls.back().oneShape, (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(script->encoderCalls.back().one, 1.0);
}

TEST_F(CtcKeywordSpotterTest, ChunksJoinOverTwoSecondsByTheMeanOfTheirProbabilities) {
    const CtcKeywordSpotter spotter = scriptedSpotter();
    const std::vector<float> samples = ramp(300000);
    const auto joined = spotter.spotKeywordsWithLogProbs(samples, noTerms, std::nullopt);
    // Each chunk is also run alone, as reference. The scripted logits depend only on a chunk's
    // first sample, so the part from 207360 on gives the very frames that the joined run got for
    // its second chunk.
    const auto first =
        spotter.spotKeywordsWithLogProbs(std::span(samples).subspan(0, 240000), noTerms, std::nullopt);
    const auto second =
        spotter.spotKeywordsWithLogProbs(std::span(samples).subspan(207360), noTerms, std::nullopt);
    ASSERT_EQ(first.logProbs.size(), 188u);
    ASSERT_EQ(second.logProbs.size(), 73u);
    // The second chunk starts at frame 162: its first 25 frames are averaged with the first chunk's
    // frames of the same audio, its weight rising across them from the first chunk's to its own so
    // that each chunk's edge weighs least, and the first chunk's last, half-padded frame gives way
    // to its 26th.
    ASSERT_EQ(joined.logProbs.size(), 162u + 73u);
    EXPECT_EQ(joined.totalFrames, 235);
    // 300000 samples over 235 frames and 240000 over 188 both come to 1276.6 samples a frame.
    EXPECT_DOUBLE_EQ(joined.frameDuration, first.frameDuration);
    for (std::size_t i = 0; i < joined.logProbs.size(); ++i) {
        for (std::size_t v = 0; v < 4; ++v) {
            double expected;
            if (i < 162) {
                expected = first.logProbs[i][v];
            } else if (i < 187) {
                // The weight of the second chunk is taken at the middle of each of the 25 steps:
                // 0.02 at frame 162, 0.5 at frame 174 and 0.98 at frame 186.
                const double w = (double(i - 162) + 0.5) / 25;
                // The mean is taken of probabilities and not of their logs. A weighted mean of two
                // rows that each sum to one sums to one again, which a mean of logs would not
                // keep.
                expected = std::log((1 - w) * std::exp(double(first.logProbs[i][v])) +
                                    w * std::exp(double(second.logProbs[i - 162][v])));
            } else {
                expected = second.logProbs[i - 162][v];
            }
            ASSERT_NEAR(joined.logProbs[i][v], expected, 1e-5) << "frame " << i << " class " << v;
        }
    }
}

TEST_F(CtcKeywordSpotterTest, TheInputsFollowTheMelModelsDeclarationsAndTheOutputsTheirRanks) {
    // One dimension and 16-bit floats in place of the default [1, 240000] of 32-bit ones: the
    // spotter has to read both from the model's description.
    script->audioShape = {240000};
    script->audioType = MultiArrayDataType::float16;
    {
        const CtcKeywordSpotter spotter = scriptedSpotter();
        spotter.spotKeywordsWithLogProbs(ramp(1000), noTerms, std::nullopt);
        ASSERT_EQ(script->melCalls.size(), 1u);
        EXPECT_EQ(script->melCalls[0].shape, (std::vector<std::int64_t>{240000}));
        EXPECT_EQ(script->melCalls[0].type, MultiArrayDataType::float16);
    }
    // Rank-4 features give the mel length of their dimension 2, whatever "mel_length" says.
    script = std::make_shared<Script>();
    script->rank4Features = true;
    scriptedSpotter().spotKeywordsWithLogProbs(ramp(1000), noTerms, std::nullopt);
    ASSERT_EQ(script->encoderCalls.size(), 1u);
    // "mel_length" said 1000 / 160 + 1 = 7 in this call.
    EXPECT_EQ(script->encoderCalls[0].melLength, 77);
    // A rank-4 output [1, V, 1, T] reads like the rank-3 one.
    script = std::make_shared<Script>();
    const auto rank3 = scriptedSpotter().spotKeywordsWithLogProbs(ramp(240000), noTerms, std::nullopt);
    script = std::make_shared<Script>();
    script->outputRank = 4;
    const auto rank4 = scriptedSpotter().spotKeywordsWithLogProbs(ramp(240000), noTerms, std::nullopt);
    // Compared exactly: both runs start at the same sample and so get the same logits, only laid
    // out differently.
    EXPECT_EQ(rank3.logProbs, rank4.logProbs);
    // Any other rank is refused, saying its shape.
    script = std::make_shared<Script>();
    script->outputRank = 2;
    const CtcKeywordSpotter refusing = scriptedSpotter();
    const auto failed = quorvel::test::thrown<murmelix::ASRError>(
        [&] { refusing.spotKeywordsWithLogProbs(ramp(1000), noTerms, std::nullopt); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->description(), "ASR processing failed: Unexpected CTC output rank: [1, 188]");
}

// Every frame gives every class the same log-probability x: a term of N ids scores exactly x.
CtcLogProbMatrix flat(float x, std::size_t frames = 40, std::size_t classes = 12) {
    // The rows are not normalised, which does not matter here as the spotter takes the matrix as
    // it is given.
    return CtcLogProbMatrix(frames, std::vector<float>(classes, x));
}

CustomVocabularyTerm termOf(const std::string& text, std::vector<std::int64_t> ids) {
    // The CTC ids are the last argument. The ids in the place before it are another set, which the
    // spotter does not use, as the "transducer" term below shows.
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

TEST_F(CtcKeywordSpotterTest, TheThresholdIsRelaxedForLongTermsOnlyWhenOneIsGiven) {
    // No models are loaded: spotKeywordsFromLogProbs() works on the matrix alone. The blank, 11,
    // is the last of the 12 classes of flat().
    const CtcKeywordSpotter spotter(CtcModels{}, 11);
    const std::vector<std::int64_t> seven{1, 2, 3, 4, 5, 6, 7}, three{1, 2, 3};
    struct Case {
        float x;
        std::vector<std::int64_t> ids;
        std::optional<float> minScore;
        bool found;
    };
    // Without a given score the limit lies between -15.5 and -14.5, and seven ids get no relief
    // from it. With -10 given, three ids are held to about -10, while seven are still found at
    // -13.9 and no longer at -14.1.
    const std::vector<Case> cases = {
        {-14.5f, seven, std::nullopt, true}, {-15.5f, seven, std::nullopt, false},
        {-14.5f, three, std::nullopt, true}, {-13.9f, seven, -10.0f, true},
        {-14.1f, seven, -10.0f, false},      {-9.9f, three, -10.0f, true},
        {-10.1f, three, -10.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " with " << c.ids.size() << " ids");
        const CustomVocabularyContext vocabulary({termOf("termword", c.ids)});
        const auto result = spotter.spotKeywordsFromLogProbs(flat(c.x), 0.08, vocabulary, c.minScore);
        EXPECT_EQ(result.detections.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_NEAR(result.detections[0].score, c.x, 1e-4);
            EXPECT_EQ(result.detections[0].totalFrames, 40);
            // Every stretch of the matrix scores the same, so the start frame itself is not fixed
            // here, only that the time agrees with it.
            EXPECT_DOUBLE_EQ(result.detections[0].startTime, result.detections[0].startFrame * 0.08);
        }
    }
}

TEST_F(CtcKeywordSpotterTest, OnlyTermsLongEnoughWithCtcIdsAreSpotted) {
    const CtcKeywordSpotter spotter(CtcModels{}, 11);
    const CustomVocabularyContext vocabulary({
        termOf("ab", {1, 2}), // too short
        CustomVocabularyTerm("transducer", std::nullopt, std::nullopt,
                             std::vector<std::int64_t>{1, 2, 3}), // no CTC ids
        termOf("empty", {}),                                      // CTC ids, but none
        termOf("kept", {4, 5, 6}),
    });
    // At -1 in every frame any term that is tried would pass the limit, so a missing one was left
    // out for its length or its ids and not for its score.
    const auto result = spotter.spotKeywordsFromLogProbs(flat(-1.0f), 0.08, vocabulary, std::nullopt);
    ASSERT_EQ(result.detections.size(), 1u);
    EXPECT_EQ(result.detections[0].term.text(), "kept");
    EXPECT_EQ(result.logProbs.size(), 40u);
    // An empty matrix gives nothing at all.
    const auto none = spotter.spotKeywordsFromLogProbs({}, 0.08, vocabulary, std::nullopt);
    EXPECT_TRUE(none.detections.empty());
    // Zero although 0.08 was passed in: with no frames the duration is not handed back.
    EXPECT_EQ(none.frameDuration, 0);
}

TEST_F(CtcKeywordSpotterTest, AConstrainedWindowThatCannotHoldTheTermGivesMinusInfinityAtItsStart) {
    const CtcKeywordSpotter spotter(CtcModels{}, 11);
    const CtcLogProbMatrix matrix = flat(-1.0f, 20);
    const std::vector<std::int64_t> ids{1, 2, 3};
    constexpr float none = -std::numeric_limits<float>::infinity();
    // An end before the start is an empty window. Both frames of the answer are the start, 12, and
    // not the end that was asked for.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, ids, 12, 8),
              (CtcKeywordSpotter::ConstrainedMatch{none, 12, 12}));
    // Two frames cannot hold three ids, as each needs a frame of its own.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, ids, 5, 7),
              (CtcKeywordSpotter::ConstrainedMatch{none, 5, 5}));
    // A negative start counts as frame 0, which is also what the answer reports.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, ids, -4, -1),
              (CtcKeywordSpotter::ConstrainedMatch{none, 0, 0}));
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, {}, 0, 20).score, none);
    // A window that holds it: three frames at -1 each, in the whole matrix's frame numbers.
    const auto match = spotter.ctcWordSpotConstrained(matrix, ids, 10, 30);
    EXPECT_NEAR(match.score, -1.0f, 1e-6);
    EXPECT_GE(match.startFrame, 10);
    EXPECT_LE(match.endFrame, 20);
    // The end frame is exclusive: three ids in three frames, from start to start + 3.
    EXPECT_EQ(match.endFrame - match.startFrame, 3);
}

// The tone CTC set, and a vocabulary of the given words with the set's own CTC ids.
class ToneSpottingTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_.emplace();
        folder_ = platform::sim::installToneCtcModels(store_.path()).front();
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }
    // Takes the ids from the tokenizer in the models' own folder, so that they match the classes
    // the encoder gives.
    CustomVocabularyContext vocabularyOf(const std::vector<std::string>& words) const {
        const auto tokenizer = murmelix::CtcTokenizer::load(folder_);
        std::vector<CustomVocabularyTerm> terms;
        for (const std::string& word : words) terms.push_back(termOf(word, tokenizer->encode(word)));
        return CustomVocabularyContext(std::move(terms));
    }
    CtcKeywordSpotter spotter() const {
        const CtcModels models = CtcModels::loadDirect(folder_, murmelix::CtcModelVariant::ctc110m);
        return CtcKeywordSpotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
    }

  private:
    std::optional<platform::sim::ToneCtcModelRegistration> registration_;
    quorvel::test::TemporaryFolder store_;
    fs::path folder_;
};

TEST_F(ToneSpottingTest, ASpokenTermIsFoundWhereItsTonesSoundInOneWindowAcrossChunksAndInNoise) {
    const platform::sim::SpokenText spoken = platform::sim::ToneSpeaker().speak("deploy kubernetes now");
    // The tones of "kubernetes": its word start and its ten letters.
    const auto& tones = spoken.tones;
    const std::size_t wordStart = 7; // "▁deploy" is seven tones
    ASSERT_EQ(tones[wordStart].piece, "\u2581");
    const double spokenStart = static_cast<double>(tones[wordStart].startSample) / 16000;
    // The tone at `wordStart` is the marker and the ten letters follow it, so +10 is the final
    // "s"; the word ends one tone length after that starts.
    const double spokenEnd =
        static_cast<double>(tones[wordStart + 10].startSample + platform::sim::ToneSpeaker::toneSamples) /
        16000;

    std::vector<float> noisy = spoken.samples;
    {
        double power = 0;
        std::size_t sounding = 0;
        // Silent samples are left out of the mean power. Counting them would lower it and make the
        // noise weaker than meant.
        for (float s : spoken.samples)
            if (s != 0) {
                power += double(s) * s;
                ++sounding;
            }
        std::mt19937 random(20);
        // A hundredth of the mean power of the speech, so the noise lies 20 dB below it.
        std::normal_distribution<float> noise(0.0f, static_cast<float>(std::sqrt(power / sounding / 100)));
        for (float& s : noisy) s += noise(random);
    }
    // The same speech after 14 s of silence, in 20 s of audio: past the first chunk's end.
    std::vector<float> late(20 * 16000, 0.0f);
    // Starts at sample 224000. The second chunk begins at 207360, or 12.96 s, and reaches to the
    // end of the audio, so it holds the whole utterance. The speech has to fit into the 6 s that
    // are left.
    std::copy(spoken.samples.begin(), spoken.samples.end(), late.begin() + 14 * 16000);

    struct Case {
        const char* name;
        const std::vector<float>* samples;
        // Seconds of silence before the speech, added to the expected times.
        double offset;
    };
    const CtcKeywordSpotter ctc = spotter();
    for (const Case& c : {Case{"one window", &spoken.samples, 0.0}, Case{"in noise", &noisy, 0.0},
                          Case{"second chunk", &late, 14.0}}) {
        SCOPED_TRACE(c.name);
        const auto result =
            ctc.spotKeywordsWithLogProbs(*c.samples, vocabularyOf({"kubernetes", "terraform"}), std::nullopt);
        // "terraform" is never spoken and must not turn up, though no minimum score is given and
        // the default limit is low.
        ASSERT_EQ(result.detections.size(), 1u);
        const auto& found = result.detections[0];
        EXPECT_EQ(found.term.text(), "kubernetes");
        // The tolerance is a little more than one frame of about 0.08 s, the finest step in which
        // a time can be given.
        EXPECT_NEAR(found.startTime, c.offset + spokenStart, 0.1);
        EXPECT_NEAR(found.endTime, c.offset + spokenEnd, 0.1);
        EXPECT_GT(found.score, -1.0f);
    }
}

} // namespace
