// The speaker record: its defaults, the history and its capacity, the moving average, merging,
// the integer snapshot and the JSON form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/RawEmbedding.hpp"
#include "Murmelix/SendableSpeaker.hpp"
#include "Murmelix/Speaker.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UUID.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::speaker_record_test {
namespace {

using platform::foundation::UUID;
namespace Clock = platform::dispatch::Clock;

// The wall clock at `seconds` after 2001-01-01.
void setClock2001(double seconds) { Clock::setWallClock(Clock::referenceDateOffset + seconds); }

// The additions run in float from left to right, so the total carries the same kind of rounding as
// a plain float loop. The acceptance-floor test compares this total for equality, which works only
// because its inputs add up without rounding.
float sumOfSquares(const std::vector<float>& v) {
    float sum = 0;
    for (float x : v) sum += x * x;
    return sum;
}

// A length mismatch ends this helper before any element is read, but an ASSERT in a helper returns
// from the helper alone: the calling test runs on. The tolerance is absolute, which suits vectors
// whose values lie between -1 and 1.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "at " << i;
}

// Works on its own copy, so callers keep their vector. A zero vector would divide by zero and give
// NaN; the tests pass vectors with a nonzero value. For example {1, 1, 0} becomes about {0.7071,
// 0.7071, 0}.
std::vector<float> unit(std::vector<float> v) {
    const float norm = std::sqrt(sumOfSquares(v));
    for (float& x : v) x /= norm;
    return v;
}

// A history entry whose embedding points mostly along axis `k % 3`, so means are easy to know.
RawEmbedding entryAt(double timestamp, int k = 0) {
    std::vector<float> e{0.1f, 0.1f, 0.1f};
    // The remainder of a negative k would be zero or negative and the cast could turn it into a
    // huge index, so k has to be 0 or more. With k = 4 the vector is {0.1, 1, 0.1} before the
    // entry's constructor normalises it.
    e[static_cast<std::size_t>(k % 3)] = 1.0f;
    return RawEmbedding(UUID(), e, timestamp);
}

// Keeps the history's own order, because the merge tests check the order of the entries as well as
// which ones were kept.
std::vector<double> timestampsOf(const Speaker& s) {
    std::vector<double> out;
    for (const auto& e : s.rawEmbeddings) out.push_back(e.timestamp());
    return out;
}

class SpeakerRecordTest : public quorvel::test::PlatformTest {
  protected:
    // Each test starts 1000 seconds after the reference date. Tests that check updatedAt move the
    // clock just before the step in question, so a date of 1000 afterwards would mean that the
    // step did not touch it.
    void SetUp() override {
        PlatformTest::SetUp();
        setClock2001(1000);
    }
};

TEST_F(SpeakerRecordTest, ARecordBuiltWithoutIdNameAndDatesTakesAnUpperCaseUuidAndOneInstant) {
    const Speaker speaker(std::nullopt, std::nullopt, {3, 4}, 2.5f);
    // The pattern fixes the version digit to 4 and the variant digit to 8, 9, A or B, as a random
    // UUID has them, and it allows no lower-case letter.
    EXPECT_TRUE(
        std::regex_match(speaker.id(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                                  "[0-9A-F]{12}")))
        << speaker.id();
    // With no name given the id stands in for it. SpeakerUtilities::createSpeaker differs here: it
    // fills in "Speaker " and the id.
    EXPECT_EQ(speaker.name, speaker.id());
    EXPECT_EQ(speaker.createdAt, 1000.0);
    EXPECT_EQ(speaker.updatedAt, 1000.0);
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_FALSE(speaker.isPermanent);
    EXPECT_EQ(speaker.duration, 2.5f);
    // The constructor normalises: {3, 4} has length 5, which gives {0.6, 0.8}.
    expectNear(speaker.currentEmbedding, {0.6f, 0.8f});

    EXPECT_NE(Speaker(std::nullopt, std::nullopt, {1}).id(), speaker.id());
    // A zero vector has no direction to normalise. It has to stay zero instead of being divided by
    // its length, which would fill it with NaN.
    EXPECT_EQ(Speaker(std::nullopt, std::nullopt, {0, 0, 0}).currentEmbedding, (std::vector<float>{0, 0, 0}));
    // A given date is kept; only the absent one reads the clock.
    const Speaker dated("7", "Ann", {1}, 0, 5.0, std::nullopt);
    EXPECT_EQ(dated.createdAt, 5.0);
    EXPECT_EQ(dated.updatedAt, 1000.0);
    EXPECT_EQ(dated.name, "Ann");
}

