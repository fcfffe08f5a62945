/*
 * Checks how per-frame speech probabilities become speech segments by comparing worked sample
 * positions for equality. Two paths are driven: segmentSpeech takes results and gives times in
 * seconds, while detectSpeechSampleRanges takes bare probabilities and gives sample ranges, so a
 * limit can be tested to a single sample. Small helpers build the input for both from short lists
 * of numbers. The remaining tests cover the configuration's refusals, cutting audio by segments
 * and the stream value types.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/VadSegmentation.hpp"
#include "Murmelix/VadStreamResult.hpp"

namespace murmelix {
namespace {

// Upper threshold when the configuration sets no lower one itself. The preset offset of 0.15 then
// puts the lower at 0.70: 0.9 opens speech, 0.2 is silent, 0.8 lies between.
constexpr float kVadManagerThreshold = 0.85f;
// Samples behind one probability, 0.256 s at 16 kHz. Frame k starts at sample k * 4096, and pauses
// and limits are measured between such starts.
constexpr std::int64_t kVadFrame = 4096;

std::vector<VadResult> vadResultsOf(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    for (const float p : probabilities)
        results.push_back(VadResult{p, p >= kVadManagerThreshold, 0, VadState{}});
    return results;
}

// The segments as the sample ranges they were made from (times are sample / 16000).
std::vector<VadSegment> vadSegmentsOf(const std::vector<VadSampleRange>& ranges) {
    std::vector<VadSegment> segments;
    // Dividing by a double keeps the fraction: 2496 becomes 0.156 s, where integer division would
    // give 0.
    for (const auto& range : ranges) segments.push_back({range.start / 16000.0, range.end / 16000.0});
    return segments;
}

// The sample total is separate from the number of probabilities because the last chunk may reach
// past the recording: three frames cover 12288 samples, yet one row below passes 10000.
std::vector<VadSegment>
segmentProbabilities(const std::vector<float>& probabilities, std::int64_t totalSamples,
                     const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) {
    const auto results = vadResultsOf(probabilities);
    return VadSegmentation::segmentSpeech(results, totalSamples, config, kVadManagerThreshold);
}

// Expands run lengths: {{20, 0.9f}, {1, 0.2f}} gives 21 values, the quiet one at index 20. A count
// must not be negative, since the cast to size_t would make it huge.
std::vector<float> vadRuns(std::vector<std::pair<int, float>> runs) {
    std::vector<float> out;
    for (const auto& [count, p] : runs) out.insert(out.end(), static_cast<std::size_t>(count), p);
    return out;
}

TEST(VadSegmentationTest, PresetValues) {
    const auto& preset = VadSegmentationConfig::defaultConfig();
    EXPECT_EQ(preset.minSpeechDuration(), 0.15);
    EXPECT_EQ(preset.minSilenceDuration(), 0.75);
    EXPECT_EQ(preset.maxSpeechDuration(), 14.0);
    EXPECT_EQ(preset.speechPadding(), 0.1);
    EXPECT_EQ(preset.silenceThresholdForSplit(), 0.3f);
    EXPECT_FALSE(preset.negativeThreshold().has_value());
    EXPECT_EQ(preset.negativeThresholdOffset(), 0.15f);
    EXPECT_EQ(preset.minSilenceAtMaxSpeech(), 0.098);
    EXPECT_TRUE(preset.useMaxPossibleSilenceAtMaxSpeech());
    // The other tests lean on this equality: a field left out of a designated initializer keeps
    // its preset value, so {.speechPadding = 0} still has the 14 s maximum.
    EXPECT_EQ(VadSegmentationConfig(VadSegmentationConfig::Values{}), preset);
}

TEST(VadSegmentationTest, WorkedExamplesOfThePresets) {
    struct Row {
        const char* name;
        std::vector<float> probabilities;
        std::int64_t totalSamples;
        std::vector<VadSampleRange> ranges;
    };
    // Padding is 1600 samples and the minimum silence 12000. In the first row the pause opens at
    // 16384 and frame 7 starts 12288 samples later, so the range ends at 16384 + 1600 = 17984. In
    // the third, a one-frame pause is too short to end a speech but longer than the 1568 samples a
    // split needs; once the maximum is passed the cut goes back to it, giving 81920 + 1600 = 83520
    // and 86016 - 1600 = 84416.
    const Row rows[] = {
        // The first speech ends once the pause from frame 4 reaches the minimum silence at frame 7;
        // the second runs to the end; the padding is added on both sides of the gap.
        {"two speeches",
         {0.1f, 0.9f, 0.95f, 0.9f, 0.2f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f},
         40960,
         {{2496, 17984}, {31168, 40960}}},
        // Cut without a pause at frame 53; that frame starts nothing, frame 54 opens a new speech.
        {"never pausing", vadRuns({{60, 0.9f}}), 60 * kVadFrame, {{0, 218688}, {219584, 245760}}},
        // Split at the one-frame pauses of frames 20 and 61.
        {"two splits",
         vadRuns({{20, 0.9f}, {1, 0.2f}, {40, 0.9f}, {1, 0.2f}, {20, 0.9f}}),
         335872,
         {{0, 83520}, {84416, 251456}, {252352, 335872}}},
        // The chunks cover more than the recording: ranges end at its last sample.
        {"shorter recording", {0.9f, 0.9f, 0.9f}, 10000, {{0, 10000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(segmentProbabilities(row.probabilities, row.totalSamples), vadSegmentsOf(row.ranges));
    }
}

TEST(VadSegmentationTest, TheMaximumLeavesRoomForThePadding) {
    // 14 s less a chunk less both paddings: with the preset padding the cut comes at frame 53 (the
    // worked example above), without padding at frame 54.
    const VadSegmentationConfig config({.speechPadding = 0});
    // With the preset padding the limit is 224000 - 4096 - 3200 = 216704 samples, first passed by
    // frame 53 at 217088. Without padding it is 219904, first passed by frame 54 at 221184.
    const auto ranges = VadSegmentation::detectSpeechSampleRanges(vadRuns({{60, 0.9f}}), 60 * kVadFrame,
                                                                  kVadManagerThreshold, config);
    const std::vector<VadSampleRange> expected{{0, 54 * kVadFrame}, {55 * kVadFrame, 60 * kVadFrame}};
    EXPECT_EQ(ranges, expected);
}

// Ranges without padding or minimum speech, the maximum 20480 samples after the start (cut at
// frame 6 of a speech from frame 0), no pause ending a speech by its length.
TEST(VadSegmentationTest, SplitPauseChoice) {
    const float S = 0.9f;
    struct Row {
        const char* name;
        std::vector<float> probabilities;
        bool useMaxPossible;
        std::vector<VadSampleRange> ranges;
    };
    // With the lower threshold at 0.70, 0.5 is a pause but not a quiet one. In the first two rows
    // frames 1 and 2 make a pause of 8192 samples and frame 4 one of 4096: at 0.3 the shorter wins
    // by being quiet, at 0.5 the longer wins. A split ends the old speech where the pause starts
    // and opens the next where it ends, as with 4096 and 12288.
    const Row rows[] = {
        // 0.3 is the split threshold itself.
        {"a quiet pause after a longer louder one",
         {S, 0.5f, 0.5f, S, 0.3f, S, S, S},
         true,
         {{0, 16384}, {20480, 32768}}},
        {"no quiet pause: the longest", {S, 0.5f, 0.5f, S, 0.5f, S, S, S}, true, {{0, 4096}, {12288, 32768}}},
        {"no quiet pause: the latest",
         {S, 0.5f, 0.5f, S, 0.5f, S, S, S},
         false,
         {{0, 16384}, {20480, 32768}}},
        {"equal pauses: the earlier", {S, 0.1f, S, 0.1f, S, S, S, S}, true, {{0, 4096}, {8192, 32768}}},
        {"no pause: cut, and the cut frame starts nothing",
         {S, S, S, S, S, S, S, S},
         true,
         {{0, 24576}, {28672, 32768}}},
        // The pause closes at the cut frame itself: nothing is left to go on with.
        {"pause ending at the cut", {S, S, S, S, S, 0.1f, S, S}, true, {{0, 20480}, {28672, 32768}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The maximum is 24576 samples, less one frame 20480. Frame 5 starts exactly there and is
        // still allowed, so the cut waits for frame 6. A split minimum of 0 makes even a one-frame
        // pause a candidate.
        const VadSegmentationConfig config({.minSpeechDuration = 0,
                                            .minSilenceDuration = 10.0,
                                            .maxSpeechDuration = 1.536,
                                            .speechPadding = 0,
                                            .minSilenceAtMaxSpeech = 0,
                                            .useMaxPossibleSilenceAtMaxSpeech = row.useMaxPossible});
        EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(row.probabilities, 8 * kVadFrame,
                                                            kVadManagerThreshold, config),
                  row.ranges);
    }
}

// Each limit at exactly its value and one sample past it, without padding.
TEST(VadSegmentationTest, BoundariesOfTheLimits) {
    const float S = 0.9f;
    const float P = 0.1f;
    struct Row {
        const char* name;
        VadSegmentationConfig::Values values;
        std::vector<float> probabilities;
        std::vector<VadSampleRange> ranges;
    };
    // One sample is 0.0000625 s, so 0.512 s is 8192 samples and 0.5120625 s is 8193. A pause runs
    // from the start of its first silent frame to the start of the current one, so at the third
    // silent frame it measures 12288 - 4096 = 8192. Equality meets the minimum silence and the
    // minimum speech, but a split candidate must exceed its minimum: 4096 samples fail against
    // 4096 and pass against 4095.
    const Row rows[] = {
        {"a pause of exactly the minimum silence ends the speech",
         {.minSpeechDuration = 0, .minSilenceDuration = 0.512, .speechPadding = 0},
         {S, P, P, P, S},
         {{0, 4096}, {16384, 20480}}},
        {"a pause one sample short of it does not",
         {.minSpeechDuration = 0, .minSilenceDuration = 0.5120625, .speechPadding = 0},
         {S, P, P, P, S},
         {{0, 20480}}},
        {"a speech of exactly the minimum speech is kept",
         {.minSpeechDuration = 0.256, .minSilenceDuration = 0.512, .speechPadding = 0},
         {S, P, P, P, P},
         {{0, 4096}}},
        {"one sample shorter than it is dropped",
         {.minSpeechDuration = 0.2560625, .minSilenceDuration = 0.512, .speechPadding = 0},
         {S, P, P, P, P},
         {}},
        {"a pause of exactly the split minimum is no candidate",
         {.minSpeechDuration = 0,
          .minSilenceDuration = 10.0,
          .maxSpeechDuration = 1.536,
          .speechPadding = 0,
          .minSilenceAtMaxSpeech = 0.256},
         {S, P, S, S, S, S, S, S},
         {{0, 24576}, {28672, 32768}}},
        {"a pause longer than it is",
         {.minSpeechDuration = 0,
          .minSilenceDuration = 10.0,
          .maxSpeechDuration = 1.536,
          .speechPadding = 0,
          .minSilenceAtMaxSpeech = 0.2559375},
         {S, P, S, S, S, S, S, S},
         {{0, 4096}, {8192, 32768}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto length = static_cast<std::int64_t>(row.probabilities.size()) * kVadFrame;
        EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(row.probabilities, length, kVadManagerThreshold,
                                                            VadSegmentationConfig(row.values)),
                  row.ranges);
    }
}

TEST(VadSegmentationTest, AFrameBetweenTheThresholdsChangesNothing) {
    const float S = 0.9f;
    const float P = 0.1f;
    const float M = 0.8f; // below the upper 0.85, above the lower 0.70
    const VadSegmentationConfig config(
        {.minSpeechDuration = 0, .minSilenceDuration = 0.512, .speechPadding = 0});
    struct Row {
        const char* name;
        std::vector<float> probabilities;
        std::vector<VadSampleRange> ranges;
    };
    // The minimum silence is 8192 samples. In the second row silent frame 2 has only reached 4096,
    // and speech at frame 4 drops the pause, so the range runs on to 20480. In the third, frame 5
    // closes the pause opened at 12288.
    const Row rows[] = {
        // The pause keeps counting from frame 1 through the middle frame.
        {"inside a pause", {S, P, M, P, S}, {{0, 4096}, {16384, 20480}}},
        // The minimum silence is reached at the middle frame, but only a silent frame ends a speech.
        {"where the pause would end", {S, P, P, M, S}, {{0, 20480}}},
        {"while no speech is open", {M, M, S, P, P, P}, {{8192, 12288}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto length = static_cast<std::int64_t>(row.probabilities.size()) * kVadFrame;
        EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(row.probabilities, length, kVadManagerThreshold,
                                                            config),
                  row.ranges);
    }
}

TEST(VadSegmentationTest, RangesCloserThanTwoPaddingsShareTheGap) {
    // [4096, 8192) and [12288, 16384) with 3200 samples of padding: the 4096-sample gap is split
    // 2048 each way; the ends stay within the recording.
    const VadSegmentationConfig config(
        {.minSpeechDuration = 0, .minSilenceDuration = 0, .speechPadding = 0.2});
    const auto ranges = VadSegmentation::detectSpeechSampleRanges(
        std::vector<float>{0.1f, 0.9f, 0.1f, 0.9f}, 4 * kVadFrame, kVadManagerThreshold, config);
    // Two full paddings would need 6400 samples and overlap in the gap, so the ranges meet at
    // 10240. The outer edges are 4096 - 3200 = 896 and 16384 + 3200 = 19584, held to 16384.
    const std::vector<VadSampleRange> expected{{896, 10240}, {10240, 16384}};
    EXPECT_EQ(ranges, expected);
}

TEST(VadSegmentationTest, ThresholdsFromTheConfiguration) {
    struct Row {
        std::optional<float> negativeThreshold;
        float offset;
        float upper;
        float lower;
    };
    // An explicit lower threshold replaces the manager's: the upper becomes the lower plus the
    // offset, capped at 1, as 0.9 + 0.15 = 1.05 shows. Without one the lower is the manager's less
    // the offset, and 0.85 - 0.9 = -0.05 is raised to 0.01.
    const Row rows[] = {
        {std::nullopt, 0.15f, kVadManagerThreshold, kVadManagerThreshold - 0.15f},
        {0.5f, 0.15f, 0.65f, 0.5f},
        {0.9f, 0.15f, 1.0f, 0.9f},
        // The derived lower threshold never drops to 0.01 or below.
        {std::nullopt, 0.9f, kVadManagerThreshold, 0.01f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        const VadSegmentationConfig config(
            {.negativeThreshold = row.negativeThreshold, .negativeThresholdOffset = row.offset});
        EXPECT_FLOAT_EQ(VadSegmentation::upperThreshold(config, kVadManagerThreshold), row.upper);
        EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(kVadManagerThreshold), row.lower);
    }
    // 0.7 is speech under an explicit lower threshold of 0.5 (upper 0.65), not under the manager's.
    const std::vector<float> probabilities(4, 0.7f);
    EXPECT_TRUE(segmentProbabilities(probabilities, 4 * kVadFrame).empty());
    // The helper's voice flags are false for these frames, as 0.7 is below 0.85, yet a segment is
    // expected: segmentation must judge the probabilities by its own upper threshold, not by the
    // flags.
    EXPECT_EQ(segmentProbabilities(probabilities, 4 * kVadFrame,
                                   VadSegmentationConfig({.negativeThreshold = 0.5f})),
              vadSegmentsOf({{0, 4 * kVadFrame}}));
}

// A total of zero or less, like an empty result list, gives an empty list instead of an exception.
TEST(VadSegmentationTest, NoResultsOrNoSamplesGiveNoSegments) {
    EXPECT_TRUE(segmentProbabilities({0.9f, 0.9f}, 0).empty());
    EXPECT_TRUE(segmentProbabilities({0.9f, 0.9f}, -5).empty());
    EXPECT_TRUE(segmentProbabilities({}, 40960).empty());
}

// Ordered comparisons with NaN are false, so a check written only as "value < 0" would let it
// through; the NaN rows guard against that. Zero is refused for the maximum duration, while the
// other durations accept it.
TEST(VadSegmentationTest, EachOutOfRangeValueIsRefused) {
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const float notANumberF = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* field;
        VadSegmentationConfig::Values values;
    };
    const Row rows[] = {
        {"minSpeechDuration", {.minSpeechDuration = -0.01}},
        {"minSpeechDuration", {.minSpeechDuration = notANumber}},
        {"minSilenceDuration", {.minSilenceDuration = -1}},
        {"maxSpeechDuration", {.maxSpeechDuration = 0}},
        {"maxSpeechDuration", {.maxSpeechDuration = notANumber}},
        {"speechPadding", {.speechPadding = -0.1}},
        {"silenceThresholdForSplit", {.silenceThresholdForSplit = -0.1f}},
        {"silenceThresholdForSplit", {.silenceThresholdForSplit = 1.5f}},
        {"negativeThreshold", {.negativeThreshold = 1.01f}},
        {"negativeThreshold", {.negativeThreshold = notANumberF}},
        {"negativeThresholdOffset", {.negativeThresholdOffset = -0.15f}},
        {"minSilenceAtMaxSpeech", {.minSilenceAtMaxSpeech = -0.098}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        try {
            VadSegmentationConfig config(row.values);
            // Reached only when the constructor did not throw. It records the failure without
            // leaving the loop, so later rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(row.field), std::string::npos) << error.what();
        }
    }
    // The ends of the ranges are accepted, and no maximum at all.
    EXPECT_NO_THROW(VadSegmentationConfig({.minSpeechDuration = 0,
                                           .minSilenceDuration = 0,
                                           .maxSpeechDuration = std::numeric_limits<double>::infinity(),
                                           .speechPadding = 0,
                                           .silenceThresholdForSplit = 1,
                                           .negativeThreshold = 0,
                                           .negativeThresholdOffset = 0,
                                           .minSilenceAtMaxSpeech = 0}));
}

TEST(VadSegmentationTest, UnlimitedSpeechIsNeverSplit) {
    // 100 frames last 25.6 s, well past the preset maximum. Infinity less a frame stays infinite,
    // so no frame passes it; the limit must not be cast to an integer, which C++ leaves undefined
    // for infinity.
    const VadSegmentationConfig config(
        {.maxSpeechDuration = std::numeric_limits<double>::infinity(), .speechPadding = 0});
    EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(vadRuns({{100, 0.9f}}), 100 * kVadFrame,
                                                        kVadManagerThreshold, config),
              (std::vector<VadSampleRange>{{0, 100 * kVadFrame}}));
}

TEST(VadSegmentationTest, SegmentHelpersAndAudioCut) {
    // Both times are exact in binary, so equality is a fair test. sampleCount uses 16 kHz unless
    // given a rate: 0.75 s at 8 kHz is 6000.
    const VadSegment speech{0.5, 1.25};
    EXPECT_EQ(speech.duration(), 0.75);
    EXPECT_EQ(speech.startSample(), 8000);
    EXPECT_EQ(speech.endSample(), 20000);
    EXPECT_EQ(speech.sampleCount(), 12000);
    EXPECT_EQ(speech.sampleCount(8000), 6000);

    std::vector<float> samples(2500);
    // Each sample holds its own index, so a piece cut one sample off compares unequal.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    // Samples 1000 to 2000; from 2000 past the end; from before the start to 1000.
    const std::vector<VadSegment> segments{{0.0625, 0.125}, {0.125, 1.0}, {-1.0, 0.0625}};
    // One piece comes back per segment, in order. The end at 1.0 s would be sample 16000 and is
    // held to 2500; the start at -1.0 s would be -16000 and is held to 0.
    const auto pieces = VadSegmentation::segmentSpeechAudio(samples, segments);
    // Stops the test on a wrong count, since the indexing below would read past a shorter vector.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::vector<float>(samples.begin() + 1000, samples.begin() + 2000));
    EXPECT_EQ(pieces[1], std::vector<float>(samples.begin() + 2000, samples.end()));
    EXPECT_EQ(pieces[2], std::vector<float>(samples.begin(), samples.begin() + 1000));
}

TEST(VadSegmentationTest, StreamValues) {
    const auto initial = VadStreamState::initial();
    EXPECT_EQ(initial.modelState, VadState::initial());
    EXPECT_FALSE(initial.triggered);
    EXPECT_FALSE(initial.tempEndSample.has_value());
    EXPECT_EQ(initial.processedSamples, 0);
    // The time is optional beside the sample: 4096 is 0.256 s here, while the end event carries
    // none. The kind alone must settle isStart and isEnd.
    const VadStreamEvent start{VadStreamEvent::Kind::speechStart, 4096, 0.256};
    const VadStreamEvent end{VadStreamEvent::Kind::speechEnd, 8192, std::nullopt};
    EXPECT_TRUE(start.isStart());
    EXPECT_FALSE(start.isEnd());
    EXPECT_TRUE(end.isEnd());
    EXPECT_FALSE(end.isStart());
}

} // namespace
} // namespace murmelix
