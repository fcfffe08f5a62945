#include "platform/dsp/Half.hpp"

#include <bit>
#include <stdexcept>

namespace platform::dsp {

namespace {

// Rounds `value` shifted right by `shift` (1 to 31) to the nearest integer, ties to even.
std::uint32_t shiftRoundingToEven(std::uint32_t value, int shift) {
    const std::uint32_t kept = value >> shift;
    const std::uint32_t rest = value & ((std::uint32_t{1} << shift) - 1);
    const std::uint32_t half = std::uint32_t{1} << (shift - 1);
    return kept + ((rest > half || (rest == half && (kept & 1))) ? 1 : 0);
}

} // namespace

// By the bits, not through a compiler's half type, which not every compiler of this tree has.
std::uint16_t floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) // NaN: quiet, with the top of its payload
        return static_cast<std::uint16_t>(sign | 0x7E00 | ((magnitude >> 13) & 0x03FF));
    // From halfway between 65504 and the next power of two on, a half can only be infinity.
    if (magnitude >= 0x477FF000) return static_cast<std::uint16_t>(sign | 0x7C00);
    if (magnitude >= 0x38800000) // a normal half: the exponent rebiased, the fraction rounded
        return static_cast<std::uint16_t>(sign | shiftRoundingToEven(magnitude - 0x38000000, 13));
    // Up to half the smallest subnormal (2^-25, a tie with zero) everything is zero.
    if (magnitude <= 0x33000000) return sign;
    // A subnormal half counts units of 2^-24; rounding up may reach the smallest normal, 0x0400.
    const std::uint32_t significand = (magnitude & 0x007FFFFF) | 0x00800000;
    const int shift = 126 - static_cast<int>(magnitude >> 23);
    return static_cast<std::uint16_t>(sign | shiftRoundingToEven(significand, shift));
}

// Every half is exactly a float.
float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    std::uint32_t fraction = half & 0x03FFu;
    if (exponent == 0x1F) // infinity, or NaN made quiet
        return std::bit_cast<float>(sign | 0x7F800000 | (fraction != 0 ? 0x00400000 : 0) | (fraction << 13));
    if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (fraction << 13));
    if (fraction == 0) return std::bit_cast<float>(sign);
    // A subnormal half is a normal float: move its leading one up to the implicit bit.
    std::uint32_t floatExponent = 113;
    while ((fraction & 0x0400) == 0) {
        fraction <<= 1;
        --floatExponent;
    }
    return std::bit_cast<float>(sign | (floatExponent << 23) | ((fraction & 0x03FF) << 13));
}

void floatToHalf(std::span<const float> source, std::span<std::uint16_t> destination) {
    if (source.size() != destination.size())
        throw std::invalid_argument("floatToHalf: the spans differ in size");
    for (std::size_t i = 0; i < source.size(); ++i) destination[i] = floatToHalf(source[i]);
}

void halfToFloat(std::span<const std::uint16_t> source, std::span<float> destination) {
    if (source.size() != destination.size())
        throw std::invalid_argument("halfToFloat: the spans differ in size");
    for (std::size_t i = 0; i < source.size(); ++i) destination[i] = halfToFloat(source[i]);
}

} // namespace platform::dsp
