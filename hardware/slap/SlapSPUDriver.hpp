#pragma once
// The built-in accelerometer's driver: finding the one exact driver, switching it on and off in a
// fixed order, and proving from its own event counter that it was idle, that it delivers and that
// it stopped.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/hid/Registry.hpp"
#include "settings/SettingsTypes.hpp"

namespace quorvel {

// One property write of the driver. The raw value of each is its name; the order is part of the
// meaning (switching on, then off in reverse).
enum class SlapSPUCommand { intervalOn, powerOn, reportingOn, reportingOff, powerOff, intervalOff };

std::string_view rawValue(SlapSPUCommand command);
template <> std::optional<SlapSPUCommand> fromRaw<SlapSPUCommand>(std::string_view raw);

namespace SlapSPUCommands {
inline constexpr std::array<SlapSPUCommand, 6> allCases = {
    SlapSPUCommand::intervalOn,   SlapSPUCommand::powerOn,  SlapSPUCommand::reportingOn,
    SlapSPUCommand::reportingOff, SlapSPUCommand::powerOff, SlapSPUCommand::intervalOff};
// The property the command writes, and the value it writes there.
std::string_view key(SlapSPUCommand command);
std::int32_t value(SlapSPUCommand command);
} // namespace SlapSPUCommands

namespace SlapSPUBorrowPlanner {
inline constexpr std::array<SlapSPUCommand, 3> activationOrder = {
    SlapSPUCommand::intervalOn, SlapSPUCommand::powerOn, SlapSPUCommand::reportingOn};
inline constexpr std::array<SlapSPUCommand, 3> shutdownOrder = {
    SlapSPUCommand::reportingOff, SlapSPUCommand::powerOff, SlapSPUCommand::intervalOff};
// Two readings that are there and equal.
bool provesIdle(std::optional<std::uint64_t> first, std::optional<std::uint64_t> second);
// All three activation writes were made and succeeded.
bool ownsActivation(const std::vector<std::int32_t>& after);
} // namespace SlapSPUBorrowPlanner

// One reading of the driver's event counter, with the key it came from.
struct SlapSPUEventCounter {
    enum class Source { afterWake, legacy };
    Source source = Source::afterWake;
    std::uint64_t value = 0;

    friend bool operator==(const SlapSPUEventCounter&, const SlapSPUEventCounter&) = default;
};

// A counter reading tied to one driver instance.
struct SlapSPUEventCounterCursor {
    std::uint64_t registryEntryID = 0;
    SlapSPUEventCounter counter;

    friend bool operator==(const SlapSPUEventCounterCursor&, const SlapSPUEventCounterCursor&) = default;
};

enum class SlapSPUEventCounterStep { stable, rising };

namespace SlapSPUEventCounterPolicy {
inline constexpr std::string_view monotonicKey = "_num_events_after_wake";
inline constexpr std::string_view legacyKey = "_num_events";
// The counter held in a "DebugState" dictionary: the after-wake key when present (even when its
// value does not read), else the legacy one.
std::optional<SlapSPUEventCounter> counter(const nlohmann::json& debugState);
// None when the source changed or the value went down.
std::optional<SlapSPUEventCounterStep> monotonicStep(const SlapSPUEventCounter& from,
                                                     const SlapSPUEventCounter& to);
} // namespace SlapSPUEventCounterPolicy

// Readings that each continue the one before, counting those that rose.
struct SlapSPUEventCounterChain {
    SlapSPUEventCounter previous;
    int risingSampleCount = 0;
    int observedSampleCount = 0;

    explicit SlapSPUEventCounterChain(SlapSPUEventCounter baseline) : previous(baseline) {}
    bool sawGrowth() const { return risingSampleCount > 0; }
    // False, and nothing changes, for a reading that does not continue the chain.
    bool observe(const SlapSPUEventCounter& reading);
};

// Stateless operations on the driver; they block the caller for their sleeps. Handles are registry
// object handles: one that an operation returns belongs to the caller, who gives it back with
// release().
namespace SlapSPUDriver {
using Handle = platform::hid::RegistryObject;
// Called after every property write with the pass (or attempt) number, the command and its result.
using Observer = std::function<void(int pass, SlapSPUCommand command, std::int32_t result)>;

bool isExactAccelerometer(Handle entry);
std::optional<Handle> copyExactAccelerometerDriver();
// Appends the exact drivers found below the entry; false when a child listing failed on the way.
bool collectExactDrivers(Handle below, std::vector<Handle>& into);
std::optional<std::uint64_t> serviceIdentity(Handle driver);
std::optional<std::int64_t> reportInterval(Handle driver);
std::optional<SlapSPUEventCounter> eventCount(Handle entry);
std::int32_t write(SlapSPUCommand command, Handle to);

bool activate(Handle driver, const Observer& observer = {});
bool shutDown(Handle driver, int attempts = 6, double retryDelay = 0.02, const Observer& observer = {});
bool shutDownAndProve(Handle driver, int attempts = 3, const Observer& observer = {});

// The sensor configured off and its counter steady throughout: nobody else streams from it. The
// cursor is the last reading.
std::optional<SlapSPUEventCounterCursor> proveIdle(Handle driver, double proofWindow = 0.25,
                                                   int proofWindows = 6);
bool proveStopped(Handle driver, const SlapSPUEventCounterCursor& after, double settleDelay = 0.12,
                  double proofWindow = 0.2, int proofWindows = 5);
// Whether the counter rose in any window, whatever the driver is configured to; none when a
// reading failed or went backwards.
std::optional<bool> streamIsRising(Handle driver, double proofWindow = 0.16, int proofWindows = 3);
// Watches the counter until the timeout; true when it rose more than once from the cursor on.
bool waitForEventGrowth(Handle driver, const SlapSPUEventCounterCursor& after, double timeout = 0.8);

void release(Handle handle);
} // namespace SlapSPUDriver

} // namespace quorvel
