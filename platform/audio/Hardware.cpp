/*
 * Answers reads, writes and listener requests on audio objects by asking the backend's machine,
 * keeping no values of its own. Typed reads, size queries, settable checks and volume writes all
 * begin with readProperty, which turns an object and an address into one tagged value or an error
 * status. The typed overloads then take their own type out of that value. Listeners have a
 * separate address check, while taps, aggregate devices and IO procs go to the machine after at
 * most a check of their arguments.
 */
#include "platform/audio/Hardware.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "platform/audio/AudioBackend.hpp"
#include "platform/foundation/UUID.hpp"

namespace platform::audio::hardware {

namespace {

// One property's value, in the type its selector carries.
using PropertyValue =
    std::variant<std::vector<ObjectID>, ObjectID, StreamConfiguration, std::string, double, float>;

struct VolumeAddress {
    bool input;
    std::uint32_t element;
};

// The volume element an address names, when it names one at all.
std::optional<VolumeAddress> volumeAddress(const PropertyAddress& address) {
    // Elements 0 to 2 in the input or output scope qualify: input scope with element 1 gives
    // {true, 1}, while element 3 or the global scope gives nothing. Whether the device has that
    // element is left to the machine.
    if (address.selector != volumeScalarSelector || address.element > 2) return std::nullopt;
    if (address.scope != inputScope && address.scope != outputScope) return std::nullopt;
    return VolumeAddress{address.scope == inputScope, address.element};
}

// Resolves the object first: the system object, then a device, then an aggregate device. The
// address is judged by the rules of whichever matched. `value` is assigned only on the paths that
// return noError, so callers must check the status before using it.
Status readProperty(ObjectID object, const PropertyAddress& address, PropertyValue& value) {
    Machine& hw = backend().machine();
    const bool global = address.scope == globalScope && address.element == mainElement;
    if (object == systemObject) {
        if (!global) return unknownPropertyError;
        switch (address.selector) {
        case devicesSelector: {
            std::vector<ObjectID> ids;
            for (const auto& d : hw.devices()) ids.push_back(d.id);
            value = std::move(ids);
            return noError;
        }
        case defaultInputDeviceSelector: value = ObjectID{hw.defaultInput()}; return noError;
        case defaultOutputDeviceSelector: value = ObjectID{hw.defaultOutput()}; return noError;
        default: return unknownPropertyError;
        }
    }
    // The unknown object is never looked up; it takes the failure path below and ends as
    // badObjectError.
    const auto device = object == unknownObject ? std::nullopt : hw.device(object);
    if (!device) {
        // Aggregate devices answer their nominal rate only.
        double rate = 0;
        const Status aggregate =
            object == unknownObject ? badObjectError : hw.aggregateNominalRate(object, rate);
        // An absent object is reported before the address is examined, so it gives badObjectError
        // even for a selector nothing supports. Other failures of the rate query wait until the
        // address proves to be the nominal rate, because they say nothing about another property.
        if (aggregate == badObjectError) return badObjectError;
        if (address.selector != nominalSampleRateSelector || !global) return unknownPropertyError;
        if (aggregate != noError) return aggregate;
        value = rate;
        return noError;
    }
    const DeviceInfo& spec = *device;
    switch (address.selector) {
    case streamConfigurationSelector: {
        if (address.element != mainElement || (address.scope != inputScope && address.scope != outputScope))
            return unknownPropertyError;
        const std::uint32_t channels = address.scope == inputScope ? spec.inputChannels : spec.outputChannels;
        StreamConfiguration configuration;
        // A scope without channels is still a successful read, with an empty list. Two channels
        // give one buffer holding 2, not two buffers of 1.
        if (channels > 0) configuration.bufferChannels.push_back(channels);
        value = std::move(configuration);
        return noError;
    }
    case deviceNameSelector:
        // A device without a name lacks the property altogether, so callers get an error status
        // and not an empty string. An empty UID is handled the same way below.
        if (!global || !spec.name) return unknownPropertyError;
        value = *spec.name;
        return noError;
    case deviceUIDSelector:
        if (!global || spec.uid.empty()) return unknownPropertyError;
        value = spec.uid;
        return noError;
    case nominalSampleRateSelector:
        if (!global) return unknownPropertyError;
        value = spec.nominalSampleRate;
        return noError;
    case volumeScalarSelector: {
        const auto where = volumeAddress(address);
        if (!where) return unknownPropertyError;
        const auto element = hw.volume(object, where->input, where->element);
        // A well-formed volume address can still name an element this device does not have, such
        // as element 0 where only single channels have a volume.
        if (!element) return unknownPropertyError;
        value = element->value;
        return noError;
    }
    default: return unknownPropertyError;
    }
}

// Moves the value out when the property holds exactly T, with no numeric conversion: asking for
// the nominal rate as a float gives badPropertySizeError, since it is stored as a double. `out` is
// untouched on every error.
template <class T> Status readAs(ObjectID object, const PropertyAddress& address, T& out) {
    PropertyValue value;
    if (Status status = readProperty(object, address, value); status != noError) return status;
    if (auto* typed = std::get_if<T>(&value)) {
        out = std::move(*typed);
        return noError;
    }
    return badPropertySizeError;
}

} // namespace

// Performs a full read and drops the value, so any failure counts as not having the property,
// including a failed rate query on an aggregate device.
bool hasProperty(ObjectID object, const PropertyAddress& address) {
    PropertyValue value;
    return readProperty(object, address, value) == noError;
}

Status isPropertySettable(ObjectID object, const PropertyAddress& address, bool& settable) {
    PropertyValue value;
    if (Status status = readProperty(object, address, value); status != noError) return status;
    // Readable properties other than volume stay at false and still return noError. On an error
    // status `settable` keeps the caller's value.
    settable = false;
    if (const auto where = volumeAddress(address))
        if (const auto element = backend().machine().volume(object, where->input, where->element))
            settable = element->settable;
    return noError;
}

Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t& size) {
    PropertyValue value;
    if (Status status = readProperty(object, address, value); status != noError) return status;
    // Takes one overload per alternative of PropertyValue, so a type added there needs its size
    // here.
    struct Size {
        std::uint32_t operator()(const std::vector<ObjectID>& ids) const {
            return static_cast<std::uint32_t>(ids.size() * sizeof(ObjectID));
        }
        std::uint32_t operator()(ObjectID) const { return sizeof(ObjectID); }
        std::uint32_t operator()(const StreamConfiguration& c) const {
            return static_cast<std::uint32_t>(8 + 16 * c.bufferChannels.size());
        }
        // A fixed reference size, independent of the text: a name of 20 characters also reports 8.
        std::uint32_t operator()(const std::string&) const { return 8; }
        std::uint32_t operator()(double) const { return sizeof(double); }
        std::uint32_t operator()(float) const { return sizeof(float); }
    };
    size = std::visit(Size{}, value);
    return noError;
}

