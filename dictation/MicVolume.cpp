#include "dictation/MicVolume.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dictation/VolumeElements.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel::MicVolume {

namespace {
using VolumeElements::ElementValue;
using VolumeElements::Side;
constexpr float tolerance = 0.03f;
constexpr const char* unchangeable = "микрофон: устройство не даёт менять уровень входа — оставляю как есть";

// What the last raise changed; main queue only.
struct Raised {
    VolumeElements::DeviceRef device;
    float volumeBefore = 0;           // as the log showed it
    std::vector<ElementValue> before; // each element the raise set, with its volume before
    std::vector<ElementValue> after;  // the same elements as read right after the raise
};
struct RaisedSlot {
    std::optional<Raised> value;
};
std::optional<Raised>& raised() { return platform::ProcessContext::current().get<RaisedSlot>().value; }

struct Applied {
    bool taken = false;
    std::vector<std::uint32_t> elements; // those that took the value
};

Applied applyToDefault(float value) {
    const auto before = current();
    const auto written = VolumeElements::write(Side::input, value);
    if (!written.accepted) {
        qvLog(unchangeable);
        return {};
    }
    const auto after = current();
    if (!after) {
        qvLog(unchangeable);
        return {false, written.elements};
    }
    const float target = std::clamp(value, 0.0f, 1.0f);
    const bool taken = std::fabs(*after - target) <= tolerance;
    qvLog("микрофон: {:.0f}% → {:.0f}% перед диктовкой{}", double(before.value_or(0.0f)) * 100,
          double(*after) * 100, taken ? "" : " (система не приняла значение)");
    return {taken, written.elements};
}

std::vector<ElementValue> only(const std::vector<ElementValue>& values,
                               const std::vector<std::uint32_t>& elements) {
    std::vector<ElementValue> out;
    for (const auto& v : values)
        if (std::find(elements.begin(), elements.end(), v.element) != elements.end()) out.push_back(v);
    return out;
}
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
    return applyToDefault(value).taken;
}

void raiseIfEnabled() {
    QV_ASSERT_MAIN();
    auto& settings = AppSettings::shared();
    if (!settings.voiceMicGain()) return;
    const float target = static_cast<float>(settings.voiceMicGainLevel()) / 100.0f;
    const auto volume = current();
    // Only ever up: a volume at or above the target less the tolerance stays as the user set it.
    if (!volume || !(target - tolerance > *volume)) return;
    const auto device = VolumeElements::defaultDevice(Side::input);
    const auto before = device ? VolumeElements::values(*device, Side::input) : std::vector<ElementValue>{};
    const auto applied = applyToDefault(target);
    // A take that starts before the last one was put back keeps the older volume to return to.
    if (!device || applied.elements.empty() || raised()) return;
    Raised r{VolumeElements::refTo(*device), *volume, only(before, applied.elements),
             only(VolumeElements::values(*device, Side::input), applied.elements)};
    if (!r.before.empty()) raised() = std::move(r);
}

void restore() {
    QV_ASSERT_MAIN();
    auto& slot = raised();
    if (!slot) return;
    const Raised r = std::move(*slot);
    slot.reset();
    const auto device = VolumeElements::find(r.device);
    if (!device) return;
    for (const auto& a : r.after) {
        const auto now = VolumeElements::value(*device, Side::input, a.element);
        if (now && std::fabs(*now - a.value) > otherChangeThreshold) {
            qvLog("микрофон: уровень входа изменили во время диктовки — не возвращаю");
            return;
        }
    }
    VolumeElements::writeEach(*device, Side::input, r.before);
    qvLog("микрофон: возвращаю {:.0f}% после диктовки", double(r.volumeBefore) * 100);
}

} // namespace quorvel::MicVolume
