/*
 * Builds strided number arrays over memory they own or borrow, and reads and writes the elements
 * as doubles whatever the stored type. make() and wrap() check the shape first, and wrap() the
 * strides too, because the private constructor multiplies the dimensions without checking. An
 * element access then takes two steps: storageOffset() turns a multi-index or a row-major position
 * into an offset from the lowest address, and valueAt() or setValueAt() converts the element found
 * there. Bad shapes and strides raise ModelError, while bad indices raise std::out_of_range.
 */
#include "platform/ml/MultiArray.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/dsp/Half.hpp"
#include "platform/ml/ModelError.hpp"

namespace platform::ml {

namespace {

// Gives "[2, 3]" for two numbers and "[]" for none; error texts use it for strides as well as
// shapes.
std::string describeShape(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

[[noreturn]] void invalidArray(const std::string& what) {
    throw ModelError(ModelErrorKind::invalidArray, "invalid multi-array: " + what);
}

// The element count, refusing shapes whose count or byte size does not fit.
std::int64_t checkedCount(const std::vector<std::int64_t>& shape, std::size_t elementBytes) {
    if (shape.empty()) invalidArray("the shape has no dimensions");
    std::int64_t count = 1;
    for (std::int64_t d : shape) {
        if (d < 0) invalidArray("negative dimension in shape " + describeShape(shape));
        // Dividing the limit avoids the overflow being tested for. With 4-byte elements and shape
        // [2^31, 2^31], the second round compares count 2^31 with 2^30 - 1 and refuses. The d != 0
        // test guards the division, and once a zero has made count 0, later sizes pass.
        if (d != 0 &&
            count > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(elementBytes) / d)
            invalidArray("shape " + describeShape(shape) + " is too large");
        count *= d;
    }
    return count;
}

struct Reach {
    std::int64_t origin = 0; // element (0, …, 0) from the lowest address
    std::int64_t extent = 0; // one past the highest element
};

// Where the strides put the elements, refusing layouts whose byte positions do not fit in 64 bits.
// Nothing here touches the memory.
Reach reachOf(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
              std::int64_t elementBytes, std::int64_t count) {
    Reach reach;
    // Past this point each dimension is at least 1, so shape[k] - 1 below cannot go negative.
    if (count == 0) return reach;
    // Shape [2, 3] with strides [-3, 1] gives below = 1 × 3 = 3 and above = 2 × 1 = 2, hence
    // origin 3 and extent 6: element (1, 0) lies at 0 and element (0, 2) at 5.
    std::int64_t below = 0; // reached by the negative strides, down from element (0, …, 0)
    std::int64_t above = 0; // reached by the positive ones, up from it
    bool overflow = false;
    for (std::size_t k = 0; k < shape.size() && !overflow; ++k) {
        const std::int64_t stride = strides[k];
        std::int64_t& side = stride < 0 ? below : above;
        std::int64_t step = 0;
        // The smallest 64-bit value has no positive counterpart, so it must be caught before
        // -stride is evaluated.
        overflow = stride == std::numeric_limits<std::int64_t>::min() ||
                   __builtin_mul_overflow(shape[k] - 1, stride < 0 ? -stride : stride, &step) ||
                   __builtin_add_overflow(side, step, &side);
    }
    std::int64_t highest = 0;
    std::int64_t bytes = 0;
    // The last test leaves room for one more element, since the extent ends after the highest
    // element and not at its start.
    if (overflow || __builtin_add_overflow(below, above, &highest) ||
        __builtin_mul_overflow(highest, elementBytes, &bytes) ||
        bytes > std::numeric_limits<std::int64_t>::max() - elementBytes)
        invalidArray("strides " + describeShape(strides) + " reach too far for shape " +
                     describeShape(shape));
    reach.origin = below;
    reach.extent = highest + 1;
    return reach;
}

} // namespace

std::int32_t saturatedInt32(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for NaN and
    // for values outside the integer's range.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// The switch works on the full 64 bits, so a raw value that matches only in its low 32 bits gives
// nullopt.
std::optional<MultiArrayDataType> multiArrayDataTypeFromRaw(std::int64_t raw) {
    switch (raw) {
    case 65552: return MultiArrayDataType::float16;
    case 65568: return MultiArrayDataType::float32;
    case 65600: return MultiArrayDataType::float64;
    case 131104: return MultiArrayDataType::int32;
    default: return std::nullopt;
    }
}

std::size_t elementSize(MultiArrayDataType type) {
    switch (type) {
    case MultiArrayDataType::float16: return 2;
    case MultiArrayDataType::float64: return 8;
    case MultiArrayDataType::float32:
    case MultiArrayDataType::int32: return 4;
    }
    // Reached only by a value outside the four enumerators. For such a value name() gives
    // "unknown", valueAt() gives 0 and setValueAt() writes nothing.
    return 4;
}

std::string_view name(MultiArrayDataType type) {
    switch (type) {
    case MultiArrayDataType::float16: return "float16";
    case MultiArrayDataType::float32: return "float32";
    case MultiArrayDataType::float64: return "float64";
    case MultiArrayDataType::int32: return "int32";
    }
    return "unknown";
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Works from the last axis back: shape [2, 3, 4] gives [12, 4, 1]. A zero dimension counts as 1,
// so [2, 0, 4] gives [4, 4, 1] and not strides of 0.
std::vector<std::int64_t> MultiArray::denseStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = stride;
        stride *= shape[k] > 0 ? shape[k] : 1;
    }
    return strides;
}

// Must treat zero dimensions as denseStrides() does, or an array from make() could fail this test.
// Axes of length 1 are compared too: shape [1, 3] with strides [5, 1] is not dense, as the first
// stride would have to be 3.
bool MultiArray::isDense() const {
    std::int64_t stride = 1;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        if (strides_[k] != stride) return false;
        stride *= shape_[k] > 0 ? shape_[k] : 1;
    }
    return true;
}

std::shared_ptr<MultiArray> MultiArray::make(std::vector<std::int64_t> shape, MultiArrayDataType dataType) {
    const std::size_t es = elementSize(dataType);
    const std::int64_t count = checkedCount(shape, es);
    // 64-byte aligned like the system's own buffers; never a null pointer, even without elements.
    const std::size_t bytes =
        std::max<std::size_t>(64, (static_cast<std::size_t>(count) * es + 63) / 64 * 64);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 20
    // float32 values take 80 bytes and get 128.
    void* data = std::aligned_alloc(64, bytes);
    if (!data)
        throw ModelError(ModelErrorKind::invalidArray,
                         "could not allocate a multi-array of " + std::to_string(bytes) + " bytes");
    // All-zero bits read as 0 in each of the four element types.
    std::memset(data, 0, bytes);
    std::vector<std::int64_t> strides = denseStrides(shape);
    try {
        return std::shared_ptr<MultiArray>(new MultiArray(
            data, std::move(shape), dataType, std::move(strides), 0, count, [](void* p) { std::free(p); }));
    } catch (...) {
        std::free(data);
        throw;
    }
}

std::shared_ptr<MultiArray> MultiArray::wrap(void* data, std::vector<std::int64_t> shape,
                                             MultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                             Deallocator deallocator) {
    const std::int64_t count = checkedCount(shape, elementSize(dataType));
    // reachOf() indexes the strides by the shape's axes, so the lengths must agree before it runs.
    if (strides.size() != shape.size())
        invalidArray(std::to_string(strides.size()) + " strides for shape " + describeShape(shape));
    if (!data && count > 0) invalidArray("no memory for shape " + describeShape(shape));
    const Reach reach = reachOf(shape, strides, static_cast<std::int64_t>(elementSize(dataType)), count);
    return std::shared_ptr<MultiArray>(new MultiArray(data, std::move(shape), dataType, std::move(strides),
                                                      reach.origin, reach.extent, std::move(deallocator)));
}

MultiArray::MultiArray(void* data, std::vector<std::int64_t> shape, MultiArrayDataType dataType,
                       std::vector<std::int64_t> strides, std::int64_t origin, std::int64_t extent,
                       Deallocator deallocator)
    : data_(data), shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType), count_(1),
      origin_(origin), extent_(extent), deallocator_(std::move(deallocator)) {
    // Cannot overflow, because make() and wrap() have passed the same shape through
    // checkedCount(), which multiplies in the same order.
    for (std::int64_t d : shape_) count_ *= d;
}

