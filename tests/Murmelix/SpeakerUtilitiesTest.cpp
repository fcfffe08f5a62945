// The speaker utilities: distance, the embedding check, averaging, the assignment rule, validated
// creation and the copying history operations, each with the lines it logs and their levels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Murmelix/RawEmbedding.hpp"
#include "Murmelix/Speaker.hpp"
#include "Murmelix/SpeakerUtilities.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UUID.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::speaker_utilities_test {
namespace {

using platform::foundation::UUID;
using Utilities = SpeakerUtilities;
namespace Clock = platform::dispatch::Clock;

constexpr float inf = std::numeric_limits<float>::infinity();
// NaN is unequal even to itself, so it serves as an input here, and results are checked by their
// log text, by a reason or by std::isnan, not by equality with it.
const float nan = std::nanf("");
using Lines = std::vector<std::string>;

class SpeakerUtilitiesTest : public quorvel::test::PlatformTest {
  protected:
    // The recorder is made after the base fixture has been set up and destroyed before that is
    // torn down. That is why it sits in an optional: a plain member would already exist before
    // SetUp and would outlive TearDown.
    void SetUp() override {
        PlatformTest::SetUp();
        Clock::setWallClock(Clock::referenceDateOffset + 1000);
        log_.emplace("SpeakerUtilities");
    }
    void TearDown() override {
        log_.reset();
        PlatformTest::TearDown();
    }
    // These give the message texts of one level in the order they were logged, so a test can check
    // both the wording and the level.
    Lines warnings() const { return log_->echoed("WARN"); }
    Lines errors() const { return log_->echoed("ERROR"); }
    // Looks at the recorded entries as well as the text on stderr, so a line that reached just one
    // of the two still counts as logged.
    bool loggedNothing() const { return log_->entries.empty() && log_->stderrText.empty(); }
    void clearLog() { log_->clear(); }
    const std::vector<platform::system::LogEntry>& entries() const { return log_->entries; }

  private:
    std::optional<quorvel::test::LogRecorder> log_;
};

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "at " << i;
}

// The entries point the same way, lie one second apart in rising order and have their own ids. The
// mean of such a history is {1, 0}, and ids and times tell the entries apart.
std::vector<RawEmbedding> historyOf(int count, double firstTime = 0) {
    std::vector<RawEmbedding> out;
    for (int k = 0; k < count; ++k) out.emplace_back(UUID(), std::vector<float>{1, 0}, firstTime + k);
    return out;
}

TEST_F(SpeakerUtilitiesTest, CosineDistanceOfGoodPairs) {
    struct Case {
        std::vector<float> a, b;
        float expected;
    };
    const std::vector<Case> cases{
        {{1, 0}, {1, 0}, 0},
        {{1, 0}, {0, 1}, 1},
        {{1, 0}, {-1, 0}, 2},
        {{2, 0}, {3, 0}, 0},
        {{1, 1}, {1, 0}, 1 - 1 / std::sqrt(2.0f)},
        // A sum of squares of 1.00032 counts as unit length: the dot product is taken as it is.
        {{0.6f, 0.8002f}, {1, 0}, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
        // The distance is 1 minus the cosine, so it runs from 0 for the same direction to 2 for
        // opposite ones, and length does not matter. In the last case normalising would give about
        // 0.400096 instead of 0.4; the tolerance of 1e-6 is tight enough to tell the two apart.
        EXPECT_NEAR(Utilities::cosineDistance(c.a, c.b), c.expected, 1e-6f);
    }
    EXPECT_TRUE(loggedNothing());
}

TEST_F(SpeakerUtilitiesTest, CosineDistanceOfBadPairsIsInfiniteWithItsLine) {
    struct Case {
        std::vector<float> a, b;
        Lines errors, warnings;
    };
    const std::vector<Case> cases{
        {{1, 0}, {1, 0, 0}, {"Invalid embeddings: a.count=2, b.count=3"}, {}},
        {{}, {}, {"Invalid embeddings: a.count=0, b.count=0"}, {}},
        {{0, 0}, {1, 0}, {}, {"Zero magnitude embedding detected"}},
        {{1, 0}, {0, 0}, {}, {"Zero magnitude embedding detected"}},
        {{nan, 0}, {1, 0}, {}, {"Zero magnitude embedding detected"}},
    };
    // Empty or unequal vectors are an error, a vector without a usable length is a warning. NaN
    // falls into the second group: its magnitude is not greater than zero, because comparisons
    // with NaN are false.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
        // The recorder gathers lines for the whole test, so without this each case would also see
        // those of the cases before it.
        clearLog();
        // Infinity lets callers compare distances without a separate failure path: a bad pair is
        // farther than any finite threshold.
        EXPECT_EQ(Utilities::cosineDistance(c.a, c.b), inf);
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(warnings(), c.warnings);
    }
}

