/*
 * Checks the optimizer's views, pooled buffers and sample copies on arrays whose rows may carry
 * padding. Aligned arrays round each row up to 16 elements, so element index and storage position
 * differ: in an aligned [2, 10] array element 10 sits at position 16. The tests mostly write and
 * read by element, through fill and valuesOf, and look at raw memory to check addresses and
 * padding. No optimizer is shared between tests, so no pool carries over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Murmelix/ANEMemoryError.hpp"
#include "Murmelix/ANEMemoryOptimizer.hpp"
#include "Murmelix/ANEMemoryPrefetch.hpp"
#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/DiarizerError.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTestArray;
using quorvel::test::valuesOf;

using Shape = std::vector<std::int64_t>;

// Writes by row-major element index, not by storage position, so the padding between rows keeps
// its old value. The copy test relies on this when it looks for zeros there.
void fill(MultiArray& array, double value) {
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

// A view is allowed when its offset plus its own storage, counted in whole padded rows, ends
// within the source's storage. The aligned [1, 3, 10] source has 3 rows of 16, which is 48
// elements. A [3, 10] view needs all 48, so offset 0 passes and offset 1 fails, although its last
// element would sit at 1 + 32 + 9 = 42. Over the dense 30, a [2, 10] view at 10 would end at 10 +
// 32 = 42.
TEST(ANEMemoryOptimizerTest, ViewsStayInsideTheSourcesStorage) {
    struct Row {
        std::string name;
        Shape sourceShape;
        bool alignedSource;
        Shape shape;
        std::int64_t offset;
        bool allowed;
    };
    const Row rows[] = {
        {"reaching exactly the end", {30}, false, {10}, 20, true},
        {"one element more", {30}, false, {11}, 20, false},
        {"one offset more", {30}, false, {10}, 21, false},
        {"aligned rows past a dense end", {30}, false, {2, 10}, 10, false},
        {"aligned rows over aligned rows", {1, 3, 10}, true, {3, 10}, 0, true},
        {"aligned rows one further", {1, 3, 10}, true, {3, 10}, 1, false},
        {"the last aligned row", {1, 3, 10}, true, {1, 10}, 32, true},
        {"a negative offset", {30}, false, {10}, -1, false},
    };
    ANEMemoryOptimizer optimizer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto source = row.alignedSource
                          ? optimizer.createAlignedArray(row.sourceShape, MultiArrayDataType::float32)
                          : MultiArray::make(row.sourceShape, MultiArrayDataType::float32);
        if (!row.allowed) {
            // ADD_FAILURE is reached only when the call returns. Any exception other than a
            // DiarizerError leaves the test body and fails the test.
            try {
                optimizer.createZeroCopyView(source, row.shape, row.offset);
                ADD_FAILURE() << "the view was made";
            } catch (const DiarizerError& error) {
                EXPECT_EQ(error.kind(), DiarizerErrorKind::invalidArrayBounds);
                EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
            }
            continue;
        }
        auto view = optimizer.createZeroCopyView(source, row.shape, row.offset);
        EXPECT_EQ(view->shape(), row.shape);
        EXPECT_EQ(view->strides(), ANEMemoryUtils::calculateOptimalStrides(row.shape));
        EXPECT_EQ(static_cast<float*>(view->dataPointer()),
                  static_cast<float*>(source->dataPointer()) + row.offset);
    }
}

// The replaced arrays stay held in local variables, so a new array cannot be given the address of
// a freed one, and the pointer inequalities do prove a new object. The calls build on one another,
// so their order matters.
TEST(ANEMemoryOptimizerTest, PooledBuffersAreKeptByKeyShapeAndType) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("mel", {2, 10}, MultiArrayDataType::float32);
    EXPECT_EQ(first->strides(), (Shape{16, 1}));
    fill(*first, 4);

    // The same request: the same array as its last user left it.
    auto again = optimizer.getPooledBuffer("mel", {2, 10}, MultiArrayDataType::float32);
    EXPECT_EQ(again, first);
    EXPECT_EQ(valuesOf(*again), std::vector<double>(20, 4));

    // Another shape or type under the key: a fresh zero-filled array that takes the key.
    auto wider = optimizer.getPooledBuffer("mel", {2, 11}, MultiArrayDataType::float32);
    EXPECT_NE(wider, first);
    EXPECT_EQ(valuesOf(*wider), std::vector<double>(22, 0));
    auto halves = optimizer.getPooledBuffer("mel", {2, 11}, MultiArrayDataType::float16);
    EXPECT_NE(halves, wider);
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {2, 11}, MultiArrayDataType::float16), halves);

    // Other keys are pools of their own.
    auto other = optimizer.getPooledBuffer("mask", {2, 11}, MultiArrayDataType::float16);
    EXPECT_NE(other, halves);

    // Initialising replaces the array with a fresh one even when it fits.
    fill(*halves, 1);
    optimizer.initializePooledBuffer("mel", {2, 11}, MultiArrayDataType::float16);
    auto fresh = optimizer.getPooledBuffer("mel", {2, 11}, MultiArrayDataType::float16);
    EXPECT_NE(fresh, halves);
    EXPECT_EQ(valuesOf(*fresh), std::vector<double>(22, 0));
    EXPECT_EQ(valuesOf(*halves), std::vector<double>(22, 1));

    // Clearing lets go of the pool; what was handed out stays with its holders.
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("mask", {2, 11}, MultiArrayDataType::float16), other);
    EXPECT_EQ(valuesOf(*other), std::vector<double>(22, 0));
}

TEST(ANEMemoryOptimizerTest, AFailedAllocationIsAMemoryErrorAndLeavesThePool) {
    ANEMemoryOptimizer optimizer;
    auto kept = optimizer.getPooledBuffer("state", {4}, MultiArrayDataType::float32);
    // An empty shape and a negative dimension are both refused. Each is tried through three calls,
    // two of them under the key that already holds an array, so a pool that dropped its entry
    // before the new allocation succeeded would lose the kept one.
    for (const Shape& shape : {Shape{}, Shape{3, -1}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                if (attempt == 0) optimizer.createAlignedArray(shape, MultiArrayDataType::float32);
                if (attempt == 1) optimizer.getPooledBuffer("state", shape, MultiArrayDataType::float32);
                if (attempt == 2)
                    optimizer.initializePooledBuffer("state", shape, MultiArrayDataType::float32);
                ADD_FAILURE() << "made an array in attempt " << attempt;
            } catch (const DiarizerError& error) {
                EXPECT_EQ(error.kind(), DiarizerErrorKind::memoryAllocationFailed);
                EXPECT_STREQ(error.what(), "Failed to allocate ANE-aligned memory.");
            }
        }
    }
    // The lock was let go and the key still holds its array.
    EXPECT_EQ(optimizer.getPooledBuffer("state", {4}, MultiArrayDataType::float32), kept);
}

// Offsets and lengths count elements in row-major order, whatever the padding. In an aligned [2,
// 10] array four samples at offset 8 fill storage positions 8, 9, 16 and 17. Samples that do not
// fit are dropped: of five at offset 8 of ten, only 1 and 2 are written. With pad, zeros run from
// the end of the samples to the last element; elements before the offset keep their value.
TEST(ANEMemoryOptimizerTest, CopiesSamplesIntoAnArray) {
    struct Row {
        std::string name;
        Shape shape;
        bool aligned;
        std::vector<float> samples;
        std::int64_t offset;
        bool pad;
        std::vector<double> expected; // every element in row-major order
    };
    auto nines = [](std::size_t n) { return std::vector<double>(n, 9); };
    auto join = [](std::vector<std::vector<double>> parts) {
        std::vector<double> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Row rows[] = {
        {"three values at 5 with pad", {10}, false, {1, 2, 3}, 5, true, {9, 9, 9, 9, 9, 1, 2, 3, 0, 0}},
        {"three values at 5 without pad", {10}, false, {1, 2, 3}, 5, false, {9, 9, 9, 9, 9, 1, 2, 3, 9, 9}},
        {"more values than room", {10}, false, {1, 2, 3, 4, 5}, 8, true, join({nines(8), {1, 2}})},
        {"at the very end", {10}, false, {1, 2, 3}, 10, true, nines(10)},
        {"no values with pad", {10}, false, {}, 4, true, join({nines(4), std::vector<double>(6, 0)})},
        {"padded rows: the pad reaches the last element",
         {2, 10},
         true,
         {1, 2, 3},
         5,
         true,
         join({nines(5), {1, 2, 3}, std::vector<double>(12, 0)})},
        {"padded rows: a run across the row's end",
         {2, 10},
         true,
         {1, 2, 3, 4},
         8,
         false,
         join({nines(8), {1, 2, 3, 4}, nines(8)})},
        {"padded rows: into the second row only", {2, 10}, true, {1, 2}, 18, true, join({nines(18), {1, 2}})},
    };
    ANEMemoryOptimizer optimizer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto destination = row.aligned ? optimizer.createAlignedArray(row.shape, MultiArrayDataType::float32)
                                       : MultiArray::make(row.shape, MultiArrayDataType::float32);
        // Nines mark what the copy left alone; zeros could not, because the pad writes zeros too.
        fill(*destination, 9);
        optimizer.optimizedCopy(row.samples, *destination, row.offset, row.pad);
        EXPECT_EQ(valuesOf(*destination), row.expected);
        if (row.aligned) {
            // The padding between the rows is not an element and is left alone.
            const auto* data = static_cast<const float*>(destination->dataPointer());
            for (std::int64_t i = 10; i < 16; ++i) EXPECT_EQ(data[i], 0.0f) << i;
        }
    }
}

// Offset 8 falls near the end of row 0, which lies high in memory: samples 1 and 2 land at 24 and
// 25, then 3 and 4 at 0 and 1, and the pad fills 2 to 9. A copy that simply walked upward from 24
// would leave the block.
TEST(ANEMemoryOptimizerTest, ArraysStoredBackwardsTakeSamplesButGiveNoViews) {
    // [2, 10] with its rows stored last to first: row 1 at 0..9, row 0 at 16..25.
    std::vector<float> memory(26, 9.0f);
    auto destination = MultiArray::wrap(memory.data(), {2, 10}, MultiArrayDataType::float32, {-16, 1});
    ANEMemoryOptimizer optimizer;
    optimizer.optimizedCopy(std::vector<float>{1, 2, 3, 4}, *destination, 8, true);
    std::vector<double> expected(8, 9);
    expected.insert(expected.end(), {1, 2, 3, 4});
    expected.resize(20, 0);
    EXPECT_EQ(valuesOf(*destination), expected);
    for (std::size_t i = 10; i < 16; ++i) EXPECT_EQ(memory[i], 9.0f) << i;

    // Ten elements at offset 0 would fit by size; it is the source's negative stride that rules
    // the view out.
    EXPECT_THROW(optimizer.createZeroCopyView(destination, {10}, 0), DiarizerError);
}

// A float16 destination is left as it was, without an error, while a bad offset throws
// ANEMemoryError, not DiarizerError. Offset 11 is refused for ten elements, but 10 is valid and
// copies nothing, as the table above shows.
TEST(ANEMemoryOptimizerTest, CopiesOnlyIntoFloatsAndOnlyInside) {
    ANEMemoryOptimizer optimizer;
    const std::vector<float> samples = {1, 2, 3};
    auto halves = makeTestArray({10}, std::vector<double>(10, 7), MultiArrayDataType::float16);
    optimizer.optimizedCopy(samples, *halves, 5, true);
    EXPECT_EQ(valuesOf(*halves), std::vector<double>(10, 7));

    for (std::int64_t offset : {std::int64_t{-1}, std::int64_t{11}}) {
        SCOPED_TRACE(offset);
        auto destination = makeTestArray({10}, std::vector<double>(10, 7));
        try {
            optimizer.optimizedCopy(samples, *destination, offset, true);
            ADD_FAILURE() << "copied";
        } catch (const ANEMemoryUtils::ANEMemoryError& error) {
            EXPECT_EQ(error.kind(), ANEMemoryUtils::ANEMemoryErrorKind::invalidShape);
            EXPECT_EQ(error.description(), "optimizedCopy: offset " + std::to_string(offset) +
                                               " is outside the destination of 10 elements");
        }
        EXPECT_EQ(valuesOf(*destination), std::vector<double>(10, 7));
    }
}

TEST(ANEMemoryOptimizerTest, PrefetchReadsWithoutChanging) {
    auto array = makeTestArray({2, 3}, {1, 2, 3, 4, 5, 6});
    prefetchToNeuralEngine(*array);
    EXPECT_EQ(valuesOf(*array), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // An array without elements has nothing to read; the check is that the call returns.
    prefetchToNeuralEngine(*MultiArray::make({3, 0}, MultiArrayDataType::float32));
}

} // namespace
} // namespace murmelix
