/*
 * Drives LSEENDDiarizer from raw samples to timeline frames with a scripted network whose values
 * are predictable, so a test can tell which step and row a stored frame came from. Loading is
 * keyed by bundle name: the fixture registers a factory, makes a fake bundle of that name and then
 * builds an LSEENDModel on it, in that order. Some tests follow adoption, stepping, progress and
 * finalizing, while others check what a failed step, a reset, a cleanup or a failed enrolment
 * leaves in the feature provider and the timeline. The enrolment test loads the tone model
 * instead, because it needs a spoken voice to land on a slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "LSEENDTestModel.hpp"
#include "LSEENDToneFixture.hpp"
#include "Murmelix/LSEENDDiarizer.hpp"
#include "Murmelix/LSEENDError.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

namespace fs = std::filesystem;
using test::ScriptedLseendSpec;
using test::smallLseendMetadata;

// The scripted network that fails its nth prediction (from 1) once.
class FailingLseendModel : public test::ScriptedLseendModel {
  public:
    // failAt counts from 1. The counter is already 1 at the first comparison, so a failAt of 0
    // would not trigger on any early call.
    FailingLseendModel(ScriptedLseendSpec spec, int failAt)
        : ScriptedLseendModel(std::move(spec)), failAt_(failAt) {}
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider& inputs,
            const platform::ml::PredictionOptions& options) const override {
        // The count goes up before the test, and the throw comes before the base class runs. With
        // failAt 2, call 1 succeeds, call 2 throws without computing anything, and the retry is
        // call 3, which goes through.
        if (++calls_ == failAt_)
            throw platform::ml::ModelError(platform::ml::ModelErrorKind::predictionFailed,
                                           "scripted failure");
        return ScriptedLseendModel::predict(inputs, options);
    }

  private:
    int failAt_;
    // Mutable because predict is const. The count belongs to one model object, so each load starts
    // again from zero.
    mutable int calls_ = 0;
};

class LSEENDDiarizerTest : public test::LseendToneTest {
  protected:
    // The small scripted network (chunk 10, delay 3, 4 speakers, 3200 samples a step).
    std::shared_ptr<LSEENDModel> scripted(int failAt = 0) {
        // The number of registrations so far makes the name differ between calls, for example
        // lseend-0.mlmodelc and then lseend-1.mlmodelc. A test can therefore hold a plain and a
        // failing model side by side without one factory answering for the other.
        const std::string name = "lseend-" + std::to_string(registrations.size()) + ".mlmodelc";
        ScriptedLseendSpec spec{smallLseendMetadata(), smallLseendMetadata().toJSON().dump(), std::nullopt};
        // The lambda captures spec and failAt by value because the registration outlives this
        // call.
        registrations.emplace_back(name,
                                   [spec, failAt](const auto&, const auto&)
                                       -> std::shared_ptr<const platform::ml::ModelImplementation> {
                                       if (failAt > 0)
                                           return std::make_shared<FailingLseendModel>(spec, failAt);
                                       return std::make_shared<test::ScriptedLseendModel>(spec);
                                   });
        // The bundle's file name must equal the registered name, since that is what ties the load
        // to the factory above.
        const fs::path bundle = quorvel::test::makeFakeBundle(scripts.path(), name);
        return std::make_shared<LSEENDModel>(bundle, platform::ml::ComputeUnits::cpuOnly);
    }
    // A fixed sine that starts at phase zero on each call, so two diarizers given the same length
    // receive identical samples.
    static std::vector<float> audio(std::size_t samples) {
        std::vector<float> out(samples);
        for (std::size_t i = 0; i < samples; ++i) out[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        return out;
    }

    quorvel::test::TemporaryFolder scripts;
    // Keeps the factories registered for the length of a test. Members are destroyed in reverse
    // order, so the registrations go before the folder that holds the bundles.
    std::vector<platform::ml::ScopedModelRegistration> registrations;
};

// Gives true just for an LSEENDError of the notInitialized kind. No exception or another kind
// gives false, and an exception of another type escapes and fails the test.
template <class F> bool lseendDiarizerNotInitialized(F&& call) {
    try {
        call();
    } catch (const LSEENDError& e) {
        return e.kind() == LSEENDErrorKind::notInitialized;
    }
    return false;
}

TEST_F(LSEENDDiarizerTest, ADiarizerWithoutAModelRefusesWhatNeedsOne) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.targetSampleRate());
    EXPECT_FALSE(diarizer.modelFrameHz());
    EXPECT_FALSE(diarizer.numSpeakers());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(diarizer.timeline()->config(), LSEENDDiarizer::defaultTimelineConfig());
    // Empty audio is accepted even without a model, whereas the 100 samples below are refused.
    EXPECT_NO_THROW(diarizer.addAudio(std::vector<float>{}));
    const std::vector<float> some = audio(100);
    const std::vector<std::function<void()>> calls = {
        [&] { diarizer.process(); },
        [&] { diarizer.addAudio(some); },
        [&] { diarizer.finalizeSession(); },
        [&] { diarizer.processComplete(some, std::nullopt, std::nullopt, true, {}); },
        [&] { diarizer.enrollSpeaker(some, std::nullopt, "Ann", false); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_TRUE(lseendDiarizerNotInitialized(calls[i])) << "call " << i;
}

TEST_F(LSEENDDiarizerTest, AdoptionTakesTheModelsSpeakersAndFrameDurationAndKeepsTheThresholds) {
    // Differs from the model on purpose: 3 speakers against 4 and 0.08 s against 0.1 s, so the
    // checks below show which side each value was taken from.
    DiarizerTimelineConfig given = DiarizerTimelineConfig::defaults(3, 0.08f);
    given.onsetThreshold = 0.7f;
    given.offsetThreshold = 0.3f;
    given.minFramesOff = 4;
    LSEENDDiarizer diarizer(scripted(), given);
    const DiarizerTimelineConfig& used = diarizer.timeline()->config();
    EXPECT_EQ(used.numSpeakers, 4);
    EXPECT_EQ(used.frameDurationSeconds, 0.1f);
    EXPECT_EQ(used.onsetThreshold, 0.7f);
    EXPECT_EQ(used.offsetThreshold, 0.3f);
    EXPECT_EQ(used.minFramesOff, 4);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    // Compared exactly, so the expected value must go through the float. 0.1f widened to double is
    // slightly above 0.1, which makes the rate about 9.99999985 and not 10.
    EXPECT_EQ(diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    EXPECT_EQ(diarizer.numSpeakers(), 4);

    // initialize(model:) replaces the timeline and starts an empty stream.
    diarizer.process(audio(9600), std::nullopt);
    const auto before = diarizer.timeline();
    diarizer.initialize(scripted());
    EXPECT_NE(diarizer.timeline(), before);
    EXPECT_EQ(diarizer.framesFedToModel(), 0);
    EXPECT_EQ(diarizer.session()->readyChunks(), 0);
}

TEST_F(LSEENDDiarizerTest, TheFirstStepDropsTheModelsDelayAndLaterStepsHandOverAChunk) {
    LSEENDDiarizer diarizer(scripted(), std::nullopt);
    // Less than a step: nothing, and the timeline is untouched.
    EXPECT_FALSE(diarizer.process(audio(3000), std::nullopt));
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);

    // The first step needs 6496 samples and each later one 3200 more. With the 3000 already queued
    // the pieces bring the total to 6200, 9400, 12600 and 15800, so the first piece hands over
    // nothing and the other three give one step each.
    std::vector<std::int64_t> handed;
    for (int piece = 0; piece < 4; ++piece) {
        const std::int64_t before = diarizer.timeline()->numFinalizedFrames();
        if (diarizer.process(audio(3200), std::nullopt))
            handed.push_back(diarizer.timeline()->numFinalizedFrames() - before);
    }
    ASSERT_GE(handed.size(), 2u);
    // A step yields 10 rows, and the model's delay of 3 takes the first 3 of the stream: 10 − 3 =
    // 7.
    EXPECT_EQ(handed[0], 7);
    for (std::size_t i = 1; i < handed.size(); ++i) EXPECT_EQ(handed[i], 10) << i;
    // The fed count includes the dropped rows. Three steps feed 30 frames while the timeline holds
    // 27.
    EXPECT_EQ(diarizer.framesFedToModel(), 10 * static_cast<std::int64_t>(handed.size()));
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 0);
    // The first frame handed over is the step's row 3: 10 × 3 + the slot.
    const std::vector<float> stored = diarizer.timeline()->finalizedPredictions();
    EXPECT_EQ(std::vector<float>(stored.begin(), stored.begin() + 4), (std::vector<float>{30, 31, 32, 33}));

    EXPECT_TRUE(diarizer.finalizeSession());
    const std::int64_t frames = diarizer.timeline()->numFrames();
    // A second finalize reports nothing new and must not append the flushed frames again.
    EXPECT_FALSE(diarizer.finalizeSession());
    EXPECT_EQ(diarizer.timeline()->numFrames(), frames);
    EXPECT_TRUE(diarizer.finalized());
}

TEST_F(LSEENDDiarizerTest, AStepLoopThatFailsPartWayHandsNothingOverAndRedoesTheSteps) {
    LSEENDDiarizer reference(scripted(), std::nullopt);
    // 16000 samples make three steps, so failing at the second leaves one step done and one not
    // yet tried.
    LSEENDDiarizer failing(scripted(2), std::nullopt);
    const std::vector<float> samples = audio(16000);
    reference.process(samples, std::nullopt);
    failing.addAudio(samples);
    // Taken after addAudio, so going back to this point must keep the queued samples. Otherwise
    // the retry below would have nothing to work on.
    const test::ProviderFingerprint before(*failing.session());
    EXPECT_THROW(failing.process(), platform::ml::ModelError);
    EXPECT_EQ(failing.timeline()->numFrames(), 0);
    EXPECT_EQ(failing.framesFedToModel(), 0);
    EXPECT_EQ(test::ProviderFingerprint(*failing.session()), before);

    ASSERT_TRUE(failing.process());
    // Equal predictions show that the model's state was rolled back too. The network's values grow
    // by 100 a step, so a first step redone on a state that had already advanced would begin at
    // 130 instead of 30.
    EXPECT_EQ(failing.timeline()->finalizedPredictions(), reference.timeline()->finalizedPredictions());
    EXPECT_EQ(failing.framesFedToModel(), reference.framesFedToModel());
}

TEST_F(LSEENDDiarizerTest, ProcessCompleteReportsProgressPerStep) {
    LSEENDDiarizer diarizer(scripted(), std::nullopt);
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> calls;
    diarizer.processComplete(audio(16000), std::nullopt, std::nullopt, false,
                             [&](std::int64_t done, std::int64_t total, std::int64_t steps) {
                                 calls.emplace_back(done, total, steps);
                             });
    ASSERT_GE(calls.size(), 3u);
    // The total is known from the first call on: three steps make 9600 samples, reported as 3200,
    // 6400 and 9600 of 9600.
    const std::int64_t total = static_cast<std::int64_t>(calls.size()) * 3200;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto step = static_cast<std::int64_t>(i) + 1;
        EXPECT_EQ(calls[i], std::make_tuple(step * 3200, total, step));
    }
    EXPECT_FALSE(diarizer.finalized());
}

TEST_F(LSEENDDiarizerTest, ProcessCompleteKeepsOnlySpeakersEnrolledBeforeAnyAudio) {
    LSEENDDiarizer diarizer(scripted(), std::nullopt);
    // Named before any audio has arrived, which is the case where the unset keep flag preserves
    // speakers.
    ASSERT_TRUE(diarizer.timeline()->upsertSpeaker("Ann", 1));
    diarizer.processComplete(audio(16000), std::nullopt, std::nullopt, true, {});
    EXPECT_TRUE(diarizer.finalized());
    ASSERT_TRUE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Ann");

    // A used timeline is cleared; the flag overrides either way.
    diarizer.processComplete(audio(16000), std::nullopt, std::nullopt, true, {});
    EXPECT_FALSE(diarizer.timeline()->speakers().at(1)->name());
    ASSERT_TRUE(diarizer.timeline()->upsertSpeaker("Ben", 2));
    // The third argument is the keep flag. Setting it to true preserves Ben although the timeline
    // already holds frames from the earlier runs.
    diarizer.processComplete(audio(16000), std::nullopt, true, true, {});
    EXPECT_EQ(diarizer.timeline()->speakers().at(2)->name(), "Ben");
}

TEST_F(LSEENDDiarizerTest, ResetAndCleanup) {
    LSEENDDiarizer diarizer(scripted(), std::nullopt);
    diarizer.process(audio(16000), std::nullopt);
    diarizer.finalizeSession();
    const auto timeline = diarizer.timeline();
    diarizer.reset();
    // Reset empties the timeline in place. A holder of the pointer keeps seeing the one the
    // diarizer uses.
    EXPECT_EQ(diarizer.timeline(), timeline);
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_TRUE(timeline->speakers().empty());
    EXPECT_EQ(diarizer.framesFedToModel(), 0);
    EXPECT_FALSE(diarizer.finalized());
    // After a reset the delay is dropped again.
    diarizer.process(audio(9600), std::nullopt);
    // 9600 samples give exactly one step. 30 is row 3, slot 0 of a first step, so both the dropped
    // delay and the model's step count started over.
    EXPECT_EQ(timeline->finalizedPredictions().at(0), 30.0f);

    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.model());
    EXPECT_FALSE(diarizer.session());
    EXPECT_FALSE(diarizer.numSpeakers() || diarizer.modelFrameHz() || diarizer.targetSampleRate());
    EXPECT_GT(timeline->numFrames(), 0); // left as it is
    EXPECT_TRUE(lseendDiarizerNotInitialized([&] { diarizer.process(); }));
}

// Speaker 1 speaks for three seconds; slot 0 is named "Ann".
TEST_F(LSEENDDiarizerTest, AFailedEnrolmentLeavesProviderAndTimelineAsTheyWere) {
    const auto spoken = platform::sim::ToneConversation::speak({{0.4, 1, "hello there friend"}});
    // The same voice as in the conversation, so the enrolment meets the slot that is already named
    // Ann. The line below adds one second of silence at 16000 Hz.
    std::vector<float> sample = platform::sim::ToneSpeaker::speakingAs(1).speak("it is me").samples;
    sample.resize(sample.size() + 16000, 0.0f);
    struct Case {
        const char* name;
        bool failPrediction;
        bool overwriting;
        bool renamed;
    };
    for (const Case& c : {Case{"named speaker, overwriting off", false, false, false},
                          Case{"a prediction fails", true, false, false},
                          Case{"named speaker, overwriting on", false, true, true}}) {
        SCOPED_TRACE(c.name);
        LSEENDDiarizer diarizer(toneModel(), turnConfig());
        diarizer.process(spoken.samples, 16000.0);
        diarizer.timeline()->upsertSpeaker("Ann", 0);
        // The reference values are taken after the naming, so a restored timeline must still carry
        // the name Ann as well as its frames and segments.
        const test::ProviderFingerprint provider(*diarizer.session());
        const auto predictions = diarizer.timeline()->finalizedPredictions();
        const auto segments = diarizer.timeline()->speakers().at(0)->finalizedSegments();
        const std::int64_t fed = diarizer.framesFedToModel();
        if (c.failPrediction)
            platform::ml::ModelRuntime::shared().failNextPredictions("ls_eend_dih3_100ms.mlmodelc", 1);

        // Stays null when the call throws, so the null check below covers both ways of failing.
        std::shared_ptr<DiarizerSpeaker> enrolled;
        if (c.failPrediction)
            EXPECT_THROW(diarizer.enrollSpeaker(sample, 16000.0, "Zed", c.overwriting),
                         platform::ml::ModelError);
        else
            enrolled = diarizer.enrollSpeaker(sample, 16000.0, "Zed", c.overwriting);
        if (c.renamed) {
            ASSERT_NE(enrolled, nullptr);
            EXPECT_EQ(enrolled->index(), 0);
            EXPECT_EQ(enrolled->name(), "Zed");
            // A successful enrolment keeps the speaker but clears the segments, so the comparisons
            // with the earlier state do not apply to this case.
            EXPECT_FALSE(diarizer.timeline()->hasSegments());
            continue;
        }
        EXPECT_EQ(enrolled, nullptr);
        EXPECT_EQ(test::ProviderFingerprint(*diarizer.session()), provider);
        EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), predictions);
        EXPECT_EQ(diarizer.timeline()->speakers().at(0)->finalizedSegments(), segments);
        EXPECT_EQ(diarizer.timeline()->speakers().at(0)->name(), "Ann");
        EXPECT_EQ(diarizer.framesFedToModel(), fed);
    }
}

} // namespace
} // namespace murmelix