MultiArray::~MultiArray() {
    // A view has no deallocator and leaves its memory alone. An array without elements may hold a
    // null pointer, and its deallocator, if given, is then called with null.
    if (deallocator_) deallocator_(data_);
}

// For shape [2, 3] with strides [-3, 1] the origin is 3, so index (1, 2) gives 3 - 3 + 2 = 2. The
// range check on each axis keeps the result from 0 up to, but not including, the extent.
std::int64_t MultiArray::storageOffset(std::span<const std::int64_t> index) const {
    if (index.size() != shape_.size())
        throw std::out_of_range("multi-array index of " + std::to_string(index.size()) +
                                " components for shape " + describeShape(shape_));
    std::int64_t offset = origin_;
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (index[k] < 0 || index[k] >= shape_[k])
            throw std::out_of_range("multi-array index " + std::to_string(index[k]) + " outside dimension " +
                                    std::to_string(k) + " of shape " + describeShape(shape_));
        offset += index[k] * strides_[k];
    }
    return offset;
}

std::int64_t MultiArray::storageOffset(std::int64_t linearIndex) const {
    // An array without elements refuses any position here, which also keeps a zero dimension from
    // becoming a divisor in the loop below.
    if (linearIndex < 0 || linearIndex >= count_)
        throw std::out_of_range("multi-array linear index " + std::to_string(linearIndex) +
                                " outside count " + std::to_string(count_));
    std::int64_t offset = origin_;
    // Peels the index off from the last axis, which varies fastest. In shape [2, 3], position 4
    // gives 4 % 3 = 1 and then 4 / 3 = 1, that is element (1, 1).
    for (std::size_t k = shape_.size(); k-- > 0;) {
        offset += (linearIndex % shape_[k]) * strides_[k];
        linearIndex /= shape_[k];
    }
    return offset;
}

