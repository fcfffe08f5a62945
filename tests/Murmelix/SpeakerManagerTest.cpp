/*
 * Exercises a store of speaker records through its public calls: attributing embeddings to
 * speakers, inserting and bulk loading records, merging, removing and moving segments between
 * them. The fixture fixes the wall clock and records log lines, so the tests can compare exact
 * timestamps and exact messages. Test voices are mostly unit vectors along axes, which makes
 * cosine distances easy to predict: 0 on the same axis, 1 on different ones. Where a test checks a
 * call's messages after seeding records, it clears the log in between, and it sets the clock
 * before calls whose timestamps matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/RawEmbedding.hpp"
#include "Murmelix/Speaker.hpp"
#include "Murmelix/SpeakerManager.hpp"
#include "Murmelix/SpeakerUtilities.hpp"
#include "Murmelix/VDSPOperations.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UUID.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using murmelix::RawEmbedding;
using murmelix::Speaker;
using murmelix::SpeakerInitializationMode;
using murmelix::SpeakerManager;
using platform::foundation::UUID;
using platform::system::LogType;
using LogLines = std::vector<std::string>;

constexpr double startOfTest = 700000000; // seconds since 2001

// The unit vector along axis `axis`, or cos θ along it and sin θ along the next one.
std::vector<float> axisVector(std::size_t axis, double cosine = 1) {
    // The squares of cosine and sine add up to 1, so the vector keeps unit length and lies 1 -
    // cosine away from the plain axis vector. A cosine of 0.45 gives about 0.893 on the next axis
    // and a distance of 0.55. With a cosine other than 1, `axis` must not be the last index, as
    // the next one is written too.
    std::vector<float> v(SpeakerManager::embeddingSize, 0.0f);
    v[axis] = static_cast<float>(cosine);
    if (cosine != 1) v[axis + 1] = static_cast<float>(std::sqrt(1 - cosine * cosine));
    return v;
}

Speaker knownRecord(const std::string& id, std::size_t axis, std::size_t history = 0,
                    bool permanent = false) {
    // The record is dated 100 seconds before the test's start, so a timestamp taken from the clock
    // during a test can be told from one that was carried over.
    Speaker speaker(id, "Known " + id, axisVector(axis), 5.0f, startOfTest - 100, startOfTest - 100,
                    permanent);
    // Every history entry repeats the record's own vector under a fresh segment id, so averaging
    // the history gives the same direction again.
    for (std::size_t i = 0; i < history; ++i)
        speaker.addRawEmbedding(RawEmbedding(UUID(), axisVector(axis), startOfTest));
    return speaker;
}

class SpeakerManagerTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        setNow(startOfTest);
        // The `manager` member is built with the fixture object, before SetUp runs, so anything
        // logged during its construction is not in the recorder. The recorder is also dropped
        // before the base class tears down.
        recorder_.emplace("SpeakerManager");
    }
    void TearDown() override {
        recorder_.reset();
        PlatformTest::TearDown();
    }
    static void setNow(double secondsSince2001) {
        platform::dispatch::Clock::setWallClock(secondsSince2001 +
                                                platform::dispatch::Clock::referenceDateOffset);
    }
    // The manager's lines since the test began or last cleared them.
    quorvel::test::LogRecorder& log() { return *recorder_; }
    // Each of these lists holds a single severity, so comparing one of them says nothing about its
    // order relative to the others.
    LogLines infos() { return log().logged(LogType::info); }
    LogLines warnings() { return log().echoed("WARN"); }
    LogLines errors() { return log().echoed("ERROR"); }

    // The first two numbers are distances: below 0.65 speech goes to a stored speaker, and below
    // 0.45 it also refines that speaker's voice print. The third is the shortest speech, in
    // seconds, that may found a new speaker; the tests create one at exactly 1.0 and are refused
    // at 0.5.
    SpeakerManager manager{0.65f, 0.45f, 1.0f, 2.0f};
    std::optional<quorvel::test::LogRecorder> recorder_;
};

TEST_F(SpeakerManagerTest, TheFirstLongEnoughEmbeddingFoundsSpeakerOne) {
    // Not unit length: stored normalised.
    std::vector<float> embedding = axisVector(0);
    embedding[0] = 2;
    const std::optional<Speaker> created = manager.assignSpeaker(embedding, 1.5f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "1");
    EXPECT_EQ(created->name, "Speaker 1");
    EXPECT_EQ(created->currentEmbedding, axisVector(0));
    EXPECT_EQ(created->duration, 1.5f);
    EXPECT_EQ(created->createdAt, startOfTest);
    EXPECT_EQ(created->updatedAt, startOfTest);
    ASSERT_EQ(created->rawEmbeddings.size(), 1u);
    EXPECT_EQ(created->rawEmbeddings[0].embedding(), axisVector(0));
    // With nothing stored there is no closest speaker, so the distance is reported as infinity.
    EXPECT_EQ(infos(), LogLines{"Created new speaker 1 (distance to closest: inf)"});
    EXPECT_EQ(manager.nextSpeakerId(), 2);
    EXPECT_EQ(manager.highestSpeakerId(), 1);
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 1u);

    // The arguments assignment ignores: still "Speaker 2".
    const std::optional<Speaker> second =
        manager.assignSpeaker(axisVector(1), 1.0f, 0.0f, std::nullopt, "Alice");
    // Axis 1 lies 1.0 from speaker 1, beyond the 0.65 limit, so a new speaker is founded. Its 1.0
    // s of speech equals the minimum, which is enough.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "2");
    EXPECT_EQ(second->name, "Speaker 2");
    EXPECT_EQ(infos().back(), "Created new speaker 2 (distance to closest: 1.0)");
}

TEST_F(SpeakerManagerTest, RefusedAssignmentsChangeNothing) {
    struct Case {
        const char* what;
        std::vector<float> embedding;
        float duration;
        const char* error;
        const char* debug;
    };
    // Each row fails for one reason only. The wrongly sized vectors come with 5 s of speech, which
    // would be long enough, and the short ones have a valid vector that matches nobody. The NaN
    // row matters because every ordered comparison with NaN is false, so a check written as
    // "duration < minimum" would let it through.
    const Case cases[] = {
        {"255 values", std::vector<float>(255, 1.0f), 5.0f, "Invalid embedding size: 255", nullptr},
        {"257 values", std::vector<float>(257, 1.0f), 5.0f, "Invalid embedding size: 257", nullptr},
        {"too short", axisVector(3), 0.5f, nullptr, "Audio segment too short (0.5s) to create new speaker"},
        {"no duration", axisVector(3), std::numeric_limits<float>::quiet_NaN(), nullptr,
         "Audio segment too short (nans) to create new speaker"},
    };
    // Storing id 1 moves the next id to 2, the value that each refusal below has to leave in
    // place.
    manager.upsertSpeaker(knownRecord("1", 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log().clear();
        EXPECT_FALSE(manager.assignSpeaker(c.embedding, c.duration));
        EXPECT_EQ(manager.speakerCount(), 1u);
        EXPECT_EQ(manager.nextSpeakerId(), 2);
        EXPECT_EQ(errors(), c.error ? LogLines{c.error} : LogLines{});
        EXPECT_EQ(log().logged(LogType::debug), c.debug ? LogLines{c.debug} : LogLines{});
    }
}

TEST_F(SpeakerManagerTest, ScansMeasureDistancesAsTheUtilitiesDo) {
    // Records of unit length, just off it (within the utilities' tolerance), far from it, all zeros
    // and of another length, against probes of the same kinds.
    std::mt19937 random(5);
    // The generator's seed is fixed, so the same voices are drawn on every run with the same
    // library.
    std::normal_distribution<float> draw(0.0f, 1.0f);
    const auto voice = [&](float length) {
        std::vector<float> v(SpeakerManager::embeddingSize);
        for (float& x : v) x = draw(random);
        const std::vector<float> unit = murmelix::VDSPOperations::l2Normalize(v);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = unit[i] * length;
        return v;
    };
    const float lengths[] = {1.0f, 1.0003f, 3.0f, 0.0f};
    std::vector<Speaker> stored;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        Speaker speaker(std::to_string(i + 1), std::nullopt, axisVector(0));
        // The vector is set on the field after construction, so the lengths 1.0003, 3 and 0 are in
        // the record when it is handed over.
        speaker.currentEmbedding = voice(lengths[i]); // kept as given by bulk loading
        stored.push_back(speaker);
    }
    stored[1].currentEmbedding = stored[0].currentEmbedding; // record 1's voice, slightly longer
    // Stretching one component changes the length and, very slightly, the direction. Against the
    // probe that equals record 1, this gives a distance close to zero, where small differences in
    // rounding would show.
    stored[1].currentEmbedding[0] *= 1.0003f;
    manager.initializeKnownSpeakers(stored, SpeakerInitializationMode::overwrite, false);
    // Bulk loading skips records of the wrong length, so the three-value record has to come in
    // through upsertSpeaker, which stores it.
    manager.upsertSpeaker("short", std::nullopt, {1.0f, 0.0f, 0.0f}, 1.0f, {}, 1, std::nullopt, std::nullopt,
                          false);
    std::vector<std::vector<float>> probes = {voice(1.0f), voice(2.5f), stored[0].currentEmbedding,
                                              std::vector<float>(SpeakerManager::embeddingSize, 0.0f)};
    for (const std::vector<float>& probe : probes) {
        // The limit is inclusive, so infinity lets through every distance that is not NaN, an
        // infinite one included. That is why all five records must come back, even for the
        // all-zero probe.
        const auto matches = manager.findMatchingSpeakers(probe, std::numeric_limits<float>::infinity());
        ASSERT_EQ(matches.size(), 5u);
        for (const auto& match : matches) {
            SCOPED_TRACE(match.id);
            const float expected = murmelix::SpeakerUtilities::cosineDistance(
                probe, manager.getSpeaker(match.id)->currentEmbedding);
            // The comparison is exact on purpose: the scan must give the same float as the
            // utility, not merely a close one. Two infinities compare equal here, whereas a NaN on
            // either side would fail.
            EXPECT_EQ(match.distance, expected);
        }
    }
}

TEST_F(SpeakerManagerTest, ADistanceAtTheThresholdIsFoundButNotAttributed) {
    manager.upsertSpeaker(knownRecord("1", 0));
    // Orthogonal vectors lie exactly 1 apart.
    const auto found = manager.findSpeaker(axisVector(1), 1.0f);
    EXPECT_EQ(found.id, std::optional<std::string>("1"));
    EXPECT_EQ(found.distance, 1.0f);
    const auto matching = manager.findMatchingSpeakers(axisVector(1), 1.0f);
    ASSERT_EQ(matching.size(), 1u);
    EXPECT_EQ(matching[0].id, "1");
    EXPECT_EQ(matching[0].distance, 1.0f);
    // A miss reports infinity along with the empty id, not the distance of 1.0 to the nearest
    // speaker, so callers can't learn from it how close the best candidate was.
    const auto beyond = manager.findSpeaker(axisVector(1), 0.999f);
    EXPECT_FALSE(beyond.id);
    EXPECT_EQ(beyond.distance, std::numeric_limits<float>::infinity());

    // Speaker 1 is exactly 1.0 away, which is not below the 1.0 passed here nor below the
    // manager's own 0.65. The speech therefore founds speaker 2, and speaker 1 keeps its 5
    // seconds.
    const std::optional<Speaker> assigned = manager.assignSpeaker(axisVector(1), 2.0f, 1.0f, 1.0f);
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->id(), "2");
    EXPECT_EQ(manager.getSpeaker("1")->duration, 5.0f);
}

TEST_F(SpeakerManagerTest, AMatchRefinesOnlyBelowTheEmbeddingThreshold) {
    struct Case {
        const char* what;
        double cosine; // distance 1 - cosine
        bool refines;
    };
    // Both distances are under 0.65, so both are matches. The first, 1 - 0.707 = 0.293, is also
    // under 0.45 and refines the voice print; the second, 0.55, falls between the two limits and
    // only adds speech.
    const Case cases[] = {{"distance 0.29", std::sqrt(0.5), true}, {"distance 0.55", 0.45, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the store restarts the ids, so the speaker founded in each case is again
        // number 1.
        manager.reset(false);
        setNow(startOfTest);
        ASSERT_TRUE(manager.assignSpeaker(axisVector(0), 2.0f));
        setNow(startOfTest + 60);
        // A quarter of a second is too short to found a speaker but enough for a match, since the
        // minimum applies only to new ones. The total becomes 2 + 0.25 = 2.25 s, which a float
        // holds exactly.
        const std::optional<Speaker> assigned = manager.assignSpeaker(axisVector(0, c.cosine), 0.25f);
        ASSERT_TRUE(assigned);
        EXPECT_EQ(assigned->id(), "1");
        EXPECT_EQ(manager.speakerCount(), 1u);
        EXPECT_EQ(assigned->duration, 2.25f);
        EXPECT_EQ(assigned->updatedAt, startOfTest + 60);
        EXPECT_EQ(assigned->createdAt, startOfTest);
        // Duration and update time move on every match, but the history and the update count grow
        // only when the voice print is refined.
        EXPECT_EQ(assigned->rawEmbeddings.size(), c.refines ? 2u : 1u);
        EXPECT_EQ(assigned->updateCount, c.refines ? 2 : 1);
        // The second vector has about 0.707 on axis 1, so any blend with the stored axis 0 vector
        // leaves a positive value there. Without refinement the stored vector must be unchanged to
        // the last bit.
        if (c.refines)
            EXPECT_GT(assigned->currentEmbedding[1], 0.0f);
        else
            EXPECT_EQ(assigned->currentEmbedding, axisVector(0));
    }
}

TEST_F(SpeakerManagerTest, AnAllZeroEmbeddingFoundsASpeakerWithoutHistory) {
    manager.upsertSpeaker(knownRecord("1", 0));
    const std::optional<Speaker> created =
        manager.assignSpeaker(std::vector<float>(SpeakerManager::embeddingSize, 0.0f), 1.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "2");
    // A zero vector has no direction to match or to average. The speaker is still created from its
    // 1.0 s of speech, but the vector is left out of the history, where an ordinary founding
    // embedding would be the first entry.
    EXPECT_TRUE(created->rawEmbeddings.empty());
    EXPECT_EQ(created->currentEmbedding, std::vector<float>(SpeakerManager::embeddingSize, 0.0f));
}

TEST_F(SpeakerManagerTest, UpsertsMoveTheCountersAndKeepPermanence) {
    manager.assignSpeaker(axisVector(0), 2.0f);
    manager.assignSpeaker(axisVector(1), 2.0f);
    ASSERT_EQ(manager.nextSpeakerId(), 3);
    // A numeric id above the highest one pulls the counter to one past it: after 7 the next id is
    // 8, and the unused ids 3 to 6 are passed over.
    manager.upsertSpeaker("7", std::nullopt, axisVector(2), 1.0f, {}, 4, std::nullopt, std::nullopt, true);
    EXPECT_EQ(manager.nextSpeakerId(), 8);
    EXPECT_EQ(manager.highestSpeakerId(), 7);
    // Without a name, an upserted record is named after its bare id, unlike an assigned one, which
    // is called "Speaker N". The missing dates are filled in from the clock.
    EXPECT_EQ(manager.getSpeaker("7")->name, "7");
    EXPECT_EQ(manager.getSpeaker("7")->createdAt, startOfTest);
    EXPECT_EQ(infos().back(), "Inserted new speaker: 7");
    EXPECT_EQ(manager.assignSpeaker(axisVector(3), 2.0f)->id(), "8");

    // Ids that do not read as numbers, and lower ones, leave the counters alone.
    for (const char* id : {"-3", "+", "7a", " 9", "99999999999999999999", "Alice"})
        manager.upsertSpeaker(id, std::nullopt, axisVector(4), 1.0f, {}, 1, std::nullopt, std::nullopt,
                              false);
    // The counter still stands one past the 8 just assigned. Had " 9" been read as 9, it would now
    // be 10. The row of twenty nines does not fit in 64 bits and counts as no number.
    EXPECT_EQ(manager.nextSpeakerId(), 9);
    // A leading plus sign is accepted, so this reads as 12 and the next id becomes 13.
    manager.upsertSpeaker("+12", std::nullopt, axisVector(4), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(manager.nextSpeakerId(), 13);

    // Replacing the permanent record with permanence false: still permanent, same creation date.
    setNow(startOfTest + 30);
    std::vector<float> unnormalised = axisVector(5);
    unnormalised[5] = 2;
    // The creation date passed here is dropped because the record already exists, and the false
    // flag does not take its permanence away. With no update time given, the clock supplies it. Id
    // 7 is below the highest id, so the counter stays at 13.
    manager.upsertSpeaker("7", "Bob", unnormalised, 9.0f, {}, 11, startOfTest - 500, std::nullopt, false);
    const Speaker updated = *manager.getSpeaker("7");
    EXPECT_TRUE(updated.isPermanent);
    EXPECT_EQ(updated.createdAt, startOfTest);
    EXPECT_EQ(updated.updatedAt, startOfTest + 30);
    EXPECT_EQ(updated.name, "Bob");
    // Upserting stores the vector at its given length of 2, whereas assignSpeaker normalises what
    // it stores.
    EXPECT_EQ(updated.currentEmbedding, unnormalised);
    EXPECT_EQ(updated.updateCount, 11);
    EXPECT_EQ(infos().back(), "Updated existing speaker: 7");
    EXPECT_EQ(manager.nextSpeakerId(), 13);
}

TEST_F(SpeakerManagerTest, TheIdsStopAtTheTopOfTheRange) {
    // This id is one below the largest 64-bit signed value, so exactly one id is left to hand out.
    manager.upsertSpeaker("9223372036854775806", std::nullopt, axisVector(0), 1.0f, {}, 1, std::nullopt,
                          std::nullopt, false);
    EXPECT_EQ(manager.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(manager.assignSpeaker(axisVector(1), 2.0f)->id(), "9223372036854775807");
    EXPECT_EQ(manager.highestSpeakerId(), std::numeric_limits<std::int64_t>::max());
    // The counter stays at the last value because one more would overflow. The next id therefore
    // looks the same before and after the last one is used, and only a refused assignment shows
    // that the ids have run out.
    EXPECT_EQ(manager.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
    log().clear();
    // Axis 2 matches neither stored speaker, so a new id would be needed. The refusal is logged as
    // an error and leaves the store as it was.
    EXPECT_FALSE(manager.assignSpeaker(axisVector(2), 2.0f));
    EXPECT_EQ(errors(), LogLines{"Speaker ids exhausted"});
    EXPECT_EQ(manager.speakerCount(), 2u);
    // A match still gets its speech.
    EXPECT_EQ(manager.assignSpeaker(axisVector(1), 2.0f)->id(), "9223372036854775807");

    // The largest id stored at once: nothing wraps.
    SpeakerManager other(0.65f, 0.45f, 1.0f, 2.0f);
    other.upsertSpeaker("9223372036854775807", std::nullopt, axisVector(0), 1.0f, {}, 1, std::nullopt,
                        std::nullopt, false);
    // Loading a lower id afterwards must neither pull the counters down nor push them past the
    // maximum.
    other.initializeKnownSpeakers({knownRecord("5", 1)}, SpeakerInitializationMode::merge, false);
    EXPECT_EQ(other.highestSpeakerId(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(other.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(other.assignSpeaker(axisVector(2), 2.0f));
}

TEST_F(SpeakerManagerTest, BulkLoadingMeetsAStoredIdByItsMode) {
    // One row is a mode combined with the stored record's permanence and the preserve flag. The
    // stored record has 2 history entries and the given one 3, so the count tells what happened: 2
    // means kept, 3 replaced and 5 merged.
    struct Case {
        SpeakerInitializationMode mode;
        bool permanent;
        bool preserve;
        std::string warning; // empty for none
        std::string name;    // of the record stored afterwards
        std::size_t history;
    };
    const Case cases[] = {
        {SpeakerInitializationMode::skip, false, true,
         "Speaker 1 is already initialized. Skipping new speaker.", "Known 1", 2},
        {SpeakerInitializationMode::skip, true, false,
         "Speaker 1 is already initialized. Skipping new speaker.", "Known 1", 2},
        {SpeakerInitializationMode::overwrite, false, true,
         "Speaker 1 is already initialized. Overwriting old speaker.", "Given", 3},
        {SpeakerInitializationMode::overwrite, true, true,
         "Failed to overwrite Speaker 1 because it is permanent. Skipping", "Known 1", 2},
        {SpeakerInitializationMode::overwrite, true, false,
         "Speaker 1 is already initialized. Overwriting old speaker.", "Given", 3},
        {SpeakerInitializationMode::merge, false, true,
         "Speaker 1 is already initialized. Merging with old speaker.", "Given", 5},
        {SpeakerInitializationMode::merge, true, true,
         "Failed to merge Speaker 1 into Speaker 1 because the existing speaker is permanent. Skipping",
         "Known 1", 2},
        // The reset keeps the permanent record, which the overwrite rule then protects.
        {SpeakerInitializationMode::reset, true, true,
         "Failed to overwrite Speaker 1 because it is permanent. Skipping", "Known 1", 2},
        {SpeakerInitializationMode::reset, true, false, "", "Given", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.permanent ? " permanent" : "") +
                     (c.preserve ? " preserved" : ""));
        // Passing false also removes the permanent record left by the previous case; otherwise it
        // would still be there when the next one is set up.
        manager.reset(false);
        manager.upsertSpeaker(knownRecord("1", 0, 2, c.permanent));
        Speaker given = knownRecord("1", 1, 3);
        // The name is the second sign of the outcome: "Given" shows that the loaded record was
        // taken in, by replacement or by merge.
        given.name = "Given";
        log().clear();
        manager.initializeKnownSpeakers({given}, c.mode, c.preserve);
        EXPECT_EQ(warnings(), c.warning.empty() ? LogLines{} : LogLines{c.warning});
        ASSERT_TRUE(manager.hasSpeaker("1"));
        EXPECT_EQ(manager.getSpeaker("1")->name, c.name);
        EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), c.history);
        const bool loaded = c.name == "Given";
        LogLines expected;
        if (c.mode == SpeakerInitializationMode::reset) expected.push_back("Speaker database reset");
        // The number in this line is the given record's own history, so it stays at 3 even after a
        // merge, when the stored record holds 5.
        if (loaded) expected.push_back("Initialized known speaker: 1 with 3 raw embeddings");
        expected.push_back("Initialized with 1 known speakers, next ID will be: 2");
        EXPECT_EQ(infos(), expected);
        EXPECT_EQ(manager.nextSpeakerId(), 2);
    }
}

TEST_F(SpeakerManagerTest, BulkLoadingStoresNewRecordsAsGivenAndSetsTheCounters) {
    // A reset keeping permanent speaker 3, then 1 and 2 loaded, one record of the wrong length skipped.
    manager.upsertSpeaker(knownRecord("3", 0, 1, true));
    // This record is not permanent, so the reset drops it. The next id then falls back from 6 to 4
    // instead of staying past an id that is gone.
    manager.upsertSpeaker(knownRecord("5", 1));
    Speaker unnormalised = knownRecord("2", 2);
    unnormalised.currentEmbedding[2] = 4; // kept as given
    // Had this skipped record counted, the next id would be 10. Only records that are actually
    // stored move the counters.
    Speaker tooShort("9", std::nullopt, {1.0f, 0.0f, 0.0f});
    log().clear();
    manager.initializeKnownSpeakers({knownRecord("1", 3), unnormalised, tooShort},
                                    SpeakerInitializationMode::reset, true);
    EXPECT_EQ(manager.speakerIds(), (LogLines{"1", "2", "3"}));
    EXPECT_EQ(manager.getSpeaker("2")->currentEmbedding[2], 4.0f);
    EXPECT_EQ(warnings(), LogLines{"Skipping speaker 9 - invalid embedding size: 3"});
    EXPECT_EQ(manager.nextSpeakerId(), 4);
    EXPECT_EQ(manager.highestSpeakerId(), 3);
    // The total covers the whole store, so it includes permanent speaker 3, which was kept and not
    // loaded.
    EXPECT_EQ(infos().back(), "Initialized with 3 known speakers, next ID will be: 4");
    EXPECT_EQ(manager.assignSpeaker(axisVector(9), 2.0f)->id(), "4");

    // A repeated id meets the record stored earlier in the same call.
    Speaker again = knownRecord("6", 4, 1);
    again.name = "Again";
    // The first record is stored as new, and the second is then merged into it: 2 + 1 = 3 history
    // entries, under the later record's name.
    manager.initializeKnownSpeakers({knownRecord("6", 4, 2), again}, SpeakerInitializationMode::merge, false);
    EXPECT_EQ(manager.getSpeaker("6")->name, "Again");
    EXPECT_EQ(manager.getSpeaker("6")->rawEmbeddings.size(), 3u);
    EXPECT_EQ(manager.nextSpeakerId(), 7);
}

TEST_F(SpeakerManagerTest, AResetKeepingPermanentRecordsCountsTheirNumericIds) {
    manager.upsertSpeaker(knownRecord("2", 0, 0, true));
    manager.upsertSpeaker(knownRecord("Guest", 1, 0, true));
    manager.upsertSpeaker(knownRecord("10", 2));
    ASSERT_EQ(manager.nextSpeakerId(), 11);
    // Speaker 10 goes, and "Guest" does not read as a number, so 2 is the highest id left and the
    // next one is 3.
    manager.reset(true);
    EXPECT_EQ(manager.speakerIds(), (LogLines{"2", "Guest"}));
    EXPECT_EQ(manager.nextSpeakerId(), 3);
    EXPECT_EQ(manager.highestSpeakerId(), 2);
    manager.reset(false);
    // A full reset also restarts the counters: no highest id, shown as 0, and 1 as the next.
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(manager.nextSpeakerId(), 1);
    EXPECT_EQ(manager.highestSpeakerId(), 0);
    EXPECT_EQ(infos(),
              (LogLines{"Inserted new speaker: 2", "Inserted new speaker: Guest", "Inserted new speaker: 10",
                        "Speaker database reset", "Speaker database reset"}));
}

TEST_F(SpeakerManagerTest, TheAccessorsGiveIdsSortedAsText) {
    for (const char* id : {"2", "10", "1"}) manager.upsertSpeaker(knownRecord(id, 0));
    // Text order compares character by character, so "10" comes before "2". Callers that want
    // numeric order have to sort for themselves.
    EXPECT_EQ(manager.speakerIds(), (LogLines{"1", "10", "2"}));
    // The call returns ids here, not display names: the records are named "Known 1" and so on.
    EXPECT_EQ(manager.getCurrentSpeakerNames(), (LogLines{"1", "10", "2"}));
    EXPECT_EQ(manager.getSpeaker("10")->name, "Known 10");
    EXPECT_FALSE(manager.getSpeaker("3"));
    EXPECT_EQ(manager.getSpeakerList().size(), 3u);
    EXPECT_EQ(manager.findSpeakers([](const Speaker& s) { return s.id() != "10"; }).size(), 2u);
}

TEST_F(SpeakerManagerTest, PermanenceIsMarkedRevokedAndCleared) {
    manager.upsertSpeaker(knownRecord("1", 0));
    manager.upsertSpeaker(knownRecord("2", 1));
    log().clear();
    manager.makeSpeakerPermanent("2");
    manager.makeSpeakerPermanent("1");
    manager.makeSpeakerPermanent("8");
    // Speaker 2 was marked first, yet the list comes back sorted by id, not in the order of
    // marking.
    EXPECT_EQ(manager.permanentSpeakerIds(), (LogLines{"1", "2"}));
    manager.revokePermanence("1");
    manager.revokePermanence("8");
    EXPECT_EQ(manager.permanentSpeakerIds(), LogLines{"2"});
    EXPECT_EQ(infos(), (LogLines{"Marking speaker 2 as permanent.", "Marking speaker 1 as permanent.",
                                 "Revoking permanence from speaker 1."}));
    // An unknown id gives a warning and changes nothing; neither call creates a record for it.
    EXPECT_EQ(warnings(), (LogLines{"Failed to mark speaker 8 as permanent (speaker not found).",
                                    "Failed to revoke permanence from speaker 8 (speaker not found)."}));
    // Clearing the flags empties the list of permanent ids in one go, without naming each speaker.
    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
}

TEST_F(SpeakerManagerTest, RefusedMergesLogNothingAndAPermanentSourceMergesWhenAllowed) {
    manager.upsertSpeaker(knownRecord("1", 0, 2));
    manager.upsertSpeaker(knownRecord("2", 1, 3, true));
    log().clear();
    struct Refusal {
        const char* source;
        const char* destination;
    };
    // These are a speaker merged into itself, an unknown source, an unknown destination, and a
    // permanent source under the default protection. The loop must leave the log empty, so callers
    // get no message when a merge is refused.
    for (const Refusal& r : {Refusal{"1", "1"}, Refusal{"9", "1"}, Refusal{"1", "9"}, Refusal{"2", "1"}}) {
        SCOPED_TRACE(std::string(r.source) + " into " + r.destination);
        manager.mergeSpeaker(r.source, r.destination, "Merged");
        EXPECT_EQ(manager.speakerCount(), 2u);
        EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 2u);
    }
    EXPECT_TRUE(log().entries.empty());

    setNow(startOfTest + 10);
    // The false at the end lifts the protection of the permanent source. The source is removed and
    // the sums land on the destination: 2 + 3 = 5 history entries and 5 + 5 = 10 seconds.
    manager.mergeSpeaker("2", "1", "Merged", false);
    EXPECT_EQ(manager.speakerIds(), LogLines{"1"});
    const Speaker merged = *manager.getSpeaker("1");
    EXPECT_EQ(merged.name, "Merged");
    EXPECT_EQ(merged.rawEmbeddings.size(), 5u);
    EXPECT_EQ(merged.duration, 10.0f);
    EXPECT_EQ(merged.createdAt, startOfTest - 100);
    // Permanence belongs to the destination: the permanent source does not pass it on, and a
    // destination that is permanent itself keeps it, as the next merge shows.
    EXPECT_FALSE(merged.isPermanent);

    // Into a permanent destination: it stays permanent, and keeps its name with none given.
    manager.upsertSpeaker(knownRecord("3", 2, 1, true));
    manager.mergeSpeaker("1", "3");
    EXPECT_EQ(manager.speakerIds(), LogLines{"3"});
    EXPECT_TRUE(manager.getSpeaker("3")->isPermanent);
    EXPECT_EQ(manager.getSpeaker("3")->name, "Known 3");
}

TEST_F(SpeakerManagerTest, MergeablePairsPointAtThePermanentPartner) {
    // Speakers at the same voice print, one far away.
    for (const char* id : {"a", "b", "c"}) manager.upsertSpeaker(knownRecord(id, 0));
    manager.upsertSpeaker(knownRecord("far", 10));
    manager.makeSpeakerPermanent("b");
    log().clear();
    // Speakers a, b and c share one voice print at distance 0, which makes three pairs: a with b,
    // a with c, b with c. "far" is 1.0 away and stays out.
    const auto pairs = manager.findMergeablePairs(0.3f);
    ASSERT_EQ(pairs.size(), 3u);
    for (const auto& pair : pairs) {
        EXPECT_NE(pair.speakerToMerge, "far");
        EXPECT_NE(pair.destination, "far");
        EXPECT_NE(pair.speakerToMerge, "b");
    }
    // A permanent speaker should survive a merge, so b is the destination in both pairs that
    // contain it. The comparison yields 0 or 1, so the sum counts them.
    int intoB = 0;
    for (const auto& pair : pairs) intoB += pair.destination == "b";
    EXPECT_EQ(intoB, 2);

    // Two permanent partners: skipped with one line when asked, else paired in scan order.
    manager.makeSpeakerPermanent("a");
    log().clear();
    // Now a and b are both permanent, so their pair is dropped and the two pairs with c remain.
    const auto excluded = manager.findMergeablePairs(0.3f, true);
    EXPECT_EQ(excluded.size(), 2u);
    const LogLines lines = infos();
    ASSERT_EQ(lines.size(), 1u);
    // Which of the two is named first follows the container's iteration order, which the test does
    // not fix, so both wordings are accepted.
    EXPECT_TRUE(lines[0] == "findMergeablePairs: Skipping a and b as both are permanent" ||
                lines[0] == "findMergeablePairs: Skipping b and a as both are permanent")
        << lines[0];
    const auto included = manager.findMergeablePairs(0.3f, false);
    ASSERT_EQ(included.size(), 3u);
    // Reads the order in which the store iterates, since that decides the direction of a pair with
    // two permanent partners.
    const LogLines keys = [&] {
        LogLines out;
        for (const auto& entry : manager.getAllSpeakers()) out.push_back(entry.first);
        return out;
    }();
    const bool aFirst = std::find(keys.begin(), keys.end(), "a") < std::find(keys.begin(), keys.end(), "b");
    // The speaker met first in the iteration is the one to merge, and the later one is the
    // destination.
    const SpeakerManager::MergeablePair both =
        aFirst ? SpeakerManager::MergeablePair{"a", "b"} : SpeakerManager::MergeablePair{"b", "a"};
    EXPECT_NE(std::find(included.begin(), included.end(), both), included.end());
}

TEST_F(SpeakerManagerTest, APairAtExactlyTheThresholdIsNotProposed) {
    manager.upsertSpeaker(knownRecord("1", 0));
    manager.upsertSpeaker(knownRecord("2", 1));
    // The limit is strict here: at 1.0 the orthogonal pair is left out, and at 1.001 it is found.
    // This differs from findSpeaker and findMatchingSpeakers, which include a distance equal to
    // their limit.
    EXPECT_TRUE(manager.findMergeablePairs(1.0f).empty());
    EXPECT_EQ(manager.findMergeablePairs(1.001f).size(), 1u);
    // With the field also at 1.0, the call without a limit leaves out the same pair.
    manager.speakerThreshold = 1.0f;
    EXPECT_TRUE(manager.findMergeablePairs().empty());
    // An empty store has no pairs to offer.
    EXPECT_TRUE(SpeakerManager(0.5f, 0.3f, 1.0f, 1.0f).findMergeablePairs().empty());
}

TEST_F(SpeakerManagerTest, RemovalsSparePermanentRecords) {
    manager.upsertSpeaker(knownRecord("old", 0));
    manager.upsertSpeaker(knownRecord("oldKept", 1, 0, true));
    manager.upsertSpeaker("recent", std::nullopt, axisVector(2), 1.0f, {}, 1, std::nullopt, startOfTest + 50,
                          false);

    // A cutoff equal to `updatedAt` keeps the record.
    log().clear();
    // The record was last updated at exactly this moment. Only records strictly older than the
    // cutoff are removed, so nothing goes.
    manager.removeSpeakersInactiveSince(startOfTest - 100);
    EXPECT_EQ(manager.speakerCount(), 3u);
    setNow(startOfTest + 100);
    // The cutoff is 60 seconds before the clock, at start + 40. "old" was updated at start - 100
    // and goes, "recent" at start + 50 stays, and "oldKept" is just as old as "old" but protected
    // by its permanence.
    manager.removeSpeakersInactiveFor(60);
    EXPECT_EQ(manager.speakerIds(), (LogLines{"oldKept", "recent"}));
    EXPECT_EQ(infos(), LogLines{"Removing speaker old due to inactivity"});

    std::size_t asked = 0;
    manager.removeSpeakers([&](const Speaker&) {
        ++asked;
        return true;
    });
    // The predicate runs for the permanent record as well, but its answer does not remove it. A
    // predicate with side effects therefore sees protected speakers too.
    EXPECT_EQ(asked, 2u);
    EXPECT_EQ(manager.speakerIds(), LogLines{"oldKept"});
    // Passing false lifts the protection, so the same predicate now empties the store.
    manager.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager.speakerCount(), 0u);

    manager.upsertSpeaker(knownRecord("p", 0, 0, true));
    log().clear();
    manager.removeSpeaker("p");
    manager.removeSpeaker("q");
    // Both failures end in a warning, but the text tells a protected speaker from an unknown one.
    EXPECT_EQ(warnings(), (LogLines{"Failed to remove speaker: p (Speaker is permanent)",
                                    "Failed to remove speaker: q (Speaker not found)"}));
    manager.removeSpeaker("p", false);
    EXPECT_EQ(infos(), LogLines{"Removing speaker: p"});
    EXPECT_EQ(manager.speakerCount(), 0u);
}

TEST_F(SpeakerManagerTest, ASegmentMovesAloneAndNothingIsRecalculated) {
    const UUID moved;
    Speaker source = knownRecord("1", 0);
    source.addRawEmbedding(RawEmbedding(UUID(), axisVector(0), startOfTest));
    // Two entries share one segment id but hold different vectors, so the assertions can tell
    // which of them was moved. They are appended to the history directly, after the ordinary axis
    // 0 entry.
    source.rawEmbeddings.push_back(RawEmbedding(moved, axisVector(1), startOfTest + 1));
    source.rawEmbeddings.push_back(RawEmbedding(moved, axisVector(2), startOfTest + 2));
    manager.upsertSpeaker(source);
    manager.upsertSpeaker(knownRecord("2", 5, 1));
    const Speaker sourceBefore = *manager.getSpeaker("1");
    const Speaker targetBefore = *manager.getSpeaker("2");

    log().clear();
    EXPECT_TRUE(manager.reassignSegment(moved, "1", "2"));
    const Speaker sourceAfter = *manager.getSpeaker("1");
    const Speaker targetAfter = *manager.getSpeaker("2");
    // Only the first entry with the id moves. The source held axes 0, 1 and 2 and keeps 0 and 2,
    // while the target gets axis 1 at the end of its history.
    ASSERT_EQ(sourceAfter.rawEmbeddings.size(), 2u);
    EXPECT_EQ(sourceAfter.rawEmbeddings[1].segmentId(), moved);
    EXPECT_EQ(sourceAfter.rawEmbeddings[1].embedding(), axisVector(2));
    ASSERT_EQ(targetAfter.rawEmbeddings.size(), 2u);
    EXPECT_EQ(targetAfter.rawEmbeddings[1].segmentId(), moved);
    EXPECT_EQ(targetAfter.rawEmbeddings[1].embedding(), axisVector(1));
    // The voice prints are not derived again from the changed histories, and the durations and
    // update time stay as well. A caller that wants them to follow the move has to recalculate
    // them separately.
    EXPECT_EQ(sourceAfter.currentEmbedding, sourceBefore.currentEmbedding);
    EXPECT_EQ(targetAfter.currentEmbedding, targetBefore.currentEmbedding);
    EXPECT_EQ(sourceAfter.duration, sourceBefore.duration);
    EXPECT_EQ(targetAfter.updatedAt, targetBefore.updatedAt);
    EXPECT_EQ(infos(), LogLines{"Reassigned segment " + moved.uuidString() + " from 1 to 2"});

    // The test relies on a default-made UUID being a new one each time, so this id differs from
    // `moved` and belongs to no entry.
    const UUID unknown;
    struct Refusal {
        UUID segment;
        std::string from;
        std::string to;
        std::string warning;
    };
    // Speaker 1 still holds one entry with the moved id, so the rows that use it as the source are
    // refused because of the speakers given, not because of a missing segment. A refusal leaves
    // both histories at two entries.
    const Refusal refusals[] = {
        {moved, "1", "9", "One or both speakers not found: from=1, to=9"},
        {moved, "9", "2", "One or both speakers not found: from=9, to=2"},
        {unknown, "1", "2", "Segment " + unknown.uuidString() + " not found in speaker 1"},
        {moved, "1", "1",
         "Segment " + moved.uuidString() + " not moved: source and target are both speaker 1"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.warning);
        log().clear();
        EXPECT_FALSE(manager.reassignSegment(r.segment, r.from, r.to));
        EXPECT_EQ(warnings(), LogLines{r.warning});
        EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 2u);
        EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.size(), 2u);
    }
}

TEST_F(SpeakerManagerTest, GlobalStatsCapTheConfidenceButLogTheQuotient) {
    // An empty store gives zero speakers and writes no log line.
    EXPECT_EQ(manager.getGlobalSpeakerStats().totalSpeakers, 0);
    EXPECT_TRUE(log().entries.empty());
    Speaker busy = knownRecord("1", 0, 1);
    busy.updateCount = 30;
    busy.duration = 7.5f;
    Speaker quiet = knownRecord("2", 1);
    quiet.updateCount = 2;
    manager.upsertSpeaker(busy);
    manager.upsertSpeaker(quiet);
    log().clear();
    const SpeakerManager::GlobalSpeakerStats stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_EQ(stats.totalDuration, 12.5f);
    // The update counts 30 and 2 give confidences of 3.0 and 0.2, a tenth of each count, which
    // average 1.6. The cap is applied after averaging, so 1.0 is returned while the log shows
    // 1.60; capping each speaker first would give 0.6.
    EXPECT_EQ(stats.averageConfidence, 1.0f);
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_EQ(infos(),
              LogLines{"Global stats - Speakers: 2, Duration: 12.5s, Avg confidence: 1.60, With history: 1"});

    // With the count replaced by 4, the average is (0.4 + 0.2) / 2 = 0.3, below the cap. The value
    // is not exact in binary, so the comparison allows for rounding.
    manager.upsertSpeaker("1", std::nullopt, axisVector(0), 7.5f, {}, 4, std::nullopt, std::nullopt, false);
    EXPECT_FLOAT_EQ(manager.getGlobalSpeakerStats().averageConfidence, 0.3f);
}

TEST_F(SpeakerManagerTest, CopiesEvolveIndependently) {
    manager.assignSpeaker(axisVector(0), 2.0f);
    // The copy carries the counters as well as the records. It gives id 2 to its own new speaker,
    // while the original still has id 2 to hand out, so the same id can come to mean different
    // speakers in the two stores.
    SpeakerManager copy = manager;
    copy.assignSpeaker(axisVector(1), 2.0f);
    EXPECT_EQ(copy.speakerCount(), 2u);
    EXPECT_EQ(manager.speakerCount(), 1u);
    EXPECT_EQ(manager.nextSpeakerId(), 2);
}

} // namespace