Status getProperty(ObjectID object, const PropertyAddress& address, std::vector<ObjectID>& ids) {
    return readAs(object, address, ids);
}
Status getProperty(ObjectID object, const PropertyAddress& address, ObjectID& id) {
    return readAs(object, address, id);
}
Status getProperty(ObjectID object, const PropertyAddress& address, StreamConfiguration& configuration) {
    return readAs(object, address, configuration);
}
Status getProperty(ObjectID object, const PropertyAddress& address, std::string& text) {
    return readAs(object, address, text);
}
Status getProperty(ObjectID object, const PropertyAddress& address, double& value) {
    return readAs(object, address, value);
}
Status getProperty(ObjectID object, const PropertyAddress& address, float& value) {
    return readAs(object, address, value);
}

// Reads first, so a missing object or property gets its own status, and a property that can be
// read but is not a volume gets illegalOperationError.
Status setProperty(ObjectID object, const PropertyAddress& address, float value) {
    PropertyValue current;
    if (Status status = readProperty(object, address, current); status != noError) return status;
    const auto where = volumeAddress(address);
    // NaN has to be refused here because std::clamp would pass it through. Other values are pulled
    // into range: 1.5 is written as 1 and -0.2 as 0.
    if (!where || std::isnan(value)) return illegalOperationError;
    // The scalar is a fraction of the device's range.
    if (!backend().machine().writeVolume(object, where->input, where->element, std::clamp(value, 0.0f, 1.0f)))
        return illegalOperationError;
    return noError;
}

