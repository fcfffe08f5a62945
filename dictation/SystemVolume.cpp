#include "dictation/SystemVolume.hpp"

#include <cmath>
#include <memory>

#include "dictation/VolumeElements.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "settings/Log.hpp"

namespace quorvel::SystemVolume {

namespace {

using platform::dispatch::TimerSource;
using VolumeElements::Side;

// Main queue only, so no lock.
struct DuckState {
    std::optional<float> savedBefore;
    std::shared_ptr<TimerSource> fadeTimer;
    std::optional<float> appliedByUs;
};

DuckState& duckState() { return platform::ProcessContext::current().get<DuckState>(); }

void stopFade(DuckState& state) {
    if (!state.fadeTimer) return;
    state.fadeTimer->cancel();
    state.fadeTimer.reset();
}

void fade(float from, float to) {
    auto& state = duckState();
    stopFade(state);
    auto tick = std::make_shared<int>(0);
    state.fadeTimer =
        TimerSource::start(platform::dispatch::Queue::main(), 0, fadeInterval, 0, [from, to, tick] {
            const int n = ++*tick;
            if (n < fadeTicks) {
                const double p = double(n) / fadeTicks;
                set(static_cast<float>(from + (to - from) * p * p * (3 - 2 * p)));
                return;
            }
            set(to);
            auto& done = duckState();
            done.appliedByUs = to;
            stopFade(done);
        });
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
    if (!volume) {
        qvLog("громкость: устройство не отдаёт уровень — приглушать нечего");
        return;
    }
    // Never up: with nothing saved the later restore does nothing either.
    if (!(to < *volume)) return;
    // Writing the same value back tells whether the device takes changes at all.
    if (!set(*volume)) {
        qvLog("громкость: устройство не даёт её менять — оставляю как есть");
        return;
    }
    state.savedBefore = *volume;
    qvLog("громкость: {:.0f}% → {:.0f}% на время диктовки", double(*volume) * 100, double(to) * 100);
    fade(*volume, to);
}

void restore() {
    QV_ASSERT_MAIN();
    auto& state = duckState();
    if (!state.savedBefore) return;
    // Mid-fade the volume is ours by definition; once settled, a different one is the user's.
    if (!state.fadeTimer && state.appliedByUs) {
        const auto volume = current();
        if (volume && std::fabs(*volume - *state.appliedByUs) > userChangeThreshold) {
            qvLog("громкость: её изменили во время диктовки — не возвращаю, оставляю выбор человека");
            state.savedBefore.reset();
            state.appliedByUs.reset();
            return;
        }
    }
    const float saved = *state.savedBefore;
    qvLog("громкость: возвращаю {:.0f}%", double(saved) * 100);
    const float from = current().value_or(saved);
    state.savedBefore.reset();
    state.appliedByUs.reset();
    fade(from, saved);
}

Status status() {
    QV_ASSERT_MAIN();
    const auto& state = duckState();
    return {state.savedBefore, state.fadeTimer != nullptr, state.appliedByUs};
}

} // namespace quorvel::SystemVolume