TEST_F(SpeakerUtilitiesTest, ValidateEmbeddingChecksInOrderAndNamesTheFirstFault) {
    struct Case {
        std::vector<float> embedding;
        bool valid;
        Lines errors, warnings;
    };
    const std::vector<Case> cases{
        {{}, false, {"Empty embedding"}, {}},
        {{0, 0}, false, {}, {"Low magnitude embedding: 0.0"}},
        {{0.05f}, false, {}, {"Low magnitude embedding: 0.05"}},
        {{1, nan}, false, {}, {"Low magnitude embedding: nan"}},
        {{1, inf}, false, {"Embedding contains NaN or Inf"}, {}},
        {{0.6f, 0.8f}, true, {}, {}},
    };
    // The checks run in the order empty, magnitude, finite. {1, NaN} has a NaN magnitude and is
    // stopped at the second, so its line speaks of low magnitude. {1, inf} has an infinite
    // magnitude, passes that check and is caught by the third.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.embedding));
        clearLog();
        EXPECT_EQ(Utilities::validateEmbedding(c.embedding), c.valid);
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(warnings(), c.warnings);
    }
    // The magnitude of {3, 4} is exactly 5 and has to exceed the minimum, so a minimum of 5
    // refuses it and 4.9 accepts it. The comparison uses the length, not the sum of squares, which
    // would be 25.
    EXPECT_FALSE(Utilities::validateEmbedding({3, 4}, 5.0f));
    EXPECT_TRUE(Utilities::validateEmbedding({3, 4}, 4.9f));
}

TEST_F(SpeakerUtilitiesTest, UpdateEmbeddingBlendsTheNormalisedPairOrRefuses) {
    // Both vectors are normalised before the blend, to {1, 0} and {0, 1}, so alpha weighs
    // directions and not lengths. This gives {0.75, 0.25}, and after scaling about {0.9487,
    // 0.3162}. Blending the raw vectors would give {1.5, 1.25}.
    const auto blended = Utilities::updateEmbedding({2, 0}, {0, 5}, 0.75f);
    ASSERT_TRUE(blended.has_value());
    const float norm = std::sqrt(0.75f * 0.75f + 0.25f * 0.25f);
    expectNear(*blended, {0.75f / norm, 0.25f / norm});

    struct Case {
        std::vector<float> current, added;
    };
    // The three refusals are empty vectors, different lengths, and a new embedding whose magnitude
    // of 0.01 is too low.
    for (const Case& c : std::vector<Case>{{{}, {}}, {{1, 0}, {1, 0, 0}}, {{1, 0}, {0.01f, 0}}}) {
        SCOPED_TRACE(testing::PrintToString(c.current) + " " + testing::PrintToString(c.added));
        clearLog();
        EXPECT_FALSE(Utilities::updateEmbedding(c.current, c.added, 0.5f).has_value());
        // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
        // was logged. Only the last error is compared, as the checks before it may log lines of
        // their own.
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().back(), "Invalid embeddings for update");
    }
}

TEST_F(SpeakerUtilitiesTest, AveragingSkipsOtherLengthsAndNeedsAFirstEmbedding) {
    // The first embedding fixes the length at 2, so the one with 3 values is passed over. The
    // other two add up to the direction {1, 1}, which is returned at unit length.
    const auto mean = Utilities::averageEmbeddings({{2, 0}, {9, 9, 9}, {0, 2}});
    ASSERT_TRUE(mean.has_value());
    expectNear(*mean, {1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f)});
    EXPECT_FALSE(Utilities::averageEmbeddings({}).has_value());
    // An empty first embedding fixes the length at 0. The result is then absent, although a usable
    // embedding follows.
    EXPECT_FALSE(Utilities::averageEmbeddings({{}, {1, 0}}).has_value());
}

