#pragma once
// IEEE 754 half-precision floats (binary16) as their 16-bit patterns, the storage of a float16
// multi-array. Conversions round to nearest, ties to even; values too large for a half become
// infinity, NaN stays NaN (its sign kept, quiet).

#include <cstdint>
#include <span>

namespace platform::dsp {

std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t half);

// Element by element; both spans have the same size, else std::invalid_argument and nothing is
// written.
void floatToHalf(std::span<const float> source, std::span<std::uint16_t> destination);
void halfToFloat(std::span<const std::uint16_t> source, std::span<float> destination);

} // namespace platform::dsp
