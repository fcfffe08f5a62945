/*
 * Checks how arrays with padded rows are laid out, viewed, copied and converted to half precision.
 * Two ways of counting run side by side: elements in row-major order, which setValue with one
 * index and valuesOf follow, and storage positions, which strides and view offsets use. Several
 * tests number the elements 1, 2, 3 and so on, run one helper and compare with counting(), so a
 * value taken from the wrong place shows up as a wrong number. Refusals are checked by exception
 * type and, for ANEMemoryError, by kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "platform/dsp/Half.hpp"
#include "platform/ml/ModelError.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

using ANEMemoryUtils::ANEMemoryError;
using ANEMemoryUtils::ANEMemoryErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTestArray;
using quorvel::test::valuesOf;

using Shape = std::vector<std::int64_t>;

// An aligned array whose elements are 1, 2, 3, … in row-major order.
std::shared_ptr<MultiArray> countingAlignedArray(const Shape& shape,
                                                 MultiArrayDataType type = MultiArrayDataType::float32) {
    // The loop sets values by element index, so in an aligned [2, 10] array the value 11 lands at
    // storage position 16, and positions 10 to 15 are left alone.
    auto array = ANEMemoryUtils::createAlignedArray(shape, type, true);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i + 1));
    return array;
}

std::vector<double> counting(std::int64_t n, double first = 1) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < n; ++i) values.push_back(first + static_cast<double>(i));
    return values;
}

// With two or more dimensions the innermost is rounded up to a multiple of 16 elements, whatever
// the type, and each outer stride is the stride inside it times that dimension's size. For [2, 3,
// 4, 5], 5 becomes 16, then 4 x 16 = 64 and 3 x 64 = 192; 2 x 192 = 384 elements of 4 bytes make
// 1536. A single dimension is not rounded, so [5] stores 20 bytes, but its allocation still goes
// up to 64.
TEST(ANEMemoryUtilsTest, AlignedLayoutOfEachShape) {
    struct Row {
        Shape shape;
        MultiArrayDataType type;
        Shape strides;
        std::int64_t storageBytes;
        std::int64_t allocationBytes;
    };
    const Row rows[] = {
        {{1, 3, 10}, MultiArrayDataType::float32, {48, 16, 1}, 192, 192},
        {{2, 16}, MultiArrayDataType::float32, {16, 1}, 128, 128},
        {{5}, MultiArrayDataType::float32, {1}, 20, 64},
        {{2, 17}, MultiArrayDataType::float32, {32, 1}, 256, 256},
        {{2, 10}, MultiArrayDataType::float16, {16, 1}, 64, 64},
        {{3, 10}, MultiArrayDataType::float64, {16, 1}, 384, 384},
        {{2, 3, 4, 5}, MultiArrayDataType::int32, {192, 64, 16, 1}, 1536, 1536},
        {{1, 240000}, MultiArrayDataType::float32, {240000, 1}, 960000, 960000},
        {{3, 0}, MultiArrayDataType::float32, {0, 1}, 0, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.shape) + " " + std::string(platform::ml::name(row.type)));
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(row.shape), row.strides);
        EXPECT_EQ(ANEMemoryUtils::allocationSize(row.shape, row.type), row.allocationBytes);

        auto array = ANEMemoryUtils::createAlignedArray(row.shape, row.type, true);
        EXPECT_EQ(array->shape(), row.shape);
        EXPECT_EQ(array->strides(), row.strides);
        EXPECT_EQ(array->dataType(), row.type);
        EXPECT_EQ(ANEMemoryUtils::storageSpan(array->shape(), array->strides()) *
                      static_cast<std::int64_t>(ANEMemoryUtils::getElementSize(row.type)),
                  row.storageBytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % ANEMemoryUtils::aneAlignment, 0u);
        // The whole block is cleared, padding included.
        const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
        std::int64_t nonZero = 0;
        for (std::int64_t i = 0; i < row.allocationBytes; ++i) nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0);
    }
    EXPECT_TRUE(ANEMemoryUtils::calculateOptimalStrides({}).empty());
}

TEST(ANEMemoryUtilsTest, ShapesNoArrayCanHaveAreRefused) {
    // The array constructor's own error, the block given back (the leak check sees it).
    for (const Shape& shape : {Shape{}, Shape{2, -3}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        EXPECT_THROW(ANEMemoryUtils::createAlignedArray(shape, MultiArrayDataType::float32, true),
                     platform::ml::ModelError);
    }
    // A size beyond 64 bits is an allocation failure, before anything is asked of the allocator.
    for (const Shape& shape : {Shape{std::numeric_limits<std::int64_t>::max() / 2, 4},
                               Shape{4, std::numeric_limits<std::int64_t>::max()}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        try {
            // In [max / 2, 4] the row becomes 16 and its product with max / 2 overflows; in [4,
            // max] rounding the row up to a multiple of 16 overflows already. Both have to be
            // caught in the arithmetic, since a wrapped size could look small enough to allocate.
            ANEMemoryUtils::createAlignedArray(shape, MultiArrayDataType::float32, false);
            ADD_FAILURE() << "made an array of an impossible size";
        } catch (const ANEMemoryError& error) {
            EXPECT_EQ(error.kind(), ANEMemoryErrorKind::allocationFailed);
        }
    }
}

// A view must end within the 32 stored elements, padding included. With strides [10, 1] a [2, 10]
// view takes 20 elements, so offset 12 is the last that fits. Strides [1, 40] put the last element
// at 1 + 40 = 41, so the bound has to take in every dimension: the first alone, 1 x 2, would pass.
TEST(ANEMemoryUtilsTest, ViewsAreBoundedByTheSourcesStorageInBytes) {
    struct Row {
        std::string name;
        MultiArrayDataType type;
        std::int64_t offset;
        Shape shape;
        std::optional<Shape> strides;
        bool allowed;
    };
    // Sources of shape [2, 10]: aligned storage of 32 elements.
    const Row rows[] = {
        {"the whole storage as aligned rows", MultiArrayDataType::float32, 0, {2, 16}, std::nullopt, true},
        {"one element past it", MultiArrayDataType::float32, 1, {2, 16}, std::nullopt, false},
        {"the second row to the storage's end", MultiArrayDataType::float32, 16, {16}, std::nullopt, true},
        {"the second row one further", MultiArrayDataType::float32, 17, {16}, std::nullopt, false},
        {"half floats to the storage's end", MultiArrayDataType::float16, 16, {16}, std::nullopt, true},
        {"half floats one further", MultiArrayDataType::float16, 17, {16}, std::nullopt, false},
        {"dense strides of its own", MultiArrayDataType::float32, 12, {2, 10}, Shape{10, 1}, true},
        {"dense strides one further", MultiArrayDataType::float32, 13, {2, 10}, Shape{10, 1}, false},
        {"a negative offset", MultiArrayDataType::float32, -1, {1}, std::nullopt, false},
        {"strides reaching beyond stride_0 x d_0",
         MultiArrayDataType::float32,
         0,
         {2, 2},
         Shape{1, 40},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto source = countingAlignedArray({2, 10}, row.type);
        if (!row.allowed) {
            try {
                ANEMemoryUtils::createZeroCopyView(source, row.offset, row.shape, row.strides);
                ADD_FAILURE() << "the view was made";
            } catch (const ANEMemoryError& error) {
                EXPECT_EQ(error.kind(), ANEMemoryErrorKind::invalidShape);
            }
            continue;
        }
        auto view = ANEMemoryUtils::createZeroCopyView(source, row.offset, row.shape, row.strides);
        EXPECT_EQ(view->shape(), row.shape);
        EXPECT_EQ(view->strides(),
                  row.strides ? *row.strides : ANEMemoryUtils::calculateOptimalStrides(row.shape));
        EXPECT_EQ(view->dataType(), row.type);
        const auto elementSize = static_cast<std::int64_t>(ANEMemoryUtils::getElementSize(row.type));
        // The offset counts elements of the source's type, so it is scaled to bytes here: 16 half
        // floats are 32 bytes, 16 floats are 64.
        EXPECT_EQ(static_cast<unsigned char*>(view->dataPointer()),
                  static_cast<unsigned char*>(source->dataPointer()) + row.offset * elementSize);
    }
}

// Storage offset 16 is where row 1 begins, so the view reads 11 to 20. Its write of -1 must appear
// in the source at (1, 0), in place of 11.
TEST(ANEMemoryUtilsTest, AViewSharesItsSourcesMemoryAndLeavesItToTheSource) {
    auto source = countingAlignedArray({2, 10});
    {
        auto view = ANEMemoryUtils::createZeroCopyView(source, 16, {10});
        EXPECT_EQ(valuesOf(*view), counting(10, 11));
        view->setValue(std::int64_t{0}, -1.0);
    }
    // The view's end freed nothing: the source still reads, with the view's write.
    EXPECT_EQ(source->value({1, 0}), -1.0);
    EXPECT_EQ(source->value({1, 9}), 20.0);
}

// The two arrays may differ in their outer strides, and these may be negative; the innermost
// stride is 1 throughout. The source's memory starts as -7 and the destination's as -9, so a -7 in
// the result means that padding was read, and a -9 that an element was never written.
TEST(ANEMemoryUtilsTest, StrideAwareCopyBetweenLayouts) {
    struct Row {
        std::string name;
        Shape shape;
        Shape sourceStrides;
        Shape destinationStrides;
    };
    const Row rows[] = {
        {"padded rows into dense rows", {2, 10}, {16, 1}, {10, 1}},
        {"dense rows into padded rows", {2, 10}, {10, 1}, {16, 1}},
        {"the same padded layout", {2, 10}, {16, 1}, {16, 1}},
        {"three dimensions", {2, 3, 5}, {48, 16, 1}, {15, 5, 1}},
        {"one dimension", {7}, {1}, {1}},
        {"rows stored last to first into dense rows", {2, 10}, {-16, 1}, {10, 1}},
        {"padded rows into rows stored last to first", {2, 10}, {16, 1}, {-10, 1}},
        {"the same layout stored last to first", {2, 3, 5}, {-48, 16, 1}, {-48, 16, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::int64_t count = 1;
        for (std::int64_t d : row.shape) count *= d;
        // The absolute outer stride times the first size covers the storage in either direction.
        // The pointer given to wrap is the lowest address: with strides [-16, 1] row 0 starts at
        // 16 and row 1 at 0.
        std::vector<float> sourceMemory(
            static_cast<std::size_t>(std::abs(row.sourceStrides[0]) * row.shape[0]), -7.0f);
        std::vector<float> destinationMemory(
            static_cast<std::size_t>(std::abs(row.destinationStrides[0]) * row.shape[0]), -9.0f);
        auto source =
            MultiArray::wrap(sourceMemory.data(), row.shape, MultiArrayDataType::float32, row.sourceStrides);
        auto destination = MultiArray::wrap(destinationMemory.data(), row.shape, MultiArrayDataType::float32,
                                            row.destinationStrides);
        for (std::int64_t i = 0; i < count; ++i) source->setValue(i, static_cast<double>(i + 1));

        ANEMemoryUtils::strideAwareCopy(*source, *destination);
        EXPECT_EQ(valuesOf(*destination), counting(count));
    }
}

// The checks have to come before the first write, as the destination must still count from 1 to 20
// after each refusal. The messages name the source first, then the destination.
TEST(ANEMemoryUtilsTest, StrideAwareCopyRefusesArraysItCannotCopy) {
    // Strides [1, 2] over [2, 10] reach position 1 + 9 x 2 = 19, the last of these 20 floats, so
    // that source fits its memory and only its layout is refused.
    std::vector<float> transposedMemory(20, 5.0f);
    struct Row {
        std::string name;
        std::shared_ptr<MultiArray> source;
        ANEMemoryErrorKind kind;
        std::string description;
    };
    const Row rows[] = {
        {"another shape", makeTestArray({2, 9}, {}), ANEMemoryErrorKind::invalidShape,
         "strideAwareCopy: the shapes [2, 9] and [2, 10] differ"},
        {"another data type", makeTestArray({2, 10}, {}, MultiArrayDataType::float16),
         ANEMemoryErrorKind::unsupportedDataType,
         "strideAwareCopy: the data types float16 and float32 differ"},
        {"an innermost stride of 2",
         MultiArray::wrap(transposedMemory.data(), {2, 10}, MultiArrayDataType::float32, {1, 2}),
         ANEMemoryErrorKind::invalidShape,
         "strideAwareCopy: the strides [1, 2] and [16, 1] need an innermost stride of 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto destination = countingAlignedArray({2, 10});
        try {
            ANEMemoryUtils::strideAwareCopy(*row.source, *destination);
            ADD_FAILURE() << "copied";
        } catch (const ANEMemoryError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(error.description(), row.description);
        }
        EXPECT_EQ(valuesOf(*destination), counting(20));
    }
}

// Halves just above 1 are 2^-10 apart: 1 + 2^-11 lies midway between 0x3C00 and 0x3C01 and goes to
// the even 0x3C00, while 1 + 3 x 2^-11 lies midway between 0x3C01 and 0x3C02 and goes up. 65520 is
// midway between 65504 and 65536, which no finite half can hold, so it becomes infinity. Below
// 2^-14 the step is 2^-24, and half a step goes to zero.
TEST(ANEMemoryUtilsTest, HalfConversionRoundsToNearestEven) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::string name;
        float value;
        std::uint16_t half;
    };
    const Row rows[] = {
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"a third", 1.0f / 3.0f, 0x3555},
        {"a tenth", 0.1f, 0x2E66},
        {"the largest half", 65504.0f, 0x7BFF},
        {"half way to infinity rounds up", 65520.0f, 0x7C00},
        {"overflow", 1.0e6f, 0x7C00},
        {"negative overflow", -1.0e6f, 0xFC00},
        {"the smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
        {"half of it rounds to even zero", std::ldexp(1.0f, -25), 0x0000},
        {"one and a half of it rounds to even two", std::ldexp(3.0f, -25), 0x0002},
        {"the largest subnormal", std::ldexp(1023.0f, -24), 0x03FF},
        {"the smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"a tie between 1 and the next half rounds to even", 1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {"the next tie rounds up to even", 1.0f + std::ldexp(3.0f, -11), 0x3C02},
    };
    // The 15 cases leave one padding element in a row of 16, which the last loop checks. With 16
    // cases there would be no padding, and that loop would check nothing.
    const std::int64_t n = static_cast<std::int64_t>(std::size(rows));
    // Laid out over two padded rows, so the last elements show that every element is converted.
    auto source = ANEMemoryUtils::createAlignedArray({2, n}, MultiArrayDataType::float32, true);
    for (std::int64_t i = 0; i < n; ++i) {
        source->setValue({0, i}, rows[i].value);
        source->setValue({1, i}, -rows[i].value);
    }
    // The NaN replaces the last negated value, so the comparison loop leaves that slot out and it
    // is checked separately.
    source->setValue({1, n - 1}, nan);

    auto half = ANEMemoryUtils::convertToFloat16(*source);
    EXPECT_EQ(half->shape(), (Shape{2, n}));
    EXPECT_EQ(half->dataType(), MultiArrayDataType::float16);
    EXPECT_EQ(half->strides(), ANEMemoryUtils::calculateOptimalStrides({2, n}));
    const auto* bits = static_cast<const std::uint16_t*>(half->dataPointer());
    for (std::int64_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(bits[half->storageOffset({0, i})], rows[i].half);
        if (i + 1 < n) {
            // Flipping the top bit changes only the sign, so rounding must be symmetric about
            // zero; a negative value that rounds to zero keeps its sign, as 0x8000.
            EXPECT_EQ(bits[half->storageOffset({1, i})], rows[i].half ^ 0x8000);
        }
    }
    // A NaN has all exponent bits set and a nonzero fraction; with a zero fraction it would be
    // infinity. Which fraction bits are set is left open.
    const std::uint16_t nanBits = bits[half->storageOffset({1, n - 1})];
    EXPECT_EQ(nanBits & 0x7C00, 0x7C00);
    EXPECT_NE(nanBits & 0x03FF, 0);
    // The padding stays zero.
    for (std::int64_t i = n; i < half->strides()[0]; ++i) EXPECT_EQ(bits[i], 0) << i;
}

// With strides [1, 3] element (r, c) is memory[r + 3c], so the rows read 1 4, 2 5 and 3 6. A
// conversion that walked the memory in order would give 1 to 6 instead.
TEST(ANEMemoryUtilsTest, HalfConversionFollowsTheSourcesStrides) {
    // A transposed view: shape [3, 2] over memory laid out as [2, 3].
    std::vector<float> memory = {1, 2, 3, 4, 5, 6};
    auto source = MultiArray::wrap(memory.data(), {3, 2}, MultiArrayDataType::float32, {1, 3});
    auto half = ANEMemoryUtils::convertToFloat16(*source);
    EXPECT_EQ(valuesOf(*half), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    // Both axes stored backwards: element (0, 0) is the last float of the memory.
    auto reversed = MultiArray::wrap(memory.data(), {2, 3}, MultiArrayDataType::float32, {-3, -1});
    EXPECT_EQ(valuesOf(*ANEMemoryUtils::convertToFloat16(*reversed)),
              (std::vector<double>{6, 5, 4, 3, 2, 1}));
}

// Sixteen elements at offset 0 would fit in the 32 floats, so the refusal comes from the negative
// stride alone.
TEST(ANEMemoryUtilsTest, ViewsOfASourceStoredBackwardsAreRefused) {
    std::vector<float> memory(32, 1.0f);
    auto source = MultiArray::wrap(memory.data(), {2, 16}, MultiArrayDataType::float32, {-16, 1});
    try {
        ANEMemoryUtils::createZeroCopyView(source, 0, {16});
        ADD_FAILURE() << "the view was made";
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.kind(), ANEMemoryErrorKind::invalidShape);
    }
}

// A float16 source is refused as well, not passed through, so a caller has to know the type before
// converting.
TEST(ANEMemoryUtilsTest, HalfConversionTakesOnlyFloats) {
    for (MultiArrayDataType type :
         {MultiArrayDataType::float16, MultiArrayDataType::float64, MultiArrayDataType::int32}) {
        SCOPED_TRACE(std::string(platform::ml::name(type)));
        try {
            ANEMemoryUtils::convertToFloat16(*makeTestArray({4}, {1, 2, 3, 4}, type));
            ADD_FAILURE() << "converted";
        } catch (const ANEMemoryError& error) {
            EXPECT_EQ(error.kind(), ANEMemoryErrorKind::unsupportedDataType);
        }
    }
}

} // namespace
} // namespace murmelix
