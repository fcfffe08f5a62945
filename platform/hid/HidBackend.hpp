#pragma once
// What the HID area asks of the machine: the Input Monitoring permission, the Caps Lock lock, the
// keyboards and their lights, and the I/O Registry's entries. The simulated machine implements it.
// Registry entries are named by their place: the child indices from the registry root.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/context/ProcessContext.hpp"
#include "platform/hid/Access.hpp"
#include "platform/hid/Registry.hpp"

namespace platform::hid {

using RegistryPath = std::vector<std::size_t>;

// One LED element of a keyboard and what it shows.
struct KeyboardLightInfo {
    int usagePage = 0;
    int usage = 0;
    std::int64_t value = 0;
};

struct KeyboardInfo {
    // The "Product" property; none: the keyboard doesn't report one.
    std::optional<std::string> product;
    bool builtIn = false;
    std::vector<KeyboardLightInfo> lights;
};

struct RegistryEntryInfo {
    RegistryPath path;
    std::string className;
    std::uint64_t registryID = 0;
    std::size_t childCount = 0;
    // Listing its children fails.
    bool childIteratorFails = false;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // --- Input Monitoring
    virtual AccessType listenEventAccess() = 0;
    // Asks the user while undecided; whether it is granted now.
    virtual bool requestListenEventAccess() = 0;

    // --- the Caps Lock lock, as the system's HID service reads and sets it
    virtual bool capsLockLocked() = 0;
    // Sets the lock and shows it on every keyboard's Caps Lock light.
    virtual void setCapsLockLocked(bool locked) = 0;

    // --- the keyboards, by registry entry id
    virtual std::vector<std::uint64_t> keyboardIDs() = 0;
    virtual std::optional<KeyboardInfo> keyboard(std::uint64_t registryID) = 0;
    // Writes the value of a keyboard's light element (its index); the keyboard's answer.
    virtual IOResult setKeyboardLight(std::uint64_t registryID, std::size_t index, std::int64_t value) = 0;
    // What opening the keyboards answers.
    virtual IOResult openKeyboards() = 0;

    // --- the I/O Registry
    // Every entry, depth first; none when matching services fails.
    virtual std::optional<std::vector<RegistryEntryInfo>> registryEntries() = 0;
    virtual std::optional<RegistryEntryInfo> registryEntry(const RegistryPath& path) = 0;
    // The index of the first of `paths`, from `from` on, that names an entry now; paths.size()
    // when none does.
    virtual std::size_t firstPresentRegistryEntry(const std::vector<RegistryPath>& paths,
                                                  std::size_t from) = 0;
    // The property as a reader sees it now; none when the entry or the property is absent.
    virtual std::optional<nlohmann::json> registryProperty(const RegistryPath& path,
                                                           std::string_view key) = 0;
    // The driver's answer to a 32-bit property write.
    virtual IOResult setRegistryProperty(const RegistryPath& path, std::string_view key,
                                         std::int32_t value) = 0;
    // Whether the accelerometer delivers reports now.
    virtual bool accelerometerDelivers() = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the hid backend"); }

} // namespace platform::hid
