// The chunker over one table of generated signals: where each chunk starts and ends, the silence
// dropped before it, when it comes out, and that the way the stream is sliced changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "calls/AudioChunker.hpp"
#include "calls/AudioImportPolicy.hpp"

namespace quorvel::test::audiochunker {
namespace {

constexpr std::size_t frameLength = 320;

// One frame of a 200 Hz tone (four whole periods): every speech frame is a copy of it, so frames of
// the same gain have the same level to the last bit.
const std::vector<float>& voiceFrame() {
    static const std::vector<float> frame = [] {
        std::vector<float> out(frameLength);
        for (std::size_t i = 0; i < frameLength; ++i)
            out[i] = static_cast<float>(
                0.1 * std::sin(2 * std::numbers::pi * 200 * static_cast<double>(i) / 16000));
        return out;
    }();
    return frame;
}

std::size_t framesIn(double seconds) { return static_cast<std::size_t>(std::llround(seconds * 50)); }

// A stream built frame by frame.
struct Signal {
    std::vector<float> samples;

    // Speech frames at a gain of the tone (level 0.0707 at gain 1).
    Signal& speechFrames(std::size_t frames, float gain = 1) {
        for (std::size_t f = 0; f < frames; ++f)
            for (float s : voiceFrame()) samples.push_back(s * gain);
        return *this;
    }
    Signal& speech(double seconds) { return speechFrames(framesIn(seconds)); }
    // Frames of one constant value: their level is that value.
    Signal& constantFrames(std::size_t frames, float value) {
        samples.insert(samples.end(), frames * frameLength, value);
        return *this;
    }
    Signal& silence(double seconds) { return constantFrames(framesIn(seconds), 0); }
    // The first n samples of a speech frame: a partial frame at the end.
    Signal& speechSamples(std::size_t n) {
        samples.insert(samples.end(), voiceFrame().begin(),
                       voiceFrame().begin() + static_cast<std::ptrdiff_t>(n));
        return *this;
    }
    // Frames whose five first samples are 0.048 and the rest zeros: a level of exactly 0.006 in
    // single precision.
    Signal& thresholdFrames(std::size_t frames) {
        for (std::size_t f = 0; f < frames; ++f) {
            samples.insert(samples.end(), 5, 0.048f);
            samples.insert(samples.end(), frameLength - 5, 0.0f);
        }
        return *this;
    }
    Signal& silentSamples(std::size_t n) {
        samples.insert(samples.end(), n, 0.0f);
        return *this;
    }
};

// An expected chunk in seconds; `at` is the stream position at which feed returns it, `overlap` the
// start it shares with the chunk before.
struct Cut {
    double start;
    double seconds;
    double gap;
    double at = -1;
    double overlap = 0;
};

struct ChunkerCase {
    std::string name;
    Signal signal;
    std::vector<Cut> fromFeed;
    std::vector<Cut> fromFlush;
};

std::vector<ChunkerCase> chunkerCases() {
    std::vector<ChunkerCase> cases;
    cases.push_back({"silence only", Signal().silence(30), {}, {}});
    cases.push_back({"no samples", Signal(), {}, {}});
    cases.push_back({"12 s of speech and 3 s of silence", Signal().speech(12).silence(3), {}, {{0, 12, 0}}});
    cases.push_back({"12 s of speech and a long silence: out after 8 s of silence",
                     Signal().speech(12).silence(30),
                     {{0, 12, 0, 20}},
                     {}});
    cases.push_back(
        {"2.5 s of leading silence", Signal().silence(2.5).speech(12).silence(1), {}, {{2.5, 12, 2.5}}});
    cases.push_back({"20 s buffered and 18 silent frames cut",
                     Signal().speech(20).constantFrames(18, 0).speech(5),
                     {{0, 20, 0, 20.36}},
                     {{20.36, 5, 0.36}}});
    cases.push_back({"20 s buffered and 17 silent frames do not cut",
                     Signal().speech(20).constantFrames(17, 0).speech(5),
                     {},
                     {{0, 25.34, 0}}});
    cases.push_back({"a pause before 20 s are buffered does not cut",
                     Signal().speech(10).silence(1).speech(5).silence(1),
                     {},
                     {{0, 16, 0}}});
    // Frame 1900 is the quietest of all but lies before the look-back; 2100 and 2200 tie as the
    // quietest inside it, and the earlier one wins.
    cases.push_back({"60 s of speech are cut at the quietest of the last 300 frames",
                     Signal()
                         .speechFrames(1900)
                         .speechFrames(1, 0.1f)
                         .speechFrames(199)
                         .speechFrames(1, 0.5f)
                         .speechFrames(99)
                         .speechFrames(1, 0.5f)
                         .speechFrames(799),
                     {{0, 42, 0, 45}},
                     {{36, 24, 0, -1, 6}}});
    // The next chunk starts 6 s before the cut, on the 80 ms grid of the chunk before: 6.02 s back.
    cases.push_back({"equal levels cut before the newest frame",
                     Signal().speech(45),
                     {{0, 44.98, 0, 45}},
                     {{38.96, 6.04, 0, -1, 6.02}}});
    cases.push_back({"speech without a pause overlaps at every hard cut",
                     Signal().speech(100),
                     {{0, 44.98, 0, 45}, {38.96, 44.98, 0, 83.96, 6.02}},
                     {{77.92, 22.08, 0, -1, 6.02}}});
    cases.push_back({"a newest frame as quiet as the quietest wins the tie",
                     Signal()
                         .speechFrames(2100)
                         .speechFrames(1, 0.5f)
                         .speechFrames(148)
                         .speechFrames(1, 0.5f)
                         .speechFrames(100),
                     {{0, 44.98, 0, 45}},
                     {{38.96, 8.04, 0, -1, 6.02}}});
    // The cut falls at the quietest silent frame, and the nine silent frames after it are kept with
    // the look-back before it: without a pause, they may be the gap between two letters of a word.
    cases.push_back(
        {"a hard cut before silent frames still overlaps",
         Signal().speechFrames(2240).constantFrames(1, 0.001f).constantFrames(9, 0.003f).speech(5),
         {{0, 44.8, 0, 45}},
         {{38.8, 11.2, 0, -1, 6}}});
    cases.push_back({"sentences with pauses",
                     Signal().speech(15).silence(0.5).speech(10).silence(2).speech(30).silence(0.4).speech(5),
                     {{0, 25.5, 0, 25.86}, {27.5, 30, 2.0, 57.86}},
                     {{57.9, 5, 0.4}}});
    cases.push_back({"the padded last frame completes a silence cut",
                     Signal().speech(25).constantFrames(17, 0).silentSamples(100),
                     {},
                     {{0, 25, 0}}});
    cases.push_back({"the padded last frame completes a hard cut",
                     Signal().speechFrames(2249).speechSamples(100),
                     {},
                     {{0, 44.98, 0}, {38.96, 6.04, 0, -1, 6.02}}});
    cases.push_back({"a level of exactly 0.006 is speech",
                     Signal().silence(1).thresholdFrames(10).silence(1),
                     {},
                     {{1, 0.2, 1}}});
    // 0.005999996 squared and averaged stays below 0.006 in exact arithmetic; summed in single
    // precision the level comes out just above it.
    cases.push_back({"a level above 0.006 in single precision is speech",
                     Signal().silence(1).constantFrames(10, 0.005999996f).silence(1),
                     {},
                     {{1, 0.2, 1}}});
    cases.push_back({"a level just below 0.006 is silence",
                     Signal().silence(1).constantFrames(10, 0.00599997f).silence(1),
                     {},
                     {}});
    return cases;
}

struct Fed {
    std::vector<AudioChunk> chunks;
    std::vector<std::size_t> returnedAt;
    std::vector<std::size_t> pieceOf;
    std::vector<AudioChunk> flushed;
};

Fed feedInPieces(const std::vector<float>& samples, std::size_t piece) {
    Fed fed;
    AudioChunker chunker;
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t length = std::min(piece, samples.size() - at);
        for (auto& chunk : chunker.feed(std::span<const float>(samples).subspan(at, length))) {
            fed.chunks.push_back(std::move(chunk));
            fed.returnedAt.push_back(at + length);
            fed.pieceOf.push_back(length);
        }
    }
    fed.flushed = chunker.flush();
    return fed;
}

std::size_t samplesIn(double seconds) { return static_cast<std::size_t>(std::llround(seconds * 16000)); }

void expectChunk(const AudioChunk& chunk, const Cut& cut, const std::vector<float>& padded) {
    EXPECT_DOUBLE_EQ(chunk.startSeconds, cut.start);
    EXPECT_DOUBLE_EQ(chunk.seconds(), cut.seconds);
    EXPECT_DOUBLE_EQ(chunk.gapBefore, cut.gap);
    EXPECT_DOUBLE_EQ(chunk.overlapBefore, cut.overlap);
    const std::size_t from = samplesIn(cut.start), count = samplesIn(cut.seconds);
    ASSERT_EQ(chunk.samples.size(), count);
    ASSERT_LE(from + count, padded.size());
    EXPECT_TRUE(std::equal(chunk.samples.begin(), chunk.samples.end(),
                           padded.begin() + static_cast<std::ptrdiff_t>(from)))
        << "the chunk is not the stream's audio from its start";
}

// One case fed in pieces of one size; `first` collects the chunks of the first size tried.
void checkPieces(const ChunkerCase& c, std::size_t piece, std::vector<AudioChunk>& first) {
    std::vector<float> padded = c.signal.samples;
    padded.resize((padded.size() + frameLength - 1) / frameLength * frameLength, 0.0f);
    const Fed fed = feedInPieces(c.signal.samples, piece);
    ASSERT_EQ(fed.chunks.size(), c.fromFeed.size());
    for (std::size_t i = 0; i < fed.chunks.size(); ++i) {
        expectChunk(fed.chunks[i], c.fromFeed[i], padded);
        // Returned by the feed that completed the chunk's last frame.
        const std::size_t due = samplesIn(c.fromFeed[i].at);
        EXPECT_GE(fed.returnedAt[i], due);
        EXPECT_LT(fed.returnedAt[i] - fed.pieceOf[i], due);
    }
    ASSERT_EQ(fed.flushed.size(), c.fromFlush.size());
    for (std::size_t i = 0; i < fed.flushed.size(); ++i) expectChunk(fed.flushed[i], c.fromFlush[i], padded);

    std::vector<AudioChunk> all = fed.chunks;
    all.insert(all.end(), fed.flushed.begin(), fed.flushed.end());
    if (first.empty()) first = all;
    EXPECT_EQ(all, first);
}

TEST(AudioChunker, GeneratedSignalsGiveTheSameChunksInPiecesOfAnySize) {
    for (const auto& c : chunkerCases()) {
        std::vector<AudioChunk> first;
        for (std::size_t piece : {std::size_t{1}, std::size_t{319}, std::size_t{320}, std::size_t{100000}}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            checkPieces(c, piece, first);
        }
    }
}

TEST(AudioChunker, LevelIsTheRootMeanSquareInSinglePrecision) {
    EXPECT_EQ(AudioChunker::rms({}), 0.0f);
    std::vector<float> threshold(frameLength, 0.0f);
    std::fill_n(threshold.begin(), 5, 0.048f);
    EXPECT_EQ(AudioChunker::rms(threshold), AudioImportPolicy::silenceRMS);
    const std::vector<float> nearThreshold(frameLength, 0.005999996f);
    EXPECT_GE(AudioChunker::rms(nearThreshold), AudioImportPolicy::silenceRMS);
}

TEST(AudioChunker, ChunksAreEqualOnlyInEveryField) {
    const AudioChunk chunk{{0.25f, -0.5f}, 2.5, 0.4};
    EXPECT_EQ(chunk, (AudioChunk{{0.25f, -0.5f}, 2.5, 0.4}));
    EXPECT_NE(chunk, (AudioChunk{{0.25f, -0.25f}, 2.5, 0.4}));
    EXPECT_NE(chunk, (AudioChunk{{0.25f}, 2.5, 0.4}));
    EXPECT_NE(chunk, (AudioChunk{{0.25f, -0.5f}, 2.52, 0.4}));
    EXPECT_NE(chunk, (AudioChunk{{0.25f, -0.5f}, 2.5, 0.42}));
    EXPECT_NE(chunk, (AudioChunk{{0.25f, -0.5f}, 2.5, 0.4, 0.1}));
    EXPECT_DOUBLE_EQ((AudioChunk{std::vector<float>(24000), 0, 0}).seconds(), 1.5);
}

// A chunk's storage is taken back only once nobody holds it: a held chunk keeps its samples while
// later chunks are cut, and a released one's buffer carries a later chunk.
TEST(AudioChunker, AChunksStorageIsReusedOnlyOnceItIsLetGo) {
    AudioChunker chunker;
    const auto cutOne = [&chunker](float gain) {
        Signal signal;
        signal.speechFrames(framesIn(21), gain).silence(0.4);
        std::vector<AudioChunk> chunks = chunker.feed(signal.samples);
        EXPECT_EQ(chunks.size(), 1u);
        return chunks.empty() ? AudioChunk{} : std::move(chunks.front());
    };
    AudioChunk held = cutOne(1);
    const std::vector<float> heldSamples = held.samples;
    const float* heldStorage = held.samples.begin();

    AudioChunk second = cutOne(0.5f);
    EXPECT_NE(second.samples.begin(), heldStorage);
    const float* secondStorage = second.samples.begin();
    second = AudioChunk{};
    AudioChunk third = cutOne(0.25f);
    EXPECT_EQ(third.samples.begin(), secondStorage);
    EXPECT_EQ(std::vector<float>(held.samples), heldSamples);
    ASSERT_EQ(third.samples.size(), samplesIn(21));
    EXPECT_EQ(third.samples.view()[1], voiceFrame()[1] * 0.25f);
}

} // namespace
} // namespace quorvel::test::audiochunker
