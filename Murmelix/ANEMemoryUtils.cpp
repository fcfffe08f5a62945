/*
 * Lays out, allocates, views, copies and converts multi-arrays whose rows are padded to whole
 * tiles. calculateOptimalStrides and allocationSize apply the same padding rule and have to change
 * together, because createAlignedArray uses one for the layout and the other for the block behind
 * it. Views are checked against the source's storage span before they are wrapped. Copies and
 * conversions go row by row where the layouts may differ, leaving the padding out.
 */
#include "Murmelix/ANEMemoryUtils.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "Murmelix/ANEMemoryRows.hpp"
#include "platform/dsp/Half.hpp"
#include "platform/system/ScopeExit.hpp"

namespace murmelix::ANEMemoryUtils {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

std::string describeANEShape(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The elements the strides reach: one past the farthest element (0 without elements).
std::int64_t reachedExtent(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    // Starts at 1 for the first element, then adds the distance to the last index of each
    // dimension. Shape {2, 20} with strides {32, 1} gives 1 + 32 + 19 = 52.
    std::int64_t extent = 1;
    for (std::size_t k = 0; k < shape.size() && k < strides.size(); ++k) {
        if (shape[k] == 0) return 0;
        extent += (shape[k] - 1) * strides[k];
    }
    return shape.empty() ? 0 : extent;
}

} // namespace

// Only the innermost dimension is padded, and the outer strides build on the padded row. With a
// tile size of 16, shape {3, 2, 20} rounds 20 up to 32 and gets strides {64, 32, 1}.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    const std::size_t rank = shape.size();
    std::vector<std::int64_t> strides(rank);
    if (rank == 0) return strides;
    strides[rank - 1] = 1;
    // A one-dimensional array has no following row to align, so it gets no padding; allocationSize
    // makes the same exception.
    if (rank == 1) return strides;
    const std::int64_t inner = shape[rank - 1];
    const std::int64_t padded = (inner + aneTileSize - 1) / aneTileSize * aneTileSize;
    strides[rank - 2] = padded;
    for (std::size_t k = rank - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
    return strides;
}

std::size_t getElementSize(MultiArrayDataType dataType) {
    switch (dataType) {
    case MultiArrayDataType::float16: return 2;
    case MultiArrayDataType::float64: return 8;
    case MultiArrayDataType::float32:
    case MultiArrayDataType::int32: return 4;
    }
    // Reached for a value that the switch has no case for.
    return 4;
}

// Counts the padding after the last row too: shape {2, 20} with strides {32, 1} spans 64 elements,
// although the last one sits at position 51. The result relies on the first dimension having the
// widest reach, which calculateOptimalStrides ensures; createZeroCopyView adds a second measure
// for strides given by its caller.
std::int64_t storageSpan(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.empty() || strides.empty()) return 0;
    return strides[0] * shape[0];
}

std::int64_t allocationSize(const std::vector<std::int64_t>& shape, MultiArrayDataType dataType) {
    // stride_0 × d_0 elements: the padded innermost dimension times all the others. A negative
    // dimension is the array constructor's to refuse; its block stays minimal.
    bool negative = false;
    for (std::int64_t d : shape) negative = negative || d < 0;
    std::int64_t bytes = 0;
    if (!shape.empty() && !negative) {
        const std::size_t rank = shape.size();
        const std::int64_t inner = shape[rank - 1];
        // Keeps the rounding up to a whole tile below from overflowing.
        if (inner > INT64_MAX - aneTileSize) throw ANEMemoryError::allocationFailed();
        bytes = static_cast<std::int64_t>(getElementSize(dataType));
        // This must match the padding in calculateOptimalStrides, or the strides would reach past
        // the block. With a tile size of 16, {2, 20} in float32 takes 4 * 32 * 2 = 256 bytes.
        if (__builtin_mul_overflow(
                bytes, rank == 1 ? inner : (inner + aneTileSize - 1) / aneTileSize * aneTileSize, &bytes))
            throw ANEMemoryError::allocationFailed();
        for (std::size_t k = 0; k + 1 < rank; ++k)
            if (__builtin_mul_overflow(bytes, shape[k], &bytes)) throw ANEMemoryError::allocationFailed();
    }
    if (bytes > INT64_MAX - aneAlignment) throw ANEMemoryError::allocationFailed();
    const std::int64_t size = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    // An array with a zero dimension needs 0 bytes but still gets one alignment unit.
    // posix_memalign may return a null pointer for size 0, which createAlignedArray would report
    // as a failed allocation.
    return size < aneAlignment ? aneAlignment : size;
}