TEST_F(SpeakerUtilitiesTest, TheClosestSpeakerIsTheFirstAtTheSmallestDistance) {
    const std::vector<Speaker> candidates{
        Speaker("far", std::nullopt, {0, 1}), Speaker("short", std::nullopt, {1}),
        Speaker("a", std::nullopt, {1, 1}), Speaker("b", std::nullopt, {2, 2})};
    // Doubling a vector changes only the exponents of its floats, so {1, 1} and {2, 2} normalise
    // to the same values and "a" and "b" tie exactly. The search replaces its best on a strictly
    // smaller distance, so the first of them stays. The candidate with one value is infinitely
    // far.
    const auto closest = Utilities::findClosestSpeaker({1, 0.9f}, candidates);
    ASSERT_TRUE(closest.speaker.has_value());
    EXPECT_EQ(closest.speaker->id(), "a");
    EXPECT_NEAR(closest.distance, Utilities::cosineDistance({1, 0.9f}, candidates[2].currentEmbedding),
                1e-7f);

    const auto none = Utilities::findClosestSpeaker({1, 0}, {});
    EXPECT_FALSE(none.speaker.has_value());
    // With no candidates the distance keeps its starting value of infinity, so callers can test it
    // against a threshold without looking at the speaker first.
    EXPECT_EQ(none.distance, inf);
    // A candidate at +inf is never taken.
    EXPECT_FALSE(
        Utilities::findClosestSpeaker({1, 0}, {Speaker("short", std::nullopt, {1})}).speaker.has_value());
}

TEST_F(SpeakerUtilitiesTest, TheAssignmentRuleWithBothPresets) {
    struct Case {
        const char* preset;
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"macOS", 0.1f, 0.5f, true, false, "Very high confidence match"},
        {"macOS", 0.1f, 5.0f, true, true, "Very high confidence match"},
        {"macOS", 0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {"macOS", 0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {"macOS", 0.4f, 2.0f, true, false, "Sufficient confidence and duration"},
        {"macOS", 0.6f, 0.5f, false, false, "Duration too short"},
        {"macOS", 0.7f, 5.0f, false, false, "Distance too far"},
        // The bounds: 0.2 falls to the second rule, the update bound is inclusive, the
        // assignment bound is not.
        {"macOS", 0.2f, 0.5f, false, false, "Duration too short"},
        {"macOS", 0.2f, 5.0f, true, true, "Sufficient confidence and duration"},
        {"macOS", 0.45f, 4.0f, true, true, "Sufficient confidence and duration"},
        {"macOS", 0.65f, 5.0f, false, false, "Distance too far"},
        {"macOS", 0.4f, 1.0f, true, false, "Sufficient confidence and duration"},
        {"macOS", nan, 5.0f, false, false, "Distance too far"},
        {"iOS", 0.6f, 0.5f, false, false, "Distance too far"},
        {"iOS", 0.6f, 5.0f, false, false, "Distance too far"},
        {"iOS", 0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
    };
    // On macOS a distance below 0.2 assigns whatever the duration; otherwise 0.5 seconds is too
    // short while 1.0 is enough. An update needs more: at distance 0.4, 2 seconds assign without
    // updating and 4 or more do both. iOS refuses 0.6 for distance at either duration, so its
    // distance bound is the tighter one. A NaN distance fails the comparisons and ends up as too
    // far.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.distance) + " " +
                     std::to_string(c.duration));
        // Both branches are the presets themselves, so the reference binds to one of them and no
        // copy is made.
        const auto& config = std::string(c.preset) == "iOS" ? Utilities::AssignmentConfig::iOS
                                                            : Utilities::AssignmentConfig::macOS;
        const auto decision = Utilities::shouldAssignSpeaker(c.distance, c.duration, config);
        EXPECT_EQ(decision.shouldAssign, c.assign);
        EXPECT_EQ(decision.shouldUpdate, c.update);
        EXPECT_EQ(decision.reason, c.reason);
        // For a NaN distance the confidence is NaN too, and an equality check on it would fail
        // even with the right result. Otherwise a distance of 0.1 gives a confidence of 0.9,
        // computed with the same float subtraction on both sides.
        if (!std::isnan(c.distance)) {
            EXPECT_EQ(decision.confidence, 1 - c.distance);
        }
    }
}

