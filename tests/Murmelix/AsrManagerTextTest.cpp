/*
 * Checks the text side of the recogniser: turning token ids into text and timings, scoring
 * confidence, and cutting ids that a new chunk repeats from the previous one. The tests are table
 * driven, with each row giving inputs and exact expected results, and a failing row identified by
 * SCOPED_TRACE. The fixture supplies a recogniser built on a small vocabulary with null models,
 * plus a log recorder that rows clear before checking messages. Timing rows also change an
 * environment variable of the process, so the fixture saves it before a test and puts it back
 * afterwards.
 */
#include "Murmelix/AsrManager.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/StandardStreams.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix {
namespace {

using platform::system::LogType;

constexpr const char* delayVariable = "TDT_EMISSION_DELAY_FRAMES";

// Word pieces, marker-only, empty and space-like pieces, and ids 7883 (".") and 7952 (",").
Vocabulary testVocabulary() {
    // Id 3 has an empty piece while ids such as 99 are absent, and the two must stay distinct:
    // both add nothing to text, but timings show id 3 as an empty token and id 99 as "token_99".
    return Vocabulary{
        {1, "\u2581Hello"},    {2, "\u2581world"}, {3, ""},     {4, "lo"}, {5, "\u2581"},
        {6, "\u3000"},         {7, "\u00a0"},      {8, "\t"},   {9, "\n"}, {10, "a\u2581b"},
        {11, "\u2581\u2581x"}, {7883, "."},        {7952, ","},
    };
}

AsrModels modelsWith(Vocabulary vocabulary) {
    // The functions tested here work on ids, pieces and numbers, so the model arguments can be
    // null; only the vocabulary matters to the results.
    return AsrModels(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::move(vocabulary),
                     AsrModelVersion::v3);
}

// Builds a config that differs from the default only in its boundary search. Every other value is
// passed on from the preset, so a difference in a test's result can come only from the frames
// given.
ASRConfig configWithBoundarySearch(int frames) {
    TdtConfig tdt = TdtConfig::defaultConfig();
    tdt.boundarySearchFrames = frames;
    const ASRConfig& preset = ASRConfig::defaultConfig();
    return ASRConfig(preset.sampleRate, tdt, preset.encoderHiddenSize, preset.parallelChunkConcurrency,
                     preset.streamingEnabled, preset.streamingThreshold, preset.melChunkContext,
                     preset.dualDecodeArbitration);
}

// One call of removeDuplicateTokenSequence and its full outcome. Ids are only ever cut from the
// front, so in each row deduped equals current without its first removed ids. debugLines is the
// complete expected debug output, so an empty list means that nothing may be logged.
struct DuplicateCase {
    const char* name;
    std::vector<int> previous;
    std::vector<int> current;
    std::size_t maxOverlap;
    std::vector<int> deduped;
    std::size_t removed;
    std::vector<std::string> debugLines;
};

// A recogniser over the test vocabulary with the recogniser's log (debug included) and standard
// error recorded, and the emission delay variable restored after each test.
class AsrManagerTextTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        manager = std::make_unique<AsrManager>(ASRConfig::defaultConfig(), modelsWith(testVocabulary()));
        // The value is copied into a string before unsetenv, because the pointer from getenv may
        // not outlive a change to the environment. An empty but set variable is saved as an empty
        // string and so differs from an unset one, which leaves savedDelay_ without a value.
        if (const char* value = std::getenv(delayVariable)) savedDelay_ = value;
        ::unsetenv(delayVariable);
        log.emplace("ASR");
    }
    // Undoes SetUp in reverse order, with the base fixture last. Restoring the variable here
    // rather than in the tests means it also happens when an assertion ends a test early.
    void TearDown() override {
        if (savedDelay_)
            ::setenv(delayVariable, savedDelay_->c_str(), 1);
        else
            ::unsetenv(delayVariable);
        log.reset();
        PlatformTest::TearDown();
    }

    std::vector<std::string> logged(LogType type) const { return log->logged(type); }
    void clearLogs() { log->clear(); }
    // Takes the recogniser as an argument, since the boundary test builds its own instead of using
    // the fixture's.
    void expectDeduplication(const AsrManager& recogniser, const DuplicateCase& c) {
        SCOPED_TRACE(c.name);
        // Many rows run within one test, so lines from earlier rows would otherwise remain and
        // break the exact comparison of the debug output.
        clearLogs();
        const auto result = recogniser.removeDuplicateTokenSequence(c.previous, c.current, c.maxOverlap);
        EXPECT_EQ(result.deduped, c.deduped);
        EXPECT_EQ(result.removedCount, c.removed);
        EXPECT_EQ(logged(LogType::debug), c.debugLines);
    }

    std::unique_ptr<AsrManager> manager;
    std::optional<quorvel::test::LogRecorder> log;

  private:
    std::optional<std::string> savedDelay_;
};

