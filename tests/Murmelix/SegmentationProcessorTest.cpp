/*
 * Runs a segmentation processor against a scripted model and checks how its seven-class frame
 * scores turn into three speaker slots, and how bad outputs and failures surface. A test fills a
 * shared script, calls run, and the model's predict answers from that script while recording the
 * audio and shape it received. The fixture registers the model under a bundle name before opening
 * it, and drops the model before the registration. Allocation failures are scripted on the
 * processor's optimizer and prediction failures on the shared runtime, in both cases before the
 * run that should meet them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ANEMemoryOptimizer.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/DiarizerError.hpp"
#include "Murmelix/DiarizerManager.hpp"
#include "Murmelix/EmbeddingExtractor.hpp"
#include "Murmelix/SegmentationProcessor.hpp"
#include "platform/ml/ModelError.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace {

namespace ml = platform::ml;
using murmelix::DiarizerError;
using murmelix::DiarizerErrorKind;
using murmelix::SegmentationProcessor;
using Slots = std::vector<std::vector<float>>;

// The same name keys the registration, the fake bundle, the scripted prediction failure and the
// prediction counters, so these must stay in step.
constexpr const char* segmentationBundle = "scripted_segmentation.mlmodelc";

// Scores of one frame whose best class is `best` (log-probabilities, as the model gives them).
std::vector<float> frameFavouring(int best) {
    // Six classes at 0.01 and one at 0.94 add up to 1, and the logarithm keeps their order, so the
    // favoured class wins clearly. The index is unchecked, so best must lie in 0 to 6.
    std::vector<float> scores(7, std::log(0.01f));
    scores[static_cast<std::size_t>(best)] = std::log(0.94f);
    return scores;
}

// What the scripted model answers: "segments" built from `frames` (dense [1, frames, 7]), or the
// given array, or no "segments" at all, or a number under that name.
struct SegmentationScript {
    // The last two answers look alike to the processor's caller: one lacks the expected name, the
    // other has it with a value that is not an array.
    enum class Answer { frames, array, nothing, number };
    Answer answer = Answer::frames;
    std::vector<std::vector<float>> frames;
    std::shared_ptr<ml::MultiArray> array;

    // Held by predict while it reads the script and appends to the records. Test code that takes
    // it must let go before the next run, because a std::mutex cannot be locked twice by one
    // thread.
    std::mutex mutex;
    std::vector<std::vector<float>> seenAudio;
    std::vector<std::vector<std::int64_t>> seenShapes;
    // Keeps the very array handed out, so that a test can compare pointers and not just contents.
    // The answers without an array leave it untouched.
    std::shared_ptr<ml::MultiArray> lastAnswer;
};

// Since predict is const, all recording goes through the pointer to the script, which the model
// shares with the fixture. A change to the script therefore takes effect at the next prediction,
// without reopening the model.
class ScriptedSegmentationModel final : public ml::ModelImplementation {
  public:
    explicit ScriptedSegmentationModel(std::shared_ptr<SegmentationScript> script)
        : script_(std::move(script)) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription d;
        d.inputDescriptionsByName["audio"] = {"audio", ml::FeatureType::multiArray,
                                              ml::MultiArrayConstraint{}};
        d.outputDescriptionsByName["segments"] = {"segments", ml::FeatureType::multiArray,
                                                  ml::MultiArrayConstraint{}};
        return d;
    }

    std::map<std::string, ml::FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                    const ml::PredictionOptions&) const override {
        const auto audio = inputs.multiArray("audio");
        std::vector<float> values;
        // The samples are copied out as floats, so the record stays valid whatever later happens
        // to the input array.
        for (double v : quorvel::test::valuesOf(*audio)) values.push_back(static_cast<float>(v));
        std::lock_guard lock(script_->mutex);
        script_->seenAudio.push_back(std::move(values));
        script_->seenShapes.push_back(audio->shape());
        std::map<std::string, ml::FeatureValue> out;
        switch (script_->answer) {
        case SegmentationScript::Answer::frames: {
            std::vector<double> flat;
            // Frames are laid end to end, so class c of frame f lands at 7 * f + c, matching the
            // dense shape below. A frame with other than seven scores would break that match. With
            // no frames the shape becomes [1, 0, 7].
            for (const auto& frame : script_->frames) flat.insert(flat.end(), frame.begin(), frame.end());
            script_->lastAnswer =
                quorvel::test::makeTestArray({1, static_cast<std::int64_t>(script_->frames.size()), 7}, flat);
            out.emplace("segments", ml::FeatureValue::fromMultiArray(script_->lastAnswer));
            break;
        }
        case SegmentationScript::Answer::array:
            script_->lastAnswer = script_->array;
            out.emplace("segments", ml::FeatureValue::fromMultiArray(script_->array));
            break;
        case SegmentationScript::Answer::nothing:
            // Gives a non-empty result under a different name, so the processor has to look for
            // the name and cannot rely on there being some output.
            out.emplace("other", ml::FeatureValue::fromMultiArray(quorvel::test::makeTestArray({1}, {0})));
            break;
        case SegmentationScript::Answer::number:
            out.emplace("segments", ml::FeatureValue::fromDouble(1.0));
            break;
        }
        return out;
    }

  private:
    std::shared_ptr<SegmentationScript> script_;
};

// A processor against the scripted model, opened from a fake bundle.
class SegmentationProcessorTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The lambda holds its own shared pointer to the script and does not capture the fixture.
        // Registration comes before the open below, which needs the scripted implementation to be
        // known for this bundle name.
        registration_.emplace(segmentationBundle, [script = script](const auto&, const auto&) {
            return std::make_shared<const ScriptedSegmentationModel>(script);
        });
        model = ml::Model::open(quorvel::test::makeFakeBundle(folder_.path(), segmentationBundle));
    }
    void TearDown() override {
        // Releases the model while its registration still exists, the reverse of the order in
        // SetUp. The base class is torn down last because it was set up first.
        model.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    SegmentationProcessor::Result run(std::span<const float> audio, int chunkSize = 16) {
        return processor.getSegments(audio, *model, chunkSize);
    }
    // The temporary vector lives until the full call has returned, so the span made from it stays
    // valid. Its 16 samples equal the default chunk size, so neither padding nor cutting takes
    // place.
    SegmentationProcessor::Result run() { return run(std::vector<float>(16, 0.5f)); }
    // Counts calls that reached the scripted predict, as each of them appends one audio record.
    std::size_t predictions() {
        std::lock_guard lock(script->mutex);
        return script->seenAudio.size();
    }

    std::shared_ptr<SegmentationScript> script = std::make_shared<SegmentationScript>();
    SegmentationProcessor processor;
    std::shared_ptr<ml::Model> model;

  private:
    quorvel::test::TemporaryFolder folder_;
    // Optional so that it can be created in SetUp and ended in TearDown at a chosen point, and not
    // merely when the fixture is destroyed.
    std::optional<ml::ScopedModelRegistration> registration_;
};

// Frames favouring every class, then ties: classes 2 and 5 (the lower wins), 0 and 6, 4 and 3.
std::vector<std::vector<float>> everyClassAndTies() {
    std::vector<std::vector<float>> frames;
    for (int c = 0; c < 7; ++c) frames.push_back(frameFavouring(c));
    frames.push_back({-5.0f, -5.0f, -0.2f, -5.0f, -5.0f, -0.2f, -5.0f});
    frames.push_back({-0.1f, -5.0f, -5.0f, -5.0f, -5.0f, -5.0f, -0.1f});
    frames.push_back({-5.0f, -5.0f, -5.0f, 0.0f, 0.0f, -5.0f, -5.0f});
    return frames;
}
// Expected slots for the frames above. Class 0 is silence, 1 to 3 are single speakers, and 4 to 6
// are the pairs first-second, first-third and second-third. The last three rows are the ties: 2
// beats 5, 0 beats 6 and 3 beats 4.
const Slots everyClassAndTiesSlots = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                      {1, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}};

TEST_F(SegmentationProcessorTest, EachFramesBestClassBecomesItsSpeakerSlotsWithTheLowerClassWinningATie) {
    script->frames = everyClassAndTies();
    const auto result = run();
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0], everyClassAndTiesSlots);
}

// Checks properties of the result and not exact slots, so it needs no second copy of the class
// choice. Seven scores drawn from four values mean that at least two classes share a score in
// every frame.
TEST_F(SegmentationProcessorTest, ArbitraryScoresGiveOnlyZerosAndOnesAndAtMostTwoSlotsAFrame) {
    // Quantised pseudo-random scores, so that ties between classes come up often.
    std::uint32_t state = 12345;
    for (int f = 0; f < 200; ++f) {
        std::vector<float> scores;
        for (int c = 0; c < 7; ++c) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every run.
            // The score comes from the top byte: a byte of 7 leaves 3 after the remainder and
            // gives -3, so scores lie between -3 and 0.
            state = state * 1664525u + 1013904223u;
            scores.push_back(-static_cast<float>((state >> 24) % 4));
        }
        script->frames.push_back(scores);
    }
    const auto result = run();
    ASSERT_EQ(result.segments.size(), 1u);
    ASSERT_EQ(result.segments[0].size(), 200u);
    int overlapped = 0;
    for (const auto& frame : result.segments[0]) {
        ASSERT_EQ(frame.size(), 3u);
        int active = 0;
        for (float v : frame) {
            EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
            active += v == 1.0f;
        }
        EXPECT_LE(active, 2);
        overlapped += active == 2;
    }
    EXPECT_GT(overlapped, 0); // the fixture reaches the two-speaker classes
}

TEST_F(SegmentationProcessorTest, TheModelGetsTheSliceZeroPaddedOrCutToChunkSize) {
    const std::vector<float> recording = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::span<const float> all(recording);
    struct Row {
        const char* what;
        std::span<const float> slice;
        int chunkSize;
        std::vector<float> expected;
    };
    // The spans point into recording, which must outlive the rows. In the offset row, subspan(5,
    // 3) starts at the sixth sample and yields 6, 7, 8, then two zeros fill the chunk of 5. The
    // empty slice still leads to a prediction, on zeros alone.
    const std::vector<Row> rows = {
        {"exact", all.first(4), 4, {1, 2, 3, 4}},
        {"shorter, padded", all.first(3), 6, {1, 2, 3, 0, 0, 0}},
        {"longer, cut", all, 4, {1, 2, 3, 4}},
        {"not from the start", all.subspan(5, 3), 5, {6, 7, 8, 0, 0}},
        {"empty", all.first(0), 3, {0, 0, 0}},
    };
    script->frames = {frameFavouring(1)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto result = run(row.slice, row.chunkSize);
        // Taken after run has returned, since predict locks the same mutex and would otherwise
        // wait forever. It is released at the end of the iteration, before the next row runs.
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->seenShapes.back(), (std::vector<std::int64_t>{1, 1, row.chunkSize}));
        EXPECT_EQ(script->seenAudio.back(), row.expected);
        // The model's own output comes back, not a copy.
        ASSERT_TRUE(result.featureProvider);
        EXPECT_EQ(result.featureProvider->multiArray("segments"), script->lastAnswer);
    }
}

// Zero frames is a valid output and not an error: the batch entry must still be there, so callers
// can index the first one. Both conversion paths are tried.
TEST_F(SegmentationProcessorTest, AnOutputOfZeroFramesGivesOneBatchEntryWithoutFrames) {
    for (bool conversionFails : {false, true}) {
        SCOPED_TRACE(conversionFails ? "fallback" : "aligned");
        // The second argument lets one allocation succeed, the one for the input, before the
        // failure applies.
        if (conversionFails) processor.memoryOptimizer->failAllocations(1, 1);
        script->answer = SegmentationScript::Answer::array;
        script->array = ml::MultiArray::make({1, 0, 7}, ml::MultiArrayDataType::float32);
        const auto result = run();
        ASSERT_EQ(result.segments.size(), 1u);
        EXPECT_TRUE(result.segments[0].empty());
    }
}

TEST_F(SegmentationProcessorTest, AMissingOrWrongSegmentsOutputIsAProcessingFailureNamingIt) {
    const std::string missing = "Processing failed: Missing segments output from segmentation model";
    struct Row {
        const char* what;
        SegmentationScript::Answer answer;
        std::vector<std::int64_t> shape;
        ml::MultiArrayDataType dataType;
        std::string description;
    };
    const auto f32 = ml::MultiArrayDataType::float32;
    // The first two rows share one message, so a value of the wrong type is reported like an
    // absent one. Their shape and data type are unused. The shape rows each break one rule: class
    // count, batch size or rank. The last row has a valid shape, so the data type alone causes its
    // failure.
    const std::vector<Row> rows = {
        {"no segments", SegmentationScript::Answer::nothing, {}, f32, missing},
        {"a number", SegmentationScript::Answer::number, {}, f32, missing},
        {"eight classes",
         SegmentationScript::Answer::array,
         {1, 5, 8},
         f32,
         "Processing failed: Segmentation output has shape [1, 5, 8]; expected [1, frames, 7]"},
        {"two batch entries",
         SegmentationScript::Answer::array,
         {2, 5, 7},
         f32,
         "Processing failed: Segmentation output has shape [2, 5, 7]; expected [1, frames, 7]"},
        {"rank 2",
         SegmentationScript::Answer::array,
         {5, 7},
         f32,
         "Processing failed: Segmentation output has shape [5, 7]; expected [1, frames, 7]"},
        {"rank 4",
         SegmentationScript::Answer::array,
         {1, 5, 7, 1},
         f32,
         "Processing failed: Segmentation output has shape [1, 5, 7, 1]; expected [1, frames, 7]"},
        {"half precision",
         SegmentationScript::Answer::array,
         {1, 5, 7},
         ml::MultiArrayDataType::float16,
         "Processing failed: Segmentation output has data type float16; expected float32"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        script->answer = row.answer;
        if (row.answer == SegmentationScript::Answer::array)
            script->array = ml::MultiArray::make(row.shape, row.dataType);
        const auto error = quorvel::test::thrown<DiarizerError>([&] { run(); });
        // Stops the test when nothing was thrown, because the lines below dereference the result.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DiarizerErrorKind::processingFailed);
        EXPECT_EQ(error->description(), row.description);
    }
}

// The error must arrive as a ModelError and not wrapped in a DiarizerError, so callers can tell a
// failing model from an output the processor rejects.
TEST_F(SegmentationProcessorTest, AFailedPredictionPassesUnchanged) {
    script->frames = {frameFavouring(0)};
    ml::ModelRuntime::shared().failNextPredictions(segmentationBundle, 1, "scripted failure");
    const auto error = quorvel::test::thrown<ml::ModelError>([&] { run(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ml::ModelErrorKind::predictionFailed);
    EXPECT_NE(std::string(error->what()).find("scripted failure"), std::string::npos);
}

TEST_F(SegmentationProcessorTest, AnOutputWithOtherStridesIsReadThroughThem) {
    // Storage positions are filled with a score of 100 first, so that reading a position that no
    // element occupies makes a class win that the frame does not favour.
    const std::vector<std::vector<float>> frames = everyClassAndTies();
    const auto frameCount = static_cast<std::int64_t>(frames.size());
    struct Row {
        const char* what;
        std::vector<std::int64_t> strides;
    };
    // Strides count elements. With 10 frames, the padded layout puts class c of frame f at 16 * f
    // + c, leaving nine unused places after each row. With classes outermost it is f + 10 * c, so
    // class 3 of frame 2 sits at 32, where a dense reading would expect 7 * 2 + 3 = 17.
    const std::vector<Row> rows = {
        {"rows padded to 16", {frameCount * 16, 16, 1}},
        {"classes outermost", {7 * frameCount, 1, frameCount}},
        {"frames reversed", {frameCount * 9, -9, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Created anew for each row, so no scores from the previous layout remain among the filler
        // values.
        auto storage =
            std::make_shared<std::vector<float>>(static_cast<std::size_t>(frameCount * 16 * 7), 100.0f);
        // The array does not own the memory it wraps. The deleter's captured pointer keeps the
        // vector alive, and its body is empty because the vector frees itself.
        auto array = ml::MultiArray::wrap(storage->data(), {1, frameCount, 7},
                                          ml::MultiArrayDataType::float32, row.strides, [storage](void*) {});
        // Writes by logical index, leaving the position in storage to the array's strides. The
        // expected slots are thus the same for all layouts.
        for (std::int64_t f = 0; f < frameCount; ++f)
            for (std::int64_t c = 0; c < 7; ++c)
                array->setValue({0, f, c}, frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)]);
        script->answer = SegmentationScript::Answer::array;
        script->array = array;
        const auto result = run();
        ASSERT_EQ(result.segments.size(), 1u);
        EXPECT_EQ(result.segments[0], everyClassAndTiesSlots);
    }
}

TEST_F(SegmentationProcessorTest, AFailedConversionAllocationGivesTheSameResultThroughThePlainConversion) {
    script->frames = everyClassAndTies();
    processor.memoryOptimizer->failAllocations(1, 1); // the input succeeds, the conversion array fails
    const auto result = run();
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0], everyClassAndTiesSlots);
    // The scripted failure was taken by the conversion: the next allocation succeeds.
    EXPECT_NO_THROW(processor.memoryOptimizer->createAlignedArray({1}, ml::MultiArrayDataType::float32));
}

// The input array is allocated before the model is called, so a failure there must leave both the
// script's record and the runtime's counter at zero. The single scripted failure is then used up,
// which lets the closing run succeed.
TEST_F(SegmentationProcessorTest, AFailedInputAllocationRunsNothing) {
    script->frames = {frameFavouring(0)};
    processor.memoryOptimizer->failAllocations(1);
    const auto error = quorvel::test::thrown<DiarizerError>([&] { run(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DiarizerErrorKind::memoryAllocationFailed);
    EXPECT_EQ(error->description(), "Failed to allocate ANE-aligned memory.");
    EXPECT_EQ(predictions(), 0u);
    EXPECT_EQ(ml::ModelRuntime::shared().counters(segmentationBundle).predictions, 0);
    // The next call runs normally again.
    EXPECT_EQ(run().segments[0], (Slots{{0, 0, 0}}));
}

TEST_F(SegmentationProcessorTest, ThePipelineObjectsStartWithTheirLoggersAndNoModels) {
    const murmelix::DiarizerManager manager;
    EXPECT_EQ(manager.logger().category(), "Diarizer");
    EXPECT_EQ(manager.logger().subsystem(), murmelix::AppLogger::defaultSubsystem());
    EXPECT_FALSE(manager.models().has_value());
    EXPECT_EQ(manager.segmentationProcessor().logger.category(), "Segmentation");
    ASSERT_TRUE(manager.memoryOptimizer());
    ASSERT_TRUE(manager.segmentationProcessor().memoryOptimizer);
    // The manager and its processor hold distinct optimizers, so neither can stand in for the
    // other.
    EXPECT_NE(manager.memoryOptimizer(), manager.segmentationProcessor().memoryOptimizer);

    EXPECT_EQ(murmelix::EmbeddingExtractor().logger().category(), "EmbeddingExtractor");

    // Copies of a processor share its optimizer.
    const SegmentationProcessor copy = processor;
    EXPECT_EQ(copy.memoryOptimizer, processor.memoryOptimizer);
}

} // namespace
