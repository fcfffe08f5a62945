/*
 * Reads and writes the system preference for the Globe key's action. Every read goes through
 * rawValue(), which synchronizes first and reduces what is stored to an integer or nothing; the
 * other queries and the proof after a write rest on it. A write sets the preference, synchronizes,
 * calls the live function and reads back, so the result tells what is stored, not whether the live
 * call worked. Nothing is cached between calls.
 */
#include "hardware/keys/GlobeKey.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "platform/foundation/Preferences.hpp"
#include "platform/inputsources/FnUsage.hpp"
#include "settings/AppPaths.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel::GlobeKey {

namespace {

namespace Preferences = platform::foundation::Preferences;

const std::string globeKeyDomain = "com.apple.HIToolbox";
constexpr std::string_view globeKeyName = "AppleFnUsageType";
constexpr std::int64_t globeKeyCode = 63;

// The live function makes the system use the value at once; without it the written value takes
// effect when the system rereads the preference.
void globeKeyApplyLive(std::int64_t v) {
    if (auto update = platform::inputsources::lookUpFnUsageUpdater()) {
        (*update)(static_cast<int>(v));
        return;
    }
    qvLog("globe: TISUpdateFnUsageType недоступен — live-применение не подтверждено");
}

} // namespace

std::optional<Action> actionFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<Action>(raw);
}

std::optional<std::int64_t> rawValue() {
    Preferences::synchronize(globeKeyDomain);
    auto value = Preferences::copyValue(globeKeyName, globeKeyDomain);
    if (!value) return std::nullopt;
    // Only an integer counts: a string, a fraction or a list reads as absent.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        // Above the signed maximum the cast would wrap: 18446744073709551614 would turn into -2,
        // which is absentMarker.
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // 2.0 reads as 2, while 2.5 reads as absent. The bound stays below 2^53, where a double
        // still holds each whole number exactly and the cast can't overflow.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return std::int64_t(d);
        return std::nullopt;
    }
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    return std::nullopt;
}

Action current() {
    if (auto raw = rawValue())
        if (auto action = actionFromRaw(*raw)) return *action;
    return Action::inputSource;
}

bool isExplicitlySet() { return rawValue().has_value(); }

bool writeAndApply(std::int64_t v) {
    Preferences::setValue(globeKeyName, platform::foundation::Value(v), globeKeyDomain);
    Preferences::synchronize(globeKeyDomain);
    globeKeyApplyLive(v);
    return rawValue() == v;
}

bool applyPrevious(std::int64_t previous) {
    if (previous == absentMarker) {
        Preferences::setValue(globeKeyName, std::nullopt, globeKeyDomain);
        Preferences::synchronize(globeKeyDomain);
        // The live function takes a number and can't be told "absent", so it gets 1, the action
        // current() reports for a missing setting.
        globeKeyApplyLive(rawValue(Action::inputSource));
        return !rawValue().has_value();
    }
    if (previous < 1 || previous > 3) return false;
    return writeAndApply(previous);
}

bool wanted() {
    auto& settings = AppSettings::shared();
    if (settings.instantSwitchEnabled() && settings.parsedInstantSwitchMode() == InstantSwitchMode::globe)
        return true;
    return settings.parsedHotkeyMode() == HotkeyMode::modkey && settings.hotkeyKeyCode() == globeKeyCode;
}

// An absent setting doesn't equal 0, so it never counts as orphaned.
bool looksOrphaned() { return rawValue() == 0 && !wanted(); }

std::filesystem::path supportDirectory() { return AppPaths::dataDirectory(); }

} // namespace quorvel::GlobeKey
