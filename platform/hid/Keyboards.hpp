#pragma once
// HID managers, devices and their elements, as far as keyboards and their lights go. A manager
// matches devices with a dictionary of usages, tells its callbacks about arrivals and removals on
// the main run loop in the modes it was scheduled in (the devices present when it is scheduled
// arrive too), and is opened and closed. A device is one object per manager for as long as it stays
// attached, so callers may compare devices by identity. The devices are the simulated machine's
// keyboards (platform/sim/KeyboardsState.hpp).
//
// Element writes are refused with notPermitted while this process lacks Input Monitoring or secure
// input is on, and with notOpen once the manager is closed. Devices and their elements may be used
// from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/hid/Registry.hpp"

namespace platform::dispatch {
enum class TimerModes;
}

namespace platform::hid {

namespace HIDUsage {
inline constexpr int genericDesktopPage = 1;
inline constexpr int keyboard = 6;
inline constexpr int ledPage = 8;
inline constexpr int capsLockLED = 2;
} // namespace HIDUsage

// Keys of matching dictionaries and device properties.
namespace HIDKey {
inline constexpr const char* deviceUsagePage = "DeviceUsagePage";
inline constexpr const char* deviceUsage = "DeviceUsage";
inline constexpr const char* usagePage = "UsagePage";
inline constexpr const char* usage = "Usage";
inline constexpr const char* product = "Product";
inline constexpr const char* primaryUsagePage = "PrimaryUsagePage";
inline constexpr const char* primaryUsage = "PrimaryUsage";
inline constexpr const char* builtIn = "Built-In";
} // namespace HIDKey

// The I/O results a device answers besides those of Registry.hpp.
namespace HIDResult {
inline constexpr IOResult exclusiveAccess = static_cast<IOResult>(0xE00002C5);
inline constexpr IOResult notOpen = static_cast<IOResult>(0xE00002CD);
inline constexpr IOResult timeout = static_cast<IOResult>(0xE00002D6);
inline constexpr IOResult notAttached = static_cast<IOResult>(0xE00002D9);
} // namespace HIDResult

class Device;
struct ManagerCore;

class Element {
  public:
    int usagePage() const { return usagePage_; }
    int usage() const { return usage_; }

  private:
    friend class Device;
    Element(std::uint64_t device, std::size_t index, int usagePage, int usage)
        : device_(device), index_(index), usagePage_(usagePage), usage_(usage) {}
    std::uint64_t device_;
    std::size_t index_;
    int usagePage_;
    int usage_;
};

struct Value {
    std::uint64_t timestamp = 0;
    std::int64_t integer = 0;
};

class Device {
  public:
    std::uint64_t registryID() const { return registryID_; }
    // "Product" (a string, when the keyboard reports one), "PrimaryUsagePage", "PrimaryUsage",
    // "Built-In"; none for any other key or a device no longer attached.
    std::optional<nlohmann::json> property(std::string_view key) const;
    // The elements whose usage page and usage equal those the dictionary gives (null: all).
    std::vector<Element> matchingElements(const nlohmann::json& matching) const;
    IOResult setValue(const Element& element, const Value& value);
    IOResult getValue(const Element& element, Value& value) const;

    Device(std::uint64_t registryID, std::weak_ptr<ManagerCore> manager)
        : registryID_(registryID), manager_(std::move(manager)) {}

  private:
    std::uint64_t registryID_;
    std::weak_ptr<ManagerCore> manager_;
};
using DeviceRef = std::shared_ptr<Device>;

class Manager {
  public:
    enum class Options { none, seizeDevice };
    using DeviceCallback = std::function<void(IOResult result, const DeviceRef& device)>;

    static std::shared_ptr<Manager> create();
    ~Manager();

    // Null matches every device.
    void setDeviceMatching(nlohmann::json matching);
    void registerDeviceMatchingCallback(DeviceCallback callback);
    void registerDeviceRemovalCallback(DeviceCallback callback);
    // The callbacks run on the main run loop in these modes; the devices present now arrive too.
    void scheduleWithRunLoop(dispatch::TimerModes modes);
    void unscheduleFromRunLoop();
    // notPermitted without Input Monitoring; the machine's open result otherwise. The devices can
    // be written from the first open on, whatever it answered, until close.
    IOResult open(Options options = Options::none);
    IOResult close();
    // The attached devices that match, now.
    std::vector<DeviceRef> copyDevices();

    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

  private:
    Manager();
    std::shared_ptr<ManagerCore> core_;
};

namespace detail {
// The machine's keyboard was plugged in (or announced again) or unplugged: every scheduled manager
// of this process hears it.
void keyboardArrived(std::uint64_t registryID);
void keyboardRemoved(std::uint64_t registryID);
} // namespace detail

} // namespace platform::hid