TEST_F(SpeakerRecordTest, AnEmbeddingAtTheAcceptanceFloorChangesNothingAtAll) {
    // Squares of multiples of 2^-15 add up exactly, here to the float 0.01 itself.
    const std::vector<float> atFloor{3276 / 32768.f, 72 / 32768.f, 7 / 32768.f, 3 / 32768.f};
    // The integer squares are 10732176 + 5184 + 49 + 9 = 10737418, and 10737418 / 2^30 is the
    // float nearest to 0.01. The equality matters: a sum one step higher would be accepted and the
    // checks below would fail for the wrong reason.
    ASSERT_EQ(sumOfSquares(atFloor), 0.01f);
    Speaker speaker("1", "One", {1, 0, 0, 0}, 4);
    speaker.addRawEmbedding(RawEmbedding(UUID(), {1, 0, 0, 0}, 10));
    // Speaker's own equality looks at the id alone, so it could not show a change. The JSON form
    // holds all nine fields, the history among them.
    const nlohmann::ordered_json before = speaker;
    // The clock moves on so that a stray write to updatedAt would show up in the comparison.
    setClock2001(2000);

    speaker.updateMainEmbedding(3, atFloor, UUID(), 0.5f);
    // The ordinary constructor normalises, which would lift this vector far above the floor.
    // stored() is used so that the small values themselves reach the check.
    speaker.addRawEmbedding(RawEmbedding::stored(UUID(), atFloor, 20));
    // The sum of squares is NaN here, and every ordering comparison with NaN is false. The check
    // therefore has to accept on "greater than the floor"; one that refuses on "at or below the
    // floor" would let this vector in.
    speaker.updateMainEmbedding(3, {std::nanf(""), 1, 0, 0}, UUID(), 0.5f);
    EXPECT_EQ(nlohmann::ordered_json(speaker), before);

    // Just above the floor the update goes through.
    speaker.updateMainEmbedding(3, {0.1001f, 0, 0, 0}, UUID(), 0.5f);
    // 0.1001 squared is 0.01002, just over 0.01. The count goes from 1 to 2 and the history from
    // one entry to two, so one accepted call changes both.
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
}

TEST_F(SpeakerRecordTest, AFiftyFirstEntryEvictsTheFirstAndRecalculates) {
    // The starting embedding lies along an axis that the history barely touches, so a main
    // embedding that was not recalculated would stand out.
    Speaker speaker("1", std::nullopt, {0, 0, 1});
    std::vector<UUID> ids;
    for (int k = 0; k < 50; ++k) {
        RawEmbedding e = entryAt(k, 0);
        // The segment ids are the way to tell the entries apart: all 50 have the same values, so a
        // comparison of embeddings could not show which one was evicted.
        ids.push_back(e.segmentId());
        speaker.addRawEmbedding(e);
    }
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    // Filling the history happened at 1000. A date of 3000 at the end can come only from the add
    // that evicts.
    setClock2001(3000);
    const RawEmbedding newest(UUID(), {0, 5, 0}, 99);
    speaker.addRawEmbedding(newest);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId(), ids[1]);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), newest.segmentId());
    // The entry is appended as given (normalised by its constructor), the main embedding is the
    // mean of the 50 kept, and the count of updates does not move.
    expectNear(speaker.rawEmbeddings.back().embedding(), {0, 1, 0});
    // The entry's length is sqrt(1.02), about 1.00995, so this is about {0.9901, 0.0990, 0.0990},
    // the form in which the history holds it.
    const std::vector<float> first = unit({1.0f, 0.1f, 0.1f});
    // 49 old entries and the new one add up to about {48.52, 5.85, 4.85}. The division by 50 can
    // be left out, because scaling to unit length cancels any common factor.
    expectNear(speaker.currentEmbedding, unit({49 * first[0], 49 * first[1] + 1, 49 * first[2]}));
    EXPECT_EQ(speaker.updatedAt, 3000.0);
    EXPECT_EQ(speaker.updateCount, 1);
}

