#pragma once
// A multi-dimensional array of numbers as models take and give them. Like the system's object it
// is a reference type: a MultiArray is made only through make()/wrap() and always held through
// std::shared_ptr<MultiArray>; "the same array" means the same pointer. Shape and strides are fixed
// at construction; strides count elements and may be of either sign and in any order (a transposed
// or reversed layout). dataPointer() is the lowest address of the array's memory; element (0, …, 0)
// lies at dataPointer() + origin, origin = Σ over the axes with a negative stride of
// (d_k − 1) × |stride_k|, and element (i_0, …, i_(r−1)) at dataPointer() + origin + Σ i_k × stride_k
// elements (storageOffset). With only non-negative strides the origin is 0. The elements themselves
// are not guarded: two threads must not write the same array at once.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {

// The system's raw values.
enum class MultiArrayDataType : std::int32_t {
    float16 = 65552, // stored as the 16-bit pattern (platform/dsp/Half.hpp)
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};
constexpr std::int32_t rawValue(MultiArrayDataType type) { return static_cast<std::int32_t>(type); }
// None for a value that is not one of the four.
std::optional<MultiArrayDataType> multiArrayDataTypeFromRaw(std::int64_t raw);
// How a value is stored in a 32-bit integer element: truncated toward zero, saturated at the
// type's limits, NaN as 0.
std::int32_t saturatedInt32(double value);
// Bytes per element: 2, 4, 8, 4.
std::size_t elementSize(MultiArrayDataType type);
// "float16", "float32", "float64", "int32": the text form messages print.
std::string_view name(MultiArrayDataType type);
// A shape as messages print it: "[1, 640, 1]".
std::string shapeText(const std::vector<std::int64_t>& shape);

class MultiArray {
  public:
    // Runs once with the data pointer when the last holder lets the array go.
    using Deallocator = std::function<void(void* bytes)>;

    // A zero-filled array with dense row-major strides (the last dimension's stride 1). Throws
    // ModelError (invalidArray) for an empty shape or a negative dimension.
    static std::shared_ptr<MultiArray> make(std::vector<std::int64_t> shape, MultiArrayDataType dataType);
    // An array over the caller's memory with the given strides. With a deallocator the array owns
    // the memory from then on; without one (a view) the memory must outlive the array. `data` is the
    // lowest address the strides reach (see above). Strides are only declared here, never followed,
    // so strides beyond 32 bits are fine as long as every byte position fits in 64 bits. Throws
    // ModelError (invalidArray) when the shape is empty or has a negative dimension, the strides
    // are not one per dimension, the positions the strides reach do not fit in 64 bits, or the data
    // pointer is null while the array has elements; then the deallocator is not run and the memory
    // stays the caller's.
    static std::shared_ptr<MultiArray> wrap(void* data, std::vector<std::int64_t> shape,
                                            MultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                            Deallocator deallocator = nullptr);
    // Dense row-major strides of a shape.
    static std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape);
    // Whether the strides are the shape's dense ones; checked in place, without building them.
    bool isDense() const;

    ~MultiArray();
    MultiArray(const MultiArray&) = delete;
    MultiArray& operator=(const MultiArray&) = delete;

    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; }
    MultiArrayDataType dataType() const { return dataType_; }
    // The number of elements: the product of the shape.
    std::int64_t count() const { return count_; }
    void* dataPointer() const { return data_; }
    // Elements from the data pointer to one past the highest element the strides reach (0 when the
    // array has no elements).
    std::int64_t storageExtent() const { return extent_; }
    // Storage position of element (0, …, 0): 0 unless a stride is negative (0 without elements).
    std::int64_t originOffset() const { return origin_; }

    // Storage position (in elements, from the data pointer, the origin included) of an element, by
    // its multi-index or by its position in row-major logical order (the order of the system's
    // linear subscript). Throws std::out_of_range for an index outside the shape.
    std::int64_t storageOffset(std::span<const std::int64_t> index) const;
    std::int64_t storageOffset(std::initializer_list<std::int64_t> index) const {
        return storageOffset(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    std::int64_t storageOffset(std::int64_t linearIndex) const;

    // Element access through the strides, converting from and to the data type. A value written to
    // an int32 array is truncated toward zero and saturated (NaN gives 0); to a float16 array
    // rounded to nearest even.
    double value(std::span<const std::int64_t> index) const;
    double value(std::initializer_list<std::int64_t> index) const {
        return value(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    double value(std::int64_t linearIndex) const;
    float floatValue(std::span<const std::int64_t> index) const { return static_cast<float>(value(index)); }
    float floatValue(std::int64_t linearIndex) const { return static_cast<float>(value(linearIndex)); }
    void setValue(std::span<const std::int64_t> index, double value);
    void setValue(std::initializer_list<std::int64_t> index, double value) {
        setValue(std::span<const std::int64_t>(index.begin(), index.size()), value);
    }
    void setValue(std::int64_t linearIndex, double value);

  private:
    MultiArray(void* data, std::vector<std::int64_t> shape, MultiArrayDataType dataType,
               std::vector<std::int64_t> strides, std::int64_t origin, std::int64_t extent,
               Deallocator deallocator);
    double valueAt(std::int64_t offset) const;
    void setValueAt(std::int64_t offset, double value);

    void* data_;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MultiArrayDataType dataType_;
    std::int64_t count_;
    std::int64_t origin_;
    std::int64_t extent_;
    Deallocator deallocator_;
};

// Copies every element of `source` into `destination` through both arrays' strides, converting
// between data types. The shapes must be equal, else ModelError (invalidArray) and nothing is
// written.
void copyValues(const MultiArray& source, MultiArray& destination);

} // namespace platform::ml
