#pragma once
// Walking a multi-array row by row: the rows of its innermost dimension in row-major order, with each
// row's storage position in one or two layouts of the same shape. Fills, copies and conversions go
// through here so that they reach every element of a padded or reversed array and nothing beyond it.
// Positions count from the data pointer, each layout's origin (element (0, …, 0)) included.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace murmelix::ANEMemoryRows {

class RowCursor {
  public:
    // `second` is empty, or the strides of a second array of the same shape; the origins are the
    // storage positions of element (0, …, 0) in each layout.
    RowCursor(std::span<const std::int64_t> shape, std::span<const std::int64_t> first,
              std::span<const std::int64_t> second = {}, std::int64_t firstOrigin = 0,
              std::int64_t secondOrigin = 0)
        : shape_(shape), first_(first), second_(second), index_(shape.empty() ? 0 : shape.size() - 1, 0),
          firstOffset_(firstOrigin), secondOffset_(secondOrigin) {
        rows_ = shape.empty() ? 0 : 1;
        for (std::size_t k = 0; k + 1 < shape.size(); ++k) rows_ *= shape[k];
        if (!shape.empty() && shape.back() == 0) rows_ = 0;
    }

    // Rows in the array (0 when it has no elements).
    std::int64_t rows() const { return rows_; }
    // Elements per row.
    std::int64_t rowLength() const { return shape_.empty() ? 0 : shape_.back(); }
    // Storage positions (in elements) of the current row's first element.
    std::int64_t firstOffset() const { return firstOffset_; }
    std::int64_t secondOffset() const { return secondOffset_; }

    // To the next row; the last outer dimension moves fastest.
    void advance() {
        for (std::size_t k = index_.size(); k-- > 0;) {
            firstOffset_ += first_[k];
            if (!second_.empty()) secondOffset_ += second_[k];
            if (++index_[k] < shape_[k]) return;
            firstOffset_ -= shape_[k] * first_[k];
            if (!second_.empty()) secondOffset_ -= shape_[k] * second_[k];
            index_[k] = 0;
        }
    }

  private:
    std::span<const std::int64_t> shape_;
    std::span<const std::int64_t> first_;
    std::span<const std::int64_t> second_;
    std::vector<std::int64_t> index_;
    std::int64_t rows_ = 0;
    std::int64_t firstOffset_ = 0;
    std::int64_t secondOffset_ = 0;
};

// Calls visit(storageOffset, length, logicalStart) for the parts of rows that hold the elements of
// logical (row-major) positions [begin, end), in order; storageOffset is the part's first element,
// the others follow at the innermost stride (of either sign).
template <class Visit>
void forEachRun(const platform::ml::MultiArray& array, std::int64_t begin, std::int64_t end, Visit&& visit) {
    const std::span<const std::int64_t> strides = array.strides();
    RowCursor cursor(array.shape(), strides, {}, array.originOffset());
    const std::int64_t length = cursor.rowLength();
    if (cursor.rows() == 0 || begin >= end) return;
    const std::int64_t inner = strides.back();
    std::int64_t row = begin / length;
    for (std::int64_t r = 0; r < row; ++r) cursor.advance();
    for (std::int64_t start = row * length; start < end; start += length, ++row) {
        const std::int64_t from = start < begin ? begin : start;
        const std::int64_t to = start + length < end ? start + length : end;
        visit(cursor.firstOffset() + (from - start) * inner, to - from, from);
        if (row + 1 < cursor.rows()) cursor.advance();
    }
}

// Sets every element of the array to `value` (of the array's element type) through its strides.
template <class T> void fillElements(platform::ml::MultiArray& array, T value) {
    auto* data = static_cast<T*>(array.dataPointer());
    if (array.count() == 0) return;
    const std::int64_t inner = array.strides().back();
    forEachRun(array, 0, array.count(), [&](std::int64_t at, std::int64_t length, std::int64_t) {
        if (inner == 1) {
            std::fill_n(data + at, length, value);
        } else {
            for (std::int64_t i = 0; i < length; ++i) data[at + i * inner] = value;
        }
    });
}

// Every element 0 (all bits clear), whatever the data type.
inline void zeroElements(platform::ml::MultiArray& array) {
    if (array.count() == 0) return;
    auto* data = static_cast<unsigned char*>(array.dataPointer());
    const auto elementSize = static_cast<std::int64_t>(platform::ml::elementSize(array.dataType()));
    const std::int64_t inner = array.strides().back();
    forEachRun(array, 0, array.count(), [&](std::int64_t at, std::int64_t length, std::int64_t) {
        if (inner == 1) {
            std::memset(data + at * elementSize, 0, static_cast<std::size_t>(length * elementSize));
        } else {
            for (std::int64_t i = 0; i < length; ++i)
                std::memset(data + (at + i * inner) * elementSize, 0, static_cast<std::size_t>(elementSize));
        }
    });
}

} // namespace murmelix::ANEMemoryRows
