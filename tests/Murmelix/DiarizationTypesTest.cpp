/*
 * Checks the value types a diarization run is set up with and reports through: configuration
 * defaults, stage timings, chunk embeddings and timed segments. The JSON tests share one pattern:
 * a known value is written and read back, then one key at a time is removed or given a wrong kind
 * in a fresh copy, so that a refusal can only come from that key. Where stages are summed, the
 * inputs are small whole numbers, so the expected totals can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Murmelix/ChunkEmbedding.hpp"
#include "Murmelix/DiarizerConfig.hpp"
#include "Murmelix/PipelineTimings.hpp"
#include "Murmelix/TimedSpeakerSegment.hpp"

namespace murmelix {
namespace {

// Equality has to notice a single changed field: raising only the threshold to 0.8 makes the copy
// differ, and putting 0.7 back makes it equal again. A default-constructed value must match the
// shared preset, so the two sources of defaults cannot drift apart.
TEST(DiarizationTypesTest, ConfigPresetAndOneChangedField) {
    const DiarizerConfig& preset = DiarizerConfig::defaultConfig();
    EXPECT_EQ(preset.clusteringThreshold, 0.7f);
    EXPECT_EQ(preset.minSpeechDuration, 1.0f);
    EXPECT_EQ(preset.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_EQ(preset.minSilenceGap, 0.5f);
    EXPECT_EQ(preset.numClusters, -1);
    EXPECT_EQ(preset.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(preset.debugMode);
    EXPECT_EQ(preset.chunkDuration, 10.0f);
    EXPECT_EQ(preset.chunkOverlap, 0.0f);
    EXPECT_EQ(DiarizerConfig{}, preset);

    DiarizerConfig changed{.clusteringThreshold = 0.8f};
    EXPECT_EQ(changed.clusteringThreshold, 0.8f);
    EXPECT_NE(changed, preset);
    changed.clusteringThreshold = preset.clusteringThreshold;
    EXPECT_EQ(changed, preset);
}

TEST(DiarizationTypesTest, TimingsTotalsAndPercentagesFromTheStages) {
    // The six stages sum to 21. Inference counts only segmentation, embedding and clustering, 3 +
    // 4 + 5 = 12, leaving out compilation, loading and post-processing.
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(timings.totalInferenceSeconds(), 12);
    EXPECT_EQ(timings.totalProcessingSeconds(), 21);
    const std::map<std::string, double> expected{
        {"Model Compilation", 100.0 * 1 / 21},  {"Audio Loading", 100.0 * 2 / 21},
        {"Segmentation", 100.0 * 3 / 21},       {"Embedding Extraction", 100.0 * 4 / 21},
        {"Speaker Clustering", 100.0 * 5 / 21}, {"Post Processing", 100.0 * 6 / 21},
    };
    const auto percentages = timings.stagePercentages();
    ASSERT_EQ(percentages.size(), expected.size());
    for (const auto& [name, percent] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(percentages.contains(name));
        EXPECT_DOUBLE_EQ(percentages.at(name), percent);
    }
    // With a total of zero there is nothing to divide by, so the map comes back empty instead of
    // holding NaN shares.
    EXPECT_TRUE(PipelineTimings(0, 0, 0, 0, 0, 0).stagePercentages().empty());
}

// On a tie the earlier stage wins: 5 and 5 give the first, 9 and 9 give embedding before
// clustering, and six zeros still name the first stage instead of none. The NaN row checks that an
// unmeasurable stage neither wins nor hides the 3 seconds that come after it, although every
// ordered comparison with NaN is false.
TEST(DiarizationTypesTest, BottleneckIsTheFirstLongestStage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        PipelineTimings timings;
        const char* stage;
    };
    const Row rows[] = {
        {PipelineTimings(1, 2, 3, 4, 5, 6), "Post Processing"},
        {PipelineTimings(5, 5, 0, 0, 0, 0), "Model Compilation"},
        {PipelineTimings(0, 0, 0, 0, 0, 0), "Model Compilation"},
        {PipelineTimings(0, 1, 0, 9, 9, 0), "Embedding Extraction"},
        {PipelineTimings(0, nan, 3, 0, 0, 0), "Segmentation"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        EXPECT_EQ(row.timings.bottleneckStage(), row.stage);
    }
}

TEST(DiarizationTypesTest, TimingsJsonKeepsTheStoredTotals) {
    const nlohmann::json written = PipelineTimings(1, 2, 3, 4, 5, 6);
    const std::vector<std::string> keys{"modelCompilationSeconds",  "audioLoadingSeconds",
                                        "segmentationSeconds",      "embeddingExtractionSeconds",
                                        "speakerClusteringSeconds", "postProcessingSeconds",
                                        "totalInferenceSeconds",    "totalProcessingSeconds"};
    EXPECT_EQ(written.size(), keys.size());
    EXPECT_EQ(written.at("totalProcessingSeconds"), 21.0);
    EXPECT_EQ(written.get<PipelineTimings>(), PipelineTimings(1, 2, 3, 4, 5, 6));

    // The stored totals are made to disagree with the stages, which still sum to 21. Reading must
    // keep them as written, and the percentages divide by the stored 42, so post-processing falls
    // to 6 / 42, about 14.3 percent. The unknown key must not make the read fail.
    nlohmann::json edited = written;
    edited["totalProcessingSeconds"] = 42.0;
    edited["totalInferenceSeconds"] = 1.5;
    edited["somethingElse"] = "ignored";
    const auto read = edited.get<PipelineTimings>();
    EXPECT_EQ(read.totalProcessingSeconds(), 42.0);
    EXPECT_EQ(read.totalInferenceSeconds(), 1.5);
    EXPECT_DOUBLE_EQ(read.stagePercentages().at("Post Processing"), 100.0 * 6 / 42);

    // The two totals are as mandatory as the stages: they are not recomputed when absent. A number
    // written as the string "3" is refused, not converted.
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        nlohmann::json missing = written;
        missing.erase(key);
        EXPECT_THROW(missing.get<PipelineTimings>(), nlohmann::json::exception);
        nlohmann::json wrongKind = written;
        wrongKind[key] = "3";
        EXPECT_THROW(wrongKind.get<PipelineTimings>(), nlohmann::json::exception);
    }
}

// The two indices and the two times differ from each other, so a pair of swapped keys would show
// up in the round trip.
ChunkEmbedding sampleChunkEmbedding() {
    // Values a 32-bit float cannot hold, so a narrowed rho128 would not read back equal.
    return ChunkEmbedding{
        "speaker-2", 7, 1, 70.25, 80.5, {0.1f, -1.5f, 3.0e-7f}, {0.1, -1.0 / 3.0, 1.0e-300}};
}

TEST(DiarizationTypesTest, ChunkEmbeddingRoundTripsFieldByField) {
    const nlohmann::json written = sampleChunkEmbedding();
    // The key count catches a field that is written but not compared below.
    EXPECT_EQ(written.size(), 7u);
    const auto read = written.get<ChunkEmbedding>();
    const ChunkEmbedding expected = sampleChunkEmbedding();
    // Fields are compared one by one so that a failure names the field; the whole-value comparison
    // at the end could only say that something differs.
    EXPECT_EQ(read.speakerId, expected.speakerId);
    EXPECT_EQ(read.chunkIndex, expected.chunkIndex);
    EXPECT_EQ(read.speakerIndex, expected.speakerIndex);
    EXPECT_EQ(read.startTimeSeconds, expected.startTimeSeconds);
    EXPECT_EQ(read.endTimeSeconds, expected.endTimeSeconds);
    EXPECT_EQ(read.embedding256, expected.embedding256);
    EXPECT_EQ(read.rho128, expected.rho128);
    // The text round trip too, as a stored file goes.
    EXPECT_EQ(nlohmann::json::parse(written.dump()).get<ChunkEmbedding>(), expected);
}

TEST(DiarizationTypesTest, ChunkEmbeddingReadRefusesMissingKeysAndWrongKinds) {
    const nlohmann::json written = sampleChunkEmbedding();
    for (const char* key : {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds",
                            "embedding256", "rho128"}) {
        SCOPED_TRACE(key);
        nlohmann::json missing = written;
        missing.erase(key);
        EXPECT_THROW(missing.get<ChunkEmbedding>(), nlohmann::json::exception);
    }
    // Each row spoils one field with a value of a neighbouring kind. The library's own conversion
    // to an integer would cut 1.5 down to 1 without an error, so that row needs a stricter check
    // in the reader. The array rows show that elements are checked too, not just the container.
    struct Row {
        const char* key;
        nlohmann::json value;
    };
    const Row rows[] = {
        {"speakerId", 5},
        {"chunkIndex", 1.5},
        {"speakerIndex", "1"},
        {"startTimeSeconds", true},
        {"embedding256", "0.1"},
        {"embedding256", nlohmann::json::array({1.0, "a"})},
        {"rho128", nlohmann::json::array({true})},
        {"rho128", nlohmann::json::object()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key + (": " + row.value.dump()));
        nlohmann::json wrong = written;
        wrong[row.key] = row.value;
        EXPECT_THROW(wrong.get<ChunkEmbedding>(), nlohmann::json::exception);
    }
}

// The identifier takes part in equality, so two segments built from the same arguments are still
// different segments.
TEST(DiarizationTypesTest, EqualSegmentsDifferInTheirIdentifier) {
    const TimedSpeakerSegment first("A", {0.5f}, 1.0f, 2.5f, 0.9f);
    const TimedSpeakerSegment second("A", {0.5f}, 1.0f, 2.5f, 0.9f);
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.durationSeconds(), 1.5f);
    // An end before its start is neither refused nor clamped: 2 - 3 gives a duration of -1.
    EXPECT_EQ(TimedSpeakerSegment("A", {}, 3.0f, 2.0f, 0).durationSeconds(), -1.0f);
}

} // namespace
} // namespace murmelix
