/*
 * Checks that reset writes one value to the elements of a multi-array and to nothing else. The
 * first test runs it over float32 and int32 arrays, packed or with padded rows, and over float16
 * and float64 arrays, which must stay as they were. The second lays a view over its own buffer and
 * compares the whole buffer afterwards, so a write into the gaps shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/MultiArrayReset.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::makeTestArray;
using quorvel::test::valuesOf;

TEST(MultiArrayResetTest, FillsEveryElementOfFloatsAndIntegers) {
    struct Row {
        std::string name;
        std::shared_ptr<MultiArray> array;
        double value;
        double expected; // every element afterwards; NaN: unchanged
    };
    const std::vector<double> seven = {1, 2, 3, 4, 5, 6, 7};
    // An int32 array takes the value cut towards zero, -2.75 as -2, and held to its range, 1e12 as
    // 2147483647.
    const Row rows[] = {
        {"floats", makeTestArray({7}, seven), 0.5, 0.5},
        {"integers", makeTestArray({7}, seven, MultiArrayDataType::int32), 3, 3},
        {"integers from a fraction", makeTestArray({7}, seven, MultiArrayDataType::int32), -2.75, -2},
        {"integers beyond their range", makeTestArray({7}, seven, MultiArrayDataType::int32), 1e12,
         2147483647},
        {"padded rows to the last element",
         ANEMemoryUtils::createAlignedArray({2, 10}, MultiArrayDataType::float32, true), -1.25, -1.25},
        {"padded integer rows", ANEMemoryUtils::createAlignedArray({3, 5}, MultiArrayDataType::int32, true),
         9, 9},
        {"half floats stay", makeTestArray({7}, seven, MultiArrayDataType::float16), 0.5, std::nan("")},
        {"doubles stay", makeTestArray({7}, seven, MultiArrayDataType::float64), 0.5, std::nan("")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The padded arrays, of 20 and 15 elements, are not given values when made, so they get 1,
        // 2, 3 and so on here.
        if (row.array->count() != 7)
            for (std::int64_t i = 0; i < row.array->count(); ++i)
                row.array->setValue(i, static_cast<double>(i + 1));
        const std::vector<double> before = valuesOf(*row.array);
        reset(*row.array, row.value);
        if (std::isnan(row.expected)) {
            EXPECT_EQ(valuesOf(*row.array), before);
        } else {
            EXPECT_EQ(valuesOf(*row.array), std::vector<double>(before.size(), row.expected));
        }
    }
}

TEST(MultiArrayResetTest, LeavesMemoryBetweenTheRowsAlone) {
    // A view over a larger buffer: only its own elements are written, whichever way its axes run.
    const std::vector<float> expected = {0, 7, 0, 7, 0, 7, 7, 7, 0, 7, 0, 7, 0, 7, 7, 7};
    // The six elements lie at floats 0, 2, 4, 8, 10 and 12 for each pair of signs, so wrap must
    // take the pointer as the view's lowest address, even where a negative stride puts element (0,
    // 0) elsewhere.
    for (const std::vector<std::int64_t>& strides :
         {std::vector<std::int64_t>{8, 2}, {-8, 2}, {8, -2}, {-8, -2}}) {
        SCOPED_TRACE(::testing::PrintToString(strides));
        std::vector<float> memory(16, 7.0f);
        auto view = MultiArray::wrap(memory.data(), {2, 3}, MultiArrayDataType::float32, strides);
        reset(*view, 0.0);
        EXPECT_EQ(memory, expected);
    }
}

} // namespace
} // namespace murmelix
