#pragma once
// Which of the two encoder files of the Parakeet v3 model set to use.

#include <array>
#include <optional>
#include <string_view>

namespace murmelix {

template <class E> std::optional<E> fromRaw(std::string_view raw);

enum class ParakeetEncoderPrecision { int8, int4 };

namespace ParakeetEncoderPrecisions {
inline constexpr std::array<ParakeetEncoderPrecision, 2> allCases = {ParakeetEncoderPrecision::int8,
                                                                     ParakeetEncoderPrecision::int4};
} // namespace ParakeetEncoderPrecisions

std::string_view rawValue(ParakeetEncoderPrecision precision);
// "Encoder.mlmodelc" or "EncoderInt4.mlmodelc".
std::string_view encoderFileName(ParakeetEncoderPrecision precision);

template <> std::optional<ParakeetEncoderPrecision> fromRaw<ParakeetEncoderPrecision>(std::string_view raw);

} // namespace murmelix
