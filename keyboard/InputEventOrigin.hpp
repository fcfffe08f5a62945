#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// Where an event came from, by its source user-data field.
enum class InputEventOrigin { real, synthetic, pauseMarker };

namespace InputEventOrigins {
// The pause marker is tested first.
constexpr InputEventOrigin classify(std::int64_t sourceUserData, std::int64_t syntheticMarker,
                                    std::int64_t pauseMarker) {
    if (sourceUserData == pauseMarker) return InputEventOrigin::pauseMarker;
    if (sourceUserData == syntheticMarker) return InputEventOrigin::synthetic;
    return InputEventOrigin::real;
}
} // namespace InputEventOrigins

// For the log.
constexpr std::string_view label(InputEventOrigin o) {
    switch (o) {
    case InputEventOrigin::real: return "реальный ввод";
    case InputEventOrigin::synthetic: return "наша синтетика";
    case InputEventOrigin::pauseMarker: return "маркер паузы";
    }
    return "";
}

} // namespace quorvel
