#pragma once
// The simulated machine's built-in accelerometer as the I/O Registry shows it: the registry entries
// of its services ("AppleSPUHIDDevice" with its "AppleSPUHIDDriver" below it, and whatever a test
// puts there), their properties, and the sensor behind a driver, whose event counter runs while
// the sensor reports. It lives in the "accelerometer" facility of SystemState, so every process of
// ours sees the same sensor; the counter is a function of the reader's uptime (base plus events
// since reporting began), so readers in different processes agree without a writer ticking it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/hid/Registry.hpp"

namespace platform::sim {

// The sensor behind a driver entry.
struct AccelerometerSensor {
    // The key of "DebugState" that carries the counter; empty: the entry's stored "DebugState" is
    // shown as it is, with no live counter.
    std::string counterKey = "_num_events_after_wake";
    // The counter when the sensor last started or stopped delivering.
    std::uint64_t counterBase = 1000;
    // The uptime the sensor started delivering at; none while it is quiet.
    std::optional<double> deliveringSince;
    double eventsPerSecond = 125; // one event per 8000 µs
    // Another client (not this program) has it streaming, whatever the written properties say.
    bool otherClientStreaming = false;

    bool operator==(const AccelerometerSensor&) const = default;
};

// A property write that fails: `result` for the next `remaining` writes of the key (negative:
// every write), leaving the property unchanged.
struct AccelerometerFailingWrite {
    std::int32_t result = 0;
    int remaining = -1;

    bool operator==(const AccelerometerFailingWrite&) const = default;
};

struct AccelerometerEntry {
    std::string className;
    std::uint64_t registryID = 0;
    // The stored properties (numbers, Booleans, strings, dictionaries); "DebugState" gets the live
    // counter of the sensor, when there is one.
    nlohmann::json properties = nlohmann::json::object();
    std::vector<AccelerometerEntry> children;
    std::optional<AccelerometerSensor> sensor;
    std::map<std::string, AccelerometerFailingWrite> failingWrites;
    // Listing its children fails (a registry walk that breaks).
    bool childIteratorFails = false;

    // Whether the sensor delivers events: reporting switched on through the three properties
    // (a non-zero "ReportInterval", power state 1 and reporting state 1), or another client.
    bool delivering() const;
    // The event counter at `now` (uptime); none without a live counter.
    std::optional<std::uint64_t> counter(double now) const;
    // The property as a reader sees it at `now`; none when absent.
    std::optional<nlohmann::json> property(std::string_view key, double now) const;
    // Makes a change that may start or stop the sensor, keeping the counter continuous across it.
    void change(double now, const std::function<void(AccelerometerEntry&)>& edit);
    // Sets the counter to `value` from `now` on (a lower one is a reset).
    void setCounter(std::uint64_t value, double now);

    bool operator==(const AccelerometerEntry&) const = default;
};

struct AccelerometerState {
    static constexpr const char* deviceClass = hid::accelerometerDeviceClass;
    static constexpr const char* driverClass = "AppleSPUHIDDriver";

    // Matching services by class fails.
    bool matchingFails = false;
    // The entries below the registry root. A fresh machine has the accelerometer's device with its
    // driver, and another sensor hub device (not the accelerometer) with its own driver.
    std::vector<AccelerometerEntry> services = freshServices();
    // The id the next new entry gets.
    std::uint64_t nextRegistryID = 0x100000600;

    static std::vector<AccelerometerEntry> freshServices();
    // The properties that make an entry the built-in accelerometer.
    static nlohmann::json exactProperties();
    // An accelerometer device and its driver (off, counter at `counter`), with the given ids.
    static AccelerometerEntry exactDevice(std::uint64_t deviceID, std::uint64_t driverID,
                                          std::uint64_t counter = 1000);
    static AccelerometerEntry exactDriver(std::uint64_t driverID, std::uint64_t counter = 1000);

    // The entry at a path of child indices from the root; nullptr when there is none.
    AccelerometerEntry* entry(const std::vector<std::size_t>& path);
    const AccelerometerEntry* entry(const std::vector<std::size_t>& path) const;
    // The first driver entry with a sensor, depth first: the one the knobs act on.
    AccelerometerEntry* firstSensorDriver();
    std::uint64_t takeRegistryID() { return nextRegistryID++; }

    bool operator==(const AccelerometerState&) const = default;
};

// Keys "matchingFails", "services", "nextRegistryID"; an entry has "class", "registryID",
// "properties", "children", "sensor", "failingWrites", "childIteratorFails". Reading is lenient: a
// missing key or one of the wrong kind keeps its fresh value, so an empty object is a fresh machine.
void to_json(nlohmann::json& j, const AccelerometerState& s);
void from_json(const nlohmann::json& j, AccelerometerState& s);

// Knobs on the machine's accelerometer (the first driver with a sensor), for tests and scenarios.
// Each changes the shared facility under its lock; false when there is no such driver or the
// state could not be written.
namespace Accelerometer {
// The next `times` writes of the property fail with `result` (negative `times`: all of them).
bool failWrites(std::string_view key, std::int32_t result, int times = -1);
// Another client streams from the sensor (the counter rises with our properties left off).
bool setOtherClientStreaming(bool streaming);
// The driver is replaced by a new instance: a new registry entry id.
bool replaceDriverInstance();
// The counter moves to the other "DebugState" key ("_num_events" or "_num_events_after_wake").
bool setCounterKey(std::string key);
// The counter is set to `value` (lower: reset).
bool setCounter(std::uint64_t value);
bool setEventsPerSecond(double rate);
// No accelerometer device at all.
bool removeDevices();
// A second exact accelerometer device with its own driver.
bool addSecondDevice();
// The driver's counter now.
std::optional<std::uint64_t> counter();
} // namespace Accelerometer

} // namespace platform::sim