TEST_F(AsrManagerTextTest, VocabularyComesFromTheModelSetAndIsEmptyWithout) {
    const AsrModels models = modelsWith(testVocabulary());
    const AsrManager withModels(configWithBoundarySearch(7), models);
    // Both sides are pointers, so this holds only when the manager shares the vocabulary of the
    // model set; an equal copy would fail.
    EXPECT_EQ(withModels.vocabulary(), models.vocabulary);
    EXPECT_EQ(withModels.config(), configWithBoundarySearch(7));

    const AsrManager without(ASRConfig::defaultConfig());
    // An assertion that stops the test, because the next line dereferences the pointer. A manager
    // without models is expected to hold an empty vocabulary, not a null one.
    ASSERT_NE(without.vocabulary(), nullptr);
    EXPECT_TRUE(without.vocabulary()->empty());
    EXPECT_EQ(without.convertTokensToText(std::vector<int>{1, 2}), "");
    // Id 1 has a piece in the test vocabulary but none here, so its timing falls back to the name
    // made from the id, while the text above simply leaves the id out.
    const auto timings =
        without.createTokenTimings(std::vector<int>{1}, std::vector<int>{3}, std::vector<float>{0.5f}, {});
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].token, "token_1");
}

// Pieces are joined first, markers become spaces, and only then are the ends trimmed. Ids 2 and 11
// give " world" and "  x", so the text is "world  x" with both inner spaces kept. A line break is
// not trimmed and shields what lies behind it: ids 9, 1, 9 keep the space before Hello.
TEST_F(AsrManagerTextTest, TokensBecomeTextWithMarkersAsSpacesAndHorizontalSpaceTrimmed) {
    const struct {
        const char* name;
        std::vector<int> tokens;
        std::string text;
    } cases[] = {
        {"two words", {1, 2}, "Hello world"},
        {"id without a piece between", {1, 99, 2}, "Hello world"},
        {"empty piece between", {1, 3, 2}, "Hello world"},
        {"no tokens", {}, ""},
        {"only unknown ids", {98, 99}, ""},
        {"pieces joined with nothing between", {1, 4, 4}, "Hellololo"},
        {"marker inside a piece", {10}, "a b"},
        {"doubled marker keeps the inner space", {2, 11}, "world  x"},
        {"marker-only pieces trimmed at both ends", {5, 5, 1, 5}, "Hello"},
        {"ideographic space, no-break space and tab trimmed", {6, 8, 1, 7, 8, 6}, "Hello"},
        {"inner space-like pieces stay", {1, 6, 8, 2}, "Hello\u3000\t world"},
        {"line breaks stay at the ends", {9, 1, 9}, "\n Hello\n"},
        {"punctuation", {1, 2, 7883}, "Hello world."},
        {"only spaces", {5, 6, 7, 8}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager->convertTokensToText(c.tokens), c.text);
    }
}

// Times are in seconds, at 0.08 s per frame.
struct ExpectedTiming {
    std::int64_t id;
    const char* token;
    double start;
    double end;
    float confidence;
};

// An empty durations list means none are given, which differs from a list holding 0: both use the
// next-token rule, but a non-empty list shorter than the tokens also limits how many timings come
// back.
struct TimingCase {
    const char* name;
    std::optional<std::string> delay; // none: the variable is unset
    std::vector<int> tokens;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
    std::vector<ExpectedTiming> timings;
};