TEST_F(SpeakerRecordTest, TheMovingAverageRunsOverTheRecalculatedMainEmbedding) {
    struct Case {
        float alpha;
        std::vector<float> expected;
    };
    // History [1, 0, 0] before; the new embedding [0, 2, 0] joins it, so the recalculated mean is
    // along [1, 1, 0]; alpha weighs that against the new normalised embedding.
    const std::vector<Case> cases{
        {1.0f, unit({1, 1, 0})},
        {0.0f, {0, 1, 0}},
        {0.5f, unit({0.5f * unit({1, 1, 0})[0], 0.5f * unit({1, 1, 0})[1] + 0.5f, 0})},
    };
    // At alpha 0.5 the mean {0.7071, 0.7071, 0} gives {0.3536, 0.3536, 0}, the new embedding adds
    // 0.5 to the second value, and {0.3536, 0.8536, 0} normalises to about {0.3827, 0.9239, 0}.
    // Alpha 1 leaves the mean as it is and alpha 0 leaves only the new embedding.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        // The pass before left the clock at 1500. Without setting it back, the record would be
        // created at the same instant as its update and the check of updatedAt would prove
        // nothing.
        setClock2001(1000);
        // The record starts on the third axis, which is zero in all the expected results. The mean
        // of the history must have replaced this value before the average is taken, or a part of
        // it would remain.
        Speaker speaker("1", std::nullopt, {0, 0, 1}, 1);
        speaker.addRawEmbedding(RawEmbedding(UUID(), {1, 0, 0}, 0));
        setClock2001(1500);
        const UUID segment;
        speaker.updateMainEmbedding(2, {0, 2, 0}, segment, c.alpha);
        expectNear(speaker.currentEmbedding, c.expected);
        ASSERT_EQ(speaker.rawEmbeddings.size(), 2u);
        EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), segment);
        // updateMainEmbedding takes no timestamp; the history entry it appends is dated by the
        // wall clock.
        EXPECT_EQ(speaker.rawEmbeddings.back().timestamp(), 1500.0);
        EXPECT_EQ(speaker.duration, 3.0f);
        EXPECT_EQ(speaker.updateCount, 2);
        EXPECT_EQ(speaker.updatedAt, 1500.0);
    }
}

TEST_F(SpeakerRecordTest, AMainEmbeddingOfAnotherLengthSkipsTheAverageButStillCounts) {
    Speaker speaker("1", std::nullopt, {1, 0});
    // Pushing straight into the vector skips the recalculation that addRawEmbedding would do. The
    // main embedding still has 2 values when the update begins, the history's entry has 4 and the
    // new embedding has 3.
    speaker.rawEmbeddings.push_back(RawEmbedding(UUID(), {1, 0, 0, 0}, 0));
    speaker.updateMainEmbedding(1, {0, 1, 0}, UUID(), 0.5f);
    // The history's first entry sets the length: the 3-value entry is left out of the mean, and
    // the main embedding (now 4 values) no longer matches the new one.
    expectNear(speaker.currentEmbedding, {1, 0, 0, 0});
    // The entry that does not fit is kept in the history even though the mean passes over it.
    EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
    EXPECT_EQ(speaker.updateCount, 2);
}

