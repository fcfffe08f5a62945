#pragma once
// Touches an array's first and last element so that its memory is paged in before a model reads it.

#include "platform/ml/MultiArray.hpp"

namespace murmelix {

// Reads the first and the last element and discards them; an array without elements is left alone.
void prefetchToNeuralEngine(const platform::ml::MultiArray& array);

} // namespace murmelix