// Sets the delay variable for this row and leaves it set; each row sets or unsets it anew, and
// TearDown restores the original value.
void expectTimings(const AsrManager& manager, const TimingCase& c) {
    SCOPED_TRACE(c.name);
    if (c.delay)
        ::setenv(delayVariable, c.delay->c_str(), 1);
    else
        ::unsetenv(delayVariable);
    const auto timings = manager.createTokenTimings(c.tokens, c.timestamps, c.confidences, c.durations);
    // The loop indexes both lists, so differing sizes must stop here. The assertion returns from
    // this helper only, and the caller goes on with its next row.
    ASSERT_EQ(timings.size(), c.timings.size());
    for (std::size_t i = 0; i < timings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(timings[i].tokenId, c.timings[i].id);
        EXPECT_EQ(timings[i].token, c.timings[i].token);
        // Times are products of a frame count and 0.08 and need a tolerance, whereas the
        // confidence below must come through unchanged and is compared exactly.
        EXPECT_NEAR(timings[i].startTime, c.timings[i].start, 1e-9);
        EXPECT_NEAR(timings[i].endTime, c.timings[i].end, 1e-9);
        EXPECT_EQ(timings[i].confidence, c.timings[i].confidence);
    }
}

// A token starts at its timestamp less the delay of 1, never below frame 0: frame 10 gives 9 *
// 0.08 = 0.72 s. A positive duration sets the end, even past the next start, as with world ending
// at 0.96 while the next token starts at 0.88. Otherwise the end is the next token's start, but at
// least one frame after its own, which covers equal timestamps and the last token.
TEST_F(AsrManagerTextTest, TimingsAreInTimeOrderWithTheDefaultDelay) {
    const TimingCase cases[] = {
        {"frame 0 starts at the beginning",
         std::nullopt,
         {1},
         {0},
         {0.9f},
         {},
         {{1, " Hello", 0.0, 0.08, 0.9f}}},
        {"frame 10 starts at 0.72 s", std::nullopt, {1}, {10}, {0.9f}, {}, {{1, " Hello", 0.72, 0.80, 0.9f}}},
        {"the next token ends a token",
         std::nullopt,
         {1, 2},
         {2, 10},
         {0.9f, 0.8f},
         {},
         {{1, " Hello", 0.08, 0.72, 0.9f}, {2, " world", 0.72, 0.80, 0.8f}}},
        {"neighbouring frames",
         std::nullopt,
         {1, 2},
         {2, 3},
         {0.9f, 0.8f},
         {},
         {{1, " Hello", 0.08, 0.16, 0.9f}, {2, " world", 0.16, 0.24, 0.8f}}},
        {"timestamps [5, 3] are reordered",
         std::nullopt,
         {1, 2},
         {5, 3},
         {0.9f, 0.8f},
         {},
         {{2, " world", 0.16, 0.32, 0.8f}, {1, " Hello", 0.32, 0.40, 0.9f}}},
        {"equal timestamps keep their input order",
         std::nullopt,
         {4, 1, 2, 7883},
         {6, 4, 4, 4},
         {0.1f, 0.2f, 0.3f, 0.4f},
         {},
         {{1, " Hello", 0.24, 0.32, 0.2f},
          {2, " world", 0.24, 0.32, 0.3f},
          {7883, ".", 0.24, 0.40, 0.4f},
          {4, "lo", 0.40, 0.48, 0.1f}}},
        {"a duration of 3 lasts 0.24 s, a duration of 0 takes the next-token rule",
         std::nullopt,
         {1, 2, 10},
         {2, 10, 12},
         {0.9f, 0.8f, 0.7f},
         {0, 3, 0},
         {{1, " Hello", 0.08, 0.72, 0.9f}, {2, " world", 0.72, 0.96, 0.8f}, {10, "a b", 0.88, 0.96, 0.7f}}},
        {"a duration ends a token before the next one starts",
         std::nullopt,
         {1, 2},
         {2, 10},
         {0.9f, 0.8f},
         {1, 1},
         {{1, " Hello", 0.08, 0.16, 0.9f}, {2, " world", 0.72, 0.80, 0.8f}}},
        {"durations follow their tokens when sorted",
         std::nullopt,
         {1, 2},
         {10, 2},
         {0.9f, 0.8f},
         {2, 3},
         {{2, " world", 0.08, 0.32, 0.8f}, {1, " Hello", 0.72, 0.88, 0.9f}}},
        {"pieces keep their leading space, unknown ids are named",
         std::nullopt,
         {11, 99, 3},
         {1, 2, 3},
         {0.5f, 0.5f, 0.5f},
         {},
         {{11, "  x", 0.0, 0.08, 0.5f}, {99, "token_99", 0.08, 0.16, 0.5f}, {3, "", 0.16, 0.24, 0.5f}}},
        {"durations shorter than the tokens pair as far as they go",
         std::nullopt,
         {1, 2, 4},
         {2, 3, 4},
         {0.9f, 0.8f, 0.7f},
         {2, 2},
         {{1, " Hello", 0.08, 0.24, 0.9f}, {2, " world", 0.16, 0.32, 0.8f}}},
    };
    for (const auto& c : cases) expectTimings(*manager, c);
}

