/*
 * Exercises MultiArray, which maps logical indices through strides to typed elements in memory it
 * either allocates or wraps. The first tests cover element types and layout: dense, padded,
 * transposed, reversed and very large strides. Later ones cover conversion of values, who frees
 * the memory, which shapes and strides are refused, and copying between layouts. The last test
 * passes an array through FeatureValue and DictionaryFeatureProvider. Flat indices follow logical
 * order with the last dimension fastest, whatever the storage order, and the tests compare that
 * view with the raw memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/FeatureValue.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/MultiArray.hpp"

namespace platform::ml {
namespace {

using Shape = std::vector<std::int64_t>;

TEST(MlMultiArrayTest, DataTypesKeepTheSystemsRawValuesAndSizes) {
    struct Case {
        MultiArrayDataType type;
        std::int32_t raw;
        std::size_t size;
    };
    for (const Case& c :
         {Case{MultiArrayDataType::float16, 65552, 2}, Case{MultiArrayDataType::float32, 65568, 4},
          Case{MultiArrayDataType::float64, 65600, 8}, Case{MultiArrayDataType::int32, 131104, 4}}) {
        SCOPED_TRACE(std::string(name(c.type)));
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(multiArrayDataTypeFromRaw(c.raw), c.type);
        EXPECT_EQ(elementSize(c.type), c.size);
    }
    // A number that belongs to none of the listed types gives no value, so callers must handle an
    // unknown type.
    EXPECT_EQ(multiArrayDataTypeFromRaw(65536), std::nullopt);
}

TEST(MlMultiArrayTest, MadeArraysAreZeroedDenseAndAligned) {
    struct Case {
        Shape shape;
        Shape strides;
        std::int64_t count;
    };
    // Dense strides are built from the last axis, which gets 1. For {1, 3, 10} the next is 10 and
    // the first 3 * 10 = 30. In {4, 0, 3} the empty axis counts as 1 for the strides, giving {3,
    // 3, 1}, while the element count is still 0.
    const Case cases[] = {
        {{1, 3, 10}, {30, 10, 1}, 30},
        {{2, 16}, {16, 1}, 32},
        {{5}, {1}, 5},
        {{4, 0, 3}, {3, 3, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        auto array = MultiArray::make(c.shape, MultiArrayDataType::float32);
        EXPECT_EQ(array->shape(), c.shape);
        EXPECT_EQ(array->strides(), c.strides);
        EXPECT_EQ(array->count(), c.count);
        EXPECT_EQ(array->storageExtent(), c.count);
        // Holds for the empty shape too: an array made here has a pointer even when it has no
        // elements.
        ASSERT_NE(array->dataPointer(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        for (std::int64_t i = 0; i < array->count(); ++i) EXPECT_EQ(array->value(i), 0.0);
    }
}

TEST(MlMultiArrayTest, ElementsAreReachedThroughTheStrides) {
    // [2, 3] with rows padded to 8 elements, as aligned arrays are laid out.
    std::vector<float> storage(16, -1.0f);
    auto array = MultiArray::wrap(storage.data(), {2, 3}, MultiArrayDataType::float32, {8, 1});
    // The extent ends at the last element and leaves out the padding after it: 1 * 8 + 2 * 1 + 1 =
    // 11, although the vector holds 16 floats.
    EXPECT_EQ(array->storageExtent(), 11);
    for (std::int64_t i = 0; i < 6; ++i) array->setValue(i, static_cast<double>(10 + i));
    EXPECT_EQ(storage, (std::vector<float>{10, 11, 12, -1, -1, -1, -1, -1, 13, 14, 15, -1, -1, -1, -1, -1}));
    EXPECT_EQ(array->value({1, 2}), 15.0);
    EXPECT_EQ(array->floatValue(4), 14.0f);
    EXPECT_EQ(array->storageOffset({1, 0}), 8);
    // Flat index 5 is element {1, 2}, which lies at 8 + 2 = 10.
    EXPECT_EQ(array->storageOffset(5), 10);
    array->setValue({0, 1}, 2.5);
    EXPECT_EQ(storage[1], 2.5f);

    // A transposed layout: logical order still walks the last dimension fastest.
    std::vector<std::int32_t> columns = {1, 4, 2, 5, 3, 6};
    // Strides {1, 2} put element {0, 1} at position 2, which holds 2, and element {1, 0} at
    // position 1, which holds 4.
    auto transposed = MultiArray::wrap(columns.data(), {2, 3}, MultiArrayDataType::int32, {1, 2});
    std::vector<double> logical;
    for (std::int64_t i = 0; i < transposed->count(); ++i) logical.push_back(transposed->value(i));
    EXPECT_EQ(logical, (std::vector<double>{1, 2, 3, 4, 5, 6}));

    EXPECT_THROW(array->value(6), std::out_of_range);
    EXPECT_THROW(array->value(-1), std::out_of_range);
    EXPECT_THROW(array->value({2, 0}), std::out_of_range);
    // Bounds are checked on each axis. Element {0, 3} would land at position 3, inside the memory
    // but in the padding, so a check against the extent alone would let it through.
    EXPECT_THROW(array->value({0, 3}), std::out_of_range);
    // An index list has to name each dimension; a short one is refused instead of being filled
    // with zeros.
    EXPECT_THROW(array->setValue({0}, 1.0), std::out_of_range);
}

TEST(MlMultiArrayTest, NegativeAndTransposedStridesStayInsideTheMemory) {
    // Logical element i is written as i; `storage` is the memory afterwards (-1 where no element is).
    struct Case {
        const char* what;
        Shape shape;
        Shape strides;
        // Storage position of the element whose indices are all zero. It is above 0 when a stride
        // runs downwards.
        std::int64_t origin;
        std::int64_t extent;
        std::vector<float> storage;
    };
    // Each negative stride moves the origin up by its size times the dimension less one: {-1, -2}
    // over {2, 3} gives 1 * 1 + 2 * 2 = 5. The extent adds these reaches for both signs, plus one:
    // {-4, 1} over {2, 2} gives 4 + 1 + 1 = 6.
    const Case cases[] = {
        {"dense rows", {2, 3}, {3, 1}, 0, 6, {0, 1, 2, 3, 4, 5}},
        {"transposed", {2, 3}, {1, 2}, 0, 6, {0, 3, 1, 4, 2, 5}},
        {"rows last to first", {2, 3}, {-3, 1}, 3, 6, {3, 4, 5, 0, 1, 2}},
        {"each row reversed", {2, 3}, {3, -1}, 2, 6, {2, 1, 0, 5, 4, 3}},
        {"transposed and both reversed", {2, 3}, {-1, -2}, 5, 6, {5, 2, 4, 1, 3, 0}},
        {"padded rows last to first", {2, 2}, {-4, 1}, 4, 6, {2, 3, -1, -1, 0, 1}},
        {"three dimensions, the middle reversed", {2, 2, 2}, {4, -2, 1}, 2, 8, {2, 3, 0, 1, 6, 7, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> memory(c.storage.size(), -1.0f);
        // The pointer passed in is the lowest address of the memory, not the address of the first
        // logical element.
        auto array = MultiArray::wrap(memory.data(), c.shape, MultiArrayDataType::float32, c.strides);
        EXPECT_EQ(array->originOffset(), c.origin);
        EXPECT_EQ(array->storageOffset(Shape(c.shape.size(), 0)), c.origin);
        EXPECT_EQ(array->storageExtent(), c.extent);
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i));
        EXPECT_EQ(memory, c.storage);

        // Copies in both directions go through both layouts.
        auto dense = MultiArray::make(c.shape, MultiArrayDataType::float64);
        copyValues(*array, *dense);
        for (std::int64_t i = 0; i < dense->count(); ++i) EXPECT_EQ(dense->value(i), static_cast<double>(i));
        // Wiping the memory first makes sure that the comparison sees what the copy back wrote.
        // The -1 in the gaps must survive it.
        std::fill(memory.begin(), memory.end(), -1.0f);
        copyValues(*dense, *array);
        EXPECT_EQ(memory, c.storage);
    }

    // No elements: nothing is reached, whatever the strides.
    auto empty = MultiArray::wrap(nullptr, {0, 3}, MultiArrayDataType::float32, {-3, -1});
    // The strides are negative, but an axis without elements leaves nothing to reach, so the
    // origin does not move and a null pointer is accepted.
    EXPECT_EQ(empty->originOffset(), 0);
    EXPECT_EQ(empty->storageExtent(), 0);
}

TEST(MlMultiArrayTest, StridesBeyond32BitsAreDeclaredWithoutTouchingTheMemory) {
    // 2 to the power of 33 does not fit in 32 bits, so an offset narrowed on the way would come
    // out wrong.
    constexpr std::int64_t huge = std::int64_t{1} << 33;
    // Two floats of memory: only the elements a test reads may be there.
    float memory[2] = {1.5f, 2.5f};
    struct Case {
        const char* what;
        Shape shape;
        Shape strides;
        std::int64_t origin;
        std::int64_t extent;
        Shape last; // the element at the highest storage position
        std::int64_t lastOffset;
    };
    // A stride counts once less than its dimension has elements, so on an axis of one element it
    // adds nothing: {1, 2, 1} has an extent of 0 + 1 + 0 + 1 = 2.
    const Case cases[] = {
        {"a huge stride up", {2, 1}, {huge, 1}, 0, huge + 1, {1, 0}, huge},
        {"a huge stride down", {2, 1}, {-huge, 1}, huge, huge + 1, {0, 0}, huge},
        {"huge strides on single-element axes", {1, 2, 1}, {huge, 1, -huge}, 0, 2, {0, 1, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only positions are computed from this array. Reading its far element in the first two
        // cases would go well past the two floats.
        auto array = MultiArray::wrap(memory, c.shape, MultiArrayDataType::float32, c.strides);
        EXPECT_EQ(array->strides(), c.strides);
        EXPECT_EQ(array->originOffset(), c.origin);
        EXPECT_EQ(array->storageExtent(), c.extent);
        EXPECT_EQ(array->storageOffset(c.last), c.lastOffset);
    }
    // Where the huge strides lie on single-element axes the elements are the two floats.
    auto flat = MultiArray::wrap(memory, {1, 2, 1}, MultiArrayDataType::float32, {huge, 1, -huge});
    EXPECT_EQ(flat->value(0), 1.5);
    EXPECT_EQ(flat->value(1), 2.5);
}

TEST(MlMultiArrayTest, ValuesConvertToAndFromEachDataType) {
    auto halves = MultiArray::make({3}, MultiArrayDataType::float16);
    halves->setValue(0, 1.0 / 3.0);
    // 70000 is above 65504, the largest finite half, and becomes infinity, 0x7C00.
    halves->setValue(1, 70000.0);
    // Lies exactly between 1 and the next half, 1 + 2^-10. The tie goes to the even bit pattern,
    // 0x3C00, which is 1.
    halves->setValue(2, 1.0 + std::ldexp(1.0, -11));
    const auto* bits = static_cast<const std::uint16_t*>(halves->dataPointer());
    EXPECT_EQ(bits[0], 0x3555);
    EXPECT_EQ(bits[1], 0x7C00);
    EXPECT_EQ(bits[2], 0x3C00);
    EXPECT_EQ(halves->value(0), 0.333251953125);

    auto integers = MultiArray::make({6}, MultiArrayDataType::int32);
    const double written[] = {2.9, -2.9, 1e12, -1e12, std::nan(""), 7};
    // Fractions are cut towards zero, values out of range stop at the nearest limit, and NaN
    // becomes 0. A bare cast from double would be undefined for the last two kinds.
    const std::int32_t stored[] = {
        2, -2, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0, 7};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        integers->setValue(i, written[i]);
        EXPECT_EQ(static_cast<const std::int32_t*>(integers->dataPointer())[i], stored[i]);
    }

    auto doubles = MultiArray::make({1}, MultiArrayDataType::float64);
    // Reads back equal only if the value never passes through a float on its way.
    doubles->setValue(0, 0.1);
    EXPECT_EQ(doubles->value(0), 0.1);
}

TEST(MlMultiArrayTest, TheDeallocatorRunsOnceWhenTheLastHolderLetsGo) {
    for (bool originalFirst : {true, false}) {
        SCOPED_TRACE(originalFirst ? "original dropped first" : "copy dropped first");
        int runs = 0;
        void* freed = nullptr;
        // 2 * 16 floats take 128 bytes, a multiple of the alignment of 64.
        void* block = std::aligned_alloc(64, 128);
        auto array = MultiArray::wrap(block, {2, 16}, MultiArrayDataType::float32, {16, 1}, [&](void* p) {
            ++runs;
            freed = p;
            std::free(p);
        });
        auto copy = array;
        // Watches the array without holding it, so it does not delay the deallocator.
        std::weak_ptr<MultiArray> watch = array;
        {
            auto third = copy;
            // Element 31 is the last one, at 16 + 15 = 31, and so uses the end of the block.
            third->setValue(31, 1.0);
        }
        (originalFirst ? array : copy).reset();
        // One holder is left here, whichever was dropped first, so the memory must not have been
        // freed yet.
        EXPECT_EQ(runs, 0);
        EXPECT_FALSE(watch.expired());
        (originalFirst ? copy : array).reset();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(freed, block);
    }
}

TEST(MlMultiArrayTest, AViewOwnsNothing) {
    auto source = MultiArray::make({4, 4}, MultiArrayDataType::float32);
    auto* start = static_cast<float*>(source->dataPointer());
    {
        // Starts at row 1 of the source, so the view's {1, 3} is the source's {2, 3}. No
        // deallocator is given, so the view must not outlive the source's memory.
        auto view = MultiArray::wrap(start + 4, {2, 4}, MultiArrayDataType::float32, {4, 1});
        view->setValue({1, 3}, 9.0);
    }
    // The source's memory is still there and holds what the view wrote.
    EXPECT_EQ(source->value({2, 3}), 9.0);
}

TEST(MlMultiArrayTest, AnArrayThatDoesNotFitIsRefusedAndTheMemoryStaysTheCallers) {
    struct Case {
        const char* what;
        Shape shape;
        Shape strides;
        bool nullData;
    };
    // Extents are checked in bytes too. Reaches of 2^60 floats down and up take 2^62 bytes each,
    // which fits in 64 signed bits, but their sum of 2^63 does not. The most negative stride is a
    // case of its own, because its size has no positive counterpart in 64 bits.
    const Case cases[] = {
        {"no dimensions", {}, {}, false},
        {"a negative dimension", {2, -1}, {1, 1}, false},
        {"fewer strides than dimensions", {2, 3}, {1}, false},
        {"a negative stride past every address",
         {2, 3},
         {-(std::numeric_limits<std::int64_t>::max() / 2), 1},
         false},
        {"the most negative stride", {2, 3}, {std::numeric_limits<std::int64_t>::min(), 1}, false},
        {"reaches down and up that fit alone but not together",
         {2, 2},
         {-(std::int64_t{1} << 60), std::int64_t{1} << 60},
         false},
        {"no memory for elements", {2, 3}, {3, 1}, true},
        {"strides past every address", {2, 3}, {std::numeric_limits<std::int64_t>::max() / 2, 1}, false},
    };
    float storage[8] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int runs = 0;
        try {
            MultiArray::wrap(c.nullData ? nullptr : storage, c.shape, MultiArrayDataType::float32, c.strides,
                             [&](void*) { ++runs; });
            ADD_FAILURE() << "made";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::invalidArray);
        }
        // A refused wrap does not take the memory over: the deallocator has not run, and freeing
        // stays with the caller.
        EXPECT_EQ(runs, 0);
    }
    EXPECT_THROW(MultiArray::make({}, MultiArrayDataType::float32), ModelError);
    EXPECT_THROW(MultiArray::make({3, -2}, MultiArrayDataType::int32), ModelError);
    // An empty array needs no memory.
    EXPECT_EQ(MultiArray::wrap(nullptr, {0, 3}, MultiArrayDataType::float32, {3, 1})->count(), 0);
}

TEST(MlMultiArrayTest, CopyValuesWalksBothLayouts) {
    std::vector<float> padded(32, 0.0f);
    auto destination = MultiArray::wrap(padded.data(), {2, 10}, MultiArrayDataType::float32, {16, 1});
    auto source = MultiArray::make({2, 10}, MultiArrayDataType::float16);
    for (std::int64_t i = 0; i < 20; ++i) source->setValue(i, static_cast<double>(i));
    copyValues(*source, *destination);
    for (std::int64_t i = 0; i < 20; ++i) EXPECT_EQ(padded[(i / 10) * 16 + i % 10], static_cast<float>(i));
    EXPECT_EQ(padded[10], 0.0f);

    auto other = MultiArray::make({20}, MultiArrayDataType::float32);
    other->setValue(0, 5.0);
    // Both arrays have 20 elements but different shapes, and the copy compares shapes. It has to
    // do so before writing, or the 5 would be in padded[0].
    EXPECT_THROW(copyValues(*other, *destination), ModelError);
    EXPECT_EQ(padded[0], 0.0f);
}

TEST(MlMultiArrayTest, FeatureValuesCarryTheArrayItself) {
    auto array = MultiArray::make({2}, MultiArrayDataType::float32);
    const FeatureValue value = FeatureValue::fromMultiArray(array);
    EXPECT_EQ(value.type(), FeatureType::multiArray);
    EXPECT_EQ(value.multiArrayValue(), array);
    // Null is refused when the value is made, so a null from multiArrayValue() can stand for
    // another type.
    EXPECT_THROW(FeatureValue::fromMultiArray(nullptr), ModelError);

    DictionaryFeatureProvider provider({{"samples", value},
                                        {"rate", FeatureValue::fromDouble(16000.5)},
                                        {"count", FeatureValue::fromInt64(7)},
                                        {"language", FeatureValue::fromString("en")}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"count", "language", "rate", "samples"}));
    EXPECT_EQ(provider.featureValue("samples")->multiArrayValue(), array);
    EXPECT_EQ(provider.featureValue("rate")->doubleValue(), 16000.5);
    EXPECT_EQ(provider.featureValue("count")->int64Value(), 7);
    EXPECT_EQ(provider.featureValue("language")->stringValue(), "en");
    // A feature of another type gives a null array, while an unknown name gives no feature value
    // at all.
    EXPECT_EQ(provider.featureValue("language")->multiArrayValue(), nullptr);
    EXPECT_EQ(provider.featureValue("missing"), std::nullopt);
}

} // namespace
} // namespace platform::ml