TEST_F(SpeakerRecordTest, MergingPastTheCapacityKeepsTheNewestFiftyNewestFirst) {
    // The two records differ in each field that is checked later, so the result shows where a
    // value comes from: identity, name, creation date and permanence stay the receiver's, while
    // durations (2 + 3) and update counts (4 + 5) are added.
    Speaker receiver("1", "One", {1, 0, 0}, 2, 10.0, 10.0, true);
    Speaker other("2", "Two", {0, 1, 0}, 3);
    receiver.updateCount = 4;
    other.updateCount = 5;
    // Interleaved times: the receiver holds the even ones, the other the odd ones.
    for (int k = 0; k < 30; ++k) {
        receiver.rawEmbeddings.push_back(entryAt(2 * k, 0));
        other.rawEmbeddings.push_back(entryAt(2 * k + 1, 1));
    }
    setClock2001(4000);
    receiver.mergeWith(other);
    std::vector<double> expected;
    // The 60 joined entries have the times 0 to 59. Keeping 50 of them drops 0 to 9, so the list
    // runs from 59 down to 10.
    for (int t = 59; t >= 10; --t) expected.push_back(t);
    EXPECT_EQ(timestampsOf(receiver), expected);
    EXPECT_EQ(receiver.id(), "1");
    EXPECT_EQ(receiver.name, "One");
    EXPECT_EQ(receiver.createdAt, 10.0);
    EXPECT_TRUE(receiver.isPermanent);
    EXPECT_EQ(receiver.duration, 5.0f);
    EXPECT_EQ(receiver.updateCount, 9);
    EXPECT_EQ(receiver.updatedAt, 4000.0);
    // 25 entries of each side kept: the mean lies on the diagonal of the two axes.
    EXPECT_NEAR(receiver.currentEmbedding[0], receiver.currentEmbedding[1], 1e-6f);

    // The next add evicts the first entry, the newest of the merged ones.
    receiver.addRawEmbedding(entryAt(100, 2));
    // Eviction goes by position and not by age. After the merge the front is 59, which is dropped,
    // so the history now reads 58 down to 10 and then 100. Code that needs the entries in order of
    // time has to sort them itself.
    ASSERT_EQ(receiver.rawEmbeddings.size(), 50u);
    EXPECT_EQ(receiver.rawEmbeddings.front().timestamp(), 58.0);
    EXPECT_EQ(receiver.rawEmbeddings.back().timestamp(), 100.0);
}

TEST_F(SpeakerRecordTest, EqualTimesKeepTheJoinedOrderAndShortHistoriesAreNotSorted) {
    struct Case {
        int receiverCount, otherCount;
        double receiverTime, otherTime;
        int keptFromReceiver, keptFromOther;
    };
    // With 60 entries of equal time the sort has to be stable: the first 50 are then the
    // receiver's 30 and the first 20 of the other. With 40 entries there is nothing to cut and so
    // no sort, although the other's entries are newer.
    const std::vector<Case> cases{
        {30, 30, 5, 5, 30, 20}, // a tie over the cut: the receiver's entries come first
        {20, 20, 1, 9, 20, 20}, // 40 entries stay in joined order, older receiver first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiverCount + c.otherCount);
        Speaker receiver("1", std::nullopt, {1, 0, 0});
        Speaker other("2", std::nullopt, {0, 1, 0});
        std::vector<UUID> expected;
        std::vector<UUID> otherIds;
        for (int k = 0; k < c.receiverCount; ++k) {
            receiver.rawEmbeddings.push_back(entryAt(c.receiverTime, k));
            // The expected ids are collected in joined order, receiver first, up to the number
            // that should survive the cut.
            if (k < c.keptFromReceiver) expected.push_back(receiver.rawEmbeddings.back().segmentId());
        }
        for (int k = 0; k < c.otherCount; ++k) {
            other.rawEmbeddings.push_back(entryAt(c.otherTime, k));
            if (k < c.keptFromOther) expected.push_back(other.rawEmbeddings.back().segmentId());
        }
        // A name passed to the merge replaces the receiver's name; the merge without one, tested
        // above, leaves it alone.
        receiver.mergeWith(other, "Both");
        std::vector<UUID> kept;
        for (const auto& e : receiver.rawEmbeddings) kept.push_back(e.segmentId());
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(receiver.name, "Both");
    }
}

TEST_F(SpeakerRecordTest, MergingEmptyHistoriesKeepsTheMainEmbedding) {
    Speaker receiver("1", std::nullopt, {1, 0}, 1);
    const Speaker other("2", std::nullopt, {0, 1}, 2);
    setClock2001(5000);
    // With no entry on either side there is nothing to average, so the main embedding stays and
    // the other's is not blended in. Durations, counts and the date are still updated.
    receiver.mergeWith(other);
    expectNear(receiver.currentEmbedding, {1, 0});
    EXPECT_EQ(receiver.duration, 3.0f);
    EXPECT_EQ(receiver.updateCount, 2);
    EXPECT_EQ(receiver.updatedAt, 5000.0);
}

