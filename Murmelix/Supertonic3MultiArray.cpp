/*
 * Copies plain value spans into the platform's tensors and reads tensors back as floats. The two
 * builders share one template that checks the shape against the number of values before it
 * allocates and copies. Reading picks a path by element type and layout: a block copy or bulk
 * conversion where the storage allows it, otherwise a typed walk that follows the strides. Both
 * directions use row-major order.
 */
#include "Murmelix/Supertonic3MultiArray.hpp"

#include <cstring>
#include <string>

#include "Murmelix/Supertonic3Error.hpp"
#include "platform/dsp/Half.hpp"

namespace murmelix::Supertonic3MultiArray {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// The shape's element count, or the builder's error when the values cannot fill it.
std::int64_t checkedTensorCount(std::span<const std::int64_t> shape, std::size_t valueCount,
                                const char* stage) {
    // An empty shape passes with exactly one value, because the product starts at 1.
    const std::vector<std::int64_t> dims(shape.begin(), shape.end());
    const std::string shapeText = " (shape " + platform::ml::shapeText(dims) + ")";
    const std::string got = std::to_string(valueCount);
    std::int64_t product = 1;
    bool empty = false;
    // Every dimension is looked at before any multiplication, so {0, -1} is rejected for its
    // negative size instead of passing as empty.
    for (std::int64_t d : shape) {
        if (d < 0)
            throw Supertonic3Error::invalidTensorShape(stage, "non-negative dimensions" + shapeText, got);
        empty = empty || d == 0;
    }
    // A zero dimension settles the count at once. Multiplying {2^40, 2^40, 0} from the left would
    // overflow before reaching the zero, although the tensor simply has no elements.
    if (empty) product = 0;
    for (std::size_t k = 0; k < shape.size() && !empty; ++k)
        if (__builtin_mul_overflow(product, shape[k], &product))
            throw Supertonic3Error::invalidTensorShape(stage, "a product within 64 bits" + shapeText, got);
    // The cast cannot change the value, since negative dimensions have already thrown and overflow
    // is caught above.
    if (static_cast<std::uint64_t>(product) != valueCount)
        throw Supertonic3Error::invalidTensorShape(stage, std::to_string(product) + shapeText, got);
    return product;
}

template <typename Value>
std::shared_ptr<MultiArray> makeTensor(std::span<const Value> values, std::span<const std::int64_t> shape,
                                       MultiArrayDataType type, const char* stage) {
    // Called for its throw; the count it returns is not needed. The copy below relies on it, as it
    // writes all the values without looking at the shape again.
    checkedTensorCount(shape, values.size(), stage);
    // The platform's arrays have at least one dimension; a scalar is its one element.
    std::vector<std::int64_t> dims =
        shape.empty() ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>(shape.begin(), shape.end());
    auto array = MultiArray::make(std::move(dims), type);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

// Elements of one storage type converted in row-major index order: one pass over a dense array,
// otherwise rows along the last axis, walking the outer axes by their strides.
template <typename Element, typename Convert>
void readTensorElements(const MultiArray& array, float* out, Convert convert) {
    // The offset is added after the cast, so it counts elements, not bytes.
    const auto* origin = static_cast<const Element*>(array.dataPointer()) + array.originOffset();
    const std::int64_t count = array.count();
    if (array.isDense()) {
        for (std::int64_t i = 0; i < count; ++i) out[i] = convert(origin[i]);
        return;
    }
    // Needs at least one element: extractFloats returns early for a count of 0, which also keeps
    // rowLength from being 0 and the row loop from never advancing.
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::size_t rank = shape.size();
    const std::int64_t rowLength = shape[rank - 1];
    const std::int64_t rowStride = strides[rank - 1];
    std::vector<std::int64_t> index(rank, 0);
    std::int64_t offset = 0;
    for (std::int64_t done = 0; done < count; done += rowLength) {
        const Element* row = origin + offset;
        for (std::int64_t j = 0; j < rowLength; ++j) *out++ = convert(row[j * rowStride]);
        // Steps the outer axes like an odometer, innermost first: an axis that reaches its size is
        // rewound to 0 and the next one out advances. Shape {2, 2, 3} with strides {16, 4, 1}
        // visits rows at offsets 0, 4, 16 and 20. With one axis the loop does not run.
        for (std::size_t k = rank - 1; k-- > 0;) {
            offset += strides[k];
            if (++index[k] < shape[k]) break;
            offset -= strides[k] * shape[k];
            index[k] = 0;
        }
    }
}

} // namespace

std::shared_ptr<MultiArray> makeFloat32(std::span<const float> values, std::span<const std::int64_t> shape) {
    return makeTensor(values, shape, MultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<MultiArray> makeInt32(std::span<const std::int32_t> values,
                                      std::span<const std::int64_t> shape) {
    return makeTensor(values, shape, MultiArrayDataType::int32, "makeInt32");
}

std::vector<float> extractFloats(const MultiArray& array) {
    const std::int64_t count = array.count();
    std::vector<float> out(static_cast<std::size_t>(count));
    if (count == 0) return out;
    // Float32 and dense float16 have block paths; the other cases convert one element at a time.
    switch (array.dataType()) {
    case MultiArrayDataType::float32:
        if (array.isDense()) {
            std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
            return out;
        }
        readTensorElements<float>(array, out.data(), [](float v) { return v; });
        return out;
    case MultiArrayDataType::float16:
        if (array.isDense()) {
            platform::dsp::halfToFloat(
                std::span(static_cast<const std::uint16_t*>(array.dataPointer()), out.size()), out);
            return out;
        }
        readTensorElements<std::uint16_t>(array, out.data(),
                                          [](std::uint16_t v) { return platform::dsp::halfToFloat(v); });
        return out;
    case MultiArrayDataType::float64:
        // Narrowing to float rounds values that need more precision than 32 bits hold.
        readTensorElements<double>(array, out.data(), [](double v) { return static_cast<float>(v); });
        return out;
    case MultiArrayDataType::int32:
        // Integers beyond 2^24 in magnitude may be rounded: 16777217 becomes 16777216.
        readTensorElements<std::int32_t>(array, out.data(),
                                         [](std::int32_t v) { return static_cast<float>(v); });
        return out;
    }
    // A type without a storage reader here: element by element through the array's own access.
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = array.floatValue(i);
    return out;
}

} // namespace murmelix::Supertonic3MultiArray
