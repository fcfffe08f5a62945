/*
 * Models a motion sensor's registry entries as plain data, converts them to and from JSON, and
 * offers knobs that edit the shared copy. Every knob runs inside SystemState's
 * updateAccelerometer, and those aimed at a driver act on the first one that has a sensor. The
 * event counter is never ticked: it is worked out from a base, a start time and a rate. An edit
 * that switches delivery, changes the rate or sets the count must therefore rewrite base and start
 * together, which change() and setCounter() do. The JSON reader skips values of the wrong kind, so
 * damaged state falls back to defaults.
 */
#include "platform/sim/AccelerometerState.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/SystemState.hpp"

namespace platform::sim {

namespace {

// A registry walk this deep is a damaged file, not a machine.
constexpr int kAccelerometerMaxDepth = 16;

// Gives none for a missing key, a non-integer, or an unsigned value above the int64 maximum, which
// get<std::int64_t>() would otherwise wrap to a negative number.
std::optional<std::int64_t> accelerometerIntegerProperty(const nlohmann::json& properties, const char* key) {
    auto it = properties.find(key);
    if (it == properties.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return it->get<std::int64_t>();
}

// Overwrites `into` only when the key holds a number that fits T, so the caller's default survives
// anything else. JSON keeps signed and unsigned integers as separate kinds, and parsed
// non-negative literals arrive as unsigned, so both kinds are range-checked. For an int32 target,
// 3000000000 is ignored and the old value stays.
template <class T> void accelerometerReadNumber(const nlohmann::json& j, const char* key, T& into) {
    auto it = j.find(key);
    if (it == j.end()) return;
    if constexpr (std::is_same_v<T, double>) {
        if (it->is_number() && std::isfinite(it->get<double>())) into = it->get<double>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))
            into = it->get<std::uint64_t>();
    } else {
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            auto v = it->get<std::int64_t>();
            if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max())
                into = static_cast<T>(v);
        } else if (it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            into = static_cast<T>(it->get<std::uint64_t>());
        }
    }
}

void accelerometerReadBool(const nlohmann::json& j, const char* key, bool& into) {
    if (auto it = j.find(key); it != j.end() && it->is_boolean()) into = it->get<bool>();
}

// Optional parts are written only when they differ from the default, and accelerometerEntryFrom
// takes a missing key as that default. A sensor that is quiet writes "deliveringSince" as null,
// which reads back as none because null is not a number.
nlohmann::json accelerometerEntryJson(const AccelerometerEntry& e) {
    nlohmann::json j{{"class", e.className}, {"registryID", e.registryID}, {"properties", e.properties}};
    auto children = nlohmann::json::array();
    for (const auto& child : e.children) children.push_back(accelerometerEntryJson(child));
    j["children"] = std::move(children);
    if (e.sensor) {
        const auto& s = *e.sensor;
        j["sensor"] = {{"counterKey", s.counterKey},
                       {"counterBase", s.counterBase},
                       {"deliveringSince", s.deliveringSince ? nlohmann::json(*s.deliveringSince) : nullptr},
                       {"eventsPerSecond", s.eventsPerSecond},
                       {"otherClientStreaming", s.otherClientStreaming}};
    }
    if (!e.failingWrites.empty()) {
        auto writes = nlohmann::json::object();
        for (const auto& [key, w] : e.failingWrites)
            writes[key] = {{"result", w.result}, {"remaining", w.remaining}};
        j["failingWrites"] = std::move(writes);
    }
    if (e.childIteratorFails) j["childIteratorFails"] = true;
    return j;
}