TEST_F(SpeakerRecordTest, RemovingEntriesRecalculatesExceptWhenTheHistoryEmpties) {
    Speaker speaker("1", std::nullopt, {0, 0, 1});
    const RawEmbedding a(UUID(), {1, 0, 0}, 1), b(UUID(), {0, 1, 0}, 2);
    speaker.addRawEmbedding(a);
    speaker.addRawEmbedding(b);
    // An id that is not in the history gives an empty optional and leaves the entries in place.
    EXPECT_FALSE(speaker.removeRawEmbedding(UUID()).has_value());
    EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);

    setClock2001(6000);
    const auto removedA = speaker.removeRawEmbedding(a.segmentId());
    ASSERT_TRUE(removedA.has_value());
    EXPECT_EQ(removedA->segmentId(), a.segmentId());
    expectNear(speaker.currentEmbedding, {0, 1, 0});
    EXPECT_EQ(speaker.updatedAt, 6000.0);

    setClock2001(7000);
    // Taking out the last entry leaves nothing to average. The main embedding keeps its last value
    // and updatedAt stays at 6000, even though an entry was removed at 7000.
    const auto removedB = speaker.removeRawEmbedding(b.segmentId());
    ASSERT_TRUE(removedB.has_value());
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    expectNear(speaker.currentEmbedding, {0, 1, 0});
    EXPECT_EQ(speaker.updatedAt, 6000.0);
}

