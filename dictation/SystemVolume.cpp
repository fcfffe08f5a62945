#include "dictation/SystemVolume.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dictation/VolumeElements.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "settings/Log.hpp"

namespace quorvel::SystemVolume {

namespace {

using platform::dispatch::TimerSource;
using VolumeElements::ElementValue;
using VolumeElements::Side;

// Main queue only, so no lock.
struct DuckState {
    std::optional<float> savedBefore;
    // The device that was ducked and each element the duck set, with its volume before: a device
    // with one volume per channel gets its balance back, and a default output chosen meanwhile is
    // not given a volume that was never its own.
    VolumeElements::DeviceRef device;
    std::vector<ElementValue> savedElements;
    std::shared_ptr<TimerSource> fadeTimer;
    std::optional<float> appliedByUs;
};

DuckState& duckState() { return platform::ProcessContext::current().get<DuckState>(); }

void stopFade(DuckState& state) {
    if (!state.fadeTimer) return;
    state.fadeTimer->cancel();
    state.fadeTimer.reset();
}

struct ElementFade {
    std::uint32_t element = 0;
    float from = 0;
    float to = 0;
};

// Each element of the device from its own start to its own end; a device gone meanwhile ends it.
void fade(const VolumeElements::DeviceRef& device, std::vector<ElementFade> elements) {
    auto& state = duckState();
    stopFade(state);
    if (elements.empty()) return;
    auto tick = std::make_shared<int>(0);
    auto step = [device, elements = std::move(elements), tick] {
        const int n = ++*tick;
        auto id = VolumeElements::find(device);
        auto& now = duckState();
        if (!id) {
            stopFade(now);
            return;
        }
        const double p = double(n) / fadeTicks;
        std::vector<ElementValue> values;
        for (const auto& e : elements)
            values.push_back(
                {e.element,
                 n < fadeTicks ? static_cast<float>(e.from + (e.to - e.from) * p * p * (3 - 2 * p)) : e.to});
        VolumeElements::writeEach(*id, Side::output, values);
        if (n < fadeTicks) return;
        now.appliedByUs = elements.front().to;
        stopFade(now);
    };
    state.fadeTimer =
        TimerSource::start(platform::dispatch::Queue::main(), 0, fadeInterval, 0, std::move(step));
}

void forget(DuckState& state) {
    state.savedBefore.reset();
    state.appliedByUs.reset();
    state.savedElements.clear();
    state.device = {};
}

} // namespace

std::optional<float> current() {
    QV_ASSERT_MAIN();
    return VolumeElements::read(Side::output);
}

bool set(float value) {
    QV_ASSERT_MAIN();
    auto written = VolumeElements::write(Side::output, value);
    return written.hasElements && written.accepted;
}

void duck(float to) {
    QV_ASSERT_MAIN();
    auto& state = duckState();
    if (state.savedBefore) return;
    const auto volume = current();
    const auto device = VolumeElements::defaultDevice(Side::output);
    if (!volume || !device) {
        qvLog("громкость: устройство не отдаёт уровень — приглушать нечего");
        return;
    }
    // Never up: with nothing saved the later restore does nothing either.
    if (!(to < *volume)) return;
    // Each element given its own volume back tells whether the device takes changes at all.
    const auto before = VolumeElements::values(*device, Side::output);
    const auto took = VolumeElements::writeEach(*device, Side::output, before);
    if (took.empty()) {
        qvLog("громкость: устройство не даёт её менять — оставляю как есть");
        return;
    }
    state.savedBefore = *volume;
    state.device = VolumeElements::refTo(*device);
    state.savedElements.clear();
    std::vector<ElementFade> elements;
    for (const auto& e : before)
        if (std::find(took.begin(), took.end(), e.element) != took.end()) {
            state.savedElements.push_back(e);
            elements.push_back({e.element, e.value, to});
        }
    qvLog("громкость: {:.0f}% → {:.0f}% на время диктовки", double(*volume) * 100, double(to) * 100);
    fade(state.device, std::move(elements));
}

void restore() {
    QV_ASSERT_MAIN();
    auto& state = duckState();
    if (!state.savedBefore) return;
    const auto device = VolumeElements::find(state.device);
    if (!device) {
        stopFade(state);
        qvLog("громкость: приглушённого устройства больше нет — возвращать некуда");
        forget(state);
        return;
    }
    // Mid-fade the volume is ours by definition; once settled, a different one is the user's.
    if (!state.fadeTimer && state.appliedByUs) {
        for (const auto& e : state.savedElements) {
            const auto volume = VolumeElements::value(*device, Side::output, e.element);
            if (volume && std::fabs(*volume - *state.appliedByUs) > userChangeThreshold) {
                qvLog("громкость: её изменили во время диктовки — не возвращаю, оставляю выбор человека");
                forget(state);
                return;
            }
        }
    }
    qvLog("громкость: возвращаю {:.0f}%", double(*state.savedBefore) * 100);
    std::vector<ElementFade> elements;
    for (const auto& e : state.savedElements)
        elements.push_back(
            {e.element, VolumeElements::value(*device, Side::output, e.element).value_or(e.value), e.value});
    const auto ducked = state.device;
    forget(state);
    fade(ducked, std::move(elements));
}

Status status() {
    QV_ASSERT_MAIN();
    const auto& state = duckState();
    return {state.savedBefore, state.fadeTimer != nullptr, state.appliedByUs};
}

} // namespace quorvel::SystemVolume
