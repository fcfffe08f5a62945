/*
 * Checks a float queue that hands out overlapping windows of a stream: which floats a window
 * holds, how far the head moves, and when read floats are dropped. The input is consecutive whole
 * numbers, so the contents of a window show where it was cut. Data goes in by append and comes out
 * by pop, which returns nothing until a complete window is there.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Murmelix/StreamingChunkQueue.hpp"

namespace murmelix {
namespace {

std::vector<float> queueRun(int from, int count) {
    std::vector<float> out(static_cast<std::size_t>(count));
    std::iota(out.begin(), out.end(), static_cast<float>(from));
    return out;
}

std::vector<float> asVector(std::span<const float> s) { return {s.begin(), s.end()}; }

TEST(StreamingChunkQueueTest, ChunksOverlapByTheirContextAndStartAfterTheLeftZeros) {
    StreamingChunkQueue queue(4, 1, 1, 1); // padded chunk 6
    EXPECT_EQ(queue.buffer(), (std::vector<float>{0}));
    EXPECT_FALSE(queue.popNextChunk());
    queue.append(queueRun(1, 9)); // 0, 1 … 9
    // With the leading zero there are 10 floats, and a pop advances by 4, not 6: (10 − 6) / 4 + 1
    // = 2.
    EXPECT_EQ(queue.readyChunks(), 2);
    EXPECT_EQ(asVector(*queue.popNextChunk()), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(asVector(*queue.popNextChunk()), (std::vector<float>{4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(queue.popNextChunk());
    EXPECT_EQ(queue.unreadFloats(), 2);

    StreamingChunkQueue all(4, 1, 1, 1);
    all.append(queueRun(1, 10));
    // Two windows joined, with the shared 4 and 5 given once; 8, 9 and 10 stay unread.
    EXPECT_EQ(asVector(*all.popAllChunks()), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(all.head(), 8);
    EXPECT_FALSE(all.popAllChunks());
}

TEST(StreamingChunkQueueTest, ANegativeRightContextShortensTheOverlap) {
    // Rows of 2 floats: chunk 3 rows, left 2, right −1: 4 rows a chunk, advancing 3.
    StreamingChunkQueue queue(3, 2, -1, 2);
    EXPECT_EQ(queue.paddedChunkFloats(), 8);
    EXPECT_EQ(queue.contextFloats(), 2);
    EXPECT_EQ(queue.unreadFloats(), 4);
    queue.append(queueRun(1, 4)); // rows: 00 00 12 34
    EXPECT_EQ(asVector(*queue.popNextChunk()), (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4}));
    queue.append(queueRun(5, 6)); // 56 78 9 10
    // The first pop advanced 3 rows, so 14 − 6 = 8 floats are unread, exactly one window.
    EXPECT_EQ(queue.readyChunks(), 1);
    EXPECT_EQ(asVector(*queue.popNextChunk()), (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(StreamingChunkQueueTest, ReadFloatsAreDroppedOnlyWhenAnAppendOutgrowsTheCapacity) {
    StreamingChunkQueue queue(4, 1, 1, 1);
    const std::size_t capacity = queue.buffer().capacity();
    ASSERT_EQ(capacity, 12u); // twice the padded chunk
    queue.append(queueRun(1, 10));
    ASSERT_TRUE(queue.popNextChunk());
    queue.append(1, 11.0f); // 12 floats: still fits
    EXPECT_EQ(queue.head(), 4);
    EXPECT_EQ(queue.buffer().size(), 12u);
    queue.append(1, 12.0f); // would be 13: the four read floats go first
    EXPECT_EQ(queue.head(), 0);
    // 12 − 4 + 1 = 9 floats, the values 4 to 12.
    EXPECT_EQ(queue.buffer(), queueRun(4, 9));
    EXPECT_EQ(queue.buffer().capacity(), capacity);
    EXPECT_EQ(asVector(*queue.popNextChunk()), (std::vector<float>{4, 5, 6, 7, 8, 9}));

    queue.reset();
    EXPECT_EQ(queue.buffer(), (std::vector<float>{0}));
    EXPECT_EQ(queue.head(), 0);
    EXPECT_EQ(queue.buffer().capacity(), capacity);
    EXPECT_FALSE(queue.isEmpty());
    // Without left context there is no leading zero to count as content.
    EXPECT_TRUE(StreamingChunkQueue(4, 0, 0, 1).isEmpty());
}

} // namespace
} // namespace murmelix
