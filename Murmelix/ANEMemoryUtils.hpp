#pragma once
// Multi-arrays laid out for the Neural Engine: buffers that start on a 64-byte boundary, the
// innermost dimension padded to whole tiles of 16 elements. Making them, views into them without a
// copy, copies between layouts and conversion to half precision. No state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Murmelix/ANEMemoryError.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix::ANEMemoryUtils {

// The byte alignment of every buffer and the granule of its size.
inline constexpr std::int64_t aneAlignment = 64;
// The tile width in elements; the innermost dimension is padded to a multiple of it.
inline constexpr std::int64_t aneTileSize = 16;

// A new array of the shape over a 64-byte aligned block of its own (freed with the array), with the
// aligned strides; zero-filled when `zeroClear` is set, else its contents are undefined. Throws
// ANEMemoryError (allocationFailed) or the platform's error of making the array (an empty shape or
// a negative dimension).
std::shared_ptr<platform::ml::MultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                             platform::ml::MultiArrayDataType dataType,
                                                             bool zeroClear);

// An array over the source's memory from element `offset` on, with the source's data type and the
// given strides (the aligned strides of `shape` when none are given). The view does not own the
// memory and must not outlive the source. Throws ANEMemoryError (invalidShape) for a negative offset,
// a source with a negative stride or when the view would reach past the source's storage, or the
// platform's error.
std::shared_ptr<platform::ml::MultiArray>
createZeroCopyView(const std::shared_ptr<platform::ml::MultiArray>& source, std::int64_t offset,
                   const std::vector<std::int64_t>& shape,
                   const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

// Copies every element of `source` into `destination`, one block when both have the same strides,
// else row by row. Both need the same shape and data type and an innermost stride of 1; otherwise
// ANEMemoryError (invalidShape or unsupportedDataType) and nothing is written.
void strideAwareCopy(const platform::ml::MultiArray& source, platform::ml::MultiArray& destination);

// A new aligned float16 array of the source's shape holding its elements rounded to nearest even
// (padding zero). Throws ANEMemoryError (unsupportedDataType) for a source that is not float32, or
// an allocation error.
std::shared_ptr<platform::ml::MultiArray> convertToFloat16(const platform::ml::MultiArray& source);

// Strides in elements: the innermost 1, the next the innermost dimension rounded up to a multiple of
// 16, each further one the product of those inside it. A rank-1 shape is not padded.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);

// The bytes createAlignedArray allocates: stride_0 × d_0 elements rounded up to a multiple of 64
// bytes, at least 64. Throws ANEMemoryError (allocationFailed) when that does not fit in 64 bits.
std::int64_t allocationSize(const std::vector<std::int64_t>& shape,
                            platform::ml::MultiArrayDataType dataType);

// Bytes per element: 2 for float16, 8 for float64, 4 otherwise.
std::size_t getElementSize(platform::ml::MultiArrayDataType dataType);

// Elements an array of this shape and strides occupies: stride_0 × d_0 (0 for an empty shape).
std::int64_t storageSpan(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

} // namespace murmelix::ANEMemoryUtils
