/*
 * Finds the single matching driver in the device registry, switches its sensor through property
 * writes, and judges the outcome from the driver's own event counter rather than from the write
 * results alone. The functions keep no state between calls: a cursor, which pairs a registry entry
 * id with a counter reading, carries what one step learned into the next. A typical borrow finds
 * the driver, proves it idle, activates it, waits for the counter to grow from the idle cursor,
 * and later shuts it down with proof. The proofs re-check the identity around their sleeps, so a
 * driver replaced meanwhile fails the proof instead of passing on another instance's numbers.
 */
#include "hardware/slap/SlapSPUDriver.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Dispatch.hpp"

namespace quorvel {

namespace {

namespace SlapSPURegistry = platform::hid::Registry;

// The search starts from services of the device class and then looks for the driver class among
// their descendants.
constexpr std::string_view kSlapSPUDeviceClass = "AppleSPUHIDDevice";
constexpr std::string_view kSlapSPUDriverClass = "AppleSPUHIDDriver";
// At 20 ms between polls, the default 0.8 s timeout of waitForEventGrowth allows roughly 40
// readings at most.
constexpr double kSlapSPUGrowthPollInterval = 0.02;
constexpr double kSlapSPUSecondPassDelay = 0.015;
constexpr double kSlapSPUProofRetryDelay = 0.02;

// A number that is not a Boolean, equal to `expected`.
bool slapSPUNumberEquals(const std::optional<nlohmann::json>& value, std::int64_t expected) {
    if (!value || !value->is_number()) return false;
    // Signed and unsigned values are compared separately because a negative `expected` cast to
    // unsigned would wrap to a huge number; the sign test rules that out first.
    if (value->is_number_unsigned())
        return expected >= 0 && value->get<std::uint64_t>() == std::uint64_t(expected);
    if (value->is_number_integer()) return value->get<std::int64_t>() == expected;
    return value->get<double>() == static_cast<double>(expected);
}

// A Boolean true, or the number 1 that a true Boolean also reads as.
bool slapSPUIsTrue(const std::optional<nlohmann::json>& value) {
    if (value && value->is_boolean()) return value->get<bool>();
    return slapSPUNumberEquals(value, 1);
}

// The number's decimal text, as the system writes it: integral reals without a fraction ("5",
// "-0"), others with one or with an exponent.
std::string slapSPUNumberText(const nlohmann::json& number) {
    if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
    if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
    char text[40];
    // 17 significant digits keep a double exact. 5.0 gives "5" and 0.5 gives "0.5", while 1e17 and
    // above switch to an exponent, as in "1e+20". The longest such text fits well within 40
    // characters.
    std::snprintf(text, sizeof text, "%.17g", number.get<double>());
    return text;
}

// Reads a whole, non-negative number by way of its decimal text, so a real is accepted when it
// prints as plain digits. 5.0 gives 5 and -0.0 gives 0, whereas 2.5, -3 and 1e20 give none because
// of the point, the sign and the exponent.
std::optional<std::uint64_t> slapSPUUnsignedValue(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt; // Booleans are not numbers here
    std::string text = slapSPUNumberText(value);
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // The sign was stripped before parsing, so it has to be applied here: "-0" still counts as 0,
    // any other negative is refused.
    if (negative && parsed != 0) return std::nullopt;
    return parsed;
}

// Keeps a window between 10 ms and 1 s. Infinity and NaN are handled before the clamp, since NaN
// would pass through std::clamp unchanged; they get the longest window, which makes the proof
// stricter rather than shorter.
double slapSPUWindowLength(double seconds) {
    return std::isfinite(seconds) ? std::clamp(seconds, 0.01, 1.0) : 1.0;
}
// With at most 8 windows of at most 1 s, one watch sleeps for no more than about 8 s.
int slapSPUWindowCount(int count) { return std::clamp(count, 2, 8); }
double slapSPUDelay(double seconds, double longest) {
    return std::isfinite(seconds) ? std::clamp(seconds, 0.0, longest) : longest;
}

// The identity of a valid driver: a live handle of the driver class that passes the exact test and
// has a registry entry id.
std::optional<std::uint64_t> slapSPUValidIdentity(SlapSPUDriver::Handle driver) {
    if (driver == 0 || !SlapSPURegistry::conformsTo(driver, kSlapSPUDriverClass) ||
        !SlapSPUDriver::isExactAccelerometer(driver))
        return std::nullopt;
    std::uint64_t id = 0;
    // An id of 0 is refused because a default-constructed cursor holds 0 and must not match a real
    // driver.
    if (SlapSPURegistry::registryEntryID(driver, id) != platform::hid::IOResultCode::success || id == 0)
        return std::nullopt;
    return id;
}

// The outcome of one watch. The cursor holds the last accepted reading, which is the one that rose
// when `rising` is set.
struct SlapSPUTrend {
    bool rising = false;
    SlapSPUEventCounterCursor cursor;
};

// Watches the counter over the windows; none when the driver changed, a reading failed or went
// backwards, or (when the sensor must be configured off) "ReportInterval" was not 0.
std::optional<SlapSPUTrend> slapSPUCounterTrend(SlapSPUDriver::Handle driver, double proofWindow,
                                                int proofWindows, std::optional<SlapSPUEventCounter> initial,
                                                std::optional<std::uint64_t> expectedIdentity,
                                                bool configuredOff) {
    // A caller that already checked the driver passes its identity and reading, so the watch
    // continues from that point and no growth in between goes unnoticed. Otherwise both are taken
    // fresh here.
    auto identity = expectedIdentity ? expectedIdentity : SlapSPUDriver::serviceIdentity(driver);
    if (!identity) return std::nullopt;
    auto unchanged = [&] {
        // `identity` holds a value at this point, so a driver that has become invalid, and
        // therefore reads as none, compares unequal too. In the same way a missing
        // "ReportInterval" does not pass for 0.
        if (slapSPUValidIdentity(driver) != identity) return false;
        return !configuredOff || SlapSPUDriver::reportInterval(driver) == std::optional<std::int64_t>(0);
    };
    if (!unchanged()) return std::nullopt;
    auto previous = initial ? initial : SlapSPUDriver::eventCount(driver);
    if (!previous) return std::nullopt;
    const double window = slapSPUWindowLength(proofWindow);
    const int windows = slapSPUWindowCount(proofWindows);
    SlapSPUTrend trend{false, {*identity, *previous}};
    // One rise settles the question and ends the watch early, while a steady verdict needs all the
    // windows. With readings 10, 10, 12 the watch stops after the second window, rising, with 12
    // in the cursor.
    for (int i = 0; i < windows; ++i) {
        platform::dispatch::sleepFor(window);
        if (!unchanged()) return std::nullopt;
        auto reading = SlapSPUDriver::eventCount(driver);
        if (!reading) return std::nullopt;
        auto step = SlapSPUEventCounterPolicy::monotonicStep(*previous, *reading);
        if (!step) return std::nullopt;
        trend.cursor = {*identity, *reading};
        if (*step == SlapSPUEventCounterStep::rising) {
            trend.rising = true;
            return trend;
        }
        previous = reading;
    }
    return trend;
}

// Writes every command, whatever each answers; true when all succeeded.
template <std::size_t N>
bool slapSPUWriteAll(SlapSPUDriver::Handle driver, const std::array<SlapSPUCommand, N>& commands, int pass,
                     const SlapSPUDriver::Observer& observer) {
    bool allSucceeded = true;
    for (auto command : commands) {
        auto result = SlapSPUDriver::write(command, driver);
        if (observer) observer(pass, command, result);
        // The write has already happened when this is evaluated, so a failed reportingOff still
        // leaves powerOff and intervalOff to be attempted.
        allSucceeded = allSucceeded && result == 0;
    }
    return allSucceeded;
}

} // namespace

std::string_view rawValue(SlapSPUCommand command) {
    switch (command) {
    case SlapSPUCommand::intervalOn: return "intervalOn";
    case SlapSPUCommand::powerOn: return "powerOn";
    case SlapSPUCommand::reportingOn: return "reportingOn";
    case SlapSPUCommand::reportingOff: return "reportingOff";
    case SlapSPUCommand::powerOff: return "powerOff";
    case SlapSPUCommand::intervalOff: return "intervalOff";
    }
    return "";
}

// Inverts rawValue by searching allCases, so a new command must be added to that array as well or
// its name will not parse.
template <> std::optional<SlapSPUCommand> fromRaw<SlapSPUCommand>(std::string_view raw) {
    for (auto command : SlapSPUCommands::allCases)
        if (rawValue(command) == raw) return command;
    return std::nullopt;
}

namespace SlapSPUCommands {

// The on and off commands of a pair share one property, so switching off overwrites what switching
// on wrote.
std::string_view key(SlapSPUCommand command) {
    switch (command) {
    case SlapSPUCommand::intervalOn:
    case SlapSPUCommand::intervalOff: return "ReportInterval";
    case SlapSPUCommand::powerOn:
    case SlapSPUCommand::powerOff: return "SensorPropertyPowerState";
    case SlapSPUCommand::reportingOn:
    case SlapSPUCommand::reportingOff: return "SensorPropertyReportingState";
    }
    return "";
}

// The 0 that intervalOff writes is also what the idle and stop proofs require "ReportInterval" to
// read back as.
std::int32_t value(SlapSPUCommand command) {
    switch (command) {
    case SlapSPUCommand::intervalOn: return 8000;
    case SlapSPUCommand::powerOn:
    case SlapSPUCommand::reportingOn: return 1;
    case SlapSPUCommand::reportingOff:
    case SlapSPUCommand::powerOff:
    case SlapSPUCommand::intervalOff: return 0;
    }
    return 0;
}

} // namespace SlapSPUCommands

namespace SlapSPUBorrowPlanner {

// Two missing readings do not count as equal; both must hold a value.
bool provesIdle(std::optional<std::uint64_t> first, std::optional<std::uint64_t> second) {
    return first && second && *first == *second;
}

// The size test matters because activate stops at its first failure and all_of is true for an
// empty list. Results {0, 0, 0} own the activation; {0, 5} and {} do not.
bool ownsActivation(const std::vector<std::int32_t>& after) {
    return after.size() == 3 &&
           std::all_of(after.begin(), after.end(), [](std::int32_t r) { return r == 0; });
}

} // namespace SlapSPUBorrowPlanner

namespace SlapSPUEventCounterPolicy {

std::optional<SlapSPUEventCounter> counter(const nlohmann::json& debugState) {
    if (!debugState.is_object()) return std::nullopt;
    if (auto it = debugState.find(monotonicKey); it != debugState.end()) {
        auto value = slapSPUUnsignedValue(*it);
        // An unreadable after-wake value ends the lookup. Falling back to the legacy key would
        // hide it behind a different counter whose values cannot be compared with earlier
        // after-wake readings.
        if (!value) return std::nullopt;
        return SlapSPUEventCounter{SlapSPUEventCounter::Source::afterWake, *value};
    }
    if (auto it = debugState.find(legacyKey); it != debugState.end())
        if (auto value = slapSPUUnsignedValue(*it))
            return SlapSPUEventCounter{SlapSPUEventCounter::Source::legacy, *value};
    return std::nullopt;
}

// From 10, a reading of 10 is stable and 14 is rising, while 3 gives none. Values from different
// keys are never compared, even when the numbers would fit.
std::optional<SlapSPUEventCounterStep> monotonicStep(const SlapSPUEventCounter& from,
                                                     const SlapSPUEventCounter& to) {
    if (from.source != to.source || to.value < from.value) return std::nullopt;
    return to.value == from.value ? SlapSPUEventCounterStep::stable : SlapSPUEventCounterStep::rising;
}

} // namespace SlapSPUEventCounterPolicy

// Each accepted reading becomes the baseline for the next, so one jump counts as one rise however
// large it is. From 50, the readings 50, 53, 57 leave 3 observed and 2 rising.
bool SlapSPUEventCounterChain::observe(const SlapSPUEventCounter& reading) {
    auto step = SlapSPUEventCounterPolicy::monotonicStep(previous, reading);
    if (!step) return false;
    ++observedSampleCount;
    if (*step == SlapSPUEventCounterStep::rising) ++risingSampleCount;
    previous = reading;
    return true;
}

namespace SlapSPUDriver {

// All five properties must match; an absent one fails its comparison. The test is applied to both
// devices and drivers, so each level has to carry these properties itself.
bool isExactAccelerometer(Handle entry) {
    return slapSPUNumberEquals(SlapSPURegistry::property(entry, "PrimaryUsagePage"), 65280) &&
           slapSPUNumberEquals(SlapSPURegistry::property(entry, "PrimaryUsage"), 3) &&
           slapSPUNumberEquals(SlapSPURegistry::property(entry, "VendorID"), 1452) &&
           slapSPUIsTrue(SlapSPURegistry::property(entry, "Built-In")) &&
           SlapSPURegistry::property(entry, "Transport") == std::optional<nlohmann::json>("SPU");
}

// Refuses ambiguity: anything other than exactly one matching device with exactly one matching
// driver below it gives none. On success the caller owns the returned handle; the other handles
// collected on the way are released here.
std::optional<Handle> copyExactAccelerometerDriver() {
    Handle iterator = 0;
    if (SlapSPURegistry::matchingServices(kSlapSPUDeviceClass, iterator) !=
            platform::hid::IOResultCode::success ||
        iterator == 0)
        return std::nullopt;
    std::vector<Handle> devices;
    while (Handle device = SlapSPURegistry::next(iterator)) {
        if (isExactAccelerometer(device))
            devices.push_back(device);
        else
            release(device);
    }
    release(iterator);
    if (devices.size() != 1) {
        for (auto device : devices) release(device);
        return std::nullopt;
    }
    std::vector<Handle> drivers;
    const bool walked = collectExactDrivers(devices.front(), drivers);
    release(devices.front());
    // An incomplete walk is refused even if it found one driver, because the branch that could not
    // be listed might hold a second.
    if (walked && drivers.size() == 1 && serviceIdentity(drivers.front())) return drivers.front();
    for (auto driver : drivers) release(driver);
    return std::nullopt;
}

// Walks the children depth first. Handles pushed into `into` pass to the caller, also when the
// result is false, so the caller must release them in either case.
bool collectExactDrivers(Handle below, std::vector<Handle>& into) {
    Handle iterator = 0;
    if (SlapSPURegistry::childIterator(below, SlapSPURegistry::servicePlane, iterator) !=
            platform::hid::IOResultCode::success ||
        iterator == 0)
        return false;
    bool walked = true;
    while (Handle child = SlapSPURegistry::next(iterator)) {
        if (SlapSPURegistry::conformsTo(child, kSlapSPUDriverClass)) {
            // A driver's own children are never searched.
            if (isExactAccelerometer(child))
                into.push_back(child);
            else
                release(child);
        } else {
            // The recursive call stands first in the expression so that an earlier failure does
            // not short-circuit it and skip the remaining branches.
            walked = collectExactDrivers(child, into) && walked;
            release(child);
        }
    }
    release(iterator);
    return walked;
}

std::optional<std::uint64_t> serviceIdentity(Handle driver) { return slapSPUValidIdentity(driver); }

std::optional<std::int64_t> reportInterval(Handle driver) {
    if (!slapSPUValidIdentity(driver)) return std::nullopt;
    auto value = SlapSPURegistry::property(driver, "ReportInterval");
    if (!value || !value->is_number()) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    double real = value->get<double>();
    // The limit lies just under 2^63, about 9.22e18, beyond which the cast below would be
    // undefined. A fraction within the range is cut off toward zero.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(real);
}

// Does not check which driver it reads from; callers that tie the reading to an instance compare
// serviceIdentity around it.
std::optional<SlapSPUEventCounter> eventCount(Handle entry) {
    auto debugState = SlapSPURegistry::property(entry, "DebugState");
    if (!debugState || !debugState->is_object()) return std::nullopt;
    return SlapSPUEventCounterPolicy::counter(*debugState);
}

std::int32_t write(SlapSPUCommand command, Handle to) {
    return SlapSPURegistry::setProperty(to, SlapSPUCommands::key(command), SlapSPUCommands::value(command));
}

// Stops at the first failed write and does not undo the ones before it, so after a false result
// the sensor may be partly switched on and switching it off is up to the caller.
bool activate(Handle driver, const Observer& observer) {
    std::vector<std::int32_t> results;
    for (auto command : SlapSPUBorrowPlanner::activationOrder) {
        auto result = write(command, driver);
        results.push_back(result);
        if (observer) observer(1, command, result);
        if (result != 0) break;
    }
    return SlapSPUBorrowPlanner::ownsActivation(results);
}

// Succeeds as soon as one pass has all three writes accepted, and relies on those results alone
// without looking at the counter. At least one pass is made even for zero or negative attempts,
// and there is no sleep after the last.
bool shutDown(Handle driver, int attempts, double retryDelay, const Observer& observer) {
    const int total = std::max(attempts, 1);
    const double delay = std::isfinite(retryDelay) ? std::max(retryDelay, 0.0) : 0.0;
    for (int attempt = 1; attempt <= total; ++attempt) {
        if (slapSPUWriteAll(driver, SlapSPUBorrowPlanner::shutdownOrder, attempt, observer)) return true;
        if (attempt < total) platform::dispatch::sleepFor(delay);
    }
    return false;
}

// An attempt succeeds only when the writes were accepted and the counter then stood still. The
// default proof sleeps 0.12 s plus five windows of 0.2 s, so three attempts can block the caller
// for more than 3 s.
bool shutDownAndProve(Handle driver, int attempts, const Observer& observer) {
    const int total = std::max(attempts, 1);
    for (int attempt = 1; attempt <= total; ++attempt) {
        // The reading before the writes, which the proof continues from.
        std::optional<SlapSPUEventCounterCursor> cursor;
        // The identity is read before and after the counter, so the reading cannot be credited to
        // a driver that was swapped in between. Without a cursor the writes still go out, but this
        // attempt cannot be proven.
        if (auto identity = serviceIdentity(driver))
            if (auto counter = eventCount(driver); counter && serviceIdentity(driver) == identity)
                cursor = SlapSPUEventCounterCursor{*identity, *counter};
        if (!slapSPUWriteAll(driver, SlapSPUBorrowPlanner::shutdownOrder, 1, observer)) {
            platform::dispatch::sleepFor(kSlapSPUSecondPassDelay);
            // When the second pass fails as well, the proof is skipped and the next attempt starts
            // with a fresh cursor.
            if (!slapSPUWriteAll(driver, SlapSPUBorrowPlanner::shutdownOrder, 2, observer)) continue;
        }
        if (cursor && proveStopped(driver, *cursor, 0.12, 0.2, 5)) return true;
        if (attempt < total) platform::dispatch::sleepFor(kSlapSPUProofRetryDelay);
    }
    return false;
}

// Because the watch demands a "ReportInterval" of 0 throughout, a counter that is merely quiet
// while the sensor is configured on does not count as idle.
std::optional<SlapSPUEventCounterCursor> proveIdle(Handle driver, double proofWindow, int proofWindows) {
    auto trend = slapSPUCounterTrend(driver, proofWindow, proofWindows, std::nullopt, std::nullopt, true);
    if (!trend || trend->rising) return std::nullopt;
    return trend->cursor;
}

// Growth during the settle delay is tolerated, as events may still arrive after the writes; only
// growth after it disproves the stop. With a cursor at 100, a settled reading of 108 that stays at
// 108 through all windows proves it.
bool proveStopped(Handle driver, const SlapSPUEventCounterCursor& after, double settleDelay,
                  double proofWindow, int proofWindows) {
    platform::dispatch::sleepFor(slapSPUDelay(settleDelay, 1.0));
    auto identity = serviceIdentity(driver);
    if (!identity) return false;
    auto counter = eventCount(driver);
    if (!counter) return false;
    if (serviceIdentity(driver) != identity || *identity != after.registryEntryID) return false;
    // Neither reset nor switched to the other key since the cursor.
    if (!SlapSPUEventCounterPolicy::monotonicStep(after.counter, *counter)) return false;
    // The settled reading serves as the baseline, so the watch covers the time from that reading
    // on without a gap.
    auto trend = slapSPUCounterTrend(driver, proofWindow, proofWindows, counter, identity, true);
    return trend && !trend->rising;
}

// None means the question could not be answered and must be kept apart from false, which means the
// counter held steady through all windows.
std::optional<bool> streamIsRising(Handle driver, double proofWindow, int proofWindows) {
    auto trend = slapSPUCounterTrend(driver, proofWindow, proofWindows, std::nullopt, std::nullopt, false);
    if (!trend) return std::nullopt;
    return trend->rising;
}

// Reads once before the first sleep and keeps watching until the deadline even after enough
// growth, so a later reset or driver change still turns the result to false.
bool waitForEventGrowth(Handle driver, const SlapSPUEventCounterCursor& after, double timeout) {
    auto identity = serviceIdentity(driver);
    if (!identity || *identity != after.registryEntryID) return false;
    // A timeout that is not a number of seconds waits for nothing.
    const double deadline =
        platform::dispatch::Clock::uptime() + (std::isfinite(timeout) ? std::max(timeout, 0.0) : 0.0);
    SlapSPUEventCounterChain chain(after.counter);
    for (;;) {
        if (serviceIdentity(driver) != identity) return false;
        auto reading = eventCount(driver);
        if (!reading || !chain.observe(*reading)) return false;
        if (platform::dispatch::Clock::uptime() >= deadline) break;
        platform::dispatch::sleepFor(kSlapSPUGrowthPollInterval);
        // Checked again after the sleep so that no reading is taken past the deadline.
        if (platform::dispatch::Clock::uptime() >= deadline) break;
    }
    // A single jump is not enough to show a running stream: from 50, readings of 90, 90, 90 rise
    // once and fail, while 50, 53, 57 pass. A zero timeout gets one reading and therefore returns
    // false.
    return chain.observedSampleCount > 2 && chain.risingSampleCount > 1;
}

// Accepts 0, so a handle that was never filled in can be passed without a check.
void release(Handle handle) {
    if (handle != 0) SlapSPURegistry::release(handle);
}

} // namespace SlapSPUDriver

} // namespace quorvel
