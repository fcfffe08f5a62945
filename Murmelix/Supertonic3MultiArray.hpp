#pragma once
// Flat row-major lists of numbers into and out of the multi-arrays the Supertonic-3 models take and
// give. Stateless: every function may be called from any thread at once.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace murmelix::Supertonic3MultiArray {

// A dense Float32 (Int32) array of the shape holding the values, copied as one block. The count is
// checked before anything is created: a count other than the shape's product (1 for an empty
// shape), a negative entry or a product beyond 64 bits throws Supertonic3Error
// (invalidTensorShape, stage "makeFloat32" or "makeInt32"). Arrays have at least one dimension,
// so an empty shape gives the one value as the shape [1]. Failures of the platform's creation are
// passed on.
std::shared_ptr<platform::ml::MultiArray> makeFloat32(std::span<const float> values,
                                                      std::span<const std::int64_t> shape);
std::shared_ptr<platform::ml::MultiArray> makeInt32(std::span<const std::int32_t> values,
                                                    std::span<const std::int64_t> shape);

// Every element as a float, in row-major index order whatever the strides (a dense array is read
// as one block): float16 widened, float32 as it is, float64 rounded to nearest, int32 converted.
std::vector<float> extractFloats(const platform::ml::MultiArray& array);

} // namespace murmelix::Supertonic3MultiArray
