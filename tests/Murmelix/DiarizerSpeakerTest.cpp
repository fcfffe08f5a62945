/*
 * Exercises a speaker that keeps two lists of segments, finalized and tentative, and the
 * operations that add to, move, remove, count and restore them. The list a segment sits in and its
 * own finalized flag are separate facts and may disagree. Removal looks at the tentative list
 * first, and a snapshot carries both lists along with name and slot, so that a speaker can be
 * rolled back.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "Murmelix/DiarizerSpeaker.hpp"

namespace murmelix {
namespace {

using platform::foundation::UUID;

// Segment equality ignores the finalized flag, so the list comparisons below may leave it out;
// where the flag matters it is checked on its own.
DiarizerSegment speakerSegment(std::int64_t start, std::int64_t end, bool finalized = false) {
    return DiarizerSegment(0, start, end, finalized, 0.1f);
}

TEST(DiarizerSpeakerTest, DescriptionIsTheNameOrTheSlot) {
    DiarizerSpeaker speaker(UUID(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.rename("Host");
    EXPECT_EQ(speaker.description(), "Host");
    // Removing the name falls back to the slot, which is read when asked for: after reassigning,
    // the description follows to 5.
    speaker.rename(std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.reassign(5);
    EXPECT_EQ(speaker.index(), 5);
    EXPECT_EQ(speaker.description(), "Speaker 5");
}

// Plain append picks the list by the segment's flag. The two named appends override that choice
// without touching the flag, which is why a segment marked finalized can sit among the tentative
// ones.
TEST(DiarizerSpeakerTest, AppendsGoToTheListTheyName) {
    DiarizerSpeaker speaker(UUID(), 0);
    speaker.append(speakerSegment(0, 2, true));
    speaker.append(speakerSegment(2, 3, false));
    speaker.appendTentative(speakerSegment(5, 6, true));
    speaker.appendFinalized(speakerSegment(7, 9, false));
    EXPECT_EQ(speaker.finalizedSegments(), (std::vector{speakerSegment(0, 2), speakerSegment(7, 9)}));
    EXPECT_EQ(speaker.tentativeSegments(), (std::vector{speakerSegment(2, 3), speakerSegment(5, 6)}));
    EXPECT_TRUE(speaker.tentativeSegments()[1].isFinalized); // the flag is the segment's own
}

// The lists use different frame lengths, so a duration cannot come from one shared factor: (3 + 1)
// * 0.5 = 2.0 finalized and 4 * 0.25 = 1.0 tentative, 3.0 together, although both lists hold 4
// frames.
TEST(DiarizerSpeakerTest, CountsAndDurationsOverBothLists) {
    DiarizerSpeaker speaker(UUID(), 0);
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.lastSegment(), std::nullopt);
    speaker.appendFinalized(DiarizerSegment(0, 0, 3, true, 0.5f));
    speaker.appendFinalized(DiarizerSegment(0, 4, 5, true, 0.5f));
    speaker.appendTentative(DiarizerSegment(0, 10, 14, false, 0.25f));
    EXPECT_TRUE(speaker.hasSegments());
    EXPECT_EQ(speaker.segmentCount(), 3u);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2u);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1u);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 4);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 4);
    EXPECT_EQ(speaker.numSpeechFrames(), 8);
    EXPECT_EQ(speaker.finalizedSpeechDuration(), 2.0f);
    EXPECT_EQ(speaker.tentativeSpeechDuration(), 1.0f);
    EXPECT_EQ(speaker.speechDuration(), 3.0f);
    EXPECT_EQ(speaker.lastSegment(), DiarizerSegment(0, 10, 14, false, 0.25f));
    speaker.clearTentative(true);
    // With the tentative list emptied, the last segment falls back to the end of the finalized
    // list.
    EXPECT_EQ(speaker.lastSegment(), DiarizerSegment(0, 4, 5, true, 0.5f));
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2u);
}

// The tentative segments go behind those already finalized and keep their order. Their own flags
// stay false, so after this call the flag does not tell which list a segment is in.
TEST(DiarizerSpeakerTest, FinalizeMovesTentativeBehindFinalizedKeepingFlags) {
    DiarizerSpeaker speaker(UUID(), 0);
    speaker.appendFinalized(speakerSegment(0, 1, true));  // C
    speaker.appendTentative(speakerSegment(3, 4, false)); // A
    speaker.appendTentative(speakerSegment(5, 6, false)); // B
    speaker.finalize();
    const auto finalized = speaker.finalizedSegments();
    EXPECT_EQ(finalized, (std::vector{speakerSegment(0, 1), speakerSegment(3, 4), speakerSegment(5, 6)}));
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_FALSE(finalized[2].isFinalized);
    EXPECT_TRUE(speaker.tentativeSegments().empty());
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
}

TEST(DiarizerSpeakerTest, PopsTakeTentativeFirst) {
    DiarizerSpeaker speaker(UUID(), 0);
    EXPECT_EQ(speaker.popLast(), std::nullopt);
    EXPECT_EQ(speaker.popLastFinalized(), std::nullopt);
    speaker.appendFinalized(speakerSegment(0, 1));
    speaker.appendFinalized(speakerSegment(1, 2));
    speaker.appendTentative(speakerSegment(4, 5));
    // Asking for finalized only skips the tentative segment at 4 to 5, which the next plain pop
    // then takes. Once the tentative list is empty, a plain pop goes on to the finalized one.
    EXPECT_EQ(speaker.popLast(true), speakerSegment(1, 2));
    EXPECT_EQ(speaker.popLast(), speakerSegment(4, 5));
    EXPECT_EQ(speaker.popLastTentative(), std::nullopt);
    EXPECT_EQ(speaker.popLast(), speakerSegment(0, 1));
    EXPECT_FALSE(speaker.hasSegments());
}

TEST(DiarizerSpeakerTest, PopLastIfExaminesOnlyTheCandidate) {
    DiarizerSpeaker speaker(UUID(), 0);
    int calls = 0;
    // An empty speaker has no candidate, so the predicate must not be called at all.
    EXPECT_EQ(speaker.popLastIf([&](const DiarizerSegment&) { return ++calls, true; }), std::nullopt);
    EXPECT_EQ(calls, 0);

    const DiarizerSegment a = speakerSegment(5, 7), b = speakerSegment(0, 2, true);
    speaker.appendTentative(a);
    speaker.appendFinalized(b);
    std::vector<DiarizerSegment> seen;
    // The tentative segment is the candidate even though the finalized one was appended later. A
    // refusal ends the call: the finalized list is not tried instead, and both lists stay as they
    // were.
    EXPECT_EQ(speaker.popLastIf([&](const DiarizerSegment& s) { return seen.push_back(s), false; }),
              std::nullopt);
    EXPECT_EQ(seen, std::vector{a});
    EXPECT_EQ(speaker.tentativeSegments(), std::vector{a});
    EXPECT_EQ(speaker.finalizedSegments(), std::vector{b});

    // An exception from the predicate reaches the caller, and the segment must still be there, so
    // removal may happen only after the predicate has returned.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1u);

    // Taking the tentative segment makes the finalized one the next candidate, so the second call
    // can accept it by its flag.
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame == 5; }), a);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.isFinalized; }), b);
    EXPECT_FALSE(speaker.hasSegments());
}

TEST(DiarizerSpeakerTest, SnapshotRestoresByNewSpeakerOrRollback) {
    DiarizerSpeaker speaker(UUID(), 1, "Guest");
    speaker.appendFinalized(speakerSegment(0, 3, true));
    speaker.appendTentative(speakerSegment(4, 6));
    const DiarizerSpeaker::Snapshot snapshot = speaker.takeSnapshot();

    const DiarizerSpeaker copy(snapshot);
    // A speaker built from a snapshot is a new one with its own identifier, while a rollback below
    // keeps the identifier of the speaker it is called on.
    EXPECT_FALSE(copy.id() == speaker.id());
    EXPECT_EQ(copy.name(), "Guest");
    EXPECT_EQ(copy.index(), 1);
    EXPECT_EQ(copy.finalizedSegments(), speaker.finalizedSegments());
    EXPECT_EQ(copy.tentativeSegments(), speaker.tentativeSegments());

    const UUID id = speaker.id();
    // The same snapshot is used for both rounds, so a rollback must not use it up. Keeping the
    // name protects only the name: the slot goes back from 3 to 1 and both lists are replaced
    // either way, dropping the segment at 9 to 12.
    for (bool keepingName : {true, false}) {
        SCOPED_TRACE(keepingName);
        speaker.rename("Host");
        speaker.reassign(3);
        speaker.reset();
        speaker.appendFinalized(speakerSegment(9, 12, true));
        speaker.rollback(snapshot, keepingName);
        EXPECT_EQ(speaker.id(), id);
        EXPECT_EQ(speaker.name(), keepingName ? "Host" : "Guest");
        EXPECT_EQ(speaker.index(), 1);
        EXPECT_EQ(speaker.finalizedSegments(), snapshot.finalizedSegments);
        EXPECT_EQ(speaker.tentativeSegments(), snapshot.tentativeSegments);
    }
}

} // namespace
} // namespace murmelix
