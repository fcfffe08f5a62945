/*
 * Checks the parts around the Sortformer diarizer without running a model: configuration,
 * streaming state, feature loader, errors and update results. Most tests walk a table of rows,
 * with SCOPED_TRACE naming the row that failed. The configuration comes first because the rest
 * builds on it: its lengths count encoder frames, and eight mel frames make one of them. The state
 * sizes its buffers from those lengths, and the loader turns them into overlapping cuts of one mel
 * spectrogram. The constructor clamps its arguments while direct field writes do not, and several
 * tests use such writes to reach values that the constructor would correct.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/SortformerConfig.hpp"
#include "Murmelix/SortformerDiarizer.hpp"
#include "Murmelix/SortformerError.hpp"
#include "Murmelix/SortformerFeatureLoader.hpp"
#include "Murmelix/SortformerStateUpdater.hpp"
#include "Murmelix/SortformerStreamingState.hpp"
#include "Murmelix/StreamingUpdateResult.hpp"

namespace murmelix {
namespace {

using SortformerVariant = ModelNames::Sortformer::Variant;

// A signal whose mel frames all differ, so a slice taken from the wrong frames shows.
std::vector<float> sortformerSweep(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // The phase 2π(200 + 900t)t has the instantaneous frequency 200 + 1800t Hz, so the tone
        // climbs from 200 Hz to 2000 Hz after one second and 3800 Hz after two, well under the 8
        // kHz limit. The second term adds a small irregular part, and the sum stays within ±0.45.
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * (200.0 + 900.0 * t) * t) +
                                      0.05 * std::sin(0.37 * static_cast<double>(i * i % 9973)));
    }
    return audio;
}

TEST(SortformerSupportTest, PresetsWithTheirDerivedValues) {
    // The last two columns are derived, not stored. A window is (chunk + left + right) x 8 mel
    // frames, so (6 + 1 + 7) x 8 = 112 and (340 + 1 + 40) x 8 = 3048. The core is the chunk alone:
    // 6 x 8 = 48 and 340 x 8 = 2720.
    struct Row {
        const char* name;
        const SortformerConfig& preset;
        SortformerVariant variant;
        std::int64_t chunkLen, left, right, fifo, cache, period;
        std::int64_t chunkMelFrames, coreFrames;
    };
    const Row rows[] = {
        {"fastV2", SortformerConfig::fastV2(), SortformerVariant::fastV2, 6, 1, 7, 40, 188, 31, 112, 48},
        {"fastV2_1", SortformerConfig::fastV2_1(), SortformerVariant::fastV2_1, 6, 1, 7, 40, 188, 31, 112,
         48},
        {"balancedV2", SortformerConfig::balancedV2(), SortformerVariant::balancedV2, 6, 1, 7, 188, 188, 144,
         112, 48},
        {"balancedV2_1", SortformerConfig::balancedV2_1(), SortformerVariant::balancedV2_1, 6, 1, 7, 188, 188,
         144, 112, 48},
        {"highContextV2", SortformerConfig::highContextV2(), SortformerVariant::highContextV2, 340, 1, 40, 40,
         188, 340, 3048, 2720},
        {"highContextV2_1", SortformerConfig::highContextV2_1(), SortformerVariant::highContextV2_1, 340, 1,
         40, 40, 188, 340, 3048, 2720},
        {"default", SortformerConfig::defaultConfig(), SortformerVariant::fastV2_1, 6, 1, 7, 40, 188, 31, 112,
         48},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SortformerConfig& c = row.preset;
        EXPECT_EQ(c.modelVariant(), row.variant);
        EXPECT_EQ(c.chunkLen, row.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, row.left);
        EXPECT_EQ(c.chunkRightContext, row.right);
        EXPECT_EQ(c.fifoLen, row.fifo);
        EXPECT_EQ(c.spkcacheLen, row.cache);
        EXPECT_EQ(c.spkcacheUpdatePeriod, row.period);
        // From here to minPosScoresRate the expected values are literals, because the presets
        // share their tuning and differ only in variant and lengths.
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
        EXPECT_FALSE(c.debugMode);
        EXPECT_EQ(c.silenceThreshold, 0.2f);
        EXPECT_EQ(c.predScoreThreshold, 0.25f);
        EXPECT_EQ(c.scoresBoostLatest, 0.05f);
        EXPECT_EQ(c.strongBoostRate, 0.75f);
        EXPECT_EQ(c.weakBoostRate, 1.5f);
        EXPECT_EQ(c.minPosScoresRate, 0.5f);
        EXPECT_EQ(c.chunkMelFrames(), row.chunkMelFrames);
        EXPECT_EQ(c.coreFrames(), row.coreFrames);
        // One encoder frame spans 8 mel frames of 160 samples, and 1280 / 16000 = 0.08 s.
        EXPECT_EQ(c.frameDurationSeconds(), 0.08f);
        // The variant's own default is the preset of the same name.
        EXPECT_EQ(ModelNames::Sortformer::defaultConfiguration(row.variant).modelVariant(), row.variant);
        // The name is wrapped in a std::string because comparing two const char pointers would
        // compare addresses. The default row is left out since it would repeat the fastV2_1
        // comparison; the equality after the loop ties the two together.
        if (std::string(row.name) != "default") {
            EXPECT_EQ(ModelNames::Sortformer::defaultConfiguration(row.variant), c);
        }
    }
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    EXPECT_NE(SortformerConfig::fastV2(), SortformerConfig::fastV2_1()); // the variant tells them apart
}

TEST(SortformerSupportTest, TheInitialiserClampsInItsArgumentOrder) {
    // Adding a chunk to this value or multiplying it by four would overflow a signed integer,
    // which is undefined. The two rows that use it therefore require bounds that saturate instead
    // of wrapping.
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char* what;
        SortformerConfig config;
        std::int64_t chunkLen, spkcacheLen, period;
    };
    // The chunk is raised to at least 1, the cache to at least (1 + silence frames) x 4, and the
    // period is held between the chunk and FIFO + chunk. In the first row chunk 0 becomes 1, cache
    // 10 becomes (1 + 3) x 4 = 16 and period 500 becomes 40 + 1 = 41, which shows that the period
    // is bounded by the corrected chunk. Fifty silence frames need (1 + 50) x 4 = 204. Period 46
    // equals 40 + 6, so the upper bound is inclusive.
    const Row rows[] = {
        {"chunk raised to 1, the cache to four speakers' silence frames, the period to FIFO + chunk",
         SortformerConfig(std::nullopt, 0, 1, 7, 40, 10, 500, 0.2f, 3), 1, 16, 41},
        {"a period below the chunk is raised to it", SortformerConfig(std::nullopt, 6, 1, 7, 40, 188, 2), 6,
         188, 6},
        {"a negative chunk", SortformerConfig(std::nullopt, -5, 1, 7, 40, 188, 31), 1, 188, 31},
        {"more silence frames need a longer cache",
         SortformerConfig(std::nullopt, 6, 1, 7, 40, 188, 31, 0.2f, 50), 6, 204, 31},
        {"within every bound nothing changes", SortformerConfig(std::nullopt, 6, 1, 7, 40, 188, 46), 6, 188,
         46},
        {"a FIFO at the top of the range leaves the period",
         SortformerConfig(std::nullopt, 6, 1, 7, big, 188, 900), 6, 188, 900},
        {"silence frames at the top of the range fill the cache",
         SortformerConfig(std::nullopt, 6, 1, 7, 40, 188, 31, 0.2f, big), 6, big, 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.config.chunkLen, row.chunkLen);
        EXPECT_EQ(row.config.spkcacheLen, row.spkcacheLen);
        EXPECT_EQ(row.config.spkcacheUpdatePeriod, row.period);
    }

    // Every other argument lands in its own field: the threshold stands before the silence frames.
    const SortformerConfig c(SortformerVariant::balancedV2, 6, 2, 9, 50, 200, 40, 0.3f, 5, 0.4f, 0.06f, 0.7f,
                             1.4f, 0.45f, true);
    // The arguments lie inside every bound, so no clamp hides a misplaced one: the cache of 200
    // exceeds (1 + 5) x 4 = 24, and the period of 40 lies between 6 and 56. The tuning numbers all
    // differ from the defaults, so an ignored argument shows as well.
    EXPECT_EQ(c.modelVariant(), SortformerVariant::balancedV2);
    EXPECT_EQ(c.chunkLeftContext, 2);
    EXPECT_EQ(c.chunkRightContext, 9);
    EXPECT_EQ(c.fifoLen, 50);
    EXPECT_EQ(c.silenceThreshold, 0.3f);
    EXPECT_EQ(c.spkcacheSilFramesPerSpk, 5);
    EXPECT_EQ(c.predScoreThreshold, 0.4f);
    EXPECT_EQ(c.scoresBoostLatest, 0.06f);
    EXPECT_EQ(c.strongBoostRate, 0.7f);
    EXPECT_EQ(c.weakBoostRate, 1.4f);
    EXPECT_EQ(c.minPosScoresRate, 0.45f);
    EXPECT_TRUE(c.debugMode);
}

TEST(SortformerSupportTest, ASetterStoresItsValueUnclamped) {
    // A copy, so the shared default that other tests read stays as it is.
    SortformerConfig c = SortformerConfig::defaultConfig();
    c.chunkLen = 0;
    c.spkcacheLen = 1;
    c.spkcacheUpdatePeriod = 1000;
    // The constructor would demand a cache of (1 + 90) x 4 = 364 for this many silence frames, yet
    // the cache stays at 1. Code that takes a configuration cannot assume that the constructor's
    // bounds still hold.
    c.spkcacheSilFramesPerSpk = 90;
    EXPECT_EQ(c.chunkLen, 0);
    EXPECT_EQ(c.spkcacheLen, 1);
    EXPECT_EQ(c.spkcacheUpdatePeriod, 1000);
    // Derived values follow the fields as they are now: 0 x 8 = 0 here, and (0 + 1 + 7) x 8 = 64
    // for the window.
    EXPECT_EQ(c.coreFrames(), 0);
    EXPECT_EQ(c.chunkMelFrames(), 64);
}

TEST(SortformerSupportTest, CompatibilityIsTheWindowTheFifoAndTheCache) {
    SortformerConfig traded = SortformerConfig::fastV2();
    traded.chunkLen = 5;
    traded.chunkLeftContext = 2; // (5 + 2 + 7) x 8 is still 112
    SortformerConfig otherCache = SortformerConfig::fastV2();
    otherCache.spkcacheLen = 187;
    // Shape and cache match fastV2, while the period, the thresholds and the debug flag differ and
    // no variant is given. Period 10 lies between 6 and 46, so the constructor keeps it and the
    // row really compares different periods.
    const SortformerConfig otherTuning(std::nullopt, 6, 1, 7, 40, 188, 10, 0.9f, 1, 0.1f, 0.2f, 0.3f, 0.4f,
                                       0.6f, true);
    struct Row {
        const char* what;
        const SortformerConfig& a;
        const SortformerConfig& b;
        bool compatible;
    };
    const Row rows[] = {
        {"default against fastV2", SortformerConfig::defaultConfig(), SortformerConfig::fastV2(), true},
        {"fastV2_1 against balancedV2_1 (FIFO 40 against 188)", SortformerConfig::fastV2_1(),
         SortformerConfig::balancedV2_1(), false},
        {"highContextV2 against fastV2 (3048 against 112 frames)", SortformerConfig::highContextV2(),
         SortformerConfig::fastV2(), false},
        {"the same window made otherwise", traded, SortformerConfig::fastV2(), true},
        {"another speaker cache", otherCache, SortformerConfig::fastV2(), false},
        {"variant, period, thresholds and flag are not compared", otherTuning, SortformerConfig::fastV2(),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both directions are asked, so the relation must be symmetric whichever configuration is
        // the receiver.
        EXPECT_EQ(row.a.isCompatible(row.b), row.compatible);
        EXPECT_EQ(row.b.isCompatible(row.a), row.compatible);
    }
}

TEST(SortformerSupportTest, TheStateReservesItsRoomAndCleanupReleasesIt) {
    // These lengths pass the constructor unchanged, so the capacities below can be worked out from
    // them directly.
    const SortformerConfig config(std::nullopt, 5, 1, 7, 30, 100, 20);
    SortformerStreamingState state(config);
    EXPECT_TRUE(state.spkcache.empty());
    // Room for the cache plus one update period, 120 frames of 512 floats, lets that much be
    // appended without a reallocation. The FIFO likewise has room for its length plus one chunk,
    // 35 frames. The checks use GE because reserve may allocate more than it was asked for.
    EXPECT_GE(state.spkcache.capacity(), (100u + 20u) * 512u);
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_GE(state.fifo.capacity(), (30u + 5u) * 512u);
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_FALSE(state.fifoPreds.has_value());
    // Unlike the two buffers, this vector starts at its full size, filled with zeros, so it can be
    // indexed at once.
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_EQ(state.silenceFrameCount, 0);

    // Every field is filled before the cleanup, so each check afterwards sees a real change. The
    // predictions hold four speakers per frame: 12 values for 3 cached frames and 4 for the single
    // FIFO frame.
    state.spkcache.assign(3 * 512, 1.0f);
    state.spkcacheLength = 3;
    state.spkcachePreds = std::vector<float>(12, 0.5f);
    state.fifo.assign(512, 2.0f);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.meanSilenceEmbedding[0] = 0.25f;
    state.silenceFrameCount = 7;
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty()); // empty, not zeros
    // A capacity of zero proves that the memory was given back; clear() alone would keep the
    // allocation.
    EXPECT_EQ(state.meanSilenceEmbedding.capacity(), 0u);
    EXPECT_EQ(state.spkcache.capacity(), 0u);
    EXPECT_EQ(state.fifo.capacity(), 0u);
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.silenceFrameCount, 0);
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_FALSE(state.fifoPreds.has_value());

    // Lengths set negative through the fields reserve nothing instead of a wrapped size.
    SortformerConfig negative = config;
    // Written through the field because the constructor would raise the cache to 16. Here (-1000 +
    // 20) x 512 is negative, and as a size_t it would become a huge request that reserve refuses
    // by throwing.
    negative.spkcacheLen = -1000;
    negative.fifoLen = -1000;
    const SortformerStreamingState fromNegative(negative);
    EXPECT_EQ(fromNegative.spkcache.capacity(), 0u);
    EXPECT_EQ(fromNegative.fifo.capacity(), 0u);
}

TEST(SortformerSupportTest, TheLoaderCutsTheRecordingIntoChunksWithContext) {
    const SortformerConfig& config = SortformerConfig::defaultConfig();
    {
        // With centred padding, 16000 samples at a stride of 160 give 16000 / 160 + 1 = 101 mel
        // frames. The first chunk needs a core of 48 and a right context of 56, 104 in all, so one
        // second yields none.
        const std::vector<float> second = sortformerSweep(16000);
        SortformerFeatureLoader loader(config, second);
        EXPECT_EQ(loader.featLength(), 101);
        EXPECT_EQ(loader.numChunks(), 0); // (101 - 56) / 48
        EXPECT_FALSE(loader.next().has_value());
    }
    {
        // An empty recording has no frames at all, although the centred formula would give one,
        // and the chunk count stays at zero although 0 - 56 is negative.
        SortformerFeatureLoader loader(config, std::vector<float>{});
        EXPECT_EQ(loader.featLength(), 0);
        EXPECT_EQ(loader.numChunks(), 0);
        EXPECT_FALSE(loader.next().has_value());
    }

    const std::vector<float> audio = sortformerSweep(32000);
    SortformerFeatureLoader loader(config, audio);
    // Here the loader counts in mel frames, eight times the configured lengths: 1, 7 and 6 become
    // 8, 56 and 48.
    EXPECT_EQ(loader.lc(), 8);
    EXPECT_EQ(loader.rc(), 56);
    EXPECT_EQ(loader.chunkLen(), 48);
    EXPECT_EQ(loader.melFeatures(), 128);
    EXPECT_EQ(loader.featLength(), 201);
    EXPECT_EQ(loader.featSeqLength(), 201);
    // (201 - 56) / 48 = 145 / 48, rounded down to 3.
    EXPECT_EQ(loader.numChunks(), 3);
    // The whole recording's mel, centred, in one pass.
    AudioMelSpectrogram mel;
    const auto expected =
        mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    // An ASSERT, because the chunks below are compared with slices of this array and would mean
    // nothing if it differed. Exact float equality is intended.
    ASSERT_EQ(loader.featSeq(), expected.mel);

    // `first` is the mel frame at which the chunk begins, left context included.
    struct Cut {
        std::int64_t leftOffset, length, first;
    };
    // The cores start at frames 0, 48 and 96. Nothing precedes the first, so it has no left
    // context and spans 48 + 56 = 104 frames; the others begin 8 frames early, at 40 and 88, and
    // span 112. The third ends at frame 200 of 201, and a fourth core at 144 would need frames up
    // to 248.
    const Cut cuts[] = {{0, 104, 0}, {8, 112, 40}, {8, 112, 88}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.first);
        const auto chunk = loader.next();
        ASSERT_TRUE(chunk.has_value());
        EXPECT_EQ(chunk->leftOffset, cut.leftOffset);
        EXPECT_EQ(chunk->rightOffset, 56);
        EXPECT_EQ(chunk->chunkLength, cut.length);
        // The features lie frame after frame with 128 values each, so frame f starts at f x 128.
        const auto from = expected.mel.begin() + cut.first * 128;
        EXPECT_EQ(chunk->chunkFeatures, std::vector<float>(from, from + cut.length * 128));
    }
    EXPECT_FALSE(loader.next().has_value());
    EXPECT_FALSE(loader.next().has_value());
    EXPECT_EQ(loader.startFeat(), 144); // a refused chunk leaves the next core where it was
}

TEST(SortformerSupportTest, TheLoaderRefusesAConfigurationItCannotCut) {
    const std::vector<float> audio = sortformerSweep(16000);
    // The field is written directly because the constructor would turn a chunk of 0 into 1 and the
    // loader would never see it.
    SortformerConfig noCore = SortformerConfig::defaultConfig();
    noCore.chunkLen = 0;
    SortformerConfig negativeLeft = SortformerConfig::defaultConfig();
    negativeLeft.chunkLeftContext = -1;
    SortformerConfig negativeRight = SortformerConfig::defaultConfig();
    negativeRight.chunkRightContext = -1;
    struct Row {
        const SortformerConfig& config;
        std::string description;
    };
    const Row rows[] = {
        {noCore, "Configuration error: chunkLen must be at least 1"},
        {negativeLeft, "Configuration error: contexts must not be negative"},
        {negativeRight, "Configuration error: contexts must not be negative"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        // A try block instead of EXPECT_THROW, so that the kind and text of the caught error can
        // be checked. ADD_FAILURE is reached only when the constructor returns.
        try {
            SortformerFeatureLoader loader(row.config, audio);
            ADD_FAILURE() << "the loader was made";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.kind(), SortformerErrorKind::configurationError);
            EXPECT_EQ(error.errorDescription(), row.description);
        }
    }

    // No context at all is a valid cut: each chunk is its core alone.
    SortformerConfig bare = SortformerConfig::defaultConfig();
    bare.chunkLeftContext = 0;
    bare.chunkRightContext = 0;
    SortformerFeatureLoader loader(bare, audio);
    EXPECT_EQ(loader.numChunks(), 2); // 101 / 48
    for (int i = 0; i < 2; ++i) {
        const auto chunk = loader.next();
        ASSERT_TRUE(chunk.has_value());
        EXPECT_EQ(chunk->leftOffset, 0);
        EXPECT_EQ(chunk->rightOffset, 0);
        EXPECT_EQ(chunk->chunkLength, 48);
    }
    // The last 5 frames are no whole core, even with no right context to wait for.
    EXPECT_FALSE(loader.next().has_value());
}

TEST(SortformerSupportTest, EveryErrorWithItsText) {
    struct Row {
        SortformerError error;
        SortformerErrorKind kind;
        std::string description;
    };
    // Kinds that carry a message put a fixed prefix before it and leave the message alone: an
    // empty one still leaves the colon and space, and a newline passes through unescaped. The last
    // two kinds take no message and have a fixed text.
    const Row rows[] = {
        {SortformerError::modelLoadFailed("no bundle"), SortformerErrorKind::modelLoadFailed,
         "Failed to load Sortformer model: no bundle"},
        {SortformerError::preprocessorFailed("x"), SortformerErrorKind::preprocessorFailed,
         "Preprocessor failed: x"},
        {SortformerError::inferenceFailed("y"), SortformerErrorKind::inferenceFailed, "Inference failed: y"},
        {SortformerError::invalidState("z"), SortformerErrorKind::invalidState, "Invalid state: z"},
        {SortformerError::configurationError(""), SortformerErrorKind::configurationError,
         "Configuration error: "},
        {SortformerError::insufficientChunkLength("3 < 4"), SortformerErrorKind::insufficientChunkLength,
         "Insufficient chunk length: 3 < 4"},
        {SortformerError::insufficientPredsLength("a\nb"), SortformerErrorKind::insufficientPredsLength,
         "Insufficient preds length: a\nb"},
        {SortformerError::notInitialized(), SortformerErrorKind::notInitialized,
         "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::invalidAudioData(), SortformerErrorKind::invalidAudioData,
         "Invalid audio data provided."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        EXPECT_EQ(row.error.kind(), row.kind);
        EXPECT_EQ(row.error.errorDescription(), row.description);
        // what() must give the same text as errorDescription(), so a handler that knows only
        // std::exception loses nothing. STREQ compares the characters, not the pointers.
        EXPECT_STREQ(row.error.what(), row.description.c_str());
    }
}

TEST(SortformerSupportTest, UpdateResultCountsWholeFrames) {
    struct Row {
        std::size_t confirmed, tentative;
        std::int64_t numSpeakers;
        std::int64_t confirmedFrames, tentativeFrames;
    };
    // Frames are values divided by speakers, rounded down: 10 / 4 = 2 and 7 / 4 = 1, while 3
    // values for 4 speakers make no frame.
    const Row rows[] = {
        {12, 8, 4, 3, 2}, {10, 7, 4, 2, 1},                  // a partial frame does not count
        {0, 3, 4, 0, 0},  {9, 9, 3, 3, 3},  {8, 8, 0, 0, 0}, // no speakers: no frames, not a division by zero
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.confirmed) + "/" + std::to_string(row.numSpeakers));
        StreamingUpdateResult result{std::vector<float>(row.confirmed, 0.5f),
                                     std::vector<float>(row.tentative, 0.5f), row.numSpeakers};
        EXPECT_EQ(result.confirmedFrameCount(), row.confirmedFrames);
        EXPECT_EQ(result.tentativeFrameCount(), row.tentativeFrames);
    }
}

TEST(SortformerSupportTest, TheDiarizerAndTheUpdaterHoldTheirLoggers) {
    // A diarizer made without arguments has no models yet, but its mel front end is ready, with
    // 128 filters to match the 128 features per frame that the loader delivers.
    const SortformerDiarizer diarizer;
    EXPECT_EQ(diarizer.logger().category(), "SortformerDiarizerPipeline");
    EXPECT_FALSE(diarizer.models().has_value());
    EXPECT_EQ(diarizer.melSpectrogram().nFFT(), 512);
    EXPECT_EQ(diarizer.melSpectrogram().getFilterbank().size(), 128u);
    EXPECT_EQ(SortformerStateUpdater{}.logger.category(), "SortformerStateUpdater");
}

} // namespace
} // namespace murmelix
