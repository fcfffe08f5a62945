#include "platform/dsp/Half.hpp"

#include <cstring>
#include <stdexcept>

namespace platform::dsp {

// The compiler's conversions round to nearest even, turn overflow into infinity and keep NaN.
std::uint16_t floatToHalf(float value) {
    const _Float16 half = static_cast<_Float16>(value);
    std::uint16_t bits;
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

float halfToFloat(std::uint16_t half) {
    _Float16 value;
    std::memcpy(&value, &half, sizeof value);
    return static_cast<float>(value);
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