TEST_F(SpeakerUtilitiesTest, CreationNeedsTheMinimumDurationAndAGoodEmbedding) {
    // The two presets differ in their distance bounds but share the minimum of 4 seconds for a new
    // speaker, hence the same message from both.
    for (const auto* config : {&Utilities::AssignmentConfig::macOS, &Utilities::AssignmentConfig::iOS}) {
        clearLog();
        EXPECT_FALSE(Utilities::createSpeaker("4", std::nullopt, 3.9f, {3, 4}, *config).has_value());
        EXPECT_EQ(errors(), Lines{"Failed to create speaker: Duration 3.9 < minimum 4.0"});
    }
    clearLog();
    EXPECT_FALSE(
        Utilities::createSpeaker("4", std::nullopt, 5, {0.01f, 0}, Utilities::AssignmentConfig::macOS));
    EXPECT_EQ(errors(), Lines{"Failed to create speaker: Invalid embedding: failed quality checks"});
    // A NaN duration has to be refused as well, so the check cannot simply ask whether the
    // duration is below the minimum, which is false for NaN. The message still reads as a
    // comparison.
    const auto notANumber = Utilities::validateSpeakerCreation("4", std::nullopt, nan, {3, 4},
                                                               Utilities::AssignmentConfig::macOS);
    // std::get throws when the variant holds the other alternative, so the kind of result is
    // asserted before its contents are read.
    ASSERT_TRUE(std::holds_alternative<Utilities::SpeakerCreationFailure>(notANumber));
    EXPECT_EQ(std::get<Utilities::SpeakerCreationFailure>(notANumber).reason, "Duration nan < minimum 4.0");

    clearLog();
    const auto created =
        Utilities::createSpeaker("4", std::nullopt, 4.0f, {3, 4}, Utilities::AssignmentConfig::macOS);
    // A duration of exactly 4.0 is enough: the minimum is inclusive.
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(created->id(), "4");
    // Without a name the speaker is called "Speaker " and its id, whereas a Speaker built directly
    // takes the bare id as its name.
    EXPECT_EQ(created->name, "Speaker 4");
    EXPECT_EQ(created->duration, 4.0f);
    expectNear(created->currentEmbedding, {0.6f, 0.8f});
    EXPECT_EQ(created->createdAt, 1000.0);
    EXPECT_EQ(created->updatedAt, 1000.0);
    EXPECT_EQ(created->updateCount, 1);
    // The embedding given at creation becomes the main embedding and is not entered in the
    // history, so the first recalculation from the history will not include it.
    EXPECT_TRUE(created->rawEmbeddings.empty());
    EXPECT_FALSE(created->isPermanent);

    const auto named =
        Utilities::validateSpeakerCreation("4", "Ann", 4, {3, 4}, Utilities::AssignmentConfig::iOS);
    // Validation on its own builds no record. It hands back the parameters with the name settled
    // and the embedding already at unit length.
    ASSERT_TRUE(std::holds_alternative<Utilities::SpeakerCreationParams>(named));
    EXPECT_EQ(std::get<Utilities::SpeakerCreationParams>(named).name, "Ann");
    expectNear(std::get<Utilities::SpeakerCreationParams>(named).embedding, {0.6f, 0.8f});
}

