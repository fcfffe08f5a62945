/*
 * Exercises MLArrayCache as a set of stacks, one for each shape and element type. getArray() takes
 * from a stack or makes a new array, returnArray() pushes up to the key's share, prewarm() refills
 * keys and clear() drops them. The tests tell a reused array from a new one by comparing pointers.
 * In pooledCount(), no value means an unknown key, while 0 means a known key whose list is empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/MLArrayCache.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::valuesOf;

using Shape = std::vector<std::int64_t>;
using Key = MLArrayCache::CacheKey;

constexpr auto f32 = MultiArrayDataType::float32;

// Gives back `n` new arrays of the shape.
void giveBack(MLArrayCache& cache, const Shape& shape, std::size_t n, MultiArrayDataType type = f32) {
    for (std::size_t i = 0; i < n; ++i) cache.returnArray(MultiArray::make(shape, type));
}

TEST(MLArrayCacheTest, AMissMakesAnAlignedZeroedArrayAndNoEntry) {
    MLArrayCache cache;
    auto array = cache.getArray({2, 10}, f32);
    EXPECT_EQ(array->shape(), (Shape{2, 10}));
    // A row of 10 floats is padded to 16, which is 64 bytes, so the second row starts on a 64-byte
    // boundary as well.
    EXPECT_EQ(array->strides(), (Shape{16, 1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    EXPECT_EQ(valuesOf(*array), std::vector<double>(20, 0));
    EXPECT_EQ(cache.pooledCount({{2, 10}, f32}), std::nullopt);
    EXPECT_EQ(cache.keyCount(), 0u);
}

TEST(MLArrayCacheTest, AGivenBackArrayComesBackZeroed) {
    struct Row {
        std::string name;
        std::shared_ptr<MultiArray> array;
    };
    const Row rows[] = {
        {"padded rows", ANEMemoryUtils::createAlignedArray({2, 10}, f32, false)},
        {"dense rows", MultiArray::make({3, 5}, f32)},
        {"integers", MultiArray::make({7}, MultiArrayDataType::int32)},
        {"half floats", ANEMemoryUtils::createAlignedArray({1, 3, 20}, MultiArrayDataType::float16, false)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MLArrayCache cache;
        // Starts at 1 so that no element is already zero; any element the cache failed to clear
        // would show up below.
        for (std::int64_t i = 0; i < row.array->count(); ++i)
            row.array->setValue(i, static_cast<double>(i + 1));
        cache.returnArray(row.array);
        EXPECT_EQ(cache.pooledCount({row.array->shape(), row.array->dataType()}), 1u);

        auto again = cache.getArray(row.array->shape(), row.array->dataType());
        // The same pointer proves reuse, and the zeros below prove that the cache cleared it.
        EXPECT_EQ(again, row.array);
        EXPECT_EQ(valuesOf(*again), std::vector<double>(static_cast<std::size_t>(row.array->count()), 0));
        // Taken out, the key stays with an empty list; the next request misses.
        EXPECT_EQ(cache.pooledCount({row.array->shape(), row.array->dataType()}), 0u);
        EXPECT_NE(cache.getArray(row.array->shape(), row.array->dataType()), row.array);
    }
}

TEST(MLArrayCacheTest, TheStackGivesTheLastArrayFirstAndOtherTypesMiss) {
    MLArrayCache cache;
    // Both locals keep their arrays alive, so a newly made array cannot land on the same address
    // and be mistaken for one of them.
    auto first = MultiArray::make({4, 4}, f32);
    auto second = MultiArray::make({4, 4}, f32);
    cache.returnArray(first);
    cache.returnArray(second);
    EXPECT_NE(cache.getArray({4, 4}, MultiArrayDataType::float16), second);
    // {16} has as many elements as {4, 4}, but the key compares the shape itself, so this misses.
    // Neither miss disturbs the stack read below.
    EXPECT_NE(cache.getArray({16}, f32), second);
    EXPECT_EQ(cache.getArray({4, 4}, f32), second);
    EXPECT_EQ(cache.getArray({4, 4}, f32), first);
}

TEST(MLArrayCacheTest, EachKeyKeepsItsShareOfTheLimit) {
    struct Row {
        std::string name;
        std::vector<Shape> otherKeys; // given back one array each first
        std::size_t kept;
    };
    // The share is 100 divided by the number of keys, rounded down: 100, 50 and 33 for one, two
    // and three keys.
    const Row rows[] = {
        {"one key", {}, 100},
        {"two keys", {{8}}, 50},
        {"three keys", {{8}, {9}}, 33},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MLArrayCache cache;
        for (const Shape& shape : row.otherKeys) giveBack(cache, shape, 1);
        // 120 is above the largest share, so each row reaches its limit and the surplus is not
        // pooled.
        giveBack(cache, {1, 3}, 120);
        EXPECT_EQ(cache.pooledCount({{1, 3}, f32}), row.kept);
        EXPECT_EQ(cache.keyCount(), row.otherKeys.size() + 1);
    }
}

TEST(MLArrayCacheTest, AnEmptiedKeyStillCounts) {
    MLArrayCache cache;
    giveBack(cache, {8}, 1);
    giveBack(cache, {9}, 1);
    cache.getArray({8}, f32);
    // Three keys are known, {8} with an empty list among them, so the share is 100 / 3 = 33. Were
    // the emptied key not counted, 50 of these 60 would stay.
    giveBack(cache, {1, 3}, 60);
    EXPECT_EQ(cache.pooledCount({{8}, f32}), 0u);
    EXPECT_EQ(cache.pooledCount({{1, 3}, f32}), 33u);
}

TEST(MLArrayCacheTest, PrewarmFillsEachPairWithItsShare) {
    struct Row {
        std::size_t pairs;
        std::size_t each;
    };
    // Each pair gets 5 arrays, or 100 / pairs rounded down if that is less: 30 pairs get 3, 100
    // get 1 and 150 get 0. Even at 0 the keys are entered.
    for (const Row& row : {Row{1, 5}, Row{2, 5}, Row{30, 3}, Row{100, 1}, Row{150, 0}}) {
        SCOPED_TRACE(std::to_string(row.pairs) + " pairs");
        MLArrayCache cache;
        std::vector<MLArrayCache::ShapeRequest> requests;
        // The running last dimension makes each key distinct; repeated shapes would lower
        // keyCount().
        for (std::size_t i = 0; i < row.pairs; ++i)
            requests.push_back({{1, static_cast<std::int64_t>(i + 1)}, f32});
        cache.prewarm(requests);
        EXPECT_EQ(cache.keyCount(), row.pairs);
        for (const auto& [shape, type] : requests) ASSERT_EQ(cache.pooledCount({shape, type}), row.each);
        if (row.each > 0) {
            auto array = cache.getArray({1, 1}, f32);
            EXPECT_EQ(array->strides(), (Shape{16, 1}));
            EXPECT_EQ(valuesOf(*array), std::vector<double>{0});
        }
    }
    MLArrayCache cache;
    cache.prewarm({});
    EXPECT_EQ(cache.keyCount(), 0u);
}

TEST(MLArrayCacheTest, PrewarmReplacesAKeysListAndSkipsPairsItCannotMake) {
    MLArrayCache cache;
    // Held to the end of the test, so its address cannot be reused by one of the arrays compared
    // with it below.
    auto old = MultiArray::make({2, 10}, f32);
    cache.returnArray(old);
    giveBack(cache, {2, 10}, 11);
    ASSERT_EQ(cache.pooledCount({{2, 10}, f32}), 12u);

    // The 12 pooled arrays give way to 5 new ones. The empty shape and the negative dimension
    // enter no key, and they do not stop the valid pair.
    cache.prewarm({{{2, 10}, f32}, {{}, f32}, {{3, -1}, f32}});
    EXPECT_EQ(cache.pooledCount({{2, 10}, f32}), 5u);
    EXPECT_EQ(cache.pooledCount({{}, f32}), std::nullopt);
    EXPECT_EQ(cache.pooledCount({{3, -1}, f32}), std::nullopt);
    // Takes out all five, to show that the list was replaced and not topped up around the old
    // array.
    for (int i = 0; i < 5; ++i) {
        auto array = cache.getArray({2, 10}, f32);
        EXPECT_NE(array, old);
        EXPECT_EQ(array->strides(), (Shape{16, 1}));
    }
}

TEST(MLArrayCacheTest, ClearEmptiesEveryKey) {
    MLArrayCache cache;
    giveBack(cache, {4}, 3);
    cache.prewarm({{{5}, f32}});
    // Taken out before clear(), so the test holds its own reference and the array must stay
    // readable afterwards.
    auto handedOut = cache.getArray({4}, f32);
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    EXPECT_EQ(cache.pooledCount({{4}, f32}), std::nullopt);
    EXPECT_EQ(valuesOf(*handedOut), std::vector<double>(4, 0));
}

TEST(MLArrayCacheTest, KeysAreEqualAndHashedByShapeAndType) {
    const Key::Hash hash;
    EXPECT_EQ(hash(Key{{1, 2, 3}, f32}), hash(Key{{1, 2, 3}, f32}));
    // The keys differ from the first in order, type or length. A hash that only added up the
    // dimensions would give {1, 2, 3}, {3, 2, 1} and {1, 2, 3, 0} the same value.
    const Key keys[] = {{{1, 2, 3}, f32}, {{3, 2, 1}, f32},    {{1, 2, 3}, MultiArrayDataType::float16},
                        {{1, 2}, f32},    {{1, 2, 3, 0}, f32}, {{}, f32}};
    for (std::size_t i = 0; i < std::size(keys); ++i)
        for (std::size_t j = 0; j < std::size(keys); ++j) {
            SCOPED_TRACE(std::to_string(i) + " " + std::to_string(j));
            EXPECT_EQ(keys[i] == keys[j], i == j);
            if (i != j) {
                // Unequal keys may share a hash in general; this holds the function to keeping
                // these six apart.
                EXPECT_NE(hash(keys[i]), hash(keys[j]));
            }
        }
}

// Uses the platform fixture because the shared cache belongs to the process and outlives a single
// test body.
class SharedMLArrayCacheTest : public quorvel::test::PlatformTest {};

TEST_F(SharedMLArrayCacheTest, OneCachePerProcessGoneWithItsReset) {
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
    giveBack(sharedMLArrayCache(), {1, 240000}, 1);
    EXPECT_EQ(sharedMLArrayCache().keyCount(), 1u);
    // The reset discards the pooled array and its key, so the next call sees an empty cache.
    quorvel::test::resetProcess();
    EXPECT_EQ(sharedMLArrayCache().keyCount(), 0u);
}

} // namespace
} // namespace murmelix