// Rebuilds one entry and, recursively, its children. A value that is not an object still yields a
// default entry, so the siblings after it keep their index in paths given to entry().
AccelerometerEntry accelerometerEntryFrom(const nlohmann::json& j, int depth) {
    AccelerometerEntry e;
    if (!j.is_object()) return e;
    if (auto it = j.find("class"); it != j.end() && it->is_string()) e.className = it->get<std::string>();
    accelerometerReadNumber(j, "registryID", e.registryID);
    if (auto it = j.find("properties"); it != j.end() && it->is_object()) e.properties = *it;
    // The top level has depth 0, so entries down to depth 16 are kept and the children of an entry
    // at depth 16 are dropped, which bounds the recursion.
    if (auto it = j.find("children"); it != j.end() && it->is_array() && depth < kAccelerometerMaxDepth)
        for (const auto& child : *it) e.children.push_back(accelerometerEntryFrom(child, depth + 1));
    if (auto it = j.find("sensor"); it != j.end() && it->is_object()) {
        AccelerometerSensor s;
        if (auto key = it->find("counterKey"); key != it->end() && key->is_string())
            s.counterKey = key->get<std::string>();
        accelerometerReadNumber(*it, "counterBase", s.counterBase);
        double since = 0;
        // The optional is set only for a number; otherwise a sensor saved as quiet would come back
        // with a start time of 0 and count events from there.
        if (auto at = it->find("deliveringSince"); at != it->end() && at->is_number()) {
            accelerometerReadNumber(*it, "deliveringSince", since);
            s.deliveringSince = since;
        }
        accelerometerReadNumber(*it, "eventsPerSecond", s.eventsPerSecond);
        accelerometerReadBool(*it, "otherClientStreaming", s.otherClientStreaming);
        e.sensor = s;
    }
    if (auto it = j.find("failingWrites"); it != j.end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            if (!value.is_object()) continue;
            AccelerometerFailingWrite w;
            accelerometerReadNumber(value, "result", w.result);
            accelerometerReadNumber(value, "remaining", w.remaining);
            e.failingWrites[key] = w;
        }
    }
    accelerometerReadBool(j, "childIteratorFails", e.childIteratorFails);
    return e;
}

// Searches an entry before its children and those before its next sibling. A driver without a
// sensor does not match, but its children are still searched. The pointer is good only until a
// vector on its path changes.
AccelerometerEntry* accelerometerFirstSensorDriver(std::vector<AccelerometerEntry>& entries) {
    for (auto& e : entries) {
        if (e.className == AccelerometerState::driverClass && e.sensor) return &e;
        if (auto* found = accelerometerFirstSensorDriver(e.children)) return found;
    }
    return nullptr;
}

// Changes the first sensor driver of the shared machine; false when there is none.
bool accelerometerChangeDriver(
    const std::function<void(AccelerometerState&, AccelerometerEntry&, double)>& edit) {
    bool found = false;
    // The update may succeed with no driver present, so `found` is tracked apart from the result.
    // The driver pointer refers into the state handed to this callback and must not be kept after
    // it.
    bool written = SystemState::shared().updateAccelerometer([&](AccelerometerState& s) {
        if (auto* driver = s.firstSensorDriver()) {
            found = true;
            edit(s, *driver, dispatch::Clock::uptime());
        }
    });
    return found && written;
}

} // namespace

bool AccelerometerEntry::delivering() const {
    if (!sensor) return false;
    if (sensor->otherClientStreaming) return true;
    auto interval = accelerometerIntegerProperty(properties, "ReportInterval");
    auto power = accelerometerIntegerProperty(properties, "SensorPropertyPowerState");
    auto reporting = accelerometerIntegerProperty(properties, "SensorPropertyReportingState");
    // An absent optional compares unequal to 1 and an absent interval counts as 0, so a missing
    // property means not delivering. Interval 8000 with power 1 and reporting 1 delivers; setting
    // any one of them to 0 stops it.
    return interval.value_or(0) != 0 && power == 1 && reporting == 1;
}

// With base 1000, a start at 10.0 and 125 events per second, a reader at 12.5 gets 1000 +
// floor(312.5) = 1312. A `now` before the start counts as no elapsed time, so the result never
// drops below the base.
std::optional<std::uint64_t> AccelerometerEntry::counter(double now) const {
    if (!sensor || sensor->counterKey.empty()) return std::nullopt;
    std::uint64_t value = sensor->counterBase;
    if (sensor->deliveringSince) {
        double events = std::floor(std::max(0.0, now - *sensor->deliveringSince) * sensor->eventsPerSecond);
        // Converting a double too large for uint64 is undefined, so the events are capped at 1e18
        // before the cast.
        if (events > 0 && std::isfinite(events)) value += static_cast<std::uint64_t>(std::min(events, 1e18));
    }
    return value;
}

