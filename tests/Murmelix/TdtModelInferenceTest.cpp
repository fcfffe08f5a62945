/*
 * Exercises TdtModelInference in four areas: bringing a decoder projection into the prepared step,
 * running the joint model, swapping output backings, and reading typed top-K arrays. The joint
 * tests build a JointTestRig, which registers a FixedOutputJoint with the runtime, owns the steps
 * and backings of a run, and shares a JointTestLog with the model so that a test can see what
 * reached it. Tables of rows drive the larger tests, and expected errors are compared by their
 * full text, so a change of wording in the library shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/EncoderFrameView.hpp"
#include "Murmelix/ReusableJointInputProvider.hpp"
#include "Murmelix/TdtModelInference.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTestArray;
using quorvel::test::thrown;
using quorvel::test::valuesOf;

using Shape = std::vector<std::int64_t>;

// Small enough for a whole frame to be written out by hand in an expectation, as in 21, 22, 23, 24
// for frame 2.
constexpr std::int64_t jointTestHidden = 4;
// The registration, the fake bundle on disk, the prediction counters and the injected failure are
// all looked up by this name, so they must share it.
const char* const jointTestBundle = "JointDecisionTest.mlmodelc";

// Steps of 0.5 are exact in float32, so results can be compared for equality after the conversion
// back to double. rampFrom(1, 640) runs from 1 to 1 + 0.5 * 639 = 320.5.
std::vector<double> rampFrom(double first, std::int64_t n) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < n; ++i) values.push_back(first + 0.5 * static_cast<double>(i));
    return values;
}

// ---- The decoder projection ----

TEST(TdtModelInferenceTest, NormalizeDecoderProjectionAcceptsBothLayoutsAndRefusesTheRest) {
    // The same ramp as rampFrom(1, 640), but with its values three floats apart and -9 in the
    // gaps. A read that ignored the stride of 3 would pick up -9 and fail the comparison.
    std::vector<float> strided(640 * 3, -9.0f);
    for (std::size_t i = 0; i < 640; ++i) strided[i * 3] = 1.0f + 0.5f * static_cast<float>(i);
    // Backing memory for the rows with huge strides. It holds 16 floats, far fewer than those
    // layouts address, so such a row is only valid if the call refuses it before it reads or
    // writes an element.
    std::vector<float> untouched(16, 0.0f);
    // 2147483648, one more than the largest 32-bit signed value, so the smallest positive stride
    // that no longer fits.
    const std::int64_t beyondInt32 = std::int64_t{1} << 31;
    struct Row {
        std::string name;
        std::shared_ptr<MultiArray> projection;
        std::shared_ptr<MultiArray> destination; // null: a new one
        std::string error;                       // empty: accepted
    };
    // Accepted rows all carry the ramp from 1, because the loop compares each of them with that
    // one ramp. Refused rows with an ordinary destination fill it with a ramp from 7, so that a
    // partial write can be noticed. The last row breaks both strides at once to pin the order of
    // the checks: the destination is examined before the source.
    const Row rows[] = {
        {"[1, 1, 640]", makeTestArray({1, 1, 640}, rampFrom(1, 640)), nullptr, ""},
        {"[1, 640, 1]", makeTestArray({1, 640, 1}, rampFrom(1, 640)), nullptr, ""},
        {"[1, 640, 1] into a prepared step", makeTestArray({1, 640, 1}, rampFrom(1, 640)),
         ANEMemoryUtils::createAlignedArray({1, 640, 1}, MultiArrayDataType::float32, true), ""},
        {"[1, 1, 640] into a dense step", makeTestArray({1, 1, 640}, rampFrom(1, 640)),
         MultiArray::make({1, 640, 1}, MultiArrayDataType::float32), ""},
        {"a strided source",
         MultiArray::wrap(strided.data(), {1, 1, 640}, MultiArrayDataType::float32, {1920, 1920, 3}), nullptr,
         ""},
        {"time axis of 2", makeTestArray({1, 2, 640}, {}), nullptr,
         "Decoder projection time axis must be 1: [1, 2, 640]"},
        {"time axis of 2 after the hidden axis", makeTestArray({1, 640, 2}, {}), nullptr,
         "Decoder projection time axis must be 1: [1, 640, 2]"},
        {"batch of 2", makeTestArray({2, 1, 640}, {}), nullptr, "Unsupported decoder batch dimension: 2"},
        {"rank 2", makeTestArray({1, 640}, {}), nullptr, "Invalid decoder projection rank: [1, 640]"},
        {"half floats", makeTestArray({1, 1, 640}, {}, MultiArrayDataType::float16), nullptr,
         "Unsupported decoder projection type: float16"},
        {"hidden size 320", makeTestArray({1, 1, 320}, {}), nullptr,
         "Decoder projection hidden size mismatch: [1, 1, 320]"},
        {"a destination of two frames", makeTestArray({1, 1, 640}, {}),
         makeTestArray({1, 640, 2}, rampFrom(7, 1280)), "Prepared decoder step shape mismatch: 1x640x2"},
        {"an integer destination", makeTestArray({1, 1, 640}, {}),
         makeTestArray({1, 640, 1}, rampFrom(7, 640), MultiArrayDataType::int32),
         "Prepared decoder step shape mismatch: 1x640x1"},
        {"a destination stride beyond 32 bits", makeTestArray({1, 1, 640}, {}),
         MultiArray::wrap(untouched.data(), {1, 640, 1}, MultiArrayDataType::float32,
                          {beyondInt32 * 640, beyondInt32, 1}),
         "Decoder destination stride exceeds supported range"},
        {"a source stride beyond 32 bits",
         MultiArray::wrap(untouched.data(), {1, 1, 640}, MultiArrayDataType::float32,
                          {beyondInt32 * 640, beyondInt32 * 640, beyondInt32}),
         nullptr, "Decoder projection stride exceeds supported range"},
        {"both strides beyond 32 bits: the destination's first",
         MultiArray::wrap(untouched.data(), {1, 1, 640}, MultiArrayDataType::float32,
                          {beyondInt32 * 640, beyondInt32 * 640, beyondInt32}),
         MultiArray::wrap(untouched.data(), {1, 640, 1}, MultiArrayDataType::float32,
                          {beyondInt32 * 640, beyondInt32, 1}),
         "Decoder destination stride exceeds supported range"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A snapshot is taken only when the destination's storage is small. With a hidden stride
        // of 2^31 the elements lie far outside the 16 floats behind the array, so reading them
        // here would leave that memory; the largest ordinary destination, 1x640x2, has 1280
        // elements.
        const std::optional<std::vector<double>> before =
            row.destination && row.destination->storageExtent() < 4096
                ? std::optional(valuesOf(*row.destination))
                : std::nullopt;
        // Declared outside the lambda so that the returned array can still be examined once the
        // call is known not to have thrown.
        std::shared_ptr<MultiArray> filled;
        const auto error = thrown<ASRError>([&] {
            filled = TdtModelInference::normalizeDecoderProjection(*row.projection, row.destination);
        });
        if (!row.error.empty()) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
            EXPECT_EQ(error->message(), row.error);
            // A refused call must leave the prepared step as it was. The huge-stride destinations
            // have no snapshot and are covered by the check of their backing memory after the
            // loop.
            if (before) {
                EXPECT_EQ(valuesOf(*row.destination), *before);
            }
            continue;
        }
        ASSERT_FALSE(error) << error->what();
        ASSERT_TRUE(filled);
        // Compares pointers: a destination that was passed in must itself come back, not a new
        // array with the same values.
        if (row.destination) {
            EXPECT_EQ(filled, row.destination);
        }
        // Both source layouts, [1, 1, 640] and [1, 640, 1], end in this one shape and type,
        // whether or not a destination was given.
        EXPECT_EQ(filled->shape(), (Shape{1, 640, 1}));
        EXPECT_EQ(filled->dataType(), MultiArrayDataType::float32);
        EXPECT_EQ(valuesOf(*filled), rampFrom(1, 640));
    }
    // None of the rows that wrap this memory wrote to it before being refused.
    EXPECT_EQ(untouched, std::vector<float>(16, 0.0f));
}

// The expected values are asked of the array itself, so the test holds for either meaning of the
// pointer. If it marks element 0, the values run from 640 down to 1; if it marks the lowest
// address, from 1279 down to 640. Both ranges stay inside the 1280 floats.
TEST(TdtModelInferenceTest, NormalizeDecoderProjectionReadsANegativeHiddenStride) {
    // The pointer sits in the middle of the memory, so element (0, 0, h) is inside it whether the
    // array counts from its lowest address or from element 0.
    std::vector<float> memory(1280);
    // Each float holds its own index, so a read at a shifted offset gives a different number.
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<float>(i);
    std::shared_ptr<MultiArray> reversed;
    // A runtime that refuses negative strides does so by throwing from wrap. There is then no such
    // array to normalise, and the test is skipped, not failed.
    try {
        reversed =
            MultiArray::wrap(memory.data() + 640, {1, 1, 640}, MultiArrayDataType::float32, {640, 640, -1});
    } catch (const platform::ml::ModelError&) {
        GTEST_SKIP() << "the runtime's arrays take no negative strides";
    }
    std::vector<double> expected;
    for (std::int64_t h = 0; h < 640; ++h) expected.push_back(reversed->value({0, 0, h}));
    // Makes sure the values really run backwards; with a forward layout the comparison below would
    // say nothing about negative strides.
    ASSERT_GT(expected.front(), expected.back());
    const auto filled = TdtModelInference::normalizeDecoderProjection(*reversed);
    EXPECT_EQ(valuesOf(*filled), expected);
}

// ---- The joint run ----

struct JointTestOutput {
    std::string name;
    Shape shape;
    // Used twice: declared in the model's description and given to the answered array, so the two
    // agree even in rows whose type the reader refuses.
    MultiArrayDataType type;
    std::vector<double> values;
};

// What the joint saw, call by call.
struct JointTestLog {
    // Held while predict appends. The tests read the vectors without it, after the run has
    // returned.
    std::mutex mutex;
    // The three vectors grow together, so entry i of each describes the same call.
    std::vector<std::vector<double>> encoderSteps;
    std::vector<std::vector<double>> decoderSteps;
    // The names of the backings offered with the call, recorded whether or not the joint answers
    // an output of that name.
    std::vector<std::set<std::string>> backedOutputs;
};

// A joint answering fixed outputs; a backed output is written straight into its backing.
class FixedOutputJoint : public platform::ml::ModelImplementation {
  public:
    FixedOutputJoint(std::vector<JointTestOutput> outputs, std::shared_ptr<JointTestLog> log)
        : outputs_(std::move(outputs)), log_(std::move(log)) {}

    platform::ml::ModelDescription description() const override {
        platform::ml::ModelDescription description;
        description.inputDescriptionsByName["encoder_step"] = {
            "encoder_step", platform::ml::FeatureType::multiArray,
            platform::ml::MultiArrayConstraint{{1, jointTestHidden, 1}, MultiArrayDataType::float32}};
        description.inputDescriptionsByName["decoder_step"] = {
            "decoder_step", platform::ml::FeatureType::multiArray,
            platform::ml::MultiArrayConstraint{{1, 640, 1}, MultiArrayDataType::float32}};
        // The shape is left empty in the constraint because the rows answer with differing shapes,
        // some of them meant to be refused by the code that reads the decision.
        for (const JointTestOutput& output : outputs_)
            description.outputDescriptionsByName[output.name] = {
                output.name, platform::ml::FeatureType::multiArray,
                platform::ml::MultiArrayConstraint{{}, output.type}};
        return description;
    }

    std::map<std::string, FeatureValue>
    predict(const platform::ml::FeatureProvider& inputs,
            const platform::ml::PredictionOptions& options) const override {
        {
            // Values are copied into the log, not the arrays: the rig reuses one encoder step for
            // every run, so a kept pointer would show the latest frame for all calls. The block
            // ends the lock before the outputs are built.
            std::lock_guard lock(log_->mutex);
            log_->encoderSteps.push_back(valuesOf(*inputs.featureValue("encoder_step")->multiArrayValue()));
            log_->decoderSteps.push_back(valuesOf(*inputs.featureValue("decoder_step")->multiArrayValue()));
            std::set<std::string> backed;
            for (const auto& [name, backing] : options.outputBackings) backed.insert(name);
            log_->backedOutputs.push_back(backed);
        }
        std::map<std::string, FeatureValue> result;
        for (const JointTestOutput& output : outputs_) {
            // Built afresh for every call, so the fixed values in outputs_ stay the same however
            // often the joint runs.
            auto array = makeTestArray(output.shape, output.values, output.type);
            auto backing = options.outputBackings.find(output.name);
            // A backing is used only if its shape equals the output's; otherwise the joint's own
            // array is returned and the backing is left alone.
            if (backing != options.outputBackings.end() && backing->second->shape() == output.shape) {
                platform::ml::copyValues(*array, *backing->second);
                // The result then carries the backing itself, so the caller's array and the
                // returned feature are one object.
                array = backing->second;
            }
            result.emplace(output.name, FeatureValue::fromMultiArray(array));
        }
        return result;
    }

  private:
    std::vector<JointTestOutput> outputs_;
    // Shared with the rig, because the model instance is created by the factory and the tests have
    // no direct access to it.
    std::shared_ptr<JointTestLog> log_;
};

// The three outputs of a well-formed decision, each with a single element. The types match the
// ones the rig uses for its backings when an output is absent.
std::vector<JointTestOutput> scalarJointOutputs(double token, double probability, double duration) {
    return {{"token_id", {1, 1, 1}, MultiArrayDataType::int32, {token}},
            {"token_prob", {1, 1, 1}, MultiArrayDataType::float32, {probability}},
            {"duration", {1, 1, 1}, MultiArrayDataType::int32, {duration}}};
}

// Takes the first list by value so that a freshly built one can be extended and returned. Names
// are not checked for repeats.
std::vector<JointTestOutput> withJointOutputs(std::vector<JointTestOutput> outputs,
                                              const std::vector<JointTestOutput>& more) {
    outputs.insert(outputs.end(), more.begin(), more.end());
    return outputs;
}

// The pointer leads into the given list, so it is valid only while that list lives and is not
// changed. Null means that no output has the name.
const JointTestOutput* findJointOutput(const std::vector<JointTestOutput>& outputs, const std::string& name) {
    for (const JointTestOutput& output : outputs)
        if (output.name == name) return &output;
    return nullptr;
}

// One joint registered with the runtime and opened, with everything a run needs: the encoder
// output [1, H, T] whose frame t holds 10t + 1, 10t + 2, …; the two aligned steps (so the
// encoder step is written with the aligned stride) and backings shaped like the joint's outputs.
struct JointTestRig {
    // Members are initialised in the order of their declaration, not of this list. The log has to
    // exist before the factory captures it, and the folder and the registration before the model
    // is opened. The factory keeps its own copy of the outputs, since it may be called after the
    // constructor's argument is gone.
    explicit JointTestRig(std::vector<JointTestOutput> outputs)
        : log(std::make_shared<JointTestLog>()),
          registration(jointTestBundle,
                       [outputs, log = log](const std::filesystem::path&,
                                            const std::shared_ptr<platform::ml::ModelConfiguration>&) {
                           // Each call of the factory gives a new joint, but all of them write to
                           // the rig's one log.
                           return std::make_shared<FixedOutputJoint>(outputs, log);
                       }),
          model(Model::open(quorvel::test::makeFakeBundle(folder.path(), jointTestBundle))),
          frames(encoderOutput(), 3, jointTestHidden),
          encoderStep(
              ANEMemoryUtils::createAlignedArray({1, jointTestHidden, 1}, MultiArrayDataType::float32, true)),
          decoderStep(ANEMemoryUtils::createAlignedArray({1, 640, 1}, MultiArrayDataType::float32, true)),
          provider(encoderStep, decoderStep),
          tokenId(backingFor(outputs, "token_id", MultiArrayDataType::int32)),
          tokenProb(backingFor(outputs, "token_prob", MultiArrayDataType::float32)),
          duration(backingFor(outputs, "duration", MultiArrayDataType::int32)) {
        // Distinct values from 0 down to -159.75, exact in float32. Apart from the 0 they are
        // negative, so they cannot be mistaken for the positive encoder values.
        for (std::int64_t i = 0; i < 640; ++i) decoderStep->setValue(i, -0.25 * static_cast<double>(i));
    }

    // Time is the last axis, so a frame is gathered across the hidden axis: for t = 2 the four
    // elements {0, h, 2} hold 21, 22, 23 and 24.
    static std::shared_ptr<MultiArray> encoderOutput() {
        auto array = MultiArray::make({1, jointTestHidden, 3}, MultiArrayDataType::float32);
        for (std::int64_t t = 0; t < 3; ++t)
            for (std::int64_t h = 0; h < jointTestHidden; ++h)
                array->setValue({0, h, t}, static_cast<double>(10 * t + h + 1));
        return array;
    }

    // The backing copies the shape and type of the row's output, so even a token_id of [1, 2] is
    // written in place and reaches the shape check of the run. An output that is not in the list
    // gets a single element of the given type.
    static std::shared_ptr<MultiArray> backingFor(const std::vector<JointTestOutput>& outputs,
                                                  const std::string& name, MultiArrayDataType type) {
        const JointTestOutput* output = findJointOutput(outputs, name);
        return MultiArray::make(output ? output->shape : Shape{1, 1, 1}, output ? output->type : type);
    }

    // The encoder step is passed as an array, as a raw pointer and with the stride of its hidden
    // axis, and the three must describe the same memory. Axis 1 is the hidden one in [1, 4, 1];
    // its stride may exceed 1 because the array is aligned.
    TdtJointDecision run(TdtModelInference& inference, std::int64_t timeIndex, bool needsTopK) {
        return inference.runJointPrepared(frames, timeIndex, *decoderStep, *model, *encoderStep,
                                          static_cast<float*>(encoderStep->dataPointer()),
                                          encoderStep->strides()[1], provider, tokenId, tokenProb, duration,
                                          needsTopK);
    }

    // The order of these members matters in both directions: they are built from the top down and
    // destroyed from the bottom up, so the model is released before its registration, and the
    // folder with the bundle goes last.
    quorvel::test::TemporaryFolder folder;
    std::shared_ptr<JointTestLog> log;
    platform::ml::ScopedModelRegistration registration;
    std::shared_ptr<Model> model;
    // Covers three frames, so the valid time indices are 0, 1 and 2.
    EncoderFrameView frames;
    std::shared_ptr<MultiArray> encoderStep;
    std::shared_ptr<MultiArray> decoderStep;
    // Built once over the two steps and used for every run; a new frame reaches the joint because
    // the encoder step is rewritten in place.
    ReusableJointInputProvider provider;
    std::shared_ptr<MultiArray> tokenId;
    std::shared_ptr<MultiArray> tokenProb;
    std::shared_ptr<MultiArray> duration;
};

TEST(TdtModelInferenceTest, JointRunReadsTheDecisionAndTheTopKPair) {
    // The pairs differ in one respect at a time: floatIds and intLogits have the right length but
    // the other type, and twoLogits has the right type but one value too few for three ids.
    const JointTestOutput ids{"top_k_ids", {1, 1, 3}, MultiArrayDataType::int32, {5, 7, 9}};
    const JointTestOutput logits{"top_k_logits", {1, 1, 3}, MultiArrayDataType::float32, {1.5, -2, 0.25}};
    const JointTestOutput floatIds{"top_k_ids", {1, 1, 3}, MultiArrayDataType::float32, {5, 7, 9}};
    const JointTestOutput intLogits{"top_k_logits", {1, 1, 3}, MultiArrayDataType::int32, {1, 2, 3}};
    const JointTestOutput twoLogits{"top_k_logits", {1, 1, 2}, MultiArrayDataType::float32, {1.5, -2}};
    struct Row {
        std::string name;
        std::vector<JointTestOutput> outputs;
        bool needsTopK;
        std::string error; // empty: a decision
        // None means that the decision must have no such list either. The default initialisers let
        // rows without top-K leave both fields out.
        std::optional<std::vector<int>> topKIds{};
        std::optional<std::vector<float>> topKLogits{};
    };
    // Asking for top-K when the joint has neither output is accepted and gives a decision without
    // it; having only one of the two is an error. The float top_k_ids row shows that nothing is
    // checked when top-K is not asked for. The scalar rows try both two elements and none, since
    // exactly one is required.
    const Row rows[] = {
        {"scalars only", scalarJointOutputs(42, 0.75, 3), false, ""},
        {"scalars only, top-K asked", scalarJointOutputs(42, 0.75, 3), true, ""},
        {"with the top-K pair", withJointOutputs(scalarJointOutputs(42, 0.75, 3), {ids, logits}), true, "",
         std::vector<int>{5, 7, 9}, std::vector<float>{1.5f, -2.0f, 0.25f}},
        {"top-K not asked is not read", withJointOutputs(scalarJointOutputs(42, 0.75, 3), {floatIds}), false,
         ""},
        {"top_k_ids alone", withJointOutputs(scalarJointOutputs(42, 0.75, 3), {ids}), true,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {"top_k_logits alone", withJointOutputs(scalarJointOutputs(42, 0.75, 3), {logits}), true,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {"top-K of different lengths", withJointOutputs(scalarJointOutputs(42, 0.75, 3), {ids, twoLogits}),
         true, "Joint decision top-K length mismatch: 3 vs 2"},
        {"float top_k_ids", withJointOutputs(scalarJointOutputs(42, 0.75, 3), {floatIds, logits}), true,
         "Expected Int32 for top_k_ids, got 65568"},
        {"integer top_k_logits", withJointOutputs(scalarJointOutputs(42, 0.75, 3), {ids, intLogits}), true,
         "Expected Float32 for top_k_logits, got 131104"},
        {"token_id of two elements",
         {{"token_id", {1, 2}, MultiArrayDataType::int32, {42, 43}},
          {"token_prob", {1, 1, 1}, MultiArrayDataType::float32, {0.75}},
          {"duration", {1, 1, 1}, MultiArrayDataType::int32, {3}}},
         false,
         "Joint decision returned unexpected tensor shapes"},
        {"token_prob of no element",
         {{"token_id", {1, 1, 1}, MultiArrayDataType::int32, {42}},
          {"token_prob", {1, 0}, MultiArrayDataType::float32, {}},
          {"duration", {1, 1, 1}, MultiArrayDataType::int32, {3}}},
         false,
         "Joint decision returned unexpected tensor shapes"},
        {"duration of two elements",
         {{"token_id", {1, 1, 1}, MultiArrayDataType::int32, {42}},
          {"token_prob", {1, 1, 1}, MultiArrayDataType::float32, {0.75}},
          {"duration", {2}, MultiArrayDataType::int32, {3, 4}}},
         false,
         "Joint decision returned unexpected tensor shapes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row starts with an empty log and backings shaped for that row's
        // outputs.
        JointTestRig rig(row.outputs);
        TdtModelInference inference;
        std::optional<TdtJointDecision> decision;
        // Frame 2 is the last of the three, so this also covers the upper end of the valid range.
        const auto error = thrown<ASRError>([&] { decision = rig.run(inference, 2, row.needsTopK); });
        // Holds for the failing rows too: their errors come from reading the joint's answer, so
        // the joint has already run once.
        ASSERT_EQ(rig.log->encoderSteps.size(), 1u);
        // Frame 2 reached the joint through the aligned (strided) encoder step, with the prepared
        // decoder step beside it.
        EXPECT_EQ(rig.log->encoderSteps[0], (std::vector<double>{21, 22, 23, 24}));
        EXPECT_EQ(rig.log->decoderSteps[0], valuesOf(*rig.decoderStep));
        // Only the three scalars are offered backings, even when top-K is asked for; the top-K
        // pair comes back in arrays of the joint's own.
        EXPECT_EQ(rig.log->backedOutputs[0], (std::set<std::string>{"token_id", "token_prob", "duration"}));
        if (!row.error.empty()) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
            EXPECT_EQ(error->message(), row.error);
            continue;
        }
        ASSERT_FALSE(error) << error->what();
        EXPECT_EQ(decision->token, 42);
        EXPECT_FLOAT_EQ(decision->probability, 0.75f);
        EXPECT_EQ(decision->durationBin, 3);
        // Compares optionals, so a list that is present but empty would not pass for an absent
        // one.
        EXPECT_EQ(decision->topKIds, row.topKIds);
        EXPECT_EQ(decision->topKLogits, row.topKLogits);
        // The scalars landed in the caller's backings.
        EXPECT_EQ(rig.tokenId->value(0), 42);
        EXPECT_EQ(rig.duration->value(0), 3);
    }
}

TEST(TdtModelInferenceTest, JointRunStopsAtABadFrameAndPassesModelErrorsOn) {
    JointTestRig rig(scalarJointOutputs(42, 0.75, 3));
    TdtModelInference inference;
    // The runtime is shared and counts by bundle name, so other tests using this bundle may
    // already have raised the counter. The test therefore checks the difference, not the total.
    const int predictionsBefore = platform::ml::ModelRuntime::shared().counters(jointTestBundle).predictions;

    // With three frames, 3 is the first index past the end.
    const auto outOfRange = thrown<ASRError>([&] { rig.run(inference, 3, false); });
    ASSERT_TRUE(outOfRange);
    EXPECT_EQ(outOfRange->message(), "Encoder frame index out of range: 3");
    // The index is refused before the joint is called, so nothing was logged.
    EXPECT_TRUE(rig.log->encoderSteps.empty());

    // Arms a single failure, so the run after it can succeed on the same rig.
    platform::ml::ModelRuntime::shared().failNextPredictions(jointTestBundle, 1, "the joint broke");
    // Caught as a ModelError: the run lets the runtime's error through with its kind and text and
    // does not turn it into an ASRError.
    const auto modelError = thrown<platform::ml::ModelError>([&] { rig.run(inference, 0, false); });
    ASSERT_TRUE(modelError);
    EXPECT_EQ(modelError->kind(), platform::ml::ModelErrorKind::predictionFailed);
    EXPECT_EQ(std::string(modelError->what()), "the joint broke");

    // The next run goes through with the same options and backings.
    const TdtJointDecision decision = rig.run(inference, 1, false);
    EXPECT_EQ(decision.token, 42);
    // Frame 1 holds 11 to 14. Seeing them here shows that the encoder step was written again after
    // the failed run.
    EXPECT_EQ(rig.log->encoderSteps.back(), (std::vector<double>{11, 12, 13, 14}));
    // One more than before: neither the refused frame nor the failed prediction adds to the count.
    EXPECT_EQ(platform::ml::ModelRuntime::shared().counters(jointTestBundle).predictions,
              predictionsBefore + 1);
}

// The arrays are compared by pointer, since the provider must hand out the very steps it was
// given; a copy would not follow later writes to them.
TEST(TdtModelInferenceTest, InputProviderHandsOutItsTwoSteps) {
    const auto encoderStep = makeTestArray({1, 4, 1}, {1, 2, 3, 4});
    const auto decoderStep = makeTestArray({1, 640, 1}, {5});
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoderStep);
    EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoderStep);
    // Covers the name of an output, a shortened name, the empty name and a change of case, so the
    // lookup has to match exactly. An unknown name gives an empty result, not an exception.
    for (const char* other : {"token_id", "encoder", "", "Encoder_step"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(provider.featureValue(other));
    }
}

// ---- Output backings ----

TEST(TdtModelInferenceTest, OptionsAreTheCallersOrNewEmptyOnes) {
    // Built without options, the inference still has an options object of its own, so callers need
    // no null check.
    const TdtModelInference fresh;
    ASSERT_TRUE(fresh.predictionOptions());
    EXPECT_TRUE(fresh.predictionOptions()->outputBackings.empty());

    auto options = std::make_shared<platform::ml::PredictionOptions>();
    // Present before the inference sees the options, to show that setting backings removes entries
    // it did not put there itself.
    options->outputBackings["stale"] = makeTestArray({1}, {1});
    TdtModelInference given(options);
    EXPECT_EQ(given.predictionOptions(), options);
    given.setOutputBackings({{"h_out", makeTestArray({1}, {2})}});
    // Read through the caller's own pointer: the change happened inside the shared object, and the
    // set was replaced, not added to.
    EXPECT_EQ(options->outputBackings.size(), 1u);
    EXPECT_EQ(options->outputBackings.count("h_out"), 1u);
}

// Nodes are recognised by address. An entry of a std::map keeps its address for as long as its
// node lives, so if the addresses never go beyond the first three, each later set was made from
// the nodes already there.
TEST(TdtModelInferenceTest, SetOutputBackingsReplacesTheSetAndReusesItsNodes) {
    const auto tokenId = makeTestArray({1}, {1}, MultiArrayDataType::int32);
    const auto tokenProb = makeTestArray({1}, {2});
    const auto duration = makeTestArray({1}, {3}, MultiArrayDataType::int32);
    const auto hidden = makeTestArray({2, 1, 640}, {4});
    const auto cell = makeTestArray({2, 1, 640}, {5});
    // Stands in for hidden under the same name in one of the sets below, so that the test can tell
    // which of two duplicates was kept.
    const auto other = makeTestArray({1}, {6});
    using Backings = std::map<std::string, std::shared_ptr<MultiArray>>;
    TdtModelInference inference;
    // Refers into the options object held by the inference, so each set is seen here without
    // fetching the options again.
    const Backings& map = inference.predictionOptions()->outputBackings;
    std::set<const void*> nodes;
    // After every set a node of the map's own size is taken and kept, so a node that was freed
    // and made anew would come from memory never seen before.
    std::vector<Backings> decoys;
    // The test makes 1 + 4 * 4 = 17 sets and keeps one decoy for each, so the vector never grows
    // and adds no allocations of its own between them.
    decoys.reserve(32);
    // Applies one set, checks the resulting map, records the addresses of its entries, and only
    // then takes the decoy. The decoy must come last to occupy a node that this set may have
    // freed.
    auto apply = [&](std::initializer_list<TdtModelInference::Backing> backings, const Backings& expected) {
        inference.setOutputBackings(backings);
        EXPECT_EQ(map, expected);
        for (const auto& entry : map) nodes.insert(&entry);
        decoys.emplace_back().emplace("decoy", nullptr);
    };
    const Backings joint{{"token_id", tokenId}, {"token_prob", tokenProb}, {"duration", duration}};
    const Backings prediction{{"h_out", hidden}, {"c_out", cell}};

    // Warm: the joint's three backings need three nodes.
    apply({{"token_id", tokenId}, {"token_prob", tokenProb}, {"duration", duration}}, joint);
    ASSERT_EQ(nodes.size(), 3u);
    const std::set<const void*> warm = nodes;
    // Each round goes from three entries to two, back to three, to none, and on to one, then
    // starts again. Growing from two to three or from none to one works without new nodes only if
    // the spare ones were kept in between.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        apply({{"h_out", hidden}, {"c_out", cell}}, prediction);
        apply({{"token_id", tokenId}, {"token_prob", tokenProb}, {"duration", duration}}, joint);
        apply({}, {});
        // When a name occurs twice the later backing wins, leaving one entry that holds hidden.
        apply({{"h_out", other}, {"h_out", hidden}}, {{"h_out", hidden}});
    }
    EXPECT_EQ(nodes, warm);
}

TEST(TdtModelInferenceTest, SetOutputBackingsReleasesTheArraysItNoLongerUses) {
    TdtModelInference inference;
    // Watches the array without owning it, so it expires as soon as the last owner lets go.
    std::weak_ptr<MultiArray> released;
    {
        auto tokenId = makeTestArray({1}, {1}, MultiArrayDataType::int32);
        released = tokenId;
        inference.setOutputBackings({{"token_id", tokenId}});
    }
    // The local pointer is gone by now, so the array lives only through the backing.
    EXPECT_FALSE(released.expired());
    // Its node is kept for later sets, but not its array.
    inference.setOutputBackings({});
    EXPECT_TRUE(released.expired());
}

// ---- Typed top-K reading ----

TEST(TdtModelInferenceTest, ExtractArraysInMemoryOrder) {
    // With shape {2, 3} and strides {1, 2}, reading row by row would give 0, 2, 4, 1, 3, 5. The
    // expected 0 to 5 is the order in memory, which tells the two ways of reading apart.
    std::vector<std::int32_t> transposedInts = {0, 1, 2, 3, 4, 5};
    std::vector<float> transposedFloats = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
    // Read through a stride of 0 with four elements, so that each of them is this one float and
    // the result is 7 four times.
    std::vector<float> single = {7.0f};
    // An aligned column may leave unused space between its elements; the reader must return only
    // the values 1, 2 and 3.
    auto paddedInts = ANEMemoryUtils::createAlignedArray({3, 1}, MultiArrayDataType::int32, true);
    for (std::int64_t i = 0; i < 3; ++i) paddedInts->setValue(i, static_cast<double>(i + 1));
    struct Row {
        std::string name;
        std::optional<FeatureValue> value; // none: the output is absent
        std::optional<std::vector<int>> ints;
        std::optional<std::vector<float>> floats;
        // Each reader has its own expected text, and an empty one means that it must not throw.
        std::string intError;
        std::string floatError;
    };
    const std::string notInt = "Expected Int32 for top_k, got ";
    const std::string notFloat = "Expected Float32 for top_k, got ";
    // An absent output and one that is not an array give none from both readers, without an error.
    // An array of the other type is an error, and its text gives the actual type as a number:
    // 65568 for float32, 131104 for int32 and 65552 for float16. An array without elements is
    // still present, so it gives an empty list and not none.
    const Row rows[] = {
        {"absent", std::nullopt, std::nullopt, std::nullopt, "", ""},
        {"not an array", FeatureValue::fromDouble(3), std::nullopt, std::nullopt, "", ""},
        {"int32 row",
         FeatureValue::fromMultiArray(makeTestArray({1, 3}, {4, -5, 6}, MultiArrayDataType::int32)),
         std::vector<int>{4, -5, 6}, std::nullopt, "", notFloat + "131104"},
        {"float32 row", FeatureValue::fromMultiArray(makeTestArray({1, 1, 3}, {0.25, -1, 8})), std::nullopt,
         std::vector<float>{0.25f, -1.0f, 8.0f}, notInt + "65568", ""},
        {"float16", FeatureValue::fromMultiArray(makeTestArray({2}, {1, 2}, MultiArrayDataType::float16)),
         std::nullopt, std::nullopt, notInt + "65552", notFloat + "65552"},
        {"transposed int32, memory order",
         FeatureValue::fromMultiArray(
             MultiArray::wrap(transposedInts.data(), {2, 3}, MultiArrayDataType::int32, {1, 2})),
         std::vector<int>{0, 1, 2, 3, 4, 5}, std::nullopt, "", notFloat + "131104"},
        {"transposed float32, memory order",
         FeatureValue::fromMultiArray(
             MultiArray::wrap(transposedFloats.data(), {2, 3}, MultiArrayDataType::float32, {1, 2})),
         std::nullopt, std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}, notInt + "65568", ""},
        {"padded column, padding skipped", FeatureValue::fromMultiArray(paddedInts),
         std::vector<int>{1, 2, 3}, std::nullopt, "", notFloat + "131104"},
        {"one element repeated by a zero stride",
         FeatureValue::fromMultiArray(MultiArray::wrap(single.data(), {4}, MultiArrayDataType::float32, {0})),
         std::nullopt, std::vector<float>{7, 7, 7, 7}, notInt + "65568", ""},
        {"no elements", FeatureValue::fromMultiArray(makeTestArray({1, 0}, {}, MultiArrayDataType::int32)),
         std::vector<int>{}, std::nullopt, "", notFloat + "131104"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::map<std::string, FeatureValue> features;
        // For the absent row the dictionary stays empty, so the lookup of top_k finds nothing.
        if (row.value) features.emplace("top_k", *row.value);
        const DictionaryFeatureProvider output(features);

        std::optional<std::vector<int>> ints;
        const auto intError =
            thrown<ASRError>([&] { ints = TdtModelInference::extractInt32Array(output, "top_k"); });
        EXPECT_EQ(intError ? intError->message() : "", row.intError);
        // After an error the optional was never assigned, so its value is compared only when the
        // call returned.
        if (!intError) {
            EXPECT_EQ(ints, row.ints);
        }

        // The same output goes through the second reader as well, so a row that one reader accepts
        // also checks how the other refuses its type.
        std::optional<std::vector<float>> floats;
        const auto floatError =
            thrown<ASRError>([&] { floats = TdtModelInference::extractFloat32Array(output, "top_k"); });
        EXPECT_EQ(floatError ? floatError->message() : "", row.floatError);
        if (!floatError) {
            EXPECT_EQ(floats, row.floats);
        }
    }
}

} // namespace
} // namespace murmelix
