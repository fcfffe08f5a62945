// The LS-EEND diarizer end to end over the tone LS-EEND set: tone conversations with their truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "LSEENDToneFixture.hpp"
#include "Murmelix/LSEENDDiarizer.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/DiarizationScore.hpp"

namespace murmelix {
namespace {

using platform::sim::ConversationTurn;
using platform::sim::SpokenConversation;
using platform::sim::ToneConversation;
using Variant = ModelNames::LSEEND::Variant;
using StepSize = ModelNames::LSEEND::StepSize;

// Diarizes synthetic conversations whose turns are known and compares the result with that truth,
// both as segments and frame by frame. The turns are spoken into samples, a diarizer turns them
// into a timeline, and two helpers bring truth and timeline into the same segment form for
// scoring. Further tests check that feeding audio in pieces changes nothing, that enrolled names
// survive into the session, and that enrolling silence leaves the diarizer as it was.
struct ConversationCase {
    const char* name;
    std::vector<ConversationTurn> turns;
    std::optional<double> noiseSnrDb;
};

// The static list is built once and returned by reference. Two of the conversations use it, clean
// and under noise, and so do the piecewise and enrolment tests, so a change to a turn moves all of
// them.
const std::vector<ConversationTurn>& threeSpeakers() {
    // Speaker 2 starts before 1 ends, 3 before 2 ends, 1 again before 3 ends: 1.35 s of the 9.3 s
    // of speech (about 15%) overlapped.
    static const std::vector<ConversationTurn> turns = {{0.4, 1, "hello there"},
                                                        {2.1, 2, "good day to you"},
                                                        {4.8, 3, "nice to meet you"},
                                                        {7.6, 1, "fine thanks"}};
    return turns;
}

const std::vector<ConversationCase>& conversations() {
    static const std::vector<ConversationCase> cases = {
        {"two speakers", {{0.4, 1, "hello there"}, {3.0, 2, "good day to you"}, {6.6, 1, "fine thanks"}}, {}},
        {"three speakers overlapping", threeSpeakers(), {}},
        {"four speakers",
         {{0.4, 1, "hi there"},
          {2.2, 2, "good day"},
          {4.0, 3, "nice one"},
          {5.8, 4, "see you"},
          {7.6, 1, "bye now"}},
         {}},
        {"three speakers under noise", threeSpeakers(), 20.0},
    };
    return cases;
}

// Truth labels are S1, S2 and so on, while an unnamed timeline speaker is labelled by slot, such
// as slot0. The two sets of labels do not agree by themselves, so scoring has to pair them.
std::vector<quorvel::test::ScoredSegment> truthSegments(const SpokenConversation& spoken) {
    std::vector<quorvel::test::ScoredSegment> out;
    for (const auto& turn : spoken.truth.turns)
        out.push_back({fmt::format("S{}", turn.speaker), turn.startSeconds, turn.endSeconds});
    return out;
}

// Only finalized segments are taken, so a timeline must be finished before it is scored. An
// enrolled speaker's name replaces the slot label.
std::vector<quorvel::test::ScoredSegment> timelineSegments(const DiarizerTimeline& timeline) {
    std::vector<quorvel::test::ScoredSegment> out;
    for (const auto& [slot, speaker] : timeline.speakers())
        for (const DiarizerSegment& segment : speaker->finalizedSegments())
            out.push_back({speaker->name().value_or(fmt::format("slot{}", slot)), segment.startTime(),
                           segment.endTime()});
    return out;
}

// The share of frame-slots whose stored probability says what the truth says of the frame's window
// (its centre ± 70 ms).
double frameAgreement(const DiarizerTimeline& timeline, const SpokenConversation& spoken) {
    const std::int64_t frames = timeline.numFinalizedFrames();
    std::int64_t agree = 0;
    for (std::int64_t k = 0; k < frames; ++k)
        for (std::int64_t slot = 0; slot < 4; ++slot) {
            // Frame k is centred at k tenths of a second: frame 5 is compared with the truth from
            // 0.43 s to 0.57 s. Slot s stands for speaker s + 1.
            const double centre = 0.1 * static_cast<double>(k);
            const bool truth = spoken.truth.sounds(static_cast<int>(slot) + 1, centre - 0.07, centre + 0.07);
            const bool heard = timeline.probability(slot, k) > 0.5f;
            agree += truth == heard ? 1 : 0;
        }
    // Without frames the share is 0, which fails the caller's bound instead of dividing by zero.
    // Each frame counts four times, once per slot: for 100 frames, 0.98 allows 8 of 400 to
    // disagree.
    return frames == 0 ? 0 : static_cast<double>(agree) / static_cast<double>(frames * 4);
}

struct ModelCase {
    Variant variant;
    StepSize step;
};

// Steps and variants are not multiplied out. The default variant runs at every step, and each
// other variant runs at 100 ms alone, which keeps the number of diarizations per conversation
// down.
std::vector<ModelCase> modelCases() {
    std::vector<ModelCase> out;
    for (StepSize step : ModelNames::LSEEND::allSteps)
        out.push_back({ModelNames::LSEEND::defaultVariant, step});
    for (Variant variant : ModelNames::LSEEND::allCases)
        if (variant != ModelNames::LSEEND::defaultVariant) out.push_back({variant, StepSize::step100ms});
    return out;
}

class ToneDiarizationTest : public test::LseendToneTest {};

TEST_F(ToneDiarizationTest, ConversationsAreDiarizedAtEveryStepAndVariant) {
    for (const ConversationCase& conversation : conversations()) {
        // The conversation is spoken once and shared by all the model cases, so they are judged on
        // the same samples.
        const SpokenConversation spoken =
            ToneConversation::speak(conversation.turns, conversation.noiseSnrDb);
        const double duration = spoken.truth.durationSeconds;
        for (const ModelCase& model : modelCases()) {
            SCOPED_TRACE(fmt::format("{}, {} at {}", conversation.name,
                                     ModelNames::LSEEND::name(model.variant),
                                     ModelNames::LSEEND::description(model.step)));
            // A new diarizer for each case keeps the state of one run out of the next.
            LSEENDDiarizer diarizer(toneModel(model.variant, model.step), turnConfig());
            const auto timeline = diarizer.processComplete(spoken.samples, 16000.0, std::nullopt, true, {});
            // Every sample's frame was stepped, the drain's too, and nothing ran ahead of the audio.
            EXPECT_GE(timeline->numFinalizedFrames(), static_cast<std::int64_t>(duration * 10));
            // At ten frames a second, 9.96 s must give at least 99 frames, since the cast drops
            // the fraction, and at most 111.
            EXPECT_LE(timeline->numFinalizedFrames(), static_cast<std::int64_t>(duration * 10) + 12);
            const auto score =
                quorvel::test::scoreDiarization(truthSegments(spoken), timelineSegments(*timeline), 0.25);
            // The three parts of the error are printed on failure, as a missed speaker and a
            // swapped one point to different faults.
            EXPECT_LE(score.errorRate(), 0.05)
                << "missed " << score.missedRate() << ", false alarm " << score.falseAlarmRate()
                << ", confusion " << score.confusionRate();
            // Segments can score well while the probabilities beneath them are off, so the frames
            // are checked on their own.
            EXPECT_GE(frameAgreement(*timeline, spoken), 0.98);
        }
    }
}

// The segments of every speaker, by slot.
std::map<std::int64_t, std::vector<DiarizerSegment>> segmentsBySlot(const DiarizerTimeline& timeline) {
    std::map<std::int64_t, std::vector<DiarizerSegment>> out;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        // A slot without finalized segments still gets an entry with an empty list, so comparing
        // two maps also compares which slots have speakers.
        out[slot] = speaker->finalizedSegments(); // compared by place, not identity
    }
    return out;
}

TEST_F(ToneDiarizationTest, AudioFedInPiecesGivesTheSegmentsOfTheWholeRecording) {
    const SpokenConversation spoken = ToneConversation::speak(threeSpeakers());
    for (StepSize step : {StepSize::step100ms, StepSize::step300ms}) {
        SCOPED_TRACE(ModelNames::LSEEND::description(step));
        LSEENDDiarizer whole(toneModel(ModelNames::LSEEND::defaultVariant, step), turnConfig());
        whole.processComplete(spoken.samples, 16000.0, std::nullopt, true, {});

        // Same model and settings as the other diarizer, so the way the audio arrives is the only
        // difference.
        LSEENDDiarizer pieces(toneModel(ModelNames::LSEEND::defaultVariant, step), turnConfig());
        const std::span<const float> all(spoken.samples);
        // 2560 samples are 160 ms at 16 kHz, not a multiple of the 100 ms frame, so pieces end
        // inside frames and the diarizer has to carry the remainder over.
        for (std::size_t at = 0; at < all.size(); at += 2560) {
            // The last piece may be shorter; the minimum keeps the subspan inside the recording.
            pieces.addAudio(all.subspan(at, std::min<std::size_t>(2560, all.size() - at)), 16000.0);
            pieces.process();
        }
        // Must come before the comparison, because the other diarizer has already been given its
        // recording as complete.
        pieces.finalizeSession();
        // Exact equality, with no tolerance for rounding between the two ways of feeding.
        EXPECT_EQ(pieces.timeline()->finalizedPredictions(), whole.timeline()->finalizedPredictions());
        EXPECT_EQ(segmentsBySlot(*pieces.timeline()), segmentsBySlot(*whole.timeline()));
        // Two timelines without speakers would also compare equal, so this rules out an empty
        // match.
        EXPECT_FALSE(segmentsBySlot(*whole.timeline()).empty());
    }
}

// A speaker's sample of another text, with the second of silence that lets its last segment settle
// (the timeline's pauses under half a second stay inside a turn).
std::vector<float> enrolmentSample(int speaker, const char* text) {
    std::vector<float> samples = platform::sim::ToneSpeaker::speakingAs(speaker).speak(text).samples;
    // The 16000 added zeros are one second at 16 kHz, twice the half second below which a pause
    // stays inside a turn.
    samples.resize(samples.size() + 16000, 0.0f);
    return samples;
}

TEST_F(ToneDiarizationTest, EnrolledSpeakersCarryTheirNamesThroughTheSession) {
    const SpokenConversation spoken = ToneConversation::speak(threeSpeakers());
    LSEENDDiarizer diarizer(toneModel(), turnConfig());
    const auto alice =
        diarizer.enrollSpeaker(enrolmentSample(3, "my name is alice"), 16000.0, "Alice", false);
    ASSERT_NE(alice, nullptr);
    // The slot follows the voice, not the order of enrolment: voice 3 enrolled first takes slot 2,
    // and voice 1 enrolled second takes slot 0.
    EXPECT_EQ(alice->index(), 2);
    const auto bob = diarizer.enrollSpeaker(enrolmentSample(1, "call me bob"), 16000.0, "Bob", false);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->index(), 0);
    EXPECT_EQ(alice->name(), "Alice");
    // Enrolment audio must leave no segments behind, or it would be scored as part of the
    // conversation.
    EXPECT_FALSE(diarizer.timeline()->hasSegments());