// Only "DebugState" is computed; other keys return what is stored. If "DebugState" is stored as
// something other than an object, it is returned unchanged, since a counter key cannot be added to
// it.
std::optional<nlohmann::json> AccelerometerEntry::property(std::string_view key, double now) const {
    const std::string name(key);
    auto it = properties.find(name);
    if (name == "DebugState" && sensor && !sensor->counterKey.empty() &&
        (it == properties.end() || it->is_object())) {
        nlohmann::json state = it == properties.end() ? nlohmann::json::object() : *it;
        // counter() has a value here because the condition above already required a sensor and a
        // non-empty key. The number goes into a copy, so the stored properties never hold a stale
        // count.
        state[sensor->counterKey] = *counter(now);
        return state;
    }
    if (it == properties.end()) return std::nullopt;
    return *it;
}

// The count and the delivering flag must be taken before the edit, because the edit alters what
// both are computed from. A sensor started at 10 with base 1000 and stopped at 12 ends with base
// 1250 and no start time.
void AccelerometerEntry::change(double now, const std::function<void(AccelerometerEntry&)>& edit) {
    auto before = counter(now);
    bool wasDelivering = delivering();
    edit(*this);
    // Without a switch, base and start stay as they are, so the running count goes on undisturbed.
    // An edit that removes the sensor leaves nothing to settle.
    if (!sensor || delivering() == wasDelivering) return;
    // The events so far become the base, so the counter neither jumps nor falls at the switch.
    if (before) sensor->counterBase = *before;
    sensor->deliveringSince = delivering() ? std::optional<double>(now) : std::nullopt;
}

void AccelerometerEntry::setCounter(std::uint64_t value, double now) {
    if (!sensor) return;
    sensor->counterBase = value;
    // The start moves to `now` along with the base; keeping the old start would add the earlier
    // events on top of the new value.
    sensor->deliveringSince = delivering() ? std::optional<double>(now) : std::nullopt;
}

nlohmann::json AccelerometerState::exactProperties() {
    return {{"PrimaryUsagePage", 65280},
            {"PrimaryUsage", 3},
            {"VendorID", 1452},
            {"Built-In", true},
            {"Transport", "SPU"}};
}

// All three reporting properties start at 0, which agrees with the new sensor having no start
// time. "DebugState" is stored empty because property() fills in the counter on reading.
AccelerometerEntry AccelerometerState::exactDriver(std::uint64_t driverID, std::uint64_t counter) {
    AccelerometerEntry driver;
    driver.className = driverClass;
    driver.registryID = driverID;
    driver.properties = exactProperties();
    driver.properties["ReportInterval"] = 0;
    driver.properties["SensorPropertyPowerState"] = 0;
    driver.properties["SensorPropertyReportingState"] = 0;
    driver.properties["DebugState"] = nlohmann::json::object();
    driver.sensor = AccelerometerSensor{};
    driver.sensor->counterBase = counter;
    return driver;
}

AccelerometerEntry AccelerometerState::exactDevice(std::uint64_t deviceID, std::uint64_t driverID,
                                                   std::uint64_t counter) {
    AccelerometerEntry device;
    device.className = deviceClass;
    device.registryID = deviceID;
    device.properties = exactProperties();
    device.children.push_back(exactDriver(driverID, counter));
    return device;
}

std::vector<AccelerometerEntry> AccelerometerState::freshServices() {
    std::vector<AccelerometerEntry> services;
    services.push_back(exactDevice(0x100000420, 0x100000421));
    // Another sensor on the same hub: it is not the accelerometer and is never switched.
    auto other = exactDevice(0x100000430, 0x100000431, 40);
    // Device and driver both get the other usage, since exactDevice gave each its own copy of the
    // properties.
    other.properties["PrimaryUsage"] = 9;
    other.children[0].properties["PrimaryUsage"] = 9;
    services.push_back(std::move(other));
    return services;
}

AccelerometerEntry* AccelerometerState::entry(const std::vector<std::size_t>& path) {
    return const_cast<AccelerometerEntry*>(std::as_const(*this).entry(path));
}

// Each index picks a child on the next level: {0, 0} on a fresh machine is the first device's
// driver. An empty path gives nullptr, as the root itself is not an entry.
const AccelerometerEntry* AccelerometerState::entry(const std::vector<std::size_t>& path) const {
    const std::vector<AccelerometerEntry>* level = &services;
    const AccelerometerEntry* found = nullptr;
    for (auto index : path) {
        if (index >= level->size()) return nullptr;
        found = &(*level)[index];
        level = &found->children;
    }
    return found;
}

