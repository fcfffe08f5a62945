/*
 * Checks how written samples turn into overlapping, time-stamped chunks. Samples go in as float
 * vectors, PCM buffers or sample buffers; chunks come out by polling, through a consumer passed to
 * the stream, or through a bound callback that runs during the write or as a separate job. Many
 * tests use a low rate such as 10 Hz and samples whose value is their index, so the contents of a
 * chunk reveal its position and can be held against its start time. A chunk that was handed out is
 * not handed out again, which the polls after a read, a callback or an exception rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/AudioStream.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using murmelix::AudioChunk;
using murmelix::AudioStream;
using murmelix::AudioStreamError;
using murmelix::AudioStreamErrorKind;
using Chunking = murmelix::AudioStreamChunkingStrategy;
using Startup = murmelix::AudioStreamStartupStrategy;

class AudioStreamTest : public quorvel::test::PlatformTest {};

// Samples numbered from `first` on, so a chunk tells which samples it holds.
std::vector<float> numbered(float first, std::size_t count) {
    std::vector<float> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// Works because a read takes the chunk off the stream, so the loop ends at the first read that
// finds none complete. Samples too few for another chunk stay buffered for later writes. Chunks
// are returned in the order they were read.
std::vector<AudioChunk> drain(AudioStream& stream) {
    std::vector<AudioChunk> chunks;
    while (auto chunk = stream.readChunkIfAvailable()) chunks.push_back(std::move(*chunk));
    return chunks;
}

TEST_F(AudioStreamTest, SizesFollowTheDurationsAndTheRate) {
    // With no capacity given, the buffer holds one chunk plus one skip: 16000 + 8000 = 24000
    // samples. The overlap is what two neighbouring chunks share, 16000 - 8000 = 8000 samples or
    // 0.5 s.
    AudioStream stream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 8000);
    EXPECT_EQ(stream.capacity(), 24000);
    EXPECT_EQ(stream.overlapSize(), 8000);
    EXPECT_DOUBLE_EQ(stream.chunkOverlap(), 0.5);

    // A missing skip falls back to the chunk duration, so chunks adjoin without overlap. The last
    // argument is the capacity in seconds: 2.0 s at 16000 Hz is 32000 samples, not the 16000 that
    // chunk plus skip would give.
    AudioStream noSkip(0.5, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    EXPECT_EQ(noSkip.skipSize(), 8000);
    EXPECT_DOUBLE_EQ(noSkip.chunkSkip(), 0.5);
    EXPECT_EQ(noSkip.capacity(), 32000);
}

TEST_F(AudioStreamTest, BadSizesAreReportedInOrder) {
    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamErrorKind expected;
    };
    // The skip must be above zero and no longer than the chunk, and the capacity must hold at
    // least one chunk. Rows with several bad values fix the order of the checks: in the fourth row
    // all three are wrong and the duration is reported, in the fifth the skip wins over the
    // capacity.
    const std::vector<Case> cases = {
        {1.0, 1.5, std::nullopt, AudioStreamErrorKind::invalidChunkSkip},
        {1.0, 0.0, std::nullopt, AudioStreamErrorKind::invalidChunkSkip},
        {0.0, std::nullopt, std::nullopt, AudioStreamErrorKind::invalidChunkDuration},
        {0.0, -1.0, 0.0, AudioStreamErrorKind::invalidChunkDuration}, // the duration is checked first
        {1.0, 2.0, 0.5, AudioStreamErrorKind::invalidChunkSkip},      // then the skip
        {1.0, 0.5, 0.5, AudioStreamErrorKind::bufferTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " s, skip " + (c.skip ? std::to_string(*c.skip) : "none"));
        try {
            AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                        c.capacity);
            // Without this line a constructor that accepts bad sizes would let the case pass,
            // since the expectation sits in the handler.
            ADD_FAILURE() << "no error";
        } catch (const AudioStreamError& e) {
            EXPECT_EQ(e.kind(), c.expected);
        }
    }
    // Pins the whole text, including the error number 1 for this kind and the typographic
    // apostrophe.
    EXPECT_EQ(AudioStreamError(AudioStreamErrorKind::invalidChunkSkip).description(),
              "The operation couldn\u2019t be completed. (Murmelix.AudioStreamError error 1.)");
}

TEST_F(AudioStreamTest, AStartInSilenceDeliversTheFirstChunkAfterOneSkip) {
    // The buffer starts as if 12000 zeros, the chunk less one skip, had already arrived. A skip is
    // 0.25 s or 4000 samples, so 3999 are one short and the next single sample completes the
    // chunk.
    AudioStream stream(1.0, 0.25, 10.0, Chunking::useFixedSkip, Startup::startSilent, 16000);
    stream.write(std::vector<float>(3999, 1.0f));
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(std::vector<float>{1.0f});
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    ASSERT_EQ(chunk->chunk.size(), 16000u);
    EXPECT_EQ(std::count(chunk->chunk.begin(), chunk->chunk.begin() + 12000, 0.0f), 12000);
    EXPECT_EQ(std::count(chunk->chunk.begin() + 12000, chunk->chunk.end(), 1.0f), 4000);
    // The assumed silence lies before the stream's start time of 10.0, and 12000 zeros last 0.75
    // s, so the chunk begins at 10.0 - 0.75 = 9.25.
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 9.25);
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST_F(AudioStreamTest, ARampUpGrowsTheChunksFromTheStreamStart) {
    // 10 Hz: chunks of 10 samples, a skip of 4.
    AudioStream stream(1.0, 0.4, 2.0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 10);
    std::vector<AudioChunk> chunks;
    // One sample per write, drained after each, lets a chunk be seen as soon as it is ready.
    // Larger writes could jump past the short chunks at the start.
    for (float i = 0; i < 14; ++i) {
        stream.write(std::vector<float>{i});
        for (auto& c : drain(stream)) chunks.push_back(std::move(c));
    }
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].chunk, numbered(0, 4));
    EXPECT_EQ(chunks[1].chunk, numbered(0, 8));
    // The size grows by one skip, 4 then 8, and is capped at the full 10 instead of reaching 12.
    // While it grows, chunks begin at the same sample and so share the start time 2.0.
    EXPECT_EQ(chunks[2].chunk, numbered(0, 10));
    // Only now does the window move by a skip, to samples 4 to 13. Sample 13 is the last one
    // written, and the start is 2.0 + 4 / 10 = 2.4.
    EXPECT_EQ(chunks[3].chunk, numbered(4, 10));
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(chunks[i].chunkStartTime, 2.0);
    EXPECT_DOUBLE_EQ(chunks[3].chunkStartTime, 2.4);
}

TEST_F(AudioStreamTest, AFullChunkIsWaitedForAndChunksOverlapByTheRest) {
    AudioStream stream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10);
    stream.write(numbered(0, 9));
    EXPECT_FALSE(stream.hasNewChunk());
    EXPECT_FALSE(stream.readChunkIfAvailable().has_value());
    // Fifteen samples in total give two chunks, 0 to 9 and 5 to 14. The second starts five
    // samples, or 0.5 s, after the first.
    stream.write(numbered(9, 6));
    auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].chunk, numbered(0, 10));
    EXPECT_EQ(chunks[1].chunk, numbered(5, 10));
    EXPECT_DOUBLE_EQ(chunks[1].chunkStartTime, 0.5);
}

TEST_F(AudioStreamTest, TimeStampsFillGapsWithSilenceAndOverwriteOverlaps) {
    // A time stamp names the end of the block, not its beginning, so the block's first sample lies
    // at stamp times rate minus block length. The second block ends at 9600 and begins at 5600,
    // while the buffer ends at 4000. The third ends at 14400 and begins at 8000, while the buffer
    // ends at 9600.
    AudioStream stream(1.0, 1.0, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    stream.write(std::vector<float>(4000, 1.0f), 0.25); // where the buffer expects it to end
    stream.write(std::vector<float>(4000, 2.0f), 0.6);  // 0.1 s late: 1600 zeros before it
    stream.write(std::vector<float>(6400, 3.0f), 0.9);  // 0.1 s early: over the last 1600 samples
    // Without a stamp the samples are appended where the buffer ends, at 14400, and fill the chunk
    // to exactly 16000.
    stream.write(std::vector<float>(1600, 4.0f));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    // Of the 4000 twos, 2400 survive, because the third block replaced the last 1600. The counts
    // add up to 16000.
    std::vector<float> expected;
    for (auto [value, count] :
         std::vector<std::pair<float, int>>{{1, 4000}, {0, 1600}, {2, 2400}, {3, 6400}, {4, 1600}})
        expected.insert(expected.end(), count, value);
    EXPECT_EQ(chunk->chunk, expected);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0);

    // A block stamped to end at the very start reaches back before it.
    AudioStream early(1.0, 1.0, 1.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 100);
    // Fifty samples at 100 Hz last 0.5 s, so a block ending at 1.0 begins at 0.5, ahead of the
    // stream's start time. The start time moves back to match and no sample is dropped.
    early.write(std::vector<float>(50, 1.0f), 1.0);
    early.write(std::vector<float>(50, 2.0f));
    chunk = early.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0.5);
    EXPECT_EQ(chunk->chunk[49], 1.0f);
    EXPECT_EQ(chunk->chunk[50], 2.0f);
}

TEST_F(AudioStreamTest, OverflowKeepsTheNewestSamplesAndMovesTheStartTime) {
    struct Case {
        std::string name;
        Chunking chunking;
        std::vector<std::size_t> writes; // sample counts, numbered on
        std::vector<float> firstChunk;
        double start;
    };
    // 10 Hz, chunks of 10, a skip of 5, room for 15.
    const std::vector<Case> cases = {
        {"most recent: one chunk remains", Chunking::useMostRecent, {12, 5}, numbered(7, 10), 0.7},
        {"most recent: one long write keeps its end", Chunking::useMostRecent, {40}, numbered(30, 10), 3.0},
        {"fixed skip: the buffer ends full", Chunking::useFixedSkip, {12, 8}, numbered(5, 10), 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStream stream(1.0, 0.5, 0, c.chunking, Startup::waitForFullChunk, 10);
        float next = 0;
        for (std::size_t count : c.writes) {
            stream.write(numbered(next, count));
            next += static_cast<float>(count);
        }
        auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk.has_value());
        EXPECT_EQ(chunk->chunk, c.firstChunk);
        EXPECT_DOUBLE_EQ(chunk->chunkStartTime, c.start);
    }

    // After a most-recent chunk exactly the overlap remains.
    AudioStream stream(1.0, 0.5, 0, Chunking::useMostRecent, Startup::waitForFullChunk, 10);
    // The first read leaves the five newest samples, 7 to 11. Five more complete the next chunk, 7
    // to 16. Moving on by a skip from sample 0 would have left 5 to 11 instead.
    stream.write(numbered(0, 12));
    ASSERT_TRUE(stream.readChunkIfAvailable().has_value());
    stream.write(numbered(12, 5));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->chunk, numbered(7, 10));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0.7);
}

TEST_F(AudioStreamTest, AnEmptyWriteDoesNothing) {
    AudioStream stream(1.0, 1.0, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) { ++calls; });
    stream.write(std::vector<float>{}, 5.0); // would insert 5 s of silence if it aligned
    EXPECT_FALSE(stream.hasNewChunk());
    EXPECT_EQ(calls, 0);
    // The callback has to go before the poll below, since a bound callback would take the chunk
    // during the write. The chunk then starting at 0 with sample 0 shows that the stamp of 5.0
    // moved nothing.
    stream.unbind();
    stream.write(numbered(0, 10));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->chunk, numbered(0, 10));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0);
}

TEST_F(AudioStreamTest, ABoundCallbackGetsEveryChunkAWriteCompletes) {
    // The capacity of 3.0 s holds 30 samples, so the 25 written at once fit and nothing is dropped
    // before the callback sees it.
    AudioStream stream(1.0, 1.0, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10, 3.0);
    std::vector<double> starts;
    stream.bind<std::deque<float>>([&](std::deque<float> chunk, double start) {
        EXPECT_EQ(chunk.size(), 10u);
        // Sample values count from 0 at 10 Hz, so a chunk starting at 1.0 must begin with the
        // value 10.
        EXPECT_EQ(chunk.front(), static_cast<float>(start * 10));
        starts.push_back(start);
    });
    stream.write(numbered(0, 25));
    EXPECT_EQ(starts, (std::vector<double>{0.0, 1.0}));
    // The first write left samples 20 to 24 behind; these five complete the third chunk.
    stream.write(numbered(25, 5));
    EXPECT_EQ(starts, (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST_F(AudioStreamTest, AFailingCallbackLeavesTheSecondChunkPollable) {
    AudioStream stream(1.0, 1.0, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        throw std::runtime_error("consumer failed");
    });
    // The callback runs inside the write, so its exception reaches the writer. The chunk it was
    // given counts as delivered, and the second stays in the buffer, to be polled after the
    // unbind.
    EXPECT_THROW(stream.write(numbered(0, 20)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    stream.unbind();
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->chunk, numbered(10, 10));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 1.0);
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST_F(AudioStreamTest, WithChunkHandsTheChunkOverInTheCollectionAsked) {
    AudioStream stream(1.0, 1.0, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 4);
    // With no complete chunk the consumer is not called and the result is empty.
    EXPECT_FALSE(stream.withChunkIfAvailable([](std::vector<float>, double) { return 1; }).has_value());
    stream.write(numbered(0, 4));
    auto sum = stream.withChunkIfAvailable<std::list<float>>([](std::list<float> chunk, double start) {
        return std::accumulate(chunk.begin(), chunk.end(), 0.0f) + static_cast<float>(start);
    });
    // The consumer's return value comes back wrapped in an optional: 0 + 1 + 2 + 3 plus the start
    // time 0 is 6.
    EXPECT_EQ(sum, std::optional<float>(6.0f));
    stream.write(numbered(4, 4));
    EXPECT_THROW(
        stream.withChunkIfAvailable([](std::vector<float>, double) { throw std::runtime_error("x"); }),
        std::runtime_error);
    // A consumer that throws has still used up its chunk, so it is not offered a second time.
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST_F(AudioStreamTest, TwoPollingThreadsGetDistinctChunks) {
    constexpr int chunkCount = 400;
    // The capacity is 400 s, enough for the 25600 samples written below, so no chunk is lost to
    // overflow however far the readers fall behind. A lost chunk would keep both loops running, as
    // they end on the number of chunks taken.
    AudioStream stream(1.0, 1.0, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 64, chunkCount);
    std::atomic<int> taken{0};
    std::vector<double> seen[2];
    // Each thread fills its own vector, which needs no lock because the vectors are read after
    // both joins. The value check ties samples to start time, so a read mixing two chunks would
    // show.
    auto poll = [&](std::vector<double>& mine) {
        while (taken.load() < chunkCount) {
            if (auto chunk = stream.readChunkIfAvailable()) {
                EXPECT_EQ(chunk->chunk.front(), static_cast<float>(chunk->chunkStartTime * 64));
                mine.push_back(chunk->chunkStartTime);
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
    };
    std::thread first(poll, std::ref(seen[0]));
    std::thread second(poll, std::ref(seen[1]));
    // Four writes of 16 samples make one chunk of 64, so reads also meet half-filled chunks.
    for (int i = 0; i < chunkCount * 4; ++i) stream.write(numbered(static_cast<float>(i * 16), 16));
    first.join();
    second.join();
    std::vector<double> all = seen[0];
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(chunkCount));
    // Sorted start times of exactly 0 to 399 mean that no chunk was taken twice and none was
    // missed.
    for (int i = 0; i < chunkCount; ++i) EXPECT_DOUBLE_EQ(all[i], i);
}

TEST_F(AudioStreamTest, APriorityBindingHandsEveryChunkToAJob) {
    EXPECT_EQ(murmelix::qualityOfService(murmelix::TaskPriority::high),
              platform::dispatch::QoS::userInitiated);
    EXPECT_EQ(murmelix::qualityOfService(murmelix::TaskPriority::medium),
              platform::dispatch::QoS::defaultQoS);
    EXPECT_EQ(murmelix::qualityOfService(murmelix::TaskPriority::low), platform::dispatch::QoS::utility);
    EXPECT_EQ(murmelix::qualityOfService(murmelix::TaskPriority::background),
              platform::dispatch::QoS::background);

    AudioStream stream(1.0, 1.0, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 10, 10.0);
    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<double> starts;
    // Jobs may finish in a different order and on other threads than the writer, so the vector is
    // guarded by the mutex and sorted before it is compared.
    stream.bind(murmelix::TaskPriority::utility, [&](std::vector<float> chunk, double start) {
        EXPECT_EQ(chunk.size(), 10u);
        std::lock_guard lock(mutex);
        starts.push_back(start);
        delivered.notify_all();
    });
    stream.write(numbered(0, 50));
    stream.write(numbered(50, 10));
    platform::dispatch::Scheduler::runUntilIdle();
    std::unique_lock lock(mutex);
    // The predicate covers jobs that finished before the wait began, whose notifications are
    // already gone. The limit of 5 s turns a missing chunk into a failure instead of a hang. Five
    // chunks come from the first write and one from the second.
    ASSERT_TRUE(delivered.wait_for(lock, std::chrono::seconds(5), [&] { return starts.size() == 6; }));
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<double>{0, 1, 2, 3, 4, 5}));
}

std::shared_ptr<platform::audio::PCMBuffer>
floatBuffer(double rate, std::uint32_t channels, std::uint32_t frames,
            platform::audio::CommonFormat common = platform::audio::CommonFormat::pcmFormatFloat32) {
    auto format = platform::audio::AudioFormat::make(common, rate, channels, false);
    auto buffer = platform::audio::PCMBuffer::make(*format, frames);
    buffer->setFrameLength(frames);
    // Integer formats offer no float channel data, so their samples are left as allocated. That
    // suffices for the Int16 buffer below, which is expected to be refused.
    if (float* const* data = buffer->floatChannelData())
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t f = 0; f < frames; ++f) data[c][f] = 0.25f;
    return buffer;
}

TEST_F(AudioStreamTest, BuffersAreConvertedToTheStreamsFormatFirst) {
    AudioStream stream(0.1, 0.1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    stream.write(*floatBuffer(16000, 1, 1600));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->chunk, std::vector<float>(1600, 0.25f));

    // Through the converter even in the stream's own format: a constant stays that constant.
    stream.write(platform::audio::SampleBuffer::fromPCM(*floatBuffer(16000, 1, 3200)));
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    // The first 200 samples are left out and a tolerance is allowed, so the converter's behaviour
    // at the edge is not pinned.
    for (std::size_t i = 200; i < 1600; ++i) ASSERT_NEAR(chunk->chunk[i], 0.25f, 1e-3) << i;

    // A buffer that cannot be converted leaves the stream as it was.
    AudioStream empty(0.1, 0.1, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    // Conversion has to fail before the stream is touched. Anything left behind would show in the
    // next chunk, which must be exactly the 1600 ones with none missing.
    EXPECT_THROW(empty.write(*floatBuffer(48000, 3, 4800, platform::audio::CommonFormat::pcmFormatInt16)),
                 murmelix::AudioConverterError);
    empty.write(std::vector<float>(1600, 1.0f));
    chunk = empty.readChunkIfAvailable();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->chunk, std::vector<float>(1600, 1.0f));
}

} // namespace
