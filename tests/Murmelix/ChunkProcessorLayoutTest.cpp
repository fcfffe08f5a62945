/*
 * Pins down how ChunkProcessor cuts long audio into overlapping chunks, using synthetic signals
 * whose right answers can be worked out by hand. The first tests check the arithmetic: layout
 * sizes, stride and the regular grid of starts. The next ones run the search that moves boundaries
 * from that grid to quiet points, then the energy score and the warmup probe. Most tests build
 * samples with silence or noise, shape them with scale, wrap them with processorOver and compare
 * against a table of cases. The last test swaps in a source that fails partway, to see that read
 * errors come through unaltered.
 */
#include "Murmelix/ChunkProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/Thrown.hpp"

namespace murmelix {

// Found by argument lookup in this namespace; file-local, so no other test's printer clashes.
static void PrintTo(const ChunkProcessor::ChunkStartDecision& decision, std::ostream* out) {
    *out << decision.start << (decision.useWarmupPrefix ? " with prefix" : "");
}

// A namespace of its own: the unity build puts this file in one batch with others.
namespace chunk_layout_test {
namespace {

using Decision = ChunkProcessor::ChunkStartDecision;
using Decisions = std::vector<Decision>;

// The layout of a long transcription without mel context.
constexpr std::int64_t chunk = 239360;
// The chunk is 187 frames and the stride 162, so neighbours overlap by 25 frames, or 32000
// samples. The grid positions used below are multiples of this stride: 207360, 414720 and 622080.
constexpr std::int64_t stride = 207360;
constexpr std::int64_t frame = 1280;

std::vector<float> silence(std::int64_t count) {
    return std::vector<float>(static_cast<std::size_t>(count), 0.0f);
}

// Uniform noise in [-amplitude, amplitude], the same for the same seed.
std::vector<float> noise(std::int64_t count, float amplitude, unsigned seed = 7) {
    // The engine's sequence is fixed by the standard, but the distribution's mapping to floats is
    // left to the library. Samples may therefore differ between toolchains, and expectations need
    // a margin instead of resting on exact values.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (float& sample : samples) sample = uniform(generator);
    return samples;
}

// Samples [from, to) multiplied by gain (0 makes a pause).
void scale(std::vector<float>& samples, std::int64_t from, std::int64_t to, float gain) {
    // There is no bounds check, so callers must keep the range inside the vector. Repeated calls
    // multiply: a stretch scaled by 0.5 and then by 0.3 ends at 0.15 of its amplitude.
    for (std::int64_t i = from; i < to; ++i) samples[static_cast<std::size_t>(i)] *= gain;
}

// The length has to be read before the vector is moved into the source, because a moved-from
// vector no longer has a dependable size.
ChunkProcessor processorOver(std::vector<float> samples, std::int64_t warmupFrames = 0) {
    ChunkProcessor processor;
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
    processor.noMelWarmupPrefixFrames = warmupFrames;
    return processor;
}

// Builds the expected list for cases in which no start asks for a warmup prefix, so tables can
// give bare positions.
Decisions withoutPrefix(std::vector<std::int64_t> starts) {
    Decisions decisions;
    for (std::int64_t start : starts) decisions.push_back({start, false});
    return decisions;
}

// Mel context takes one frame out of the chunk: 239360 - 1280 = 238080. The stride shrinks by the
// same frame, so the overlap stays at 32000 samples. Two warmup frames become 2560 samples only
// for v3 without mel; with mel, with v2 or without a version they give 0. The audio is empty
// because the layout does not depend on it.
TEST(ChunkLayoutTest, LayoutTakesContextAndWarmupFromTheModeAndVersion) {
    struct Case {
        bool mel;
        std::optional<AsrModelVersion> version;
        std::int64_t warmupFrames;
        ChunkProcessor::ChunkLayout expected;
    };
    const std::vector<Case> cases = {
        {true, AsrModelVersion::v3, 0, {238080, 206080, 1280, 0}},
        {false, AsrModelVersion::v3, 0, {239360, 207360, 0, 0}},
        {false, AsrModelVersion::v3, 2, {239360, 207360, 0, 2560}},
        {true, AsrModelVersion::v3, 2, {238080, 206080, 1280, 0}},
        {false, AsrModelVersion::v2, 2, {239360, 207360, 0, 0}},
        {false, std::nullopt, 2, {239360, 207360, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mel ? "mel " : "no mel ") +
                     (c.version ? std::string(caseName(*c.version)) : "none") + " frames " +
                     std::to_string(c.warmupFrames));
        const ChunkProcessor processor = processorOver({}, c.warmupFrames);
        EXPECT_EQ(processor.chunkLayout(c.mel, c.version), c.expected);
    }
}

// The overlap is first limited to half the chunk and then rounded down to whole frames. For 2560
// samples, 32000 is cut to 1280 and leaves a stride of 1280. For 1280 samples the limit is 640,
// which rounds to no overlap, so the stride is the full chunk and still advances.
TEST(ChunkLayoutTest, StrideTakesWholeFramesOfOverlapAndAtLeastOneFrame) {
    struct Case {
        std::int64_t chunkSamples;
        double overlapSeconds;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {2560, 2.0, 1280},      // overlap cut to half the chunk
        {1280, 2.0, 1280},      // half a frame of overlap is none
        {239360, 2.0, 207360},  // 25 frames
        {239360, 0.5, 231680},  // 8000 samples round down to 6 frames
        {239360, 0.03, 239360}, // under one frame: no overlap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunkSamples) + " at " + std::to_string(c.overlapSeconds));
        ChunkProcessor processor;
        processor.overlapSeconds = c.overlapSeconds;
        EXPECT_EQ(processor.strideSamples(c.chunkSamples), c.expected);
    }
}

// A start is listed only while it lies before the end of the audio. With 412161 samples the start
// at 412160 still has one sample to cover; with 412160 it has none and is dropped. The start at 0
// stays even for empty audio, so the list has at least one entry.
TEST(ChunkLayoutTest, RegularStartsCoverTheAudioOnTheGrid) {
    struct Case {
        std::int64_t total;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {600000, {0, 206080, 412160}},
        {412161, {0, 206080, 412160}},
        {412160, {0, 206080}},
        {206080, {0}},
        {1000, {0}},
        {0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        // Only the length is set and no sample source is given: the regular grid follows from the
        // total and the stride alone.
        ChunkProcessor processor;
        processor.totalSamples = c.total;
        EXPECT_EQ(processor.regularChunkStarts(206080), withoutPrefix(c.expected));
    }
}

// A grid grows by its stride until it reaches the end, so 0 would repeat one position and -1280
// would run backwards. Both kinds of layout must throw instead.
TEST(ChunkLayoutTest, AStrideThatDoesNotAdvanceIsRefused) {
    const ChunkProcessor processor = processorOver(silence(10000));
    EXPECT_THROW(processor.regularChunkStarts(0), std::invalid_argument);
    EXPECT_THROW(processor.silenceAlignedChunkStarts(8960, -1280, false), std::invalid_argument);
}

TEST(ChunkLayoutTest, QuietPointsInWholeSignals) {
    // The best candidate is frame 156 at 199680, six frames before the grid. Its window, one frame
    // to each side, covers 198400 to 200960 and keeps only 600 noisy samples out of 2560. Frame
    // 157 keeps about half of its noise, so it loses.
    std::vector<float> gap = noise(700000, 0.1f);
    scale(gap, 199000, 201000, 0);
    struct Case {
        std::string name;
        std::vector<float> samples;
        bool canUseWarmupPrefix;
        Decisions expected;
        // Rows that leave these two out use the long layout; only the short-chunk row overrides
        // them.
        std::int64_t chunkSamples = chunk;
        std::int64_t strideSamples = stride;
    };
    const std::vector<Case> cases = {
        // Every boundary moves to its earliest candidate, 50 frames before the grid.
        {"silence", silence(700000), false, withoutPrefix({0, 143360, 350720, 558080})},
        {"silence, prefix allowed", silence(700000), true, withoutPrefix({0, 143360, 350720, 558080})},
        {"steady noise", noise(700000, 0.1f), false, withoutPrefix({0, 207360, 414720, 622080})},
        {"a short pause near the first grid position", gap, false,
         withoutPrefix({0, 199680, 414720, 622080})},
        {"no boundary inside the first chunk", noise(207360, 0.1f), false, withoutPrefix({0})},
        // No candidate fits before the previous chunk's end less six frames.
        {"chunks too short to search go a stride on", silence(10000), false, withoutPrefix({0, 3840, 7680}),
         7680, 3840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkProcessor processor = processorOver(c.samples, 2);
        const Decisions starts =
            processor.silenceAlignedChunkStarts(c.chunkSamples, c.strideSamples, c.canUseWarmupPrefix);
        EXPECT_EQ(starts, c.expected);
    }
}

// The first boundary's wide search has 70 candidates (frames 112 to 181, the last one before the
// chunk's end less six frames), so the median is the 36th quietest. Quieter noise up to frame 146
// and a dip at frame 112 make the 35 quietest, louder noise the rest: the dip is quiet enough only
// against the 36th.
TEST(ChunkLayoutTest, TheMedianOfAnEvenCountIsTheUpperMiddle) {
    std::vector<float> samples = noise(700000, 0.1f);
    // Stopping at frame 147 makes frame 146 the last candidate with a wholly quieter window. Frame
    // 147 is half quiet and half loud, at about 0.625 of the loud energy, and becomes the 36th.
    // The dip has 0.25 * 0.09 = 0.0225 of the loud energy, about 3.6% of that median, against 9%
    // of the 35th.
    scale(samples, 0, 147 * frame, 0.5f);
    scale(samples, 111 * frame, 113 * frame, 0.3f); // 9% of the quieter energy
    const ChunkProcessor processor = processorOver(std::move(samples));
    const Decisions starts = processor.silenceAlignedChunkStarts(chunk, stride, false);
    // A fatal check, since the next line indexes the list.
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[1], (Decision{112 * frame, false}));
}

// Noise of amplitude 0.1 with one candidate window quieter by an energy share, at a frame
// distance from the first grid position (frame 162).
TEST(ChunkLayoutTest, AQuieterStretchMovesABoundaryByHowQuietAndHowNearItIs) {
    struct Case {
        std::int64_t frames;
        float energyShare;
        std::vector<std::int64_t> expected;
    };
    // Near the grid, a share of 0.2 is enough up to six frames away, as at frame 156; at seven
    // frames it is not, and 0.5 is too loud even at two. Frame 182 lies past the last candidate,
    // 181, and 51 frames back is before the first. After a start at 181760 the next may be at most
    // 181760 + 239360 - 7680 = 413440, just short of the grid's 414720.
    const std::vector<Case> cases = {
        {3, 0.2f, {0, 211200, 414720, 622080}},
        {-6, 0.2f, {0, 199680, 414720, 622080}},
        {-7, 0.2f, {0, 207360, 414720, 622080}},
        {20, 0.2f, {0, 207360, 414720, 622080}},
        {2, 0.5f, {0, 207360, 414720, 622080}},
        // A near silence is taken far from the grid; the next boundary may then lie at most at the
        // end of that chunk less six frames.
        {-20, 0.03f, {0, 181760, 413440, 622080}},
        {-50, 0.03f, {0, 143360, 375040, 606720}},
        {-51, 0.03f, {0, 207360, 414720, 622080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, share " + std::to_string(c.energyShare));
        std::vector<float> samples = noise(700000, 0.1f);
        const std::int64_t centre = stride + c.frames * frame;
        // Energy goes with the square of the amplitude, hence the root: a share of 0.2 needs a
        // gain of about 0.447. The stretch fills exactly the window of one candidate, while its
        // neighbours overlap it by half and keep about 0.6 of their energy.
        scale(samples, centre - frame, centre + frame, std::sqrt(c.energyShare));
        const ChunkProcessor processor = processorOver(std::move(samples));
        const Decisions starts = processor.silenceAlignedChunkStarts(chunk, stride, false);
        EXPECT_EQ(starts, withoutPrefix(c.expected));
    }
}

TEST(ChunkLayoutTest, QuietPointStartsKeepTheirSpacingAndCount) {
    std::vector<float> pauses = noise(3000001, 0.2f, 11);
    std::mt19937 generator(5);
    std::uniform_int_distribution<std::int64_t> where(0, 3000000 - 40000);
    std::uniform_int_distribution<std::int64_t> length(500, 40000);
    for (int i = 0; i < 60; ++i) {
        // The start is at most 2960000 and the length at most 40000, so a pause ends by 3000000,
        // inside the 3000001 samples.
        const std::int64_t from = where(generator);
        scale(pauses, from, from + length(generator), 0);
    }
    std::vector<float> bursts = noise(2000000, 0.3f, 3);
    // Repeats 4800 samples of noise and 4000 of silence; the loop condition keeps the last pause
    // inside the vector.
    for (std::int64_t from = 4800; from + 4000 <= 2000000; from += 8800) scale(bursts, from, from + 4000, 0);
    std::vector<float> shortPauses = noise(100003, 0.1f, 9);
    for (std::int64_t from = 2000; from + 1500 <= 100003; from += 4100)
        scale(shortPauses, from, from + 1500, 0);
    std::vector<float> notANumber = noise(900000, 0.1f, 13);
    // NaN spreads through any sum it enters and compares false with every number. At this spacing
    // a window of 2560 samples holds at most one, so the search meets both NaN and ordinary
    // scores.
    for (std::int64_t i = 0; i < 900000; i += 9973) notANumber[static_cast<std::size_t>(i)] = std::nanf("");

    struct Case {
        std::string name;
        std::vector<float> samples;
        std::int64_t chunkSamples;
    };
    const std::vector<Case> cases = {
        {"silence", silence(1000000), chunk},
        {"noise", noise(1000000, 0.1f), chunk},
        {"random pauses", pauses, chunk},
        {"speech-like bursts", bursts, chunk},
        {"short chunks over short pauses", shortPauses, 8960},
        {"short chunks over silence", silence(50000), 8960},
        {"samples that are not a number", notANumber, chunk},
    };
    for (const Case& c : cases) {
        for (const bool warmup : {false, true}) {
            SCOPED_TRACE(c.name + (warmup ? ", prefix allowed" : ""));
            // The samples are copied, not moved, because each case runs twice, with and without
            // the prefix allowed.
            const ChunkProcessor processor = processorOver(c.samples, 2);
            const std::int64_t s = processor.strideSamples(c.chunkSamples);
            const Decisions starts = processor.silenceAlignedChunkStarts(c.chunkSamples, s, warmup);
            // Moving boundaries must not add or drop chunks compared with the regular grid. The
            // check is fatal because the lines after it compare entries of this list.
            ASSERT_EQ(starts.size(), processor.regularChunkStarts(s).size());
            EXPECT_EQ(starts.front(), (Decision{0, false}));
            for (std::size_t i = 1; i < starts.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_GE(starts[i].start, starts[i - 1].start + 1280);
                // Six frames, 7680 samples, of overlap must remain between neighbours. For long
                // chunks that allows steps up to 231680; for chunks of 8960 it allows 1280, which
                // equals the lower bound, so the step there must be exactly one frame.
                EXPECT_LE(starts[i].start, starts[i - 1].start + c.chunkSamples - 7680);
                EXPECT_LT(starts[i].start, processor.totalSamples);
                if (!warmup) {
                    EXPECT_FALSE(starts[i].useWarmupPrefix);
                }
            }
        }
    }
}

TEST(ChunkLayoutTest, WarmupProbeIsFalseOnlyForSilenceInsideTheAudio) {
    constexpr std::int64_t start = 1000;
    struct Case {
        std::string name;
        std::int64_t start;
        std::int64_t at; // one sample of 0.1 here, or none when negative
        std::optional<float> noiseAmplitude;
        bool expected;
    };
    // The probe covers 3200 samples from the start: 16800 + 3200 just fits into 20000, while 16801
    // does not and gives true. The single loud sample shows that the probe judges smaller windows:
    // averaged over all 3200 samples its RMS would be about 0.0018, below the noise that counts as
    // silence.
    const std::vector<Case> cases = {
        {"silence", start, -1, std::nullopt, false},
        {"silence ending exactly 200 ms after the start", 16800, -1, std::nullopt, false},
        {"audio ending within 200 ms", 16801, -1, std::nullopt, true},
        {"start at the end", 20000, -1, std::nullopt, true},
        {"loud last window", start, start + 3199, std::nullopt, true},
        {"loud just after the probe", start, start + 3200, std::nullopt, false},
        {"loud just before the start", start, start - 1, std::nullopt, false},
        {"noise below the threshold", start, -1, 0.004f, false}, // RMS about 0.0023
        {"noise above the threshold", start, -1, 0.006f, true},  // RMS about 0.0035
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples = c.noiseAmplitude ? noise(20000, *c.noiseAmplitude) : silence(20000);
        if (c.at >= 0) samples[static_cast<std::size_t>(c.at)] = 0.1f;
        EXPECT_EQ(processorOver(std::move(samples)).shouldUseWarmupPrefix(c.start), c.expected);
    }
    // One NaN inside the probed stretch must count as not silent, so the prefix is kept.
    std::vector<float> notANumber = silence(20000);
    notANumber[start + 100] = std::nanf("");
    EXPECT_TRUE(processorOver(std::move(notANumber)).shouldUseWarmupPrefix(start));
}

// Noise of amplitude 0.1 with a pause around 181760, 20 frames before the first grid position:
// whether the boundary takes it with a prefix, takes it plainly, or stays on the grid.
TEST(ChunkLayoutTest, PrefixOrRegularPositionAtAQuietPointFoundFarFromTheGrid) {
    constexpr std::int64_t pause = 181760;
    constexpr std::int64_t grid = 207360;
    // The latest place for the boundary after one at the pause, 413440: the end of that chunk less
    // six frames.
    constexpr std::int64_t nextLatest = pause + chunk - 7680;
    struct Pause {
        std::int64_t from;
        std::int64_t to;
    };
    struct Case {
        std::string name;
        std::vector<Pause> pauses;
        bool canUseWarmupPrefix;
        Decision expected;
    };
    // A pause of one frame to each side ends 1280 samples after the boundary, so the 3200-sample
    // probe meets noise and a prefix is called for. With noise at the grid and at the next
    // boundary, the far pause is given up for the grid. In the fourth row the silence outlasts the
    // probe, so the pause is taken plainly.
    const std::vector<Case> cases = {
        {"speech within 200 ms, grid and next boundary loud: the grid",
         {{pause - frame, pause + frame}},
         true,
         {grid, false}},
        {"the next boundary could fall in a pause: the prefix",
         {{pause - frame, pause + frame}, {nextLatest - frame, nextLatest + frame}},
         true,
         {pause, true}},
        {"the grid is quiet too: the earlier pause with the prefix",
         {{pause - frame, pause + frame}, {grid - frame, grid + frame}},
         true,
         {pause, true}},
        {"a pause of more than 200 ms: no prefix",
         {{pause - frame, pause + 3200 + frame}},
         true,
         {pause, false}},
        {"no prefix allowed", {{pause - frame, pause + frame}}, false, {pause, false}},
        {"a pause on the grid itself", {{grid - frame, grid + frame}}, true, {grid, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples = noise(700000, 0.1f);
        for (const Pause& p : c.pauses) scale(samples, p.from, p.to, 0);
        const ChunkProcessor processor = processorOver(std::move(samples), 2);
        // Makes sure the two warmup frames really yield a prefix in this configuration, so the
        // prefix rows test what they claim to.
        ASSERT_GT(processor.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 0);
        const Decisions starts = processor.silenceAlignedChunkStarts(chunk, stride, c.canUseWarmupPrefix);
        ASSERT_EQ(starts.size(), 4u);
        EXPECT_EQ(starts[1], c.expected);
    }
}

TEST(ChunkLayoutTest, EnergyIsTheMeanSquareOfTheWindowInsideTheAudio) {
    std::vector<float> ramp;
    for (int i = 0; i < 10; ++i) ramp.push_back(static_cast<float>(i));
    struct Case {
        std::vector<float> samples;
        std::int64_t centre;
        std::int64_t half;
        float expected;
    };
    // The window runs from centre - half up to, but not including, centre + half: 5 and 2 take
    // samples 3 to 6. The sum is divided by the number of samples inside the audio, not by the
    // full width, and an empty window gives 0 instead of dividing by zero. Exact comparison works
    // because the expected values follow the same float arithmetic. In the last row, summing in
    // double or adding the small squares first would give 16777218 / 3 and fail.
    const std::vector<Case> cases = {
        {ramp, 5, 2, (9.0f + 16 + 25 + 36) / 4},
        {ramp, 1, 2, (0.0f + 1 + 4) / 3},    // clipped at the start
        {ramp, 9, 2, (49.0f + 64 + 81) / 3}, // clipped at the end
        {ramp, 12, 2, 0},
        {ramp, -5, 2, 0},
        {ramp, 5, 0, 0},
        // 2^24 + 1 is 2^24 in a 32-bit float: the small squares added after the large one are lost.
        {{4096, 1, 1}, 1, 2, 16777216.0f / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.centre) + " +- " + std::to_string(c.half));
        EXPECT_EQ(processorOver(c.samples).boundaryEnergyScore(c.centre, c.half), c.expected);
    }
}

// A type of its own, so a match proves that the error came from the source and was not replaced by
// another on the way.
struct ReadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fails every read that reaches past `readable` samples.
class FailingSource : public AudioSampleSource {
  public:
    FailingSource(std::vector<float> samples, std::int64_t readable)
        : samples_(std::move(samples)), readable_(readable) {}
    // Reports the full length, not the readable part, so the shortage shows only when a read
    // reaches it.
    std::int64_t sampleCount() const override { return samples_.sampleCount(); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        // Throws before copying anything. The message carries the offset of the refused read,
        // which lets the test tell which read failed.
        if (offset + count > readable_) throw ReadFailure("disk gone at " + std::to_string(offset));
        samples_.copySamples(destination, offset, count);
    }

  private:
    ArrayAudioSampleSource samples_;
    std::int64_t readable_;
};

TEST(ChunkLayoutTest, AReadErrorEndsTheOperationUnchanged) {
    ChunkProcessor processor;
    processor.totalSamples = 700000;
    // The first boundary's reads succeed, the second one's fail.
    processor.sampleSource = std::make_shared<FailingSource>(noise(700000, 0.1f), 300000);
    const auto layout = [&] { return processor.silenceAlignedChunkStarts(chunk, stride, true); };
    const auto wideFailure = quorvel::test::thrown<ReadFailure>(layout);
    ASSERT_TRUE(wideFailure);
    // The second grid position is frame 324, and its wide search begins 50 frames earlier, at 274.
    // That candidate's window starts one frame before it, at 273 * 1280 = 349440, so the very
    // first read for the second boundary is the one that fails.
    EXPECT_EQ(std::string(wideFailure->what()), "disk gone at 349440");

    // The window begins at 400000 - 1280 = 398720, already past the readable part.
    const auto energy =
        quorvel::test::thrown<ReadFailure>([&] { processor.boundaryEnergyScore(400000, 1280); });
    ASSERT_TRUE(energy);
    EXPECT_EQ(std::string(energy->what()), "disk gone at 398720");
    // This start is readable itself, but the probe's first read runs past 300000, so the offset
    // reported is the start.
    const auto probe = quorvel::test::thrown<ReadFailure>([&] { processor.shouldUseWarmupPrefix(299800); });
    ASSERT_TRUE(probe);
    EXPECT_EQ(std::string(probe->what()), "disk gone at 299800");
}

} // namespace
} // namespace chunk_layout_test
} // namespace murmelix
