#pragma once
// The model precision of the PocketTTS voice.

#include <array>

namespace murmelix {

enum class PocketTtsPrecision { fp16, int8 };

namespace PocketTtsPrecisions {
inline constexpr std::array<PocketTtsPrecision, 2> allCases = {PocketTtsPrecision::fp16,
                                                               PocketTtsPrecision::int8};
} // namespace PocketTtsPrecisions

} // namespace murmelix