// Takes the offset unchecked, so it must come from storageOffset(). The offset counts elements,
// and the cast pointer scales it to bytes.
double MultiArray::valueAt(std::int64_t offset) const {
    switch (dataType_) {
    case MultiArrayDataType::float16:
        return dsp::halfToFloat(static_cast<const std::uint16_t*>(data_)[offset]);
    case MultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
    case MultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
    case MultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
    }
    return 0;
}

// Like valueAt(), relies on an offset that storageOffset() has already checked.
void MultiArray::setValueAt(std::int64_t offset, double value) {
    switch (dataType_) {
    case MultiArrayDataType::float16:
        static_cast<std::uint16_t*>(data_)[offset] = dsp::floatToHalf(static_cast<float>(value));
        return;
    case MultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); return;
    case MultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; return;
    case MultiArrayDataType::int32: static_cast<std::int32_t*>(data_)[offset] = saturatedInt32(value); return;
    }
}

double MultiArray::value(std::span<const std::int64_t> index) const { return valueAt(storageOffset(index)); }
double MultiArray::value(std::int64_t linearIndex) const { return valueAt(storageOffset(linearIndex)); }
void MultiArray::setValue(std::span<const std::int64_t> index, double value) {
    setValueAt(storageOffset(index), value);
}
void MultiArray::setValue(std::int64_t linearIndex, double value) {
    setValueAt(storageOffset(linearIndex), value);
}

void copyValues(const MultiArray& source, MultiArray& destination) {
    if (source.shape() != destination.shape())
        throw ModelError(ModelErrorKind::invalidArray,
                         "cannot copy a multi-array of shape " + describeShape(source.shape()) +
                             " into one of shape " + describeShape(destination.shape()));
    if (&source == &destination) return;
    // Equal shapes make position i name the same multi-index on both sides, even where the strides
    // differ. A double holds any int32 exactly, so integers survive the detour.
    for (std::int64_t i = 0; i < source.count(); ++i) destination.setValue(i, source.value(i));
}

} // namespace platform::ml