std::shared_ptr<MultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                               MultiArrayDataType dataType, bool zeroClear) {
    // Computed first, so a shape whose byte count overflows throws before the strides are
    // multiplied out or any memory is taken.
    const std::int64_t size = allocationSize(shape, dataType);
    const std::vector<std::int64_t> strides = calculateOptimalStrides(shape);

    void* block = nullptr;
    if (::posix_memalign(&block, static_cast<std::size_t>(aneAlignment), static_cast<std::size_t>(size)) !=
            0 ||
        block == nullptr)
        throw ANEMemoryError::allocationFailed();
    // Clears the whole rounded block, so the padding starts as zeros along with the elements.
    if (zeroClear) std::memset(block, 0, static_cast<std::size_t>(size));
    // A refused array leaves the block with us.
    platform::system::ScopeExit freeBlock([block] { std::free(block); });
    auto array =
        MultiArray::wrap(block, shape, dataType, strides, [](void* bytesToFree) { std::free(bytesToFree); });
    // From here the array's deleter frees the block. Without the release the guard would free it
    // too, leaving the returned array with a dangling pointer.
    freeBlock.release();
    return array;
}

std::shared_ptr<MultiArray> createZeroCopyView(const std::shared_ptr<MultiArray>& source, std::int64_t offset,
                                               const std::vector<std::int64_t>& shape,
                                               const std::optional<std::vector<std::int64_t>>& strides) {
    if (!source) throw ANEMemoryError::invalidShape("createZeroCopyView: no source array");
    // Strides from the caller are used as given, without tile padding, which is why they go
    // through the sign and reach checks below.
    const std::vector<std::int64_t> viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    const auto elementSize = static_cast<std::int64_t>(getElementSize(source->dataType()));
    for (std::int64_t d : shape)
        if (d < 0) throw ANEMemoryError::invalidShape();
    for (std::int64_t s : viewStrides)
        if (s < 0) throw ANEMemoryError::invalidShape();
    if (offset < 0) throw ANEMemoryError::invalidShape();
    // Offsets count up from the data pointer through a layout of non-negative strides.
    for (std::int64_t s : source->strides())
        if (s < 0)
            throw ANEMemoryError::invalidShape("createZeroCopyView: the source's strides " +
                                               describeANEShape(source->strides()) +
                                               " are not all non-negative");
    // Given strides may reach farther than stride_0 × d_0; the view must stay inside either way.
    std::int64_t viewSpan = storageSpan(shape, viewStrides);
    // Shape {2, 3} with strides {1, 4} has a storage span of only 2, but its last element is at 1
    // + 8 = 9, so the extent of 10 is what counts.
    if (viewStrides.size() == shape.size()) viewSpan = std::max(viewSpan, reachedExtent(shape, viewStrides));
    const std::int64_t sourceBytes = storageSpan(source->shape(), source->strides()) * elementSize;
    const std::int64_t offsetBytes = offset * elementSize;
    if (offsetBytes > sourceBytes || viewSpan * elementSize > sourceBytes - offsetBytes)
        throw ANEMemoryError::invalidShape();
    auto* data = static_cast<unsigned char*>(source->dataPointer()) + offset * elementSize;
    // No deleter is passed, unlike in createAlignedArray: the view does not free the memory, and
    // the source must outlive it.
    return MultiArray::wrap(data, shape, source->dataType(), viewStrides);
}

