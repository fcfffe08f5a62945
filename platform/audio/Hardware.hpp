#pragma once
// The audio hardware's object properties: the system object lists the devices and names the
// default input and output; each device answers its streams, name, UID, nominal rate and volume
// elements. Addresses are a selector, a scope and an element, with the system's four-character
// codes; the machine's audio hardware (AudioBackend.hpp) answers them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio/PCMBuffer.hpp"

namespace platform::dispatch {
class Queue;
}

namespace platform::audio::hardware {

using ObjectID = std::uint32_t;
using Status = std::int32_t;

inline constexpr ObjectID unknownObject = 0;
inline constexpr ObjectID systemObject = 1;

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Selectors.
inline constexpr std::uint32_t devicesSelector = fourCharCode("dev#");
inline constexpr std::uint32_t defaultInputDeviceSelector = fourCharCode("dIn ");
inline constexpr std::uint32_t defaultOutputDeviceSelector = fourCharCode("dOut");
inline constexpr std::uint32_t streamConfigurationSelector = fourCharCode("slay");
inline constexpr std::uint32_t deviceNameSelector = fourCharCode("lnam");
inline constexpr std::uint32_t deviceUIDSelector = fourCharCode("uid ");
inline constexpr std::uint32_t nominalSampleRateSelector = fourCharCode("nsrt");
inline constexpr std::uint32_t volumeScalarSelector = fourCharCode("volm");
// Scopes.
inline constexpr std::uint32_t globalScope = fourCharCode("glob");
inline constexpr std::uint32_t inputScope = fourCharCode("inpt");
inline constexpr std::uint32_t outputScope = fourCharCode("outp");
inline constexpr std::uint32_t mainElement = 0;

// Statuses.
inline constexpr Status noError = 0;
inline constexpr Status unknownPropertyError = static_cast<Status>(fourCharCode("who?"));
inline constexpr Status badObjectError = static_cast<Status>(fourCharCode("!obj"));
inline constexpr Status badPropertySizeError = static_cast<Status>(fourCharCode("!siz"));
inline constexpr Status illegalOperationError = static_cast<Status>(fourCharCode("nope"));
inline constexpr Status unspecifiedError = static_cast<Status>(fourCharCode("what"));

struct PropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = globalScope;
    std::uint32_t element = mainElement;
    bool operator==(const PropertyAddress&) const = default;
};

// One buffer of a stream configuration ('slay'): its channel count.
struct StreamConfiguration {
    std::vector<std::uint32_t> bufferChannels;
};

// Whether the object has the property.
bool hasProperty(ObjectID object, const PropertyAddress& address);
Status isPropertySettable(ObjectID object, const PropertyAddress& address, bool& settable);
// The byte size of the property's value as the system reports it: 4 per device id of 'dev#'; 4 for
// a device id; 8 for a name or UID (a string reference); 8 for the nominal rate; 4 for a volume
// scalar; 8 + 16 per buffer for a stream configuration (8 for a device without streams in the scope).
Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t& size);

// Typed reads; each answers unknownPropertyError for an address the object lacks and
// badObjectError for an object that is not there (a device unplugged meanwhile).
Status getProperty(ObjectID object, const PropertyAddress& address, std::vector<ObjectID>& ids); // 'dev#'
Status getProperty(ObjectID object, const PropertyAddress& address, ObjectID& id); // 'dIn ', 'dOut'
Status getProperty(ObjectID object, const PropertyAddress& address, StreamConfiguration& configuration);
Status getProperty(ObjectID object, const PropertyAddress& address, std::string& text); // 'lnam', 'uid '
Status getProperty(ObjectID object, const PropertyAddress& address, double& value);     // 'nsrt'
Status getProperty(ObjectID object, const PropertyAddress& address, float& value);      // 'volm'
// Writes a volume scalar; illegalOperationError when the element is not settable, or refuses it.
Status setProperty(ObjectID object, const PropertyAddress& address, float value);

// Property listeners: the block runs as a job of the queue whenever the property changes. A
// listener is removed by the same object, address, queue and the id it was added with.
using ListenerBlock = std::function<void()>;
using ListenerID = std::uint64_t;
Status addPropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                           ListenerBlock block, ListenerID& id);
Status removePropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                              ListenerID id);

// Process taps: what processes play through the output, captured as an input stream.
enum class TapMuteBehavior : int { unmuted = 0, muted = 1, mutedWhenTapped = 2 };

struct ProcessTapDescription {
    std::string name;
    std::string uuid;                    // standard text form, upper case
    std::vector<std::int32_t> processes; // the excluded ones for an exclusive tap
    bool exclusive = true;               // true: every process but `processes`
    bool mono = false;
    bool mixdown = true;
    bool isPrivate = false;
    TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;

    // A tap of every process but the excluded ones, mixed down to mono, with a fresh UUID.
    static ProcessTapDescription monoGlobalTapButExcludeProcesses(std::vector<std::int32_t> excluded);
    bool operator==(const ProcessTapDescription&) const = default;
};

Status createProcessTap(const ProcessTapDescription& description, ObjectID& tapID);
Status destroyProcessTap(ObjectID tapID);

// Aggregate-device description keys; sub-devices and taps are lists of {uid, drift}.
inline constexpr const char* aggregateNameKey = "name";
inline constexpr const char* aggregateUIDKey = "uid";
inline constexpr const char* aggregateIsPrivateKey = "private";
inline constexpr const char* aggregateSubDeviceListKey = "subdevices";
inline constexpr const char* aggregateTapListKey = "taps";
inline constexpr const char* aggregateMainSubDeviceKey = "master";
inline constexpr const char* subDeviceUIDKey = "uid";
inline constexpr const char* subDeviceDriftCompensationKey = "drift";
inline constexpr const char* subTapUIDKey = "uid";
inline constexpr const char* subTapDriftCompensationKey = "drift";

Status createAggregateDevice(const nlohmann::json& description, ObjectID& deviceID);
Status destroyAggregateDevice(ObjectID deviceID);

using IOProcID = std::uint64_t;
// Runs as a job of the queue it was registered with, once per IO cycle while the device runs, with
// one buffer per stream (interleaved); the data lives only while the block runs.
using IOBlock = std::function<void(const AudioBufferList& input)>;
Status createIOProcIDWithBlock(ObjectID deviceID, dispatch::Queue* queue, IOBlock block,
                               std::optional<IOProcID>& procID);
Status destroyIOProcID(ObjectID deviceID, IOProcID procID);
Status startDevice(ObjectID deviceID, IOProcID procID);
Status stopDevice(ObjectID deviceID, IOProcID procID);

} // namespace platform::audio::hardware