TEST_F(SpeakerRecordTest, SnapshotIdsAreDecimalIntegersOrNonNegativeHashes) {
    struct Numeric {
        const char* id;
        std::int64_t expected;
    };
    // A sign and leading zeros are accepted, and so is the whole 64-bit range. The smallest value
    // needs care: its magnitude does not fit a positive int64, so parsing the digits first and
    // negating afterwards would overflow.
    const std::vector<Numeric> numeric{{"7", 7},
                                       {"-3", -3},
                                       {"+12", 12},
                                       {"007", 7},
                                       {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                       {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
    for (const Numeric& c : numeric) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Speaker(c.id, std::nullopt, {1}).toSendable().id(), c.expected);
    }
    // Each of these takes the hash path: never negative, and the same text gives the same value
    // within the run.
    for (const char* id :
         {"7a", " 7", "7 ", "+", "-", "", "+-5", "99999999999999999999", "9223372036854775808",
          "-9223372036854775809", "\xD9\xA3", "a", "b", "c", "d", "e", "f"}) {
        SCOPED_TRACE(id);
        // The list covers text around a number, lone and doubled signs, the empty text, values one
        // past either end of the range, and bytes outside ASCII. None of these may be read as a
        // partial number, such as 7 from "7a".
        const std::int64_t value = Speaker(id, std::nullopt, {1}).toSendable().id();
        // A hash cast straight to a signed integer would be negative whenever its top bit is set.
        // The single letters at the end of the list add more chances for such a hash to turn up.
        EXPECT_GE(value, 0);
        EXPECT_EQ(SendableSpeaker::integerId(id), value);
    }
}

TEST_F(SpeakerRecordTest, ASnapshotCopiesTheRecordAndLabelsItself) {
    Speaker speaker("7", "", {3, 4}, 1.5f, 10.0, 20.0);
    const SendableSpeaker snapshot = speaker.toSendable();
    // An empty name makes the label fall back to the id; a name that is set is the label itself.
    EXPECT_EQ(snapshot.label(), "Speaker #7");
    EXPECT_EQ(snapshot.duration(), 1.5f);
    EXPECT_EQ(snapshot.mainEmbedding(), speaker.currentEmbedding);
    EXPECT_EQ(snapshot.createdAt(), 10.0);
    EXPECT_EQ(snapshot.updatedAt(), 20.0);
    speaker.name = "Ann";
    EXPECT_EQ(SendableSpeaker(speaker).label(), "Ann");
    // The record was renamed after the snapshot was taken, so an empty name here shows that the
    // snapshot holds its own copy.
    EXPECT_EQ(snapshot.name(), "");
}

TEST_F(SpeakerRecordTest, RecordsAreEqualByIdAndSnapshotsByIdAndName) {
    // The first two share nothing but the id, and the third differs from the first in the id
    // alone. Together they show that the id decides equality.
    const Speaker a("5", "Ann", {1, 0}, 1), b("5", "Bea", {0, 1}, 9), c("6", "Ann", {1, 0}, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    EXPECT_FALSE(a == c);

    const SendableSpeaker sa = a.toSendable(), sb = b.toSendable(), sc = c.toSendable();
    EXPECT_FALSE(sa == sb);
    // Snapshots with different names are unequal yet hash alike, because the name is left out of
    // the hash. That is allowed: equal objects must have equal hashes, but unequal ones may
    // collide.
    EXPECT_EQ(std::hash<SendableSpeaker>{}(sa), std::hash<SendableSpeaker>{}(sb));
    // Duration, embedding and dates all differ here and the two are still equal, since id and name
    // are all that counts.
    EXPECT_EQ(sa, SendableSpeaker(5, "Ann", 7, {}, 0, 0));
    EXPECT_FALSE(sa == sc);
}

nlohmann::ordered_json sampleSpeakerJson() {
    // The duration and the dates are fractions that binary floating point holds exactly, so the
    // JSON tests can compare them with plain equality.
    Speaker speaker("3", "Cy", {3, 4}, 2.25f, 10.5, 11.5, true);
    speaker.updateCount = 12;
    // Pushed directly, so that no recalculation turns the main embedding {0.6, 0.8} into the
    // entry's {1, 0}. The UUID is given in lower case and is expected in upper case in the JSON.
    speaker.rawEmbeddings.push_back(
        RawEmbedding(*UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), {1, 0}, 7.25));
    return speaker;
}

TEST_F(SpeakerRecordTest, TheJsonFormHasNineKeysInOrderAndReadsBackAsItStands) {
    // ordered_json keeps keys in the order they were written. The plain json type sorts them, so
    // the order could not be checked there.
    const nlohmann::ordered_json json = sampleSpeakerJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt",
                                              "updatedAt", "updateCount", "rawEmbeddings", "isPermanent"}));
    // The float 0.6 widened to double would print as 0.6000000238418579. The record has to write
    // the short decimal form for this text to come out.
    EXPECT_EQ(json["currentEmbedding"].dump(), "[0.6,0.8]");
    EXPECT_EQ(
        json["rawEmbeddings"][0].dump(),
        R"({"segmentId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","embedding":[1.0,0.0],"timestamp":7.25})");

    // Values stand as read: nothing normalised again, the history neither cut nor averaged.
    nlohmann::ordered_json edited = json;
    edited["currentEmbedding"] = {3, 4};
    edited["rawEmbeddings"][0]["embedding"] = {0, 2};
    edited["rawEmbeddings"][0]["segmentId"] = "00000000-0000-1000-0000-0000000000ab"; // not version 4
    // Unknown keys are ignored, in the record and in a history entry alike.
    edited["extra"] = "ignored";
    edited["rawEmbeddings"][0]["extra"] = 1;
    const Speaker read = Speaker::fromJson(edited);
    EXPECT_EQ(read.id(), "3");
    EXPECT_EQ(read.name, "Cy");
    EXPECT_EQ(read.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(read.duration, 2.25f);
    EXPECT_EQ(read.createdAt, 10.5);
    EXPECT_EQ(read.updatedAt, 11.5);
    EXPECT_EQ(read.updateCount, 12);
    EXPECT_TRUE(read.isPermanent);
    ASSERT_EQ(read.rawEmbeddings.size(), 1u);
    EXPECT_EQ(read.rawEmbeddings[0].embedding(), (std::vector<float>{0, 2}));
    EXPECT_EQ(read.rawEmbeddings[0].segmentId().uuidString(), "00000000-0000-1000-0000-0000000000AB");
    EXPECT_EQ(read.rawEmbeddings[0].timestamp(), 7.25);
    // The plain json type sorts its keys, so this round trip also shows that reading goes by key
    // name and not by position. Comparing as plain json leaves the order out of the comparison as
    // well.
    EXPECT_EQ(nlohmann::json(Speaker::fromJson(nlohmann::json(json))), nlohmann::json(json));
}

