#pragma once
// The I/O Registry, as far as the program looks into it: services matched by class, children in
// the service plane, properties read and a 32-bit property written, and 32-bit object handles that
// the caller owns and gives back. Handles are counted per process, so a test can check that every
// one was released. The registry shown is the simulated machine's (its accelerometer entries);
// nothing is cached, every call reads the machine as it is now.
//
// Property values are JSON values: numbers (integers and reals), Booleans, strings, arrays and
// dictionaries (objects).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform::hid {

// An object handle; 0 is none.
using RegistryObject = std::uint32_t;
// A kernel or I/O result; 0 is success.
using IOResult = std::int32_t;

namespace IOResultCode {
inline constexpr IOResult success = 0;
inline constexpr IOResult error = static_cast<IOResult>(0xE00002BC);
inline constexpr IOResult noMemory = static_cast<IOResult>(0xE00002BD);
inline constexpr IOResult noDevice = static_cast<IOResult>(0xE00002C0);
inline constexpr IOResult badArgument = static_cast<IOResult>(0xE00002C2);
inline constexpr IOResult unsupported = static_cast<IOResult>(0xE00002C7);
inline constexpr IOResult notPermitted = static_cast<IOResult>(0xE00002E2);
inline constexpr IOResult notFound = static_cast<IOResult>(0xE00002F0);
// A handle that names no object of this process.
inline constexpr IOResult invalidName = 15;
} // namespace IOResultCode

// The service class of the built-in accelerometer's device.
inline constexpr const char* accelerometerDeviceClass = "AppleSPUHIDDevice";

namespace Registry {

inline constexpr std::string_view servicePlane = "IOService";

// An iterator over the services that conform to the class. On failure the iterator is 0.
IOResult matchingServices(std::string_view className, RegistryObject& iterator);
// The next object of an iterator, owned by the caller; 0 at the end or for a handle that is not an
// iterator.
RegistryObject next(RegistryObject iterator);
// An iterator over the entry's children in the plane (only the service plane exists here).
IOResult childIterator(RegistryObject entry, std::string_view plane, RegistryObject& iterator);
// Whether the entry is of the class or one derived from it; false for a gone entry.
bool conformsTo(RegistryObject object, std::string_view className);
IOResult registryEntryID(RegistryObject entry, std::uint64_t& id);
// The property's value; none when the entry or the property is absent.
std::optional<nlohmann::json> property(RegistryObject entry, std::string_view key);
// Sets a property to a 32-bit integer; the driver's answer.
IOResult setProperty(RegistryObject entry, std::string_view key, std::int32_t value);

IOResult retain(RegistryObject object);
// Gives one reference back; the handle is gone with its last one.
IOResult release(RegistryObject object);

// The references this process holds on handles: 0 when everything taken was given back.
std::size_t outstandingReferences();

} // namespace Registry

} // namespace platform::hid