// All rows use the same manager, so a delay cached at construction or on the first call would
// fail. Only a whole string of digits with an optional sign that fits 64 bits counts; anything
// else falls back to 1. With "+3", frame 2 would become -1 and is held at 0, while frame 10
// becomes 7 and starts at 0.56 s.
TEST_F(AsrManagerTextTest, EmissionDelayIsReadOnEveryCall) {
    const std::vector<int> tokens{1, 2};
    const std::vector<int> stamps{2, 10};
    const std::vector<float> conf{0.9f, 0.8f};
    const std::vector<ExpectedTiming> asOne{{1, " Hello", 0.08, 0.72, 0.9f}, {2, " world", 0.72, 0.80, 0.8f}};
    // Subtracting the most negative delay from 5 would overflow, so the frame is expected to stop
    // at the largest 64-bit value. At this size neighbouring doubles lie far more than 0.08 apart,
    // so adding one frame for the end leaves the number unchanged.
    const double maxFrames = static_cast<double>(std::numeric_limits<std::int64_t>::max()) * 0.08;
    const TimingCase cases[] = {
        {"0 uses the timestamps as they are",
         "0",
         tokens,
         stamps,
         conf,
         {},
         {{1, " Hello", 0.16, 0.80, 0.9f}, {2, " world", 0.80, 0.88, 0.8f}}},
        {"unset is 1", std::nullopt, tokens, stamps, conf, {}, asOne},
        {"not a number is 1", "x", tokens, stamps, conf, {}, asOne},
        {"empty is 1", "", tokens, stamps, conf, {}, asOne},
        {"a fraction is 1", "2.0", tokens, stamps, conf, {}, asOne},
        {"surrounding space is 1", " 2", tokens, stamps, conf, {}, asOne},
        {"a lone sign is 1", "-", tokens, stamps, conf, {}, asOne},
        {"too large for 64 bits is 1", "99999999999999999999", tokens, stamps, conf, {}, asOne},
        {"-2 moves every token two frames later",
         "-2",
         tokens,
         stamps,
         conf,
         {},
         {{1, " Hello", 0.32, 0.96, 0.9f}, {2, " world", 0.96, 1.04, 0.8f}}},
        {"+3 is 3",
         "+3",
         tokens,
         stamps,
         conf,
         {},
         {{1, " Hello", 0.0, 0.56, 0.9f}, {2, " world", 0.56, 0.64, 0.8f}}},
        {"a delay past every token starts all at 0",
         "20",
         tokens,
         stamps,
         conf,
         {},
         {{1, " Hello", 0.0, 0.08, 0.9f}, {2, " world", 0.0, 0.08, 0.8f}}},
        {"the most negative delay is held at the largest frame",
         "-9223372036854775808",
         {1},
         {5},
         {0.9f},
         {},
         {{1, " Hello", maxFrames, maxFrames + 0.08, 0.9f}}},
        {"the largest delay starts at 0",
         "9223372036854775807",
         {1},
         {5},
         {0.9f},
         {},
         {{1, " Hello", 0.0, 0.08, 0.9f}}},
    };
    for (const auto& c : cases) expectTimings(*manager, c);
}