TEST_F(SpeakerRecordTest, AMissingKeyOrAValueOfTheWrongTypeRefusesTheWholeRecord) {
    const nlohmann::ordered_json good = sampleSpeakerJson();
    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                            "updateCount", "rawEmbeddings", "isPermanent"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each key means that exactly one is absent at a time.
        nlohmann::ordered_json missing = good;
        missing.erase(key);
        EXPECT_THROW(Speaker::fromJson(missing), nlohmann::json::exception);
    }
    struct Wrong {
        const char* what;
        nlohmann::ordered_json::json_pointer at;
        nlohmann::ordered_json value;
    };
    using Pointer = nlohmann::ordered_json::json_pointer;
    // Some of these need a check beyond a plain read: the library's conversion to an integer would
    // cut 1.5 to 1, and looping over an empty object finds no entries, just like an empty history.
    // The UUID without hyphens is padded to 36 characters, so its length alone does not give it
    // away.
    const std::vector<Wrong> wrong{
        {"a number as permanence", Pointer("/isPermanent"), 1},
        {"a fraction as count", Pointer("/updateCount"), 1.5},
        {"a number as id", Pointer("/id"), 3},
        {"a text in the embedding", Pointer("/currentEmbedding/1"), "x"},
        {"a date as text", Pointer("/createdAt"), "2001"},
        {"no UUID", Pointer("/rawEmbeddings/0/segmentId"), "not-a-uuid"},
        {"a UUID with a letter past F", Pointer("/rawEmbeddings/0/segmentId"),
         "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"a UUID without hyphens", Pointer("/rawEmbeddings/0/segmentId"),
         "E621E1F8C36C495A93FC0C247A3E6E5F0000"},
        {"an entry without timestamp",
         Pointer("/rawEmbeddings/0"),
         {{"segmentId", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"embedding", {1}}}},
        {"a history that is no array", Pointer("/rawEmbeddings"), nlohmann::ordered_json::object()},
    };
    for (const Wrong& c : wrong) {
        SCOPED_TRACE(c.what);
        nlohmann::ordered_json edited = good;
        edited[c.at] = c.value;
        // Type errors, absent keys and malformed UUIDs all surface as the JSON library's
        // exception, so a caller needs one handler for a record that cannot be read.
        EXPECT_THROW(Speaker::fromJson(edited), nlohmann::json::exception);
    }
    Speaker notFinite("1", std::nullopt, {1});
    // Set on the field directly, past the constructor. The conversion to JSON itself has to throw,
    // because the library would otherwise write NaN as null, which could not be read back as a
    // number.
    notFinite.currentEmbedding = {std::nanf("")};
    EXPECT_THROW(static_cast<void>(nlohmann::json(notFinite)), nlohmann::json::exception);
}

TEST_F(SpeakerRecordTest, AnOverlongDecodedHistoryStaysAtItsLengthThroughAddsAndIsCutByAMerge) {
    nlohmann::ordered_json json = sampleSpeakerJson();
    json["rawEmbeddings"] = nlohmann::ordered_json::array();
    for (int k = 0; k < 80; ++k) json["rawEmbeddings"].push_back(entryAt(k, k));
    Speaker speaker = Speaker::fromJson(json);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 80u);
    // Each add drops one entry and appends one, so an overlong history keeps its 80 entries
    // instead of shrinking to 50. Three adds drop the times 0, 1 and 2.
    for (int k = 0; k < 3; ++k) speaker.addRawEmbedding(entryAt(100 + k, 0));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 80u);
    EXPECT_EQ(speaker.rawEmbeddings.front().timestamp(), 3.0);
    EXPECT_EQ(speaker.rawEmbeddings.back().timestamp(), 102.0);

    // The other history is empty, but the 80 joined entries are over the capacity and so are
    // sorted and cut. The three added ones (102, 101, 100) and 47 of the old ones (79 down to 33)
    // remain.
    speaker.mergeWith(Speaker("2", std::nullopt, {1}));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().timestamp(), 102.0);
    EXPECT_EQ(speaker.rawEmbeddings.back().timestamp(), 33.0);
}

} // namespace
} // namespace murmelix::speaker_record_test