namespace {
// Only the system object's default input has listeners here.
Status listenerAddressStatus(ObjectID object, const PropertyAddress& address) {
    // No object but the system one is accepted; the status only tells an existing device from an
    // id that is not there.
    if (object != systemObject)
        return object != unknownObject && backend().machine().device(object) ? unknownPropertyError
                                                                             : badObjectError;
    // Compares the whole address, so the right selector with another scope or element is refused
    // too.
    if (address != PropertyAddress{defaultInputDeviceSelector, globalScope, mainElement})
        return unknownPropertyError;
    return noError;
}
} // namespace

// Checks the address before the block, so a wrong address decides the status when both are bad.
// `id` is assigned only on success and must be kept for removal.
Status addPropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                           ListenerBlock block, ListenerID& id) {
    if (Status status = listenerAddressStatus(object, address); status != noError) return status;
    if (!block) return illegalOperationError;
    id = backend().machine().addDefaultInputListener(std::move(block), queue);
    return noError;
}

Status removePropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                              ListenerID id) {
    if (Status status = listenerAddressStatus(object, address); status != noError) return status;
    // The machine gets both the id and the queue, and its refusal becomes illegalOperationError.
    return backend().machine().removeDefaultInputListener(id, queue) ? noError : illegalOperationError;
}

ProcessTapDescription
ProcessTapDescription::monoGlobalTapButExcludeProcesses(std::vector<std::int32_t> excluded) {
    ProcessTapDescription description;
    description.uuid = foundation::UUID().uuidString();
    description.processes = std::move(excluded);
    // Turns `processes` into the list of those left out: {42} taps everything but process 42, and
    // an empty list taps every process.
    description.exclusive = true;
    description.mono = true;
    description.mixdown = true;
    return description;
}

Status createProcessTap(const ProcessTapDescription& description, ObjectID& tapID) {
    return backend().machine().createProcessTap(description, tapID);
}
Status destroyProcessTap(ObjectID tapID) { return backend().machine().destroyProcessTap(tapID); }

Status createAggregateDevice(const nlohmann::json& description, ObjectID& deviceID) {
    // Refuses arrays, strings and null before the machine sees them. The keys inside the object
    // are not checked here.
    if (!description.is_object()) return illegalOperationError;
    return backend().machine().createAggregateDevice(description, deviceID);
}
Status destroyAggregateDevice(ObjectID deviceID) {
    return backend().machine().destroyAggregateDevice(deviceID);
}

Status createIOProcIDWithBlock(ObjectID deviceID, dispatch::Queue* queue, IOBlock block,
                               std::optional<IOProcID>& procID) {
    // Cleared before the checks, so a refused call cannot leave an earlier id in the caller's
    // variable.
    procID.reset();
    // Both are required, since the block runs as jobs of that queue.
    if (!block || !queue) return illegalOperationError;
    return backend().machine().createIOProc(deviceID, queue, std::move(block), procID);
}
Status destroyIOProcID(ObjectID deviceID, IOProcID procID) {
    return backend().machine().destroyIOProc(deviceID, procID);
}
Status startDevice(ObjectID deviceID, IOProcID procID) {
    return backend().machine().startDevice(deviceID, procID);
}
Status stopDevice(ObjectID deviceID, IOProcID procID) {
    return backend().machine().stopDevice(deviceID, procID);
}

} // namespace platform::audio::hardware
