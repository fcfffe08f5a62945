#pragma once
// HID input-report streams: a manager that matches devices by their properties and delivers their
// reports, device matches and removals on the run loop it is scheduled on, and a device made from
// a registry entry ("AppleSPUHIDDevice") that streams while the machine's sensor delivers. The
// endpoints a manager sees are the simulated machine's (HIDEndpoints below): tests and scenarios
// add them, feed reports from a trace, or leave them silent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/hid/Registry.hpp"

namespace platform::dispatch {
class ThreadRunLoop;
}

namespace platform::hid {

using Report = std::vector<std::uint8_t>;
using ReportCallback = std::function<void(IOResult result, const std::uint8_t* report, std::size_t length)>;
using DeviceCallback = std::function<void(IOResult result)>;

class HIDManager {
  public:
    static std::shared_ptr<HIDManager> create();
    // A device matches when each key of the dictionary is one of its properties with an equal value.
    void setDeviceMatching(nlohmann::json matching);
    void registerInputReportCallback(ReportCallback callback);
    void registerDeviceMatchingCallback(DeviceCallback callback);
    void registerDeviceRemovalCallback(DeviceCallback callback);
    void scheduleWithRunLoop(const std::shared_ptr<dispatch::ThreadRunLoop>& loop);
    void unscheduleFromRunLoop();
    // Opening reports every device already there through the matching callback.
    IOResult open();
    IOResult close();
    // The matched devices now; 0 while closed.
    std::size_t copyDevices() const;

    struct State;
    explicit HIDManager(std::shared_ptr<State> state);

  private:
    std::shared_ptr<State> state_;
};

class HIDDevice {
  public:
    // None for an entry that is gone or is not an "AppleSPUHIDDevice".
    static std::shared_ptr<HIDDevice> create(RegistryObject service);
    // The device writes each report into `buffer` (at most `capacity` bytes) before the call.
    void registerInputReportCallback(std::uint8_t* buffer, std::size_t capacity, ReportCallback callback);
    void registerRemovalCallback(DeviceCallback callback);
    void scheduleWithRunLoop(const std::shared_ptr<dispatch::ThreadRunLoop>& loop);
    void unscheduleFromRunLoop();
    IOResult open();
    IOResult close();

    struct State;
    explicit HIDDevice(std::shared_ptr<State> state);
    ~HIDDevice();

  private:
    std::shared_ptr<State> state_;
};

// The simulated machine's HID endpoints, for tests and scenarios.
namespace HIDEndpoints {
// The properties of the built-in accelerometer's and the lid angle sensor's endpoints.
nlohmann::json accelerometerProperties();
nlohmann::json lidProperties();
// A new endpoint; managers that match it hear of it on their run loops. Returns its id.
std::uint64_t add(nlohmann::json properties);
void remove(std::uint64_t id);
// One report from the endpoint to every open manager that matches it.
void send(std::uint64_t id, Report report, IOResult result = IOResultCode::success);
// Reports at the given offsets (seconds) from now.
void play(std::uint64_t id, std::vector<std::pair<double, Report>> trace);
// What an open direct device repeats while the machine's sensor delivers (default: 0, 0, −1 g);
// empty: the direct device stays silent.
void setDirectReport(Report report);
// Every open direct device is removed (its removal callback runs).
void removeDirectDevices();
// No endpoints, the default direct report (ProcessContext::reset does the same).
void reset();
} // namespace HIDEndpoints

} // namespace platform::hid
