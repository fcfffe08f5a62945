/*
 * Drives DiarizerTimeline with small hand-made probability matrices and checks the speaker
 * segments, stored frames and speaker objects that result. Matrices are frame-major, one value per
 * slot in each frame, and segments are half-open frame ranges. Each slot runs its own onset and
 * offset state machine, whose scratch carries an open or pending run from one chunk to the next;
 * finalized frames advance that state, while tentative frames give only a preview that the next
 * chunk replaces. The tests go from configuration and lookups through segmentation to speaker
 * placement, reset, rollback, snapshots and concurrent use, and end with a generated conversation
 * whose streamed result must equal a one-pass rebuild.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/DiarizerTimeline.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "support/DiarizationScore.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace {

using SegmentList = std::vector<DiarizerSegment>;
// Serves both as an unusable probability and as a refused frame duration. A result can't be
// compared with it by EXPECT_EQ, because NaN is unequal to itself.
constexpr float probabilityNaN = std::numeric_limits<float>::quiet_NaN();

// Builds an expected segment from slot and frame range alone. The timeline gives its segments
// random identifiers and measured activities, so a match with this value can't rest on either of
// those; tests that care about activity or isFinalized check the field separately.
DiarizerSegment spanOf(std::int64_t slot, std::int64_t start, std::int64_t end) {
    return DiarizerSegment(slot, start, end, false, 0.1f);
}

// The defaults are neutral: one threshold for start and end, no padding, no minimum lengths. With
// designated initializers a test names just the setting it is about, and the frames it expects can
// be read straight off the input.
struct Hysteresis {
    float onset = 0.5f, offset = 0.5f;
    std::int64_t onsetPad = 0, offsetPad = 0, minOn = 0, minOff = 0;
};

// Frames last 0.1 s, the stored frames have no cap and segments are kept on the speakers. Tests
// that need a cap, logits or unstored segments change the returned config before they build a
// timeline from it.
DiarizerTimelineConfig configOf(std::int64_t slots, Hysteresis h = {}) {
    return DiarizerTimelineConfig(slots, 0.1f, h.onset, h.offset, h.onsetPad, h.offsetPad, h.minOn, h.minOff,
                                  DiarizerActivityType::sigmoids, std::nullopt, true);
}

// Finalized segments come before tentative ones, and the expected lists rely on that order because
// vectors compare element by element.
SegmentList everyOf(const DiarizerTimelineUpdate& update) {
    SegmentList all = update.finalizedSegments;
    all.insert(all.end(), update.tentativeSegments.begin(), update.tentativeSegments.end());
    return all;
}

// The whole matrix as one finalized pass, its pending and open segments reported too.
SegmentList segmentsOf(const DiarizerTimelineConfig& config, const std::vector<float>& values) {
    DiarizerTimeline timeline(config);
    // The last false leaves the matrix incomplete, so a run that reaches its end stays tentative;
    // joining both lists is what makes such a run visible to the caller.
    return everyOf(timeline.rebuild(values, {}, false, false));
}

// Makes a one-slot matrix of silence at 0.1 with speech at 0.9 in the given half-open ranges: {1,
// 3} sets frames 1 and 2. Both values lie well away from the 0.5 thresholds, so only the lengths
// of runs and gaps decide the outcome. A range must stay within count, since the writes are
// unchecked.
std::vector<float> speechFrames(std::int64_t count,
                                std::initializer_list<std::pair<std::int64_t, std::int64_t>> speech) {
    std::vector<float> values(static_cast<std::size_t>(count), 0.1f);
    for (auto [from, to] : speech)
        for (std::int64_t f = from; f < to; ++f) values[static_cast<std::size_t>(f)] = 0.9f;
    return values;
}

TEST(DiarizerTimelineTest, ConfigurationDefaultsSecondsAndRefusals) {
    // An absent slot count becomes 1 and an absent frame duration 0.08 s, so the minimum of 3
    // frames reads back as 3 * 0.08 = 0.24 s.
    const DiarizerTimelineConfig absent(std::nullopt, std::nullopt, 0.6f, 0.4f, 1, 2, 3, 4,
                                        DiarizerActivityType::logits, 7, false);
    EXPECT_EQ(absent.numSpeakers, 1);
    EXPECT_EQ(absent.frameDurationSeconds, 0.08f);
    EXPECT_EQ(absent.maxStoredFrames, 7);
    EXPECT_EQ(absent.minFramesOff, 4);
    EXPECT_FLOAT_EQ(absent.minDurationOn(), 0.24f);

    // Durations are stored as whole frames of 0.5 s, rounded to nearest with halves away from
    // zero. 1.25 / 0.5 is 2.5 and gives 3, so the pad reads back as 1.5 s and not the 1.25 s
    // passed in. A short positive duration can vanish: 0.2 / 0.5 is 0.4 and gives 0 frames.
    const auto seconds = DiarizerTimelineConfig::inSeconds(
        2, 0.5f, 0.5f, 0.5f, 1.25f, -1.25f, 0.7f, 0.2f, DiarizerActivityType::sigmoids, std::nullopt, true);
    EXPECT_EQ(seconds.onsetPadFrames, 3); // 2.5 away from zero
    EXPECT_EQ(seconds.offsetPadFrames, -3);
    EXPECT_EQ(seconds.minFramesOn, 1);  // 1.4
    EXPECT_EQ(seconds.minFramesOff, 0); // 0.4
    EXPECT_EQ(seconds.onsetPadSeconds(), 1.5f);
    DiarizerTimelineConfig changed = seconds;
    changed.setMinDurationOff(1.0f);
    EXPECT_EQ(changed.minFramesOff, 2);
    EXPECT_EQ(changed.minDurationOff(), 1.0f);
    // Infinity has no frame count to round to, so the setter has to refuse it before converting to
    // an integer.
    EXPECT_THROW(changed.setOffsetPadSeconds(std::numeric_limits<float>::infinity()), std::invalid_argument);

    const auto defaults = DiarizerTimelineConfig::defaults(3, 0.04f);
    const DiarizerTimelineConfig expected(3, 0.04f, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                                          std::nullopt, true);
    EXPECT_EQ(defaults, expected);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(), DiarizerTimelineConfig::defaults(4, 0.08f));

    struct Bad {
        std::int64_t slots;
        float frameSeconds;
    };
    // NaN needs its own case because it also compares false with "<= 0", so a plain sign check
    // would let it by. Infinity is positive and needs a finiteness check for the same reason.
    for (const Bad bad : {Bad{0, 0.1f}, Bad{-2, 0.1f}, Bad{1, 0.0f}, Bad{1, -0.1f}, Bad{1, probabilityNaN},
                          Bad{1, std::numeric_limits<float>::infinity()}}) {
        SCOPED_TRACE(testing::Message() << bad.slots << " slots of " << bad.frameSeconds << " s");
        EXPECT_THROW(DiarizerTimelineConfig::defaults(bad.slots, bad.frameSeconds), std::invalid_argument);
    }
    // The fields are public, so a config that passed its own checks can be spoiled afterwards. The
    // timeline therefore checks the slot count again when it is built, before anything divides by
    // it.
    DiarizerTimelineConfig zeroSlots = DiarizerTimelineConfig::defaults(1, 0.1f);
    zeroSlots.numSpeakers = 0;
    EXPECT_THROW(DiarizerTimeline{zeroSlots}, std::invalid_argument);
}

TEST(DiarizerTimelineTest, ActivityFunctions) {
    // Sigmoid values pass through unchanged. Logits are log(p / (1 - p)), so 0.5 gives 0 and 0.9
    // gives log(0.9 / 0.1) = log 9.
    EXPECT_EQ(evaluationFunction(DiarizerActivityType::sigmoids)(0.37f), 0.37f);
    const auto logit = evaluationFunction(DiarizerActivityType::logits);
    EXPECT_EQ(logit(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(logit(0.9f), std::log(9.0f));
    // Inputs are held between 1e-6 and 0.999999 first, since 0 and 1 would otherwise give
    // infinities that spoil an average. That is why 0 and -3 share one result. The expected values
    // are computed in float with the same expression because the comparison is exact.
    const float low = std::log(1e-6f / (1.0f - 1e-6f));
    EXPECT_EQ(logit(0.0f), low);
    EXPECT_EQ(logit(-3.0f), low);
    EXPECT_EQ(logit(1.0f), std::log(0.999999f / (1.0f - 0.999999f)));
}

TEST(DiarizerTimelineTest, ErrorTextsAndChunkLookups) {
    EXPECT_EQ(DiarizerTimelineError::misalignedFinalizedPredictions(7, 2).errorDescription(),
              "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
    const auto tentative = DiarizerTimelineError::misalignedTentativePredictions(-5, 12);
    EXPECT_EQ(tentative.errorDescription(),
              "The number of tentative predictions (-5) isn't a multiple of the speaker count (12).");
    EXPECT_EQ(tentative.kind(), DiarizerTimelineErrorKind::misalignedTentativePredictions);

    // Two slots: finalized frames 0 and 1, one tentative frame; the finalized count claims 3.
    const DiarizerChunkResult chunk(10, {0.1f, 0.2f, 0.3f, 0.4f}, 3, {0.5f, 0.6f}, 1);
    // The start of the tentative part is 10 + 3 and so follows the claimed count, although the
    // matrix holds just two finalized frames.
    EXPECT_EQ(chunk.tentativeStartFrame(), 13);
    struct Row {
        std::int64_t speaker, frame;
        float finalized, tentative;
    };
    // The value index is frame * 2 + slot, and both parts need their own range check. Slot 2 in
    // frame 0 would land on index 2 and read 0.3, which belongs to slot 0 of frame 1; slot -1 in
    // frame 1 would land on index 1 and read 0.2. Slot 1 in frame 2 is within the claimed count
    // but points at index 5 of 4 values. A chunk answers such lookups with 0, where the timeline
    // answers with NaN.
    const Row rows[] = {{0, 0, 0.1f, 0.5f}, {1, 1, 0.4f, 0}, {1, 2, 0, 0},
                        {2, 0, 0, 0},       {-1, 1, 0, 0},   {0, -1, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "slot " << row.speaker << " frame " << row.frame);
        EXPECT_EQ(chunk.probability(row.speaker, row.frame, 2), row.finalized);
        EXPECT_EQ(chunk.tentativeProbability(row.speaker, row.frame, 2), row.tentative);
    }
}

TEST(DiarizerTimelineTest, MisalignedMatricesChangeNothing) {
    DiarizerTimeline timeline(configOf(2, {.minOff = 3}));
    // Leaves something in each kind of state that a failed call could disturb: slot 0 has a
    // pending segment from frames 0 and 1, held open by minOff 3, and both slots have a tentative
    // frame.
    timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.9f});
    const auto before = timeline.takeSnapshot();
    const auto slot0 = timeline.speakers().at(0);

    struct Row {
        std::vector<float> finalized, tentative;
        std::string text;
    };
    // When both matrices are misaligned the finalized one is reported. The last row has a sound
    // finalized matrix of 2 frames beside a bad tentative one, so both must be checked before any
    // finalized frame is taken in.
    const Row rows[] = {
        {std::vector<float>(7, 0.9f),
         {},
         "The number of finalized predictions (7) isn't a multiple of the speaker count (2)."},
        {std::vector<float>(7, 0.9f), std::vector<float>(3, 0.9f),
         "The number of finalized predictions (7) isn't a multiple of the speaker count (2)."},
        {std::vector<float>(4, 0.9f), std::vector<float>(3, 0.9f),
         "The number of tentative predictions (3) isn't a multiple of the speaker count (2)."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto added = quorvel::test::thrown<DiarizerTimelineError>(
            [&] { timeline.addPredictions(row.finalized, row.tentative); });
        ASSERT_TRUE(added);
        EXPECT_EQ(added->errorDescription(), row.text);
        const auto chunk = quorvel::test::thrown<DiarizerTimelineError>(
            [&] { timeline.addChunk(DiarizerChunkResult(0, row.finalized, 3, row.tentative, 1)); });
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->errorDescription(), row.text);
        // A rebuild discards the old state, so its check has to come before the clearing;
        // otherwise the refused call would leave an empty timeline.
        EXPECT_THROW(timeline.rebuild(row.finalized, row.tentative, false, true), DiarizerTimelineError);
        EXPECT_THROW(DiarizerTimeline(row.finalized, row.tentative, configOf(2), true),
                     DiarizerTimelineError);

        const auto after = timeline.takeSnapshot();
        EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
        EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
        EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
        // The scratches hold the run in progress. If they moved while the frame count stayed,
        // later segments would come out with the wrong edges.
        EXPECT_EQ(after.scratches, before.scratches);
        ASSERT_EQ(after.speakers.size(), before.speakers.size());
        EXPECT_EQ(after.speakers.at(0).finalizedSegments, before.speakers.at(0).finalizedSegments);
        EXPECT_EQ(after.speakers.at(0).tentativeSegments, before.speakers.at(0).tentativeSegments);
        // Compares the pointers, so the slot must still hold the very same speaker object and not
        // an equal replacement.
        EXPECT_EQ(timeline.speakers().at(0), slot0);
    }
}

TEST(DiarizerTimelineTest, HysteresisSegments) {
    struct Row {
        const char* name;
        Hysteresis hysteresis;
        std::vector<float> values;
        SegmentList expected;
    };
    // The limits are tested at equality. Speech starts strictly above the onset and goes on at or
    // above the offset: 0.6, 0.3, 0.3, 0.29 with offset 0.3 ends at frame 3. NaN fails both
    // comparisons, so it ends a run and can't start one. A run as long as minFramesOn stays, and a
    // gap as long as minFramesOff is bridged. An open run takes its offset pad too and may end
    // past the matrix: 6 + 2 = 8.
    const Row rows[] = {
        {"equal to the onset starts nothing", {.onset = 0.5f, .offset = 0.3f}, {0.5f, 0.5f, 0.1f}, {}},
        {"equal to the offset continues",
         {.onset = 0.5f, .offset = 0.3f},
         {0.6f, 0.3f, 0.3f, 0.29f, 0.1f},
         {spanOf(0, 0, 3)}},
        {"NaN ends speech and starts none",
         {},
         {0.9f, 0.9f, probabilityNaN, 0.9f, probabilityNaN, probabilityNaN},
         {spanOf(0, 0, 2), spanOf(0, 3, 4)}},
        {"a run of 2 under minFramesOn 3 is dropped", {.minOn = 3}, speechFrames(6, {{1, 3}}), {}},
        {"a run of 3 under minFramesOn 3 stays", {.minOn = 3}, speechFrames(6, {{1, 4}}), {spanOf(0, 1, 4)}},
        {"a gap of 2 under minFramesOff 2 is bridged",
         {.minOff = 2},
         speechFrames(9, {{0, 2}, {4, 6}}),
         {spanOf(0, 0, 6)}},
        {"a gap of 3 under minFramesOff 2 is not",
         {.minOff = 2},
         speechFrames(10, {{0, 2}, {5, 7}}),
         {spanOf(0, 0, 2), spanOf(0, 5, 7)}},
        {"pads 1 and 1", {.onsetPad = 1, .offsetPad = 1}, speechFrames(20, {{10, 15}}), {spanOf(0, 9, 16)}},
        {"an open run at the end ends at the last frame plus the offset pad",
         {.offsetPad = 2},
         speechFrames(6, {{3, 6}}),
         {spanOf(0, 3, 8)}},
        {"a short open run that joined reports the pending segment",
         {.minOn = 2, .minOff = 3},
         speechFrames(5, {{0, 2}, {4, 5}}),
         {spanOf(0, 0, 2)}},
        {"a short open run alone reports nothing", {.minOn = 3}, speechFrames(5, {{3, 5}}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh one-slot timeline, so no run can leak from one row into the next.
        EXPECT_EQ(segmentsOf(configOf(1, row.hysteresis), row.values), row.expected);
    }
}

TEST(DiarizerTimelineTest, ActivityAveragesTheSpeechFramesOfMergedRuns) {
    // Gaps are measured between padded edges. The runs 1-3 and 6-8 lie 3 frames apart, which is
    // over minOff 2, but padded to 0-4 and 5-9 they are 1 frame apart and join to 0-9. The
    // activity is (0.6 + 0.8 + 0.7 + 0.9) / 4 = 0.75: padding and bridged silence count in the
    // length but not in the average.
    const auto bridged =
        segmentsOf(configOf(1, {.onsetPad = 1, .offsetPad = 1, .minOff = 2}),
                   {0.1f, 0.6f, 0.8f, 0.1f, 0.1f, 0.1f, 0.7f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
    ASSERT_EQ(bridged, SegmentList{spanOf(0, 0, 9)});
    EXPECT_FLOAT_EQ(bridged[0].activity, 0.75f);

    // The matrix still holds probabilities; the activity type converts the speech values. Two
    // frames at 0.9 average to log 9 on the logit scale.
    DiarizerTimelineConfig logits = configOf(1);
    logits.activityType = DiarizerActivityType::logits;
    const auto measured = segmentsOf(logits, {0.9f, 0.9f, 0.1f});
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_FLOAT_EQ(measured[0].activity, std::log(9.0f));
}

TEST(DiarizerTimelineTest, SlotsAreSegmentedApartAndReportedInSlotOrder) {
    DiarizerTimeline timeline(configOf(3));
    // Frame-major: slot 2 speaks in frames 0-1, slot 0 in frames 1-2, slot 1 never.
    const auto update = timeline.addPredictions(
        {0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    // Slot 2 starts earlier, at frame 0, yet comes second: the list is ordered by slot and not by
    // time.
    EXPECT_EQ(update.finalizedSegments, (SegmentList{spanOf(0, 1, 3), spanOf(2, 0, 2)}));
    EXPECT_EQ(update.finalizedSegments[0].speakerIndex, 0);
    const auto speakers = timeline.speakers();
    // A speaker is created when its slot first has a segment, so the silent slot 1 has no entry
    // and the map's keys need not be contiguous.
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers.at(2)->finalizedSegments(), SegmentList{spanOf(2, 0, 2)});
    EXPECT_EQ(speakers.at(2)->index(), 2);
    EXPECT_FALSE(speakers.at(2)->name());
}

TEST(DiarizerTimelineTest, EverySegmentAndSpeakerHasItsOwnVersion4Identifier) {
    DiarizerTimeline timeline(configOf(1));
    // Speech in every even frame gives 350 runs of one frame. With minOff 0 a gap of 1 is too long
    // to bridge, and the silent frame 699 closes the last run, so all of them are finalized in
    // this one call.
    std::vector<float> alternating(700, 0.1f);
    for (std::size_t f = 0; f < alternating.size(); f += 2) alternating[f] = 0.9f;
    const auto update = timeline.addPredictions(alternating, {});
    ASSERT_EQ(update.finalizedSegments.size(), 350u); // past one batch of drawn identifiers
    std::set<std::string> ids = {timeline.speakers().at(0)->id().uuidString()};
    for (const DiarizerSegment& segment : update.finalizedSegments) {
        // In a version 4 UUID the high half of byte 6 is the version and the top two bits of byte
        // 8 are the variant, binary 10.
        EXPECT_EQ(segment.id.bytes()[6] >> 4, 4);
        EXPECT_EQ(segment.id.bytes()[8] & 0xC0, 0x80);
        ids.insert(segment.id.uuidString());
    }
    // 350 segments and one speaker; a repeated identifier would shrink the set.
    EXPECT_EQ(ids.size(), 351u);
}

TEST(DiarizerTimelineTest, PendingSegmentIsTentativeUntilNoSpeechCanJoinIt) {
    struct Row {
        const char* name;
        std::vector<float> firstTentative, secondFinalized;
        SegmentList firstTentativeSegments, secondFinalizedSegments, secondTentativeSegments;
    };
    // The second chunk starts at frame 5. Silence there means the next onset is frame 6 at the
    // earliest, a gap of 6 - 3 = 3 over minOff 2, so 0-3 is finalized. Speech at frame 5 joins and
    // gives 0-6, which is pending again because frame 7 could still join it. In the last row
    // tentative speech stretches the preview to 0-7, but the finalized state still ends at 3 once
    // those frames come back silent.
    const Row rows[] = {
        {"closed once no onset can join it", {}, {0.1f}, {spanOf(0, 0, 3)}, {spanOf(0, 0, 3)}, {}},
        {"closed by a later onset",
         {},
         {0.1f, 0.9f},
         {spanOf(0, 0, 3)},
         {spanOf(0, 0, 3)},
         {spanOf(0, 6, 7)}},
        {"joined at the last frame that may join",
         {},
         {0.9f, 0.1f},
         {spanOf(0, 0, 3)},
         {},
         {spanOf(0, 0, 6)}},
        {"joined by tentative speech",
         {0.9f, 0.9f, 0.1f},
         {0.1f, 0.1f},
         {spanOf(0, 0, 7)},
         {spanOf(0, 0, 3)},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DiarizerTimeline timeline(configOf(1, {.minOff = 2}));
        // Speech in frames 0-2 ends at 3; an onset up to frame 5 would still join it.
        const auto first = timeline.addPredictions(speechFrames(5, {{0, 3}}), row.firstTentative);
        EXPECT_TRUE(first.finalizedSegments.empty());
        EXPECT_EQ(first.tentativeSegments, row.firstTentativeSegments);
        const auto second = timeline.addPredictions(row.secondFinalized, {});
        EXPECT_EQ(second.finalizedSegments, row.secondFinalizedSegments);
        EXPECT_EQ(second.tentativeSegments, row.secondTentativeSegments);
        const auto speaker = timeline.speakers().at(0);
        // The first chunk finalized nothing, so the speaker's history must equal the second
        // update's list. A pending segment stored too early would show up here twice or with the
        // wrong end.
        EXPECT_EQ(speaker->finalizedSegments(), row.secondFinalizedSegments);
        EXPECT_EQ(speaker->tentativeSegments(), row.secondTentativeSegments);
    }
}

TEST(DiarizerTimelineTest, TentativeSegmentsAreReplacedEveryChunk) {
    DiarizerTimeline timeline(configOf(1));
    // Three silent finalized frames place the tentative matrix at frame 3, so its two speech
    // frames are 3-5.
    const auto first = timeline.addPredictions(speechFrames(3, {}), {0.9f, 0.9f});
    EXPECT_EQ(first.tentativeSegments, SegmentList{spanOf(0, 3, 5)});
    EXPECT_FALSE(first.tentativeSegments[0].isFinalized);
    // The model revised the tentative frames: the next chunk's finalized values replace them.
    const auto second = timeline.addPredictions({0.1f, 0.9f}, {0.9f});
    EXPECT_EQ(second.tentativeSegments, SegmentList{spanOf(0, 4, 6)});
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegments(), SegmentList{spanOf(0, 4, 6)});
    EXPECT_TRUE(speaker->finalizedSegments().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.numTentativeFrames(), 1);
    // The duration counts the tentative frame as well: (5 + 1) * 0.1 s.
    EXPECT_FLOAT_EQ(timeline.duration(), 0.6f);
    // An empty tentative matrix still reports the running speech.
    const auto third = timeline.addPredictions({0.9f}, {});
    EXPECT_EQ(third.tentativeSegments, SegmentList{spanOf(0, 4, 6)});
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
}

TEST(DiarizerTimelineTest, CursorAdvancesByTheFramesTheChunkHolds) {
    DiarizerTimeline timeline(configOf(2));
    const auto update =
        timeline.addChunk(DiarizerChunkResult(40, {0.9f, 0.1f, 0.9f, 0.1f}, 5, {0.1f, 0.1f}, 1));
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(update.chunkResult.startFrame, 40);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 5);
    EXPECT_EQ(update.tentativeSegments, SegmentList{spanOf(0, 0, 2)});
    EXPECT_EQ(timeline.tentativeProbability(0, 2), 0.1f);
    EXPECT_EQ(timeline.probability(0, 1), 0.9f);
}

TEST(DiarizerTimelineTest, StoredFramesAreCappedWithAbsoluteLookups) {
    DiarizerTimelineConfig config = configOf(2);
    // The cap counts frames and not values, so two slots keep up to 4 values.
    config.maxStoredFrames = 2;
    DiarizerTimeline timeline(config);
    timeline.addPredictions({0.0f, 0.5f, 0.1f, 0.6f, 0.2f, 0.7f}, {});
    timeline.addPredictions({0.3f, 0.8f, 0.4f, 0.9f}, {0.95f, 0.05f});
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.3f, 0.8f, 0.4f, 0.9f}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.numFrames(), 6);
    // Lookups use absolute frame numbers. With 5 finalized frames and 2 stored, the first stored
    // frame is 3, so slot 0 in frame 4 is at index (4 - 3) * 2 = 2, which holds 0.4.
    EXPECT_EQ(timeline.probability(0, 4), 0.4f);
    EXPECT_EQ(timeline.probability(1, 3), 0.8f);
    EXPECT_EQ(timeline.tentativeProbability(0, 5), 0.95f);
    struct Lookup {
        std::int64_t speaker, frame;
        bool tentative;
    };
    // Frame 2 was trimmed and frame 5 is tentative, so neither has a finalized value; frame 4 is
    // finalized and frame 6 is past the end, so neither has a tentative one. The smallest 64-bit
    // frame number guards the range check: subtracting the first stored frame from it before
    // comparing would overflow.
    for (const Lookup lookup :
         {Lookup{0, 2, false}, Lookup{0, 5, false}, Lookup{2, 4, false}, Lookup{-1, 4, false},
          Lookup{0, 4, true}, Lookup{0, 6, true}, Lookup{-1, 5, true},
          Lookup{0, std::numeric_limits<std::int64_t>::min(), false}}) {
        SCOPED_TRACE(testing::Message() << "slot " << lookup.speaker << " frame " << lookup.frame);
        const float value = lookup.tentative ? timeline.tentativeProbability(lookup.speaker, lookup.frame)
                                             : timeline.probability(lookup.speaker, lookup.frame);
        // NaN can't be tested with equality, so the bits are compared, which also pins the sign
        // and payload of the returned quiet NaN.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(value), 0x7FC00000u);
    }
}

TEST(DiarizerTimelineTest, NothingStoredStillFindsSegments) {
    DiarizerTimelineConfig config = configOf(1);
    // Segmentation works on incoming values and the scratch, so it must not depend on any stored
    // history. The cap applies to finalized values; the tentative one is kept until finalize
    // counts it as frame 7 and then drops it.
    config.maxStoredFrames = 0;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions(speechFrames(6, {{1, 3}}), {0.9f});
    EXPECT_EQ(update.finalizedSegments, SegmentList{spanOf(0, 1, 3)});
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_EQ(timeline.tentativePredictions(), std::vector<float>{0.9f});
    timeline.finalize();
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 7);
}

TEST(DiarizerTimelineTest, FinalizePromotesTentativeAndRestartsEverySlot) {
    DiarizerTimeline timeline(configOf(1));
    timeline.addPredictions({0.9f, 0.9f}, {0.9f});
    timeline.finalize();
    const auto speaker = timeline.speakers().at(0);
    const auto promoted = speaker->finalizedSegments();
    ASSERT_EQ(promoted, SegmentList{spanOf(0, 0, 3)});
    // Promotion moves the segment to the finalized list but leaves its flag false, so code that
    // wants to know where a promoted segment belongs has to go by the list.
    EXPECT_FALSE(promoted[0].isFinalized);
    EXPECT_TRUE(speaker->tentativeSegments().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.9f, 0.9f, 0.9f}));
    // Finalizing puts the slot's scratch back to its default, so no open run is left over.
    EXPECT_EQ(timeline.takeSnapshot().scratches, std::vector<DiarizerTimeline::SegmentScratch>(1));

    // Speech that goes on after the end is new speech, not the promoted segment again.
    const auto next = timeline.addPredictions({0.9f, 0.1f, 0.1f}, {});
    // The new speech starts at frame 3, where the promoted segment ended. With a leftover scratch
    // it would come out as 0-4 and repeat the first three frames in the speaker's history.
    EXPECT_EQ(next.finalizedSegments, SegmentList{spanOf(0, 3, 4)});
    EXPECT_EQ(speaker->finalizedSegments(), (SegmentList{spanOf(0, 0, 3), spanOf(0, 3, 4)}));
}

TEST(DiarizerTimelineTest, CompleteRebuildReportsTentativeButStoresFinalized) {
    DiarizerTimeline timeline(configOf(1));
    timeline.addPredictions(speechFrames(4, {{0, 2}}), {});
    // The rebuild starts again from frame 0, so the earlier segment 0-2 is gone. The update still
    // separates 2-3 from the tentative 4-6, but a complete rebuild finalizes everything
    // afterwards, so the speaker holds both as finalized and the count is 4 + 2 = 6.
    const auto update = timeline.rebuild(speechFrames(4, {{2, 3}}), {0.9f, 0.9f}, true, true);
    EXPECT_EQ(update.finalizedSegments, SegmentList{spanOf(0, 2, 3)});
    EXPECT_EQ(update.tentativeSegments, SegmentList{spanOf(0, 4, 6)});
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 4);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 2);
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->finalizedSegments(), (SegmentList{spanOf(0, 2, 3), spanOf(0, 4, 6)}));
    EXPECT_TRUE(speaker->tentativeSegments().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 6);

    const DiarizerTimeline made(speechFrames(4, {{2, 3}}), {0.9f, 0.9f}, configOf(1), true);
    EXPECT_EQ(made.speakers().at(0)->finalizedSegments(), speaker->finalizedSegments());
    // The same speech given as one finalized matrix but not completed: the run 4-6 reaches the end
    // without silence after it and so stays tentative.
    const DiarizerTimeline all(speechFrames(6, {{2, 3}, {4, 6}}), configOf(1), false);
    EXPECT_EQ(all.speakers().at(0)->finalizedSegments(), SegmentList{spanOf(0, 2, 3)});
    EXPECT_EQ(all.speakers().at(0)->tentativeSegments(), SegmentList{spanOf(0, 4, 6)});
}

TEST(DiarizerTimelineTest, SegmentsOnlyInTheUpdateWhenNotStored) {
    DiarizerTimelineConfig config = configOf(3);
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    // The caller gets the segment from the update alone. No speaker is created for it, and both
    // forms of upsertSpeaker return null, since there is nowhere to keep a speaker.
    const auto update = timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    EXPECT_EQ(update.finalizedSegments, SegmentList{spanOf(0, 0, 1)});
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_EQ(timeline.upsertSpeaker("Host", std::nullopt), nullptr);
    EXPECT_EQ(
        timeline.upsertSpeaker(std::make_shared<DiarizerSpeaker>(platform::foundation::UUID(), 0), 0, true),
        nullptr);
}

TEST(DiarizerTimelineTest, UpsertByNameTakesTheLowestFreeSlot) {
    DiarizerTimeline timeline(configOf(3));
    const auto zero = timeline.upsertSpeaker(std::nullopt, 0);
    const auto two = timeline.upsertSpeaker("Guest", 2);
    ASSERT_TRUE(zero && two);
    // Slots 0 and 2 are taken, so the search without a slot finds 1. Once all three are taken, the
    // same call returns null and doesn't replace anybody.
    const auto one = timeline.upsertSpeaker(std::nullopt, std::nullopt);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->index(), 1);
    EXPECT_EQ(timeline.speakers().at(1), one);
    EXPECT_EQ(timeline.upsertSpeaker("Late", std::nullopt), nullptr);
    for (std::int64_t out : {-1, 3}) EXPECT_EQ(timeline.upsertSpeaker("Out", out), nullptr) << out;

    // A taken slot keeps its speaker and takes the name; no name clears it.
    EXPECT_EQ(timeline.upsertSpeaker("Host", 2), two);
    EXPECT_EQ(two->name(), "Host");
    timeline.upsertSpeaker(std::nullopt, 2);
    EXPECT_EQ(two->name(), std::nullopt);
    EXPECT_EQ(timeline.speakers().size(), 3u);
}

TEST(DiarizerTimelineTest, PlacingASpeakerMovesOrDropsTheRunningSegment) {
    for (bool transfer : {true, false}) {
        SCOPED_TRACE(transfer);
        DiarizerTimeline timeline(configOf(1));
        // Frame 1 closes the first run as 0-1, and the second is still open at 2-4 when the
        // speaker is exchanged, so the old speaker has both a finished and a running segment.
        timeline.addPredictions(speechFrames(4, {{0, 1}, {2, 4}}), {});
        const auto old = timeline.speakers().at(0);
        ASSERT_EQ(old->finalizedSegments(), SegmentList{spanOf(0, 0, 1)});
        ASSERT_EQ(old->tentativeSegments(), SegmentList{spanOf(0, 2, 4)});

        const auto placed = std::make_shared<DiarizerSpeaker>(platform::foundation::UUID(), 7, "Caller");
        EXPECT_EQ(timeline.upsertSpeaker(placed, std::nullopt, transfer), nullptr); // no free slot
        EXPECT_EQ(timeline.upsertSpeaker(placed, 0, transfer), placed);
        // The speaker arrives with index 7, and placing it changes that to the slot it now holds.
        EXPECT_EQ(placed->index(), 0);
        EXPECT_EQ(timeline.speakers().at(0), placed);
        EXPECT_EQ(old->finalizedSegments(), SegmentList{spanOf(0, 0, 1)});
        // The finished segment stays with the old speaker in both cases. Just the running one
        // moves, and without a transfer the old speaker keeps it as it stood.
        EXPECT_EQ(old->tentativeSegments(), transfer ? SegmentList{} : SegmentList{spanOf(0, 2, 4)});
        EXPECT_EQ(placed->tentativeSegments(), transfer ? SegmentList{spanOf(0, 2, 4)} : SegmentList{});

        // Kept, the run goes on into the new speaker; dropped, the slot starts from silence.
        timeline.addPredictions({0.9f, 0.1f}, {});
        EXPECT_EQ(placed->finalizedSegments(),
                  transfer ? SegmentList{spanOf(0, 2, 5)} : SegmentList{spanOf(0, 4, 5)});
    }
}

TEST(DiarizerTimelineTest, RemoveSpeaker) {
    DiarizerTimeline timeline(configOf(2));
    timeline.addPredictions({0.9f, 0.9f, 0.9f, 0.9f}, {});
    const auto slot1 = timeline.speakers().at(1);
    EXPECT_EQ(timeline.removeSpeaker(2, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(-1, true), nullptr);
    // The second argument decides what happens to the slot's run. True clears the scratch, false
    // leaves the run open for whoever holds the slot next.
    EXPECT_EQ(timeline.removeSpeaker(1, true), slot1);
    EXPECT_EQ(timeline.removeSpeaker(1, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(0, false)->index(), 0);
    // Slot 0's run carries on into a new speaker; slot 1 starts from silence.
    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    const auto speakers = timeline.speakers();
    EXPECT_EQ(speakers.at(0)->finalizedSegments(), SegmentList{spanOf(0, 0, 2)});
    EXPECT_EQ(speakers.at(1)->finalizedSegments(), SegmentList{spanOf(1, 2, 3)});
}

TEST(DiarizerTimelineTest, ResetsKeepWhatTheyAreAskedTo) {
    DiarizerTimeline timeline(configOf(3));
    // All three slots speak in finalized frame 0 and in tentative frame 2, so each has a speaker
    // with both kinds of segment before the reset.
    timeline.addPredictions({0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f});
    timeline.upsertSpeaker("Host", 1);
    const auto before = timeline.speakers();

    timeline.resetKeepingSpeakersWhere(
        [](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    const auto kept = timeline.speakers();
    ASSERT_EQ(kept.size(), 1u);
    // The kept speaker is the same object with its segments cleared, so a pointer held by the
    // caller stays connected to the timeline. The frame count returns to 0 as well, and the next
    // chunk is numbered from there.
    EXPECT_EQ(kept.at(1), before.at(1));
    EXPECT_FALSE(kept.at(1)->hasSegments());
    EXPECT_EQ(timeline.numFrames(), 0);

    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().at(1), before.at(1));
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineTest, RollbackWithAndWithoutKeepingSpeakers) {
    for (bool keeping : {true, false}) {
        SCOPED_TRACE(keeping);
        DiarizerTimeline timeline(configOf(2));
        timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.1f});
        timeline.upsertSpeaker("Guest", 0);
        // Taken when slot 0 has 0-1 finalized, 2-3 tentative and the name Guest; slot 1 has no
        // speaker yet.
        const auto snapshot = timeline.takeSnapshot();
        const auto guest = timeline.speakers().at(0);

        timeline.upsertSpeaker("Host", 0);
        // Slot 1 speaks in frames 2 and 3, which creates its speaker after the snapshot. With the
        // renaming of slot 0 this gives the rollback both a changed and an added speaker to deal
        // with.
        timeline.addPredictions({0.1f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f}, {});
        ASSERT_EQ(timeline.speakers().size(), 2u);
        timeline.rollback(snapshot, keeping);

        // Both modes restore segments and frames into the existing speaker object. Keeping
        // speakers preserves the later name and the later slot 1; otherwise the name returns to
        // Guest and slot 1 is removed.
        EXPECT_EQ(timeline.speakers().at(0), guest);
        EXPECT_EQ(guest->name(), keeping ? "Host" : "Guest");
        EXPECT_EQ(guest->finalizedSegments(), SegmentList{spanOf(0, 0, 1)});
        EXPECT_EQ(guest->tentativeSegments(), SegmentList{spanOf(0, 2, 3)});
        EXPECT_EQ(timeline.speakers().count(1), keeping ? 1u : 0u);
        EXPECT_EQ(timeline.numFinalizedFrames(), 2);
        EXPECT_EQ(timeline.tentativePredictions(), (std::vector<float>{0.9f, 0.1f}));
        // The segmenter goes on from the snapshot's state.
        const auto next = timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
        EXPECT_EQ(next.finalizedSegments, SegmentList{spanOf(0, 2, 3)});
    }
}

TEST(DiarizerTimelineTest, TimelineFromASnapshotHasNewSpeakersOfTheSameState) {
    DiarizerTimeline timeline(configOf(2));
    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {0.9f, 0.9f});
    timeline.upsertSpeaker("Host", 1);
    timeline.upsertSpeaker("Guest", 0);
    const auto snapshot = timeline.takeSnapshot();

    const DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{configOf(2), snapshot});
    const auto original = timeline.speakers();
    const auto restored = copy.speakers();
    ASSERT_EQ(restored.size(), 2u);
    for (const auto& [slot, speaker] : original) {
        SCOPED_TRACE(slot);
        // The copy makes its own speaker objects with new identifiers, so a change to one
        // timeline's speaker doesn't reach the other; name, slot and segments are carried over.
        EXPECT_FALSE(restored.at(slot)->id() == speaker->id());
        EXPECT_EQ(restored.at(slot)->name(), speaker->name());
        EXPECT_EQ(restored.at(slot)->index(), slot);
        EXPECT_EQ(restored.at(slot)->finalizedSegments(), speaker->finalizedSegments());
        EXPECT_EQ(restored.at(slot)->tentativeSegments(), speaker->tentativeSegments());
    }
    EXPECT_EQ(copy.numFinalizedFrames(), 2);
    EXPECT_EQ(copy.tentativePredictions(), snapshot.tentativePredictions);

    DiarizerTimelineConfig unstored = configOf(2);
    unstored.storeSegments = false;
    EXPECT_TRUE(DiarizerTimeline(snapshot, unstored).speakers().empty());
    // Another slot count: scratches padded or cut, misaligned matrices refused.
    EXPECT_EQ(DiarizerTimeline(snapshot, configOf(1)).takeSnapshot().scratches.size(), 1u);
    // 6 finalized values fit both 2 and 3 slots, but 3 tentative values fit only 3. The same
    // snapshot is therefore refused for two slots and accepted for three, where the first
    // scratches are kept and the added slot starts from the default.
    DiarizerTimeline::Snapshot odd = snapshot;
    odd.finalizedPredictions = std::vector<float>(6, 0.9f);
    odd.tentativePredictions = {0.9f, 0.9f, 0.9f};
    EXPECT_THROW(DiarizerTimeline(odd, configOf(2)), DiarizerTimelineError);
    const DiarizerTimeline wider(odd, configOf(3));
    const auto scratches = wider.takeSnapshot().scratches;
    ASSERT_EQ(scratches.size(), 3u);
    EXPECT_EQ(scratches[0], snapshot.scratches[0]);
    EXPECT_EQ(scratches[2], DiarizerTimeline::SegmentScratch{});
}

TEST(DiarizerTimelineTest, FrameNumbersPastSixtyFourBitsAreRefused) {
    DiarizerTimeline::Snapshot late;
    // Three more frames would pass the largest 64-bit number by one. The sum has to be checked
    // before anything is stored, as the unchanged count and empty matrix show, and one more frame
    // still fits.
    late.numFinalizedFrames = std::numeric_limits<std::int64_t>::max() - 2;
    late.scratches.resize(1);
    DiarizerTimeline timeline(late, configOf(1));
    EXPECT_THROW(timeline.addPredictions({0.9f, 0.9f, 0.9f}, {}), std::overflow_error);
    EXPECT_EQ(timeline.numFinalizedFrames(), late.numFinalizedFrames);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_NO_THROW(timeline.addPredictions({0.1f}, {}));
}

TEST(DiarizerTimelineTest, ConcurrentChunksAndSpeakerReadsNeverDeadlock) {
    DiarizerTimeline timeline(configOf(2, {.minOff = 1}));
    constexpr int chunks = 400;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < chunks; ++i) {
            const float on = i % 3 == 0 ? 0.1f : 0.9f;
            // With minOff 1 both chunk patterns keep pending runs busy. In chunks 1 and 2 slot 0
            // speaks in frames 3-4 and 6-7, bridged to 3-8 and closed by the silent chunk 3. Slot
            // 1 pauses for one frame in each chunk, so its run from frame 1 is bridged again and
            // again and stays open.
            timeline.addPredictions({on, 0.1f, on, 0.9f, 0.1f, 0.9f}, {on, on});
            if (i % 50 == 0) timeline.upsertSpeaker("Host", 1);
        }
        done = true;
    });
    std::int64_t reads = 0;
    // The second condition keeps the loop going until it has read something, even if the writer
    // finishes before the first pass.
    while (!done || reads == 0) {
        // Works on a returned map while the writer goes on, and switches between calls on a
        // speaker and calls on the timeline, with renames competing against the writer's upserts.
        // A deadlock would show as a test that doesn't end.
        for (const auto& [slot, speaker] : timeline.speakers()) {
            for (const DiarizerSegment& segment : speaker->finalizedSegments())
                EXPECT_LE(segment.startFrame, segment.endFrame);
            speaker->rename(slot == 0 ? std::optional<std::string>("Guest") : std::nullopt);
            reads += static_cast<std::int64_t>(speaker->segmentCount()) + (timeline.hasSegments() ? 1 : 0);
        }
        timeline.takeSnapshot();
    }
    // The writer must be joined before the final checks, and before the timeline it refers to goes
    // out of scope.
    writer.join();
    EXPECT_EQ(timeline.numFinalizedFrames(), 3 * chunks);
    // Every finalized segment of a slot follows the one before it.
    for (const auto& [slot, speaker] : timeline.speakers()) {
        const auto segments = speaker->finalizedSegments();
        for (std::size_t i = 1; i < segments.size(); ++i)
            EXPECT_LE(segments[i - 1].endFrame, segments[i].startFrame);
    }
}

// A generated conversation of three tone speakers, two overlaps among them, turned into 0.1 s frames
// of its truth (0.9 where one of a speaker's tones sounds, else 0.1) and streamed as a diarizer
// would: 10 finalized and 5 tentative frames a chunk, the tentative ones coming back finalized.
TEST(DiarizerTimelineTest, StreamedConversationMatchesItsTruthAndTheWholeRebuild) {
    const auto spoken = platform::sim::ToneConversation::speak({
        {0.5, 1, "good morning to you"},
        {2.5, 2, "hello there"},
        {5.5, 3, "how are things"},
        {7.0, 1, "fine thanks"},
        {10.0, 2, "see you"},
    });
    const auto& truth = spoken.truth;
    // The fixture overlaps speakers 1 and 2, then 3 and 1.
    ASSERT_GT(truth.turns[0].endSeconds, truth.turns[1].startSeconds);
    ASSERT_GT(truth.turns[2].endSeconds, truth.turns[3].startSeconds);

    constexpr std::int64_t slots = 3;
    constexpr double frameSeconds = 0.1;
    // Rounding up keeps a last partial frame, so the end of the final turn isn't cut off.
    const auto frameCount = static_cast<std::int64_t>(std::ceil(truth.durationSeconds / frameSeconds));
    std::vector<float> matrix;
    // Frames are the outer loop because the matrix is frame-major. Speakers count from 1 and slots
    // from 0, so speaker 1 fills slot 0, which the mapping check at the end relies on.
    for (std::int64_t f = 0; f < frameCount; ++f)
        for (int speaker = 1; speaker <= slots; ++speaker)
            matrix.push_back(truth.sounds(speaker, f * frameSeconds, (f + 1) * frameSeconds) ? 0.9f : 0.1f);

    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaults(slots, 0.1f);
    // A speaker's tones have silence between them; 0.5 s is 5 frames, so such short pauses are
    // bridged and a turn comes out as one segment.
    config.setMinDurationOff(0.5f);
    ASSERT_EQ(config.minFramesOff, 5);
    DiarizerTimeline streamed(config);
    // Clamping to the frame count makes the last chunk short and lets ranges past the end come out
    // empty, where an unclamped iterator would leave the matrix.
    const auto valuesAt = [&](std::int64_t frame) {
        return matrix.begin() + std::min(frame, frameCount) * slots;
    };
    // The first pass sends frames 0-9 as finalized and 10-14 as tentative, and the second sends
    // 10-19 as finalized. On the last pass start + 10 is at or past the end, so the tentative part
    // is empty.
    for (std::int64_t start = 0; start < frameCount; start += 10) {
        streamed.addPredictions(std::vector<float>(valuesAt(start), valuesAt(start + 10)),
                                std::vector<float>(valuesAt(start + 10), valuesAt(start + 15)));
    }
    // No tentative frames are left at this point, so this adds none to the count and just promotes
    // runs that are still open or pending.
    streamed.finalize();
    EXPECT_EQ(streamed.numFinalizedFrames(), frameCount);

    std::vector<quorvel::test::ScoredSegment> reference, hypothesis;
    for (const auto& turn : truth.turns)
        reference.push_back({"speaker" + std::to_string(turn.speaker), turn.startSeconds, turn.endSeconds});
    const auto speakers = streamed.speakers();
    ASSERT_EQ(speakers.size(), 3u);
    for (const auto& [slot, speaker] : speakers) {
        EXPECT_TRUE(speaker->tentativeSegments().empty());
        for (const DiarizerSegment& segment : speaker->finalizedSegments())
            hypothesis.push_back({"slot" + std::to_string(slot), segment.startTime(), segment.endTime()});
    }
    // The two sides use different labels, so the scorer has to pair slots with speakers itself,
    // and its mapping is checked as well as the error.
    const auto score = quorvel::test::scoreDiarization(reference, hypothesis, 0.25);
    EXPECT_EQ(score.errorRate(), 0) << "missed " << score.missedSeconds << " s, false alarm "
                                    << score.falseAlarmSeconds << " s, confusion " << score.confusionSeconds
                                    << " s";
    EXPECT_EQ(score.mapping.at("slot0"), "speaker1");

    DiarizerTimeline whole(config);
    // One pass over the whole matrix, completed by the last argument, must give the same segments
    // as the stream. That shows that chunk borders and tentative previews leave no trace in the
    // finalized result.
    whole.rebuild(matrix, {}, false, true);
    const auto rebuilt = whole.speakers();
    ASSERT_EQ(rebuilt.size(), speakers.size());
    for (const auto& [slot, speaker] : speakers) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(speaker->finalizedSegments(), rebuilt.at(slot)->finalizedSegments());
    }
}

} // namespace
} // namespace murmelix
