#pragma once
// Vector helpers the diarizers share.

#include <vector>

namespace murmelix::VDSPOperations {

// The vector scaled to unit Euclidean length; an all-zero vector stays zero, an empty one empty.
std::vector<float> l2Normalize(const std::vector<float>& values);

// ln(sum exp(values)) computed around the maximum; negative infinity for no values.
float logSumExp(const std::vector<float>& values);

} // namespace murmelix::VDSPOperations
