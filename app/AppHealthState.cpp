/*
 * Turns the shared health flags, the pause and the settings into what the user sees. Nothing is
 * cached: each call reads the current state, so two calls in a row may disagree. The icon state
 * and the problem text test the suspended tap, the engine and secure input in the same order,
 * which keeps them in step. A pause or switched-off automatic fixing changes the icon but is not a
 * problem.
 */
#include "app/AppHealthState.hpp"

#include <cmath>
#include <cstdint>

#include "app/Pause.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Permissions.hpp"

namespace quorvel::AppHealth {

namespace {

bool secureInputShown() { return flags().secureInputOn || flags().fakeSecureInput; }

} // namespace

IconState iconState() {
    if (flags().tapSuspended) return IconState::tapSuspended;
    if (!engineRunning()) return IconState::engineDown;
    if (secureInputShown()) return IconState::secureInput;
    if (Pause::active()) return IconState::paused;
    return AppSettings::shared().autoEnabled() ? IconState::ok : IconState::autoOff;
}

bool iconDimmed(IconState state) {
    switch (state) {
    case IconState::tapSuspended:
    case IconState::engineDown:
    case IconState::paused: return true;
    case IconState::ok:
    case IconState::secureInput:
    case IconState::autoOff: return false;
    }
    return false;
}

std::string iconTip(IconState state) {
    switch (state) {
    case IconState::ok: return L10n::t("health.ok");
    case IconState::tapSuspended:
    // The problem is worked out afresh here, not from the state passed in. If the engine has
    // recovered since, there is none and the normal text stands in.
    case IconState::engineDown: return blockingProblem().value_or(L10n::t("health.ok"));
    case IconState::secureInput: return L10n::t("health.secureInputTip");
    case IconState::paused: return Pause::untilText().value_or(L10n::t("health.ok"));
    case IconState::autoOff: return L10n::t("health.autoOff");
    }
    return L10n::t("health.ok");
}

std::optional<std::string> problem(std::optional<double> /*rowWidth*/) {
    if (flags().tapSuspended) return L10n::t("health.tapSuspended");
    if (engineRunning()) {
        if (secureInputShown()) return L10n::t("health.secureInput");
        return std::nullopt;
    }
    return L10n::t(Permissions::isTrusted() ? "health.engineDown" : "health.noAccessibility");
}

std::optional<std::string> blockingProblem() { return problem(std::nullopt); }

std::string uptimeDescription() {
    auto s = static_cast<std::int64_t>(std::trunc(platform::dispatch::Clock::uptime() - launchedAt()));
    if (s <= 89) return std::to_string(s) + "с";
    // Minutes start at 90 s and hours at 5400 s, both rounded down: 89 gives "89с", 90 gives
    // "1мин", 5399 gives "89мин" and 5400 gives "1ч 30мин".
    if (s < 5400) return std::to_string(s / 60) + "мин";
    auto hours = s / 3600;
    return std::to_string(hours) + "ч " + std::to_string((s - hours * 3600) / 60) + "мин";
}

} // namespace quorvel::AppHealth