TEST_F(SpeakerUtilitiesTest, TheHistoryAppendEvictsAtCapacityAndAsksForRecalculationFromThreeEntries) {
    struct Case {
        int before;
        std::size_t after;
        bool recalculate;
    };
    // Recalculation is asked for by the length after the append: 2 entries become 3 and ask for
    // it, 1 becomes 2 and does not. At the capacity of 50 one entry leaves as one arrives, so the
    // length stays the same.
    for (const Case& c : std::vector<Case>{{0, 1, false}, {1, 2, false}, {2, 3, true}, {50, 50, true}}) {
        SCOPED_TRACE(c.before);
        const std::vector<RawEmbedding> history = historyOf(c.before);
        const UUID segment;
        const auto appended = Utilities::addRawEmbedding(history, segment, {0, 3}, 77, 50);
        ASSERT_TRUE(appended.has_value());
        ASSERT_EQ(appended->updated.size(), c.after);
        EXPECT_EQ(appended->shouldRecalculate, c.recalculate);
        EXPECT_EQ(appended->updated.back().segmentId(), segment);
        EXPECT_EQ(appended->updated.back().timestamp(), 77.0);
        expectNear(appended->updated.back().embedding(), {0, 1});
        // The entry at the front goes, so what was second is now first.
        if (c.before == 50) {
            EXPECT_EQ(appended->updated.front().segmentId(), history[1].segmentId());
        }
        // The history passed in is left untouched. The caller has to store the returned vector, or
        // the append is lost.
        EXPECT_EQ(history.size(), static_cast<std::size_t>(c.before));
    }
    const UUID segment = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    clearLog();
    EXPECT_FALSE(Utilities::addRawEmbedding(historyOf(2), segment, {0, 0}, 1, 50).has_value());
    // Two lines come out, in this order: first the embedding check names the fault, then the
    // append names the segment it was for.
    EXPECT_EQ(warnings(), (Lines{"Low magnitude embedding: 0.0",
                                 "Invalid embedding for segment E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}));
}

TEST_F(SpeakerUtilitiesTest, TheHistoryRemovalTakesTheFirstMatchingEntry) {
    const std::vector<RawEmbedding> history = historyOf(2);
    const auto one = Utilities::removeRawEmbedding(history, history[1].segmentId());
    ASSERT_EQ(one.updated.size(), 1u);
    EXPECT_EQ(one.updated[0].segmentId(), history[0].segmentId());
    ASSERT_TRUE(one.removed.has_value());
    EXPECT_EQ(one.removed->segmentId(), history[1].segmentId());
    // One remaining entry is enough to ask for recalculation here, unlike the append, which waits
    // for three.
    EXPECT_TRUE(one.shouldRecalculate);

    const auto last = Utilities::removeRawEmbedding(one.updated, history[0].segmentId());
    EXPECT_TRUE(last.updated.empty());
    EXPECT_TRUE(last.removed.has_value());
    // With the history empty there is nothing left to average, so the caller is told to leave its
    // main embedding alone.
    EXPECT_FALSE(last.shouldRecalculate);

    // For an unknown id the history comes back unchanged, with no removed entry and no request to
    // recalculate.
    const auto unknown = Utilities::removeRawEmbedding(history, UUID());
    EXPECT_EQ(unknown.updated.size(), 2u);
    EXPECT_FALSE(unknown.removed.has_value());
    EXPECT_FALSE(unknown.shouldRecalculate);
}

TEST_F(SpeakerUtilitiesTest, UpdatingWithASegment) {
    const std::vector<RawEmbedding> history = historyOf(2);
    // Too short: nothing, and not a line.
    EXPECT_FALSE(Utilities::updateSpeakerWithSegment({1, 0}, history, 3, 0.5f, {0, 1}, UUID(), 0.5f, 1.0f)
                     .has_value());
    EXPECT_TRUE(loggedNothing());

    // A duration equal to the minimum of 1.0 is accepted, so the bound is inclusive.
    const auto updated =
        Utilities::updateSpeakerWithSegment({1, 0}, history, 3, 1.0f, {0, 2}, UUID(), 0.5f, 1.0f);
    ASSERT_TRUE(updated.has_value());
    ASSERT_TRUE(updated->updatedMainEmbedding.has_value());
    // The blend uses the main embedding passed in, {1, 0}, and the normalised new one, {0, 1}.
    // Speaker::updateMainEmbedding works differently: it first takes the mean of the grown
    // history, here along {2, 1}, and blends that, which would end closer to the new embedding.
    expectNear(*updated->updatedMainEmbedding, {1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f)});
    ASSERT_EQ(updated->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(updated->updatedRawEmbeddings.back().timestamp(), 1000.0);
    EXPECT_EQ(updated->updatedDuration, 4.0f);
    // The history went from 2 entries to 3. The function reports that a recalculation is due and
    // leaves it to the caller; the embedding returned above is the blend alone.
    EXPECT_TRUE(updated->shouldRecalculate);

    // A main embedding of another length: the history still grows, the main embedding comes back absent.
    const auto mismatched =
        Utilities::updateSpeakerWithSegment({1, 0, 0}, {}, 3, 2, {0, 2}, UUID(), 0.5f, 1.0f);
    ASSERT_TRUE(mismatched.has_value());
    // An absent main embedding does not mean that the update failed. The caller keeps its old one
    // and still takes over the new history and the longer duration, 3 + 2.
    EXPECT_FALSE(mismatched->updatedMainEmbedding.has_value());
    EXPECT_EQ(mismatched->updatedRawEmbeddings.size(), 1u);
    EXPECT_FALSE(mismatched->shouldRecalculate);
    EXPECT_EQ(mismatched->updatedDuration, 5.0f);
    EXPECT_EQ(errors(), Lines{"Invalid embeddings for update"});

    // Drops the line of the mismatched case, so the lists below hold just what the infinite
    // embedding causes.
    clearLog();
    const UUID segment = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Here the new embedding itself is bad, so the whole result is absent, history and duration
    // included. The check logs an error and the append adds its warning with the segment.
    EXPECT_FALSE(Utilities::updateSpeakerWithSegment({1, 0}, history, 3, 2, {1, inf}, segment, 0.5f, 1.0f));
    EXPECT_EQ(errors(), Lines{"Embedding contains NaN or Inf"});
    EXPECT_EQ(warnings(), Lines{"Invalid embedding for segment E621E1F8-C36C-495A-93FC-0C247A3E6E5F"});
}

TEST_F(SpeakerUtilitiesTest, MergingHistoriesKeepsTheNewestWithinTheCapacity) {
    const std::vector<RawEmbedding> first = historyOf(3, 0); // times 0, 1, 2
    const std::vector<RawEmbedding> second{RawEmbedding(UUID(), {0, 1}, 1.5),
                                           RawEmbedding(UUID(), {0, 1}, 9)};

    // Five entries against a capacity of 3: they are sorted newest first and the times 1 and 0
    // drop out, whichever side they came from.
    const auto cut = Utilities::mergeSpeakers(first, 1, second, 2, 3);
    std::vector<double> times;
    for (const auto& e : cut.mergedRaw) times.push_back(e.timestamp());
    EXPECT_EQ(times, (std::vector<double>{9, 2, 1.5}));
    EXPECT_EQ(cut.mergedDuration, 3.0f);
    ASSERT_TRUE(cut.newMainEmbedding.has_value());
    // The kept entries are {0, 1}, {1, 0} and {0, 1}. They add up to {1, 2}, whose length is
    // sqrt(5).
    expectNear(*cut.newMainEmbedding, {1 / std::sqrt(5.0f), 2 / std::sqrt(5.0f)});

    // Five entries just fit a capacity of 5, so nothing is cut or sorted, and 1.5 stays behind 2.
    const auto joined = Utilities::mergeSpeakers(first, 1, second, 2, 5);
    times.clear();
    for (const auto& e : joined.mergedRaw) times.push_back(e.timestamp());
    EXPECT_EQ(times, (std::vector<double>{0, 1, 2, 1.5, 9}));

    // The capacity is signed, and anything at or below zero keeps no entries. Converted to
    // unsigned without a check, -1 would become a huge capacity and keep them all. The durations
    // are still added, and with nothing to average there is no main embedding.
    for (const std::int64_t capacity : {0, -1}) {
        SCOPED_TRACE(capacity);
        const auto none = Utilities::mergeSpeakers(first, 1, second, 2.5f, capacity);
        EXPECT_TRUE(none.mergedRaw.empty());
        EXPECT_EQ(none.mergedDuration, 3.5f);
        EXPECT_FALSE(none.newMainEmbedding.has_value());
    }
}

TEST_F(SpeakerUtilitiesTest, TheLinesGoToOneLoggerOfTheDefaultSubsystem) {
    // Vectors of different lengths are the shortest way to exactly one error line.
    Utilities::cosineDistance({1}, {1, 2});
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].subsystem, AppLogger::defaultSubsystem());
    EXPECT_EQ(entries()[0].type, platform::system::LogType::error);
    // Comparing addresses shows that repeated calls return the same logger object and do not build
    // a new one each time.
    EXPECT_EQ(&Utilities::logger(), &Utilities::logger());
}

} // namespace
} // namespace murmelix::speaker_utilities_test