    const auto timeline = diarizer.processComplete(spoken.samples, 16000.0, std::nullopt, true, {});
    std::vector<quorvel::test::ScoredSegment> truth;
    for (const auto& turn : spoken.truth.turns) {
        // Speaker 2 was never enrolled, so its truth label is a placeholder that scoring has to
        // pair with the timeline's slot label.
        const std::string name = turn.speaker == 3 ? "Alice" : turn.speaker == 1 ? "Bob" : "other";
        truth.push_back({name, turn.startSeconds, turn.endSeconds});
    }
    const auto score = quorvel::test::scoreDiarization(truth, timelineSegments(*timeline), 0.25);
    EXPECT_LE(score.errorRate(), 0.05);
    // A low error rate alone would allow names swapped between speakers, as scoring pairs labels
    // freely. These lines require each name to be paired with itself.
    EXPECT_EQ(score.mapping.at("Alice"), "Alice");
    EXPECT_EQ(score.mapping.at("Bob"), "Bob");
}

TEST_F(ToneDiarizationTest, ASampleOfSilenceEnrolsNobodyAndChangesNothing) {
    LSEENDDiarizer diarizer(toneModel(), turnConfig());
    // Alice is enrolled first so that there is state which a failed enrolment could disturb.
    ASSERT_NE(diarizer.enrollSpeaker(enrolmentSample(3, "my name is alice"), 16000.0, "Alice", false),
              nullptr);
    // The model state, the speakers and the count of frames fed are recorded after Alice and
    // before the silence, as the baseline for the checks below.
    const test::ProviderFingerprint provider(*diarizer.session());
    const auto speakers = diarizer.timeline()->speakers();
    const std::int64_t fed = diarizer.framesFedToModel();

    // Silence is tried with a name and without one, on the same diarizer, so the second attempt
    // also shows that the first left nothing behind.
    for (const std::optional<std::string>& name :
         {std::optional<std::string>("Nobody"), std::optional<std::string>()}) {
        // 32000 zeros are two seconds, longer than the padding of a real sample, so the refusal is
        // not for want of audio.
        EXPECT_EQ(diarizer.enrollSpeaker(std::vector<float>(32000, 0.0f), 16000.0, name, false), nullptr);
        EXPECT_EQ(test::ProviderFingerprint(*diarizer.session()), provider);
        EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
        EXPECT_EQ(diarizer.framesFedToModel(), fed);
        const auto now = diarizer.timeline()->speakers();
        // Stops here on a difference in count, before slot 2 is looked up.
        ASSERT_EQ(now.size(), speakers.size());
        EXPECT_EQ(now.at(2)->name(), "Alice");
    }
}

} // namespace
} // namespace murmelix