// Tokens, timestamps and confidences must have equal lengths, and a mismatch in either direction
// gives no timings at all rather than a shortened list. Durations are treated more loosely, as the
// timing rows show.
TEST_F(AsrManagerTextTest, ListsThatDoNotPairUpGiveNoTimings) {
    const struct {
        const char* name;
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
    } cases[] = {
        {"no tokens", {}, {}, {}},
        {"three tokens, two confidences", {1, 2, 4}, {1, 2, 3}, {0.9f, 0.8f}},
        {"three tokens, two timestamps", {1, 2, 4}, {1, 2}, {0.9f, 0.8f, 0.7f}},
        {"more confidences than tokens", {1}, {1}, {0.9f, 0.8f}},
        {"more timestamps than tokens", {1}, {1, 2}, {0.9f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(manager->createTokenTimings(c.tokens, c.timestamps, c.confidences, {}).empty());
        // The timestamps serve here only as a handy durations list, to show that passing durations
        // does not rescue a mismatch.
        EXPECT_TRUE(manager->createTokenTimings(c.tokens, c.timestamps, c.confidences, c.timestamps).empty());
    }
}

TEST_F(AsrManagerTextTest, ConfidenceIsTheBoundedMeanAndWarnsWhenMissing) {
    const char* warning = "Expected token confidences but got none - this should not happen";
    const struct {
        const char* name;
        std::size_t tokenCount;
        bool isEmpty;
        std::vector<float> confidences;
        float confidence;
        bool warns;
    } cases[] = {
        {"empty text with confidences", 2, true, {0.9f, 0.9f}, 0.1f, false},
        {"empty text without confidences", 0, true, {}, 0.1f, false},
        {"missing", 2, false, {}, 0.5f, true},
        {"missing with no tokens", 0, false, {}, 0.5f, true},
        {"fewer than the tokens", 3, false, {0.9f, 0.8f}, 0.5f, true},
        {"more than the tokens", 1, false, {0.9f, 0.8f}, 0.5f, true},
        {"mean", 3, false, {0.2f, 0.4f, 0.9f}, 0.5f, false},
        {"mean of 0.05 is raised to 0.1", 2, false, {0.05f, 0.05f}, 0.1f, false},
        {"mean above 1 is capped", 2, false, {1.5f, 1.1f}, 1.0f, false},
        {"mean just above the floor is kept", 1, false, {0.15f}, 0.15f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a warning from one row would still be recorded in the next row, which may
        // expect none.
        clearLogs();
        EXPECT_FLOAT_EQ(manager->calculateConfidence(c.tokenCount, c.isEmpty, c.confidences), c.confidence);
        const std::vector<std::string> expected =
            c.warns ? std::vector<std::string>{warning} : std::vector<std::string>{};
        EXPECT_EQ(log->echoed("WARN"), expected);
        EXPECT_EQ(logged(LogType::error), expected); // a warning goes to the unified log as an error
    }
}

// Three steps run in order. A punctuation id that ends previous and starts current is dropped and
// counted as 1. Then the longest suffix of previous that is also a prefix of current is sought,
// from 2 ids up to maxOverlap. Failing that, the longest shared run of at least 2 ids is sought
// within the last 15 previous ids, starting in current before the boundary. Everything up to the
// end of that run goes: for 7883, 9, 2, 3, 8 the count is 1 + 1 + 2 = 4, leaving 8.
TEST_F(AsrManagerTextTest, DuplicateBeginningIsRemoved) {
    // The boundary of 20 in the messages comes from the default config. It limits where a run may
    // start, not where it ends, so a run at index 19 is found and 19 + 2 = 21 ids go, while one at
    // index 20 stays. maxOverlap does not limit this search: with a value of 1, a run of 2 is
    // still removed.
    const DuplicateCase cases[] = {
        {"repeated punctuation is dropped and counted", {1, 2, 7883}, {7883, 5, 6}, 10, {5, 6}, 1, {}},
        {"repeated punctuation counts one more than the overlap",
         {4, 7883},
         {7883, 4, 7883, 9},
         10,
         {9},
         3,
         {"Found exact suffix-prefix overlap of length 2"}},
        {"repeated punctuation counts one more than the bounded run",
         {1, 2, 3, 7883},
         {7883, 9, 2, 3, 8},
         10,
         {8},
         4,
         {"Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)"}},
        {"different punctuation stays", {1, 7883}, {7952, 2}, 10, {7952, 2}, 0, {}},
        {"a single repeated id stays", {1, 2, 3}, {3, 4, 5}, 10, {3, 4, 5}, 0, {}},
        {"a single shared id stays", {1, 9}, {8, 9, 2}, 10, {8, 9, 2}, 0, {}},
        {"suffix-prefix overlap",
         {1, 2, 3, 4},
         {3, 4, 5},
         10,
         {5},
         2,
         {"Found exact suffix-prefix overlap of length 2"}},
        {"the longest overlap wins",
         {5, 6, 5, 6},
         {5, 6, 5, 6, 7},
         10,
         {7},
         4,
         {"Found exact suffix-prefix overlap of length 4"}},
        {"the overlap is bounded by maxOverlap",
         {5, 6, 5, 6},
         {5, 6, 5, 6, 7},
         3,
         {5, 6, 7},
         2,
         {"Found exact suffix-prefix overlap of length 2"}},
        {"the whole current sequence repeated",
         {1, 2, 3},
         {2, 3},
         10,
         {},
         2,
         {"Found exact suffix-prefix overlap of length 2"}},
        {"a run inside both is removed with what precedes it",
         {10, 11, 12, 13},
         {99, 11, 12, 50},
         10,
         {50},
         3,
         {"Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)"}},
        {"the longest run wins over an earlier shorter one",
         {1, 2, 3, 4, 5, 6},
         {9, 4, 5, 6, 2, 3},
         10,
         {2, 3},
         4,
         {"Found duplicate sequence length=3 at currStart=1 (boundarySearch=20)"}},
        {"a run before the last 15 previous ids is not searched",
         {11, 12, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114},
         {11, 12, 7},
         10,
         {11, 12, 7},
         0,
         {}},
        {"a run within the last 15 previous ids is found",
         {100, 11, 12, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113},
         {11, 12, 7},
         10,
         {7},
         2,
         {"Found duplicate sequence length=2 at currStart=0 (boundarySearch=20)"}},
        {"a run starting at the boundary is not searched",
         {1, 2, 3},
         {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 1, 2},
         10,
         {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 1, 2},
         0,
         {}},
        {"a run starting just inside the boundary is found",
         {1, 2, 3},
         {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 80, 81, 82, 83, 84, 85, 86, 87, 88, 1, 2},
         10,
         {},
         21,
         {"Found duplicate sequence length=2 at currStart=19 (boundarySearch=20)"}},
        {"an overlap below 2 leaves the exact search to the bounded one",
         {1, 2},
         {1, 2, 3},
         1,
         {3},
         2,
         {"Found duplicate sequence length=2 at currStart=0 (boundarySearch=20)"}},
        {"empty previous", {}, {1, 2}, 10, {1, 2}, 0, {}},
        {"empty current", {1, 2}, {}, 10, {}, 0, {}},
        {"only the repeated punctuation", {7948}, {7948}, 10, {}, 1, {}},
    };
    for (const auto& c : cases) expectDeduplication(*manager, c);
}

// The shared run 11, 12 starts at index 1 of current. A boundary of 1 tries index 0 alone and
// finds nothing, while 2 reaches the run and removes 1 + 2 = 3 ids. Zero and negative boundaries
// search no start at all, so current comes back whole.
TEST_F(AsrManagerTextTest, BoundedSearchTakesTheConfiguredBoundary) {
    const std::vector<int> previous{10, 11, 12, 13};
    const std::vector<int> current{99, 11, 12, 50};
    const struct {
        int boundarySearchFrames;
        std::vector<int> deduped;
        std::size_t removed;
        std::vector<std::string> debugLines;
    } cases[] = {
        {1, current, 0, {}},
        {2, {50}, 3, {"Found duplicate sequence length=2 at currStart=1 (boundarySearch=2)"}},
        {0, current, 0, {}},
        {-4, current, 0, {}},
    };
    // The boundary is part of the config given at construction, so each row needs its own
    // recogniser.
    for (const auto& c : cases) {
        const AsrManager bounded(configWithBoundarySearch(c.boundarySearchFrames),
                                 modelsWith(testVocabulary()));
        expectDeduplication(
            bounded, {"configured boundary", previous, current, 10, c.deduped, c.removed, c.debugLines});
    }
}

} // namespace
} // namespace murmelix
