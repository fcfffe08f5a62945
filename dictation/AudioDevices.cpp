/*
 * Answers questions about audio inputs by reading properties of the system's audio objects. Device
 * lookups go through inputs(), which reads the device list afresh and keeps the devices with input
 * channels and a UID, while the default input is read directly from the system object. Failed
 * reads become an empty list, nullopt or a placeholder, so callers handle no status codes. The
 * listener functions share one address and queue, which ties a removal to its registration.
 */
#include "dictation/AudioDevices.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"
#include "settings/L10n.hpp"

namespace quorvel::AudioDevices {

namespace {

namespace hw = platform::audio::hardware;

// Addresses a property of the object as a whole, not of its input or output side; hasInputChannels
// needs the input scope and builds its own address.
constexpr hw::PropertyAddress globalAddress(std::uint32_t selector) {
    return {selector, hw::globalScope, hw::mainElement};
}

// A device counts as an input when its input stream configuration has a buffer with a channel.
bool hasInputChannels(hw::ObjectID device) {
    const hw::PropertyAddress address{hw::streamConfigurationSelector, hw::inputScope, hw::mainElement};
    std::uint32_t size = 0;
    if (hw::getPropertyDataSize(device, address, size) != hw::noError || size == 0) return false;
    hw::StreamConfiguration configuration;
    if (hw::getProperty(device, address, configuration) != hw::noError) return false;
    return std::any_of(configuration.bufferChannels.begin(), configuration.bufferChannels.end(),
                       [](std::uint32_t channels) { return channels > 0; });
}

// An empty string that was read successfully is returned as such, so callers that need a value
// check for it themselves.
std::optional<std::string> readText(hw::ObjectID device, std::uint32_t selector) {
    std::string text;
    if (hw::getProperty(device, globalAddress(selector), text) != hw::noError) return std::nullopt;
    return text;
}

std::optional<hw::ObjectID> defaultInputDevice() {
    hw::ObjectID id = hw::unknownObject;
    // A successful read may still give the unknown object, which means there is no default input.
    if (hw::getProperty(hw::systemObject, globalAddress(hw::defaultInputDeviceSelector), id) != hw::noError ||
        id == hw::unknownObject)
        return std::nullopt;
    return id;
}

} // namespace

std::vector<Device> inputs() {
    const auto address = globalAddress(hw::devicesSelector);
    std::uint32_t size = 0;
    if (hw::getPropertyDataSize(hw::systemObject, address, size) != hw::noError || size == 0) return {};
    std::vector<hw::ObjectID> ids;
    if (hw::getProperty(hw::systemObject, address, ids) != hw::noError || ids.empty()) return {};
    // The list is read into room for the size asked first; a device plugged in between is not in it.
    if (ids.size() > size / 4) ids.resize(size / 4);

    std::vector<Device> out;
    for (hw::ObjectID id : ids) {
        if (!hasInputChannels(id)) continue;
        std::string name = readText(id, hw::deviceNameSelector).value_or(L10n::t("audio.micFallback"));
        std::string uid = readText(id, hw::deviceUIDSelector).value_or("");
        // A device without a UID could not be stored as a choice or found again by deviceID(), so
        // it is left out.
        if (uid.empty()) continue;
        out.push_back({id, std::move(uid), std::move(name)});
    }
    return out;
}

std::optional<std::string> systemDefaultInputUID() {
    auto device = defaultInputDevice();
    if (!device) return std::nullopt;
    auto uid = readText(*device, hw::deviceUIDSelector);
    if (!uid || uid->empty()) return std::nullopt;
    return uid;
}

std::optional<std::uint32_t> deviceID(const std::string& uid) {
    if (uid.empty()) return std::nullopt;
    // Each call lists the hardware again, so the id belongs to the devices present now. An
    // output-only device is not found even if its UID matches.
    for (const auto& device : inputs())
        if (device.uid == uid) return device.id;
    return std::nullopt;
}

std::string defaultInputName() {
    auto device = defaultInputDevice();
    if (!device) return "?";
    return readText(*device, hw::deviceNameSelector).value_or("?");
}

std::optional<double> nominalSampleRate(std::uint32_t deviceID) {
    double rate = 0;
    if (hw::getProperty(deviceID, globalAddress(hw::nominalSampleRateSelector), rate) != hw::noError)
        return std::nullopt;
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(rate > 0)) return std::nullopt;
    return rate;
}

// The caller has to keep the handle: nothing here remembers it, and the listener stays registered
// until the handle is passed to removeDefaultInputListener().
std::optional<ListenerHandle> addDefaultInputListener(std::function<void()> callback) {
    hw::ListenerID id = 0;
    if (hw::addPropertyListener(hw::systemObject, globalAddress(hw::defaultInputDeviceSelector),
                                &platform::dispatch::Queue::main(), std::move(callback), id) != hw::noError)
        return std::nullopt;
    return ListenerHandle{id};
}

// The address and the queue are the ones used for adding; change them in both functions together.
void removeDefaultInputListener(const ListenerHandle& handle) {
    hw::removePropertyListener(hw::systemObject, globalAddress(hw::defaultInputDeviceSelector),
                               &platform::dispatch::Queue::main(), handle.id);
}

} // namespace quorvel::AudioDevices