void strideAwareCopy(const MultiArray& source, MultiArray& destination) {
    if (source.shape() != destination.shape())
        throw ANEMemoryError::invalidShape("strideAwareCopy: the shapes " + describeANEShape(source.shape()) +
                                           " and " + describeANEShape(destination.shape()) + " differ");
    if (source.dataType() != destination.dataType())
        throw ANEMemoryError::unsupportedDataType(
            "strideAwareCopy: the data types " + std::string(platform::ml::name(source.dataType())) +
            " and " + std::string(platform::ml::name(destination.dataType())) + " differ");
    // Both paths below move rows as contiguous bytes, which is only right when neighbouring
    // elements of a row are adjacent in both arrays.
    if (source.strides().back() != 1 || destination.strides().back() != 1)
        throw ANEMemoryError::invalidShape(
            "strideAwareCopy: the strides " + describeANEShape(source.strides()) + " and " +
            describeANEShape(destination.strides()) + " need an innermost stride of 1");
    if (source.count() == 0 || &source == &destination) return;

    const std::size_t elementSize = getElementSize(source.dataType());
    const auto* from = static_cast<const unsigned char*>(source.dataPointer());
    auto* to = static_cast<unsigned char*>(destination.dataPointer());
    // Equal strides put every element at the same position in both arrays, so one move does it.
    // The gaps between rows are copied along with them.
    if (source.strides() == destination.strides()) {
        // Up to the last element the strides reach: a padded array's trailing padding is not ours to
        // read when the array is a view.
        std::memmove(to, from, static_cast<std::size_t>(source.storageExtent()) * elementSize);
        return;
    }
    // The source is the cursor's first layout and the destination its second, so one advance keeps
    // both offsets on the same logical row.
    ANEMemoryRows::RowCursor cursor(source.shape(), source.strides(), destination.strides(),
                                    source.originOffset(), destination.originOffset());
    const std::size_t rowBytes = static_cast<std::size_t>(cursor.rowLength()) * elementSize;
    // Offsets are in elements and are scaled to bytes here. Only the row's own bytes move, so the
    // destination's padding keeps its content. memmove also allows a row to overlap its target.
    for (std::int64_t row = 0; row < cursor.rows(); ++row, cursor.advance())
        std::memmove(to + cursor.secondOffset() * static_cast<std::int64_t>(elementSize),
                     from + cursor.firstOffset() * static_cast<std::int64_t>(elementSize), rowBytes);
}

std::shared_ptr<MultiArray> convertToFloat16(const MultiArray& source) {
    if (source.dataType() != MultiArrayDataType::float32) throw ANEMemoryError::unsupportedDataType();
    auto half = createAlignedArray(source.shape(), MultiArrayDataType::float16, true);
    const auto* from = static_cast<const float*>(source.dataPointer());
    auto* to = static_cast<std::uint16_t*>(half->dataPointer());
    // The new array's origin is left at the default 0: its strides are not negative, so its first
    // element lies at the data pointer.
    ANEMemoryRows::RowCursor cursor(source.shape(), source.strides(), half->strides(), source.originOffset());
    const std::int64_t length = cursor.rowLength();
    // Only the source can have another innermost stride; the half array comes from
    // calculateOptimalStrides, where it is 1, so its rows are written with a plain index.
    const std::int64_t inner = source.strides().back();
    for (std::int64_t row = 0; row < cursor.rows(); ++row, cursor.advance()) {
        const float* rowFrom = from + cursor.firstOffset();
        std::uint16_t* rowTo = to + cursor.secondOffset();
        if (inner == 1) {
            platform::dsp::floatToHalf(std::span<const float>(rowFrom, static_cast<std::size_t>(length)),
                                       std::span<std::uint16_t>(rowTo, static_cast<std::size_t>(length)));
        } else {
            // Elements of a stepped or reversed row are not adjacent, so each is fetched through
            // the stride: with a stride of -1, element 2 is read from two places before the row's
            // start.
            for (std::int64_t i = 0; i < length; ++i)
                rowTo[i] = platform::dsp::floatToHalf(rowFrom[i * inner]);
        }
    }
    return half;
}

} // namespace murmelix::ANEMemoryUtils
