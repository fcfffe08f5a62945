/*
 * Drives the RNNT decoder with scripted fake models and checks both its results and what it fed to
 * them. A test scripts the joint's answers, decodes a chunk of encoder frames, then reads the
 * recorded prediction and joint runs to see which token, state and frame went in. A wrapper around
 * the fixture models can drop an output or widen the projection. Several tests decode a second
 * chunk on the same decoder, since that is how carried-over state shows. Recorded calls have to be
 * cleared in between, or the two chunks mix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/DecodeResult.hpp"
#include "Murmelix/RnntDecoder.hpp"
#include "Murmelix/RnntDecoderError.hpp"
#include "platform/ml/ModelError.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/TdtFixture.hpp"
#include "support/Thrown.hpp"

// A namespace of its own: the unity build puts this file in one batch with others.
namespace murmelix::rnnt_decoder_test {
namespace {

using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTokenEncoder;
using quorvel::test::PredictionCall;
using quorvel::test::ScriptedJointReply;
using quorvel::test::TdtModels;
using quorvel::test::TemporaryFolder;
using quorvel::test::thrown;

// Both the joint's answer for "no token here" and the token fed to the prediction network before
// anything has been emitted.
constexpr int blank = 1026;
// Ends decoding when the joint answers it. It is not added to the tokens and does not advance the
// state.
constexpr int eou = 1024;
// Length of an encoder frame. The fixture and the arrays built here must agree on it.
constexpr std::int64_t hidden = 8;
// Length of one decoder projection step, used both for the described shape and for the copy in
// predict().
constexpr std::int64_t width = 640;

ScriptedJointReply token(int id) { return {.token = id}; }

// What the test changes about a model's answers, between calls too.
struct Alteration {
    std::string droppedOutput{}; // left out of the answers from run `fromRun` on
    // Runs count from 1, so 1 affects the first answer and 2 lets one run succeed before the
    // output goes missing.
    int fromRun = 1;
    // Above 1: "decoder" becomes [1, 640, steps], the real projection the last step, -7 elsewhere.
    std::int64_t decoderSteps = 1;
};

// Passes a fixture model's answers on, altered as the shared Alteration says.
class AlteredModel : public platform::ml::ModelImplementation {
  public:
    // Holds the alteration by shared pointer, so a test can change it after the model has been
    // opened and the next run follows the change.
    AlteredModel(std::shared_ptr<Model> inner, std::shared_ptr<Alteration> alteration)
        : inner_(std::move(inner)), alteration_(std::move(alteration)) {}

    // Widens the described shape along with the answers, so the two agree. For three steps
    // "decoder" is described as [1, 640, 3].
    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription description = inner_->modelDescription();
        if (auto it = description.outputDescriptionsByName.find("decoder");
            it != description.outputDescriptionsByName.end() && alteration_->decoderSteps > 1)
            it->second.multiArrayConstraint->shape = {1, width, alteration_->decoderSteps};
        return description;
    }

    // Runs the inner model first and edits a copy of its outputs. If the inner run throws, the
    // error passes through and the run is not counted.
    std::map<std::string, FeatureValue> predict(const FeatureProvider& inputs,
                                                const platform::ml::PredictionOptions&) const override {
        const std::shared_ptr<FeatureProvider> answer = inner_->prediction(inputs);
        const int run = ++runs_;
        std::map<std::string, FeatureValue> outputs;
        for (const std::string& name : answer->featureNames()) {
            // Left out of the map altogether, so the caller finds no such name instead of an empty
            // value.
            if (name == alteration_->droppedOutput && run >= alteration_->fromRun) continue;
            outputs.emplace(name, *answer->featureValue(name));
        }
        const std::int64_t steps = alteration_->decoderSteps;
        if (auto it = outputs.find("decoder"); it != outputs.end() && steps > 1) {
            const std::shared_ptr<MultiArray>& projection = it->second.multiArrayValue();
            auto spread = MultiArray::make({1, width, steps}, MultiArrayDataType::float32);
            // With three steps, positions 0 and 1 hold -7 and position 2 holds the real value. A
            // decoder reading the wrong step therefore gets numbers that cannot be mistaken for a
            // projection.
            for (std::int64_t d = 0; d < width; ++d)
                for (std::int64_t s = 0; s < steps; ++s)
                    spread->setValue({0, d, s}, s == steps - 1 ? projection->value({0, d, 0}) : -7.0);
            // Replaced only after the copy, because the projection read above comes from this same
            // entry.
            it->second = FeatureValue::fromMultiArray(spread);
        }
        return outputs;
    }

  private:
    std::shared_ptr<Model> inner_;
    std::shared_ptr<Alteration> alteration_;
    // Mutable because predict() is const yet has to count. The count belongs to this wrapper and
    // does not restart when the alteration changes.
    mutable std::atomic<int> runs_{0};
};

// The fixture's prediction network and joint (recording every run), opened through AlteredModel.
class RnntModels {
  public:
    // The altered() calls use the store and the alterations, so those fields must be declared
    // before the registrations. Once a script is used up the joint answers blank, which lets a
    // test list only the replies that matter.
    RnntModels()
        : tdt_({.encoderHiddenSize = hidden, .blankId = blank, .afterScript = token(blank)}),
          decoderRegistration_(altered("RnntDecoder.mlmodelc", "Decoder.mlmodelc", decoderAlteration)),
          jointRegistration_(altered("RnntJoint.mlmodelc", "JointDecision.mlmodelc", jointAlteration)) {}

    // Opens the registered outer names, not the inner ones, so the runs go through AlteredModel.
    // The prediction network is passed first and the joint second.
    RnntDecoder makeDecoder() {
        return RnntDecoder(Model::open(quorvel::test::makeFakeBundle(store_.path(), "RnntDecoder.mlmodelc")),
                           Model::open(quorvel::test::makeFakeBundle(store_.path(), "RnntJoint.mlmodelc")));
    }

    TdtModels& tdt() { return tdt_; }
    std::vector<PredictionCall> predictions() const { return tdt_.predictionCalls(); }

    // The encoder frame of every joint run: frame t holds t + 0.5 past its first element.
    std::vector<int> framesFed() const {
        std::vector<int> frames;
        // The cast drops the half: frame 2 holds 2.5 and gives 2. Element 0 is avoided because it
        // does not carry the frame number.
        for (const auto& call : tdt_.jointCalls()) frames.push_back(static_cast<int>(call.frame.at(1)));
        return frames;
    }
    // The token given to the prediction network on each run, in order. A token repeated here means
    // that the step before it ended in a blank.
    std::vector<int> tokensFed() const {
        std::vector<int> tokens;
        for (const auto& call : tdt_.predictionCalls()) tokens.push_back(call.token);
        return tokens;
    }

    // The pointers are fixed but the objects are shared with the opened models, so a test changes
    // what they point to.
    const std::shared_ptr<Alteration> decoderAlteration = std::make_shared<Alteration>();
    const std::shared_ptr<Alteration> jointAlteration = std::make_shared<Alteration>();

  private:
    // The inner model is opened once, here, and the factory keeps it alive through its captured
    // pointer.
    platform::ml::ScopedModelRegistration altered(const std::string& name, const std::string& innerName,
                                                  std::shared_ptr<Alteration> alteration) {
        auto inner = Model::open(quorvel::test::makeFakeBundle(store_.path(), innerName));
        return platform::ml::ScopedModelRegistration(
            name, [inner, alteration](const std::filesystem::path&,
                                      const std::shared_ptr<platform::ml::ModelConfiguration>&) {
                // A new wrapper each time the factory runs, so its run count starts from zero.
                return std::make_shared<AlteredModel>(inner, alteration);
            });
    }

    // Members are destroyed in reverse order, so the registrations go first, then the fixture, and
    // the folder holding the bundles last.
    TemporaryFolder store_;
    TdtModels tdt_;
    platform::ml::ScopedModelRegistration decoderRegistration_;
    platform::ml::ScopedModelRegistration jointRegistration_;
};

// Passes -1 as the token of every frame; the tests choose the answers through scriptJoint instead.
std::shared_ptr<MultiArray> framesOf(int count) {
    return makeTokenEncoder(std::vector<int>(count, -1), hidden);
}

// Compares exactly, without a tolerance: a state that has been through one run already holds 1 in
// element 0.
bool allZero(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return v == 0; });
}

// The fixture's prediction network counts its runs in element 0 of the states and puts the token it
// was fed in element 1 of "h_out": a run shows which state it was given.
void expectFedFreshState(const PredictionCall& call) {
    EXPECT_EQ(call.token, blank);
    EXPECT_EQ(call.targetLength, 1);
    EXPECT_TRUE(allZero(call.hiddenSeen));
    EXPECT_TRUE(allZero(call.cellSeen));
}

class RnntDecoderTest : public quorvel::test::PlatformTest {};

// Decoding covers the frames from the skip up to the smaller of the valid length and the frame
// count. With four frames, a valid length of 9 still stops after frame 3, and a skip of 6 gives an
// empty result rather than an error.
TEST_F(RnntDecoderTest, DecodesTheFramesFromTheSkipToTheEndFrame) {
    struct Case {
        const char* name;
        std::int64_t skipFrames;
        // No value means "use all the frames", which differs from 0, where nothing is decoded.
        std::optional<std::int64_t> validOutLen;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"valid length 2 of 4", 0, 2, {0, 1}},
        {"no valid length", 0, std::nullopt, {0, 1, 2, 3}},
        {"valid length beyond the frames", 0, 9, {0, 1, 2, 3}},
        {"one frame skipped", 1, std::nullopt, {1, 2, 3}},
        {"skip equal to the valid length", 2, 2, {}},
        {"skip equal to the frames", 4, std::nullopt, {}},
        {"skip beyond the frames", 6, std::nullopt, {}},
        {"valid length 0", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RnntModels models;
        RnntDecoder decoder = models.makeDecoder();
        const DecodeResult result = decoder.decodeWithEOU(framesOf(4), 0, c.skipFrames, c.validOutLen);

        EXPECT_TRUE(result.tokenIds.empty());
        EXPECT_TRUE(result.tokenFrames.empty());
        EXPECT_FALSE(result.eouDetected);
        EXPECT_EQ(models.framesFed(), c.frames);
        // All blank: one run of each model per frame, the prediction network run again on the same
        // inputs every frame.
        EXPECT_EQ(models.tokensFed(), std::vector<int>(c.frames.size(), blank));
        for (const PredictionCall& call : models.predictions()) expectFedFreshState(call);
    }
}

// In the first case frame 0 yields 5 and 6 and hits the limit of two, so 7 comes from frame 1. The
// blank after it moves on to frame 2, where the network is again fed 7 with state 3, because a
// blank discards the state its step produced.
TEST_F(RnntDecoderTest, EmitsAtMostTwoTokensPerFrameAndStopsAtTheEndOfUtterance) {
    struct Case {
        const char* name;
        std::vector<ScriptedJointReply> replies; // then blanks
        std::vector<int> tokens;
        std::vector<int> tokenFrames;
        bool eouDetected;
        std::vector<int> framesFed;
        std::vector<int> tokensFed;
        std::vector<float> runsSeen; // element 0 of "h_in" per prediction
        // What the next call's first prediction is given.
        int nextToken;
        float nextRunSeen;
    };
    const Case cases[] = {
        {"three non-blank answers",
         {token(5), token(6), token(7)},
         {5, 6, 7},
         {0, 0, 1},
         false,
         {0, 0, 1, 1, 2},
         {blank, 5, 6, 7, 7},
         {0, 1, 2, 3, 3},
         7,
         3},
        {"a blank keeps the last token",
         {token(5)},
         {5},
         {0},
         false,
         {0, 0, 1, 2},
         {blank, 5, 5, 5},
         {0, 1, 1, 1},
         5,
         1},
        {"end of utterance on the first frame", {token(eou)}, {}, {}, true, {0}, {blank}, {0}, blank, 0},
        {"end of utterance after a token",
         {token(5), token(eou), token(8)},
         {5},
         {0},
         true,
         {0, 0},
         {blank, 5},
         {0, 1},
         5,
         1},
        {"end of utterance on a later frame",
         {token(blank), token(9), token(eou)},
         {9},
         {1},
         true,
         {0, 1, 1},
         {blank, blank, 9},
         {0, 0, 1},
         9,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RnntModels models;
        RnntDecoder decoder = models.makeDecoder();
        models.tdt().scriptJoint(c.replies);
        const DecodeResult result = decoder.decodeWithEOU(framesOf(3), 0, 0, std::nullopt);

        EXPECT_EQ(result.tokenIds, c.tokens);
        EXPECT_EQ(result.tokenFrames, c.tokenFrames);
        EXPECT_EQ(result.eouDetected, c.eouDetected);
        EXPECT_EQ(models.framesFed(), c.framesFed);
        EXPECT_EQ(models.tokensFed(), c.tokensFed);
        // Element 0 counts the runs behind a state, so a repeated number shows that the step
        // before it was thrown away.
        std::vector<float> runsSeen;
        for (const PredictionCall& call : models.predictions()) runsSeen.push_back(call.hiddenSeen.at(0));
        EXPECT_EQ(runsSeen, c.runsSeen);

        // The state carries over to the next chunk; an end-of-utterance step advanced nothing.
        models.tdt().clearCalls();
        // An empty script makes the joint answer blank at once, so a single frame costs exactly
        // one prediction, and that one shows the carried state.
        models.tdt().scriptJoint({});
        decoder.decodeWithEOU(framesOf(1), 0, 0, std::nullopt);
        const std::vector<PredictionCall> next = models.predictions();
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].token, c.nextToken);
        EXPECT_EQ(next[0].hiddenSeen.at(0), c.nextRunSeen);
        EXPECT_EQ(next[0].cellSeen.at(0), c.nextRunSeen);
    }
}

// Frame numbers stay relative to the chunk: with an offset of 40 the token on the second frame is
// reported at 1, not 41.
TEST_F(RnntDecoderTest, TimeOffsetDoesNotMoveTheFrames) {
    RnntModels models;
    RnntDecoder decoder = models.makeDecoder();
    models.tdt().scriptJoint({token(blank), token(5)});
    const DecodeResult result = decoder.decodeWithEOU(framesOf(3), 40, 0, std::nullopt);
    EXPECT_EQ(result.tokenIds, std::vector<int>{5});
    EXPECT_EQ(result.tokenFrames, std::vector<int>{1});
}

TEST_F(RnntDecoderTest, ResetStateStartsAgainFromTheBlankAndZeroStates) {
    RnntModels models;
    RnntDecoder decoder = models.makeDecoder();
    models.tdt().scriptJoint({token(5), token(6), token(7)});
    // Two frames are enough for three tokens: 5 and 6 on frame 0, then 7 on frame 1. This leaves a
    // used state for the reset to clear.
    ASSERT_EQ(decoder.decodeWithEOU(framesOf(2), 0, 0, std::nullopt).tokenIds, (std::vector<int>{5, 6, 7}));
    ASSERT_FALSE(models.predictions().empty());
    expectFedFreshState(models.predictions().front());

    decoder.resetState();
    models.tdt().clearCalls();
    models.tdt().scriptJoint({token(8)});
    const DecodeResult result = decoder.decodeWithEOU(framesOf(1), 0, 0, std::nullopt);

    EXPECT_EQ(result.tokenIds, std::vector<int>{8});
    const std::vector<PredictionCall> calls = models.predictions();
    // One run emits 8, and a second on the same frame gets the blank. The second sees state 1 and
    // not a higher count, so counting began again from zero.
    ASSERT_EQ(calls.size(), 2u);
    expectFedFreshState(calls[0]);
    EXPECT_EQ(calls[1].token, 8);
    EXPECT_EQ(calls[1].hiddenSeen.at(0), 1);
}

TEST_F(RnntDecoderTest, AMissingOutputFailsTheCallAndLeavesTheStateAsItWas) {
    struct Case {
        const char* name;
        bool ofJoint;
        std::string output;
    };
    // The call has emitted 5 on the first step when the second step finds the output missing.
    const Case cases[] = {
        {"decoder", false, "decoder"},
        {"token_id", true, "token_id"},
        {"h_out", false, "h_out"},
        {"c_out", false, "c_out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RnntModels models;
        RnntDecoder decoder = models.makeDecoder();
        // A reference to the shared object, so the assignment below reaches the model that the
        // decoder has already opened.
        Alteration& alteration = c.ofJoint ? *models.jointAlteration : *models.decoderAlteration;
        alteration = {.droppedOutput = c.output, .fromRun = 2};
        models.tdt().scriptJoint({token(5), token(6)});

        const auto error =
            thrown<RnntDecoderError>([&] { decoder.decodeWithEOU(framesOf(2), 0, 0, std::nullopt); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), RnntDecoderErrorKind::missingOutput);
        EXPECT_EQ(error->outputName(), c.output);
        EXPECT_EQ(error->errorDescription(), "RNNT decoder missing expected output: " + c.output);

        // Decoding the chunk again starts where the failed call started, not after the 5.
        alteration.droppedOutput.clear();
        models.tdt().clearCalls();
        // The same first reply as in the failed call. A token or state kept from that call would
        // show in the first prediction below.
        models.tdt().scriptJoint({token(5)});
        EXPECT_EQ(decoder.decodeWithEOU(framesOf(1), 0, 0, std::nullopt).tokenIds, std::vector<int>{5});
        ASSERT_FALSE(models.predictions().empty());
        // Holds only if the decoder writes back its last token and state after the whole call
        // succeeds; saving them step by step would feed 5 here.
        expectFedFreshState(models.predictions().front());
    }
}

TEST_F(RnntDecoderTest, AFailingModelRunPassesItsErrorOnAndLeavesTheStateAsItWas) {
    RnntModels models;
    RnntDecoder decoder = models.makeDecoder();
    // Frame 0 takes 5 and 6, and the throw comes on the first joint run of frame 1. The failure
    // thus follows a completed frame, and even that frame's progress must not be kept.
    models.tdt().scriptJoint(
        {token(5), token(6), {.token = 7, .onRun = [] { throw std::runtime_error("joint down"); }}});

    const auto error =
        thrown<platform::ml::ModelError>([&] { decoder.decodeWithEOU(framesOf(2), 0, 0, std::nullopt); });
    ASSERT_TRUE(error);
    // The exception thrown inside the joint reaches the caller as a ModelError that still carries
    // the original text.
    EXPECT_EQ(error->kind(), platform::ml::ModelErrorKind::predictionFailed);
    EXPECT_NE(std::string(error->what()).find("joint down"), std::string::npos);

    models.tdt().clearCalls();
    // No new script is needed: the joint answers blank, so one frame means one prediction.
    decoder.decodeWithEOU(framesOf(1), 0, 0, std::nullopt);
    ASSERT_EQ(models.predictions().size(), 1u);
    expectFedFreshState(models.predictions().front());
}

// Lays the same logical frames out in memory in different ways. The joint must receive identical
// values each time, so indexing by an assumed contiguous layout would fail.
TEST_F(RnntDecoderTest, ReadsTheEncoderThroughItsOwnStrides) {
    constexpr std::int64_t frames = 3;
    struct Case {
        const char* name;
        std::vector<std::int64_t> strides; // for [1, hidden, frames]; axis 0 is never followed
    };
    const Case cases[] = {
        {"padded hidden and time axes", {999, 2, 2 * hidden + 5}},
        {"time-major memory", {0, 1, hidden}},
        {"reversed time axis", {0, 1, -hidden}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts the elements from the first to the furthest one reached. With strides 2 and 21
        // that is 1 + 7*2 + 2*21 = 57, although only 24 values are stored.
        std::int64_t extent = 1;
        for (std::size_t axis = 1; axis < 3; ++axis)
            extent += (axis == 1 ? hidden - 1 : frames - 1) * std::abs(c.strides[axis]);
        // The filler marks the gaps: a read that misses its element gives -100, which no expected
        // frame contains.
        std::vector<float> memory(static_cast<std::size_t>(extent), -100);
        auto encoder =
            MultiArray::wrap(memory.data(), {1, hidden, frames}, MultiArrayDataType::float32, c.strides);
        // Values encode their position, so a mix-up of axes shows: frame 2, element 3 holds 23.
        // Element 0 is -1 in all frames.
        for (std::int64_t t = 0; t < frames; ++t)
            for (std::int64_t h = 0; h < hidden; ++h)
                encoder->setValue({0, h, t}, h == 0 ? -1.0 : static_cast<double>(10 * t + h));

        RnntModels models;
        RnntDecoder decoder = models.makeDecoder();
        decoder.decodeWithEOU(encoder, 0, 0, std::nullopt);

        const auto calls = models.tdt().jointCalls();
        // With nothing scripted the joint answers blank throughout, so there is one run per frame
        // and the call index is the frame index.
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(frames));
        for (std::int64_t t = 0; t < frames; ++t) {
            std::vector<float> expected{-1};
            for (std::int64_t h = 1; h < hidden; ++h) expected.push_back(static_cast<float>(10 * t + h));
            EXPECT_EQ(calls[static_cast<std::size_t>(t)].frame, expected) << "frame " << t;
        }
    }
}

// Step counts 2 and 3 put filler before the real projection, while 1 leaves the fixture's answer
// as it is and serves as the baseline.
TEST_F(RnntDecoderTest, GivesTheJointTheLastStepOfAMultiStepProjection) {
    // The fixture's projection holds the token fed in element 0 and the run in element 1.
    for (const std::int64_t steps : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}) {
        SCOPED_TRACE(steps);
        RnntModels models;
        // Set before the decoder is made, so the description already shows the wider shape when
        // the model is opened.
        models.decoderAlteration->decoderSteps = steps;
        RnntDecoder decoder = models.makeDecoder();
        models.tdt().scriptJoint({token(5)});
        EXPECT_EQ(decoder.decodeWithEOU(framesOf(1), 0, 0, std::nullopt).tokenIds, std::vector<int>{5});

        const auto calls = models.tdt().jointCalls();
        ASSERT_EQ(calls.size(), 2u);
        // The first run was fed the blank and the second the 5 just emitted. Matching token and
        // run numbers prove that the projection is the current one and not left over from the step
        // before.
        EXPECT_EQ(calls[0].projectionToken(), blank);
        EXPECT_EQ(calls[0].projectionRun(), 1);
        EXPECT_EQ(calls[1].projectionToken(), 5);
        EXPECT_EQ(calls[1].projectionRun(), 2);
        // Looks through the whole step, since the two elements checked above could be right while
        // others came from a filler step.
        EXPECT_EQ(std::count(calls[1].decoderStep.begin(), calls[1].decoderStep.end(), -7.0f), 0);
    }
}

// Wrong rank, wrong element type and a negative skip are errors, unlike a skip past the end, which
// just decodes nothing.
TEST_F(RnntDecoderTest, RefusesAnEncoderOutputItCannotReadBeforeRunningAModel) {
    struct Case {
        const char* name;
        std::shared_ptr<MultiArray> encoder;
        std::int64_t skipFrames;
        std::string message;
    };
    const Case cases[] = {
        {"two dimensions", MultiArray::make({hidden, 4}, MultiArrayDataType::float32), 0,
         "Invalid encoder output shape: [8, 4]"},
        {"half floats", MultiArray::make({1, hidden, 4}, MultiArrayDataType::float16), 0,
         "Unsupported encoder output type: float16"},
        {"a negative skip", framesOf(4), -1, "Encoder frame index out of range: -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RnntModels models;
        RnntDecoder decoder = models.makeDecoder();
        const auto error =
            thrown<ASRError>([&] { decoder.decodeWithEOU(c.encoder, 0, c.skipFrames, std::nullopt); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
        // Both call lists must be empty: the checks come before the first model run, so a refused
        // input costs no prediction.
        EXPECT_TRUE(models.predictions().empty());
        EXPECT_TRUE(models.tdt().jointCalls().empty());
    }
}

} // namespace
} // namespace murmelix::rnnt_decoder_test
