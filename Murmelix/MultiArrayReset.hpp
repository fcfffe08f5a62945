#pragma once
// Fills a whole multi-array with one value: how the streaming recognisers clear their caches.

#include "platform/ml/MultiArray.hpp"

namespace murmelix {

// Every element of a float32 array becomes `value`, of an int32 array `value` truncated toward zero
// (saturated at the type's limits, NaN gives 0); arrays of other types are left unchanged.
void reset(platform::ml::MultiArray& array, double value);

} // namespace murmelix