AccelerometerEntry* AccelerometerState::firstSensorDriver() {
    return accelerometerFirstSensorDriver(services);
}

void to_json(nlohmann::json& j, const AccelerometerState& s) {
    auto services = nlohmann::json::array();
    for (const auto& e : s.services) services.push_back(accelerometerEntryJson(e));
    j = nlohmann::json{{"matchingFails", s.matchingFails},
                       {"services", std::move(services)},
                       {"nextRegistryID", s.nextRegistryID}};
}

void from_json(const nlohmann::json& j, AccelerometerState& s) {
    // Starting from a fresh state makes missing keys mean defaults and stops old contents of `s`
    // from leaking through.
    s = AccelerometerState{};
    if (!j.is_object()) return;
    accelerometerReadBool(j, "matchingFails", s.matchingFails);
    if (auto it = j.find("services"); it != j.end() && it->is_array()) {
        // The fresh services are dropped once an array is present, so a saved empty list stays
        // empty instead of bringing the built-in devices back.
        s.services.clear();
        for (const auto& e : *it) s.services.push_back(accelerometerEntryFrom(e, 0));
    }
    accelerometerReadNumber(j, "nextRegistryID", s.nextRegistryID);
}

namespace Accelerometer {

// Replaces any earlier failure set for the same key, so the number of remaining failures starts
// again from `times`.
bool failWrites(std::string_view key, std::int32_t result, int times) {
    return accelerometerChangeDriver([&](AccelerometerState&, AccelerometerEntry& driver, double) {
        driver.failingWrites[std::string(key)] = AccelerometerFailingWrite{result, times};
    });
}

bool setOtherClientStreaming(bool streaming) {
    return accelerometerChangeDriver([&](AccelerometerState&, AccelerometerEntry& driver, double now) {
        // Goes through change() because the flag alone can start or stop delivery.
        driver.change(now, [&](AccelerometerEntry& e) { e.sensor->otherClientStreaming = streaming; });
    });
}

// Only the id changes; properties, sensor and running count carry over to the new instance.
bool replaceDriverInstance() {
    return accelerometerChangeDriver([](AccelerometerState& s, AccelerometerEntry& driver, double) {
        driver.registryID = s.takeRegistryID();
    });
}

bool setCounterKey(std::string key) {
    return accelerometerChangeDriver(
        [&](AccelerometerState&, AccelerometerEntry& driver, double) { driver.sensor->counterKey = key; });
}

bool setCounter(std::uint64_t value) {
    return accelerometerChangeDriver(
        [&](AccelerometerState&, AccelerometerEntry& driver, double now) { driver.setCounter(value, now); });
}

bool setEventsPerSecond(double rate) {
    // A negative rate would make the counter run backwards, and NaN or infinity would spoil the
    // arithmetic in counter().
    if (!std::isfinite(rate) || rate < 0) return false;
    return accelerometerChangeDriver([&](AccelerometerState&, AccelerometerEntry& driver, double now) {
        // Settle the events so far at the old rate first.
        if (auto value = driver.counter(now)) driver.setCounter(*value, now);
        driver.sensor->eventsPerSecond = rate;
    });
}

// Removes top-level entries by class alone, so on a fresh machine the other sensor's device goes
// too, and knobs that need a driver then return false.
bool removeDevices() {
    return SystemState::shared().updateAccelerometer([](AccelerometerState& s) {
        std::erase_if(s.services, [](const AccelerometerEntry& e) {
            return e.className == AccelerometerState::deviceClass;
        });
    });
}

bool addSecondDevice() {
    return SystemState::shared().updateAccelerometer([](AccelerometerState& s) {
        // Taken in its own statement because the order in which arguments are evaluated is
        // unspecified; this way the device always gets the lower id.
        auto deviceID = s.takeRegistryID();
        s.services.push_back(AccelerometerState::exactDevice(deviceID, s.takeRegistryID()));
    });
}

std::optional<std::uint64_t> counter() {
    // The driver pointer below refers into this local state, which therefore has to stay alive
    // until the counter is computed.
    auto state = SystemState::shared().accelerometer();
    auto* driver = state.firstSensorDriver();
    return driver ? driver->counter(dispatch::Clock::uptime()) : std::nullopt;
}

} // namespace Accelerometer

} // namespace platform::sim
