#include "dictation/MicVolume.hpp"

#include <algorithm>
#include <cmath>

#include "dictation/VolumeElements.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel::MicVolume {

namespace {
using VolumeElements::Side;
constexpr float tolerance = 0.03f;
constexpr const char* unchangeable = "микрофон: устройство не даёт менять уровень входа — оставляю как есть";
} // namespace

std::optional<float> current() {
    QV_ASSERT_MAIN();
    return VolumeElements::read(Side::input);
}

bool supported() {
    QV_ASSERT_MAIN();
    return VolumeElements::anySettable(Side::input);
}

bool apply(float value) {
    QV_ASSERT_MAIN();
    const auto before = current();
    if (!VolumeElements::write(Side::input, value).accepted) {
        qvLog(unchangeable);
        return false;
    }
    const auto after = current();
    if (!after) {
        qvLog(unchangeable);
        return false;
    }
    const float target = std::clamp(value, 0.0f, 1.0f);
    const bool taken = std::fabs(*after - target) <= tolerance;
    qvLog("микрофон: {:.0f}% → {:.0f}% перед диктовкой{}", double(before.value_or(0.0f)) * 100,
          double(*after) * 100, taken ? "" : " (система не приняла значение)");
    return taken;
}

void raiseIfEnabled() {
    QV_ASSERT_MAIN();
    auto& settings = AppSettings::shared();
    if (!settings.voiceMicGain()) return;
    const float target = static_cast<float>(settings.voiceMicGainLevel()) / 100.0f;
    const auto volume = current();
    // Only ever up: a volume at or above the target less the tolerance stays as the user set it.
    if (volume && target - tolerance > *volume) apply(target);
}

} // namespace quorvel::MicVolume
