/*
 * Reaches a device's volume through separate hardware properties, probing which elements exist at
 * the moment of each call instead of remembering them. The functions that take just a side look up
 * the default device anew, so two such calls in a row can land on different devices, while those
 * that take an id stay with that device. A whole-device write is turned into a list of per-element
 * values and goes through writeEach, so both kinds of write share one stopping rule. Failures come
 * back as empty or false results.
 */
#include "dictation/VolumeElements.hpp"

#include <algorithm>
#include <array>

namespace quorvel::VolumeElements {

namespace {

namespace hw = platform::audio::hardware;

std::uint32_t scopeOf(Side side) { return side == Side::input ? hw::inputScope : hw::outputScope; }

hw::PropertyAddress volumeAddress(Side side, std::uint32_t element) {
    return {hw::volumeScalarSelector, scopeOf(side), element};
}

std::vector<hw::PropertyAddress> usedElements(hw::ObjectID device, Side side) {
    std::vector<hw::PropertyAddress> used;
    // The order matters: read answers the first readable element, and writeEach stops at the main
    // one, so main has to come before the channels.
    for (std::uint32_t element : std::array<std::uint32_t, 3>{hw::mainElement, 1, 2}) {
        const auto address = volumeAddress(side, element);
        if (hw::hasProperty(device, address)) used.push_back(address);
    }
    return used;
}

bool isSettable(hw::ObjectID device, const hw::PropertyAddress& address) {
    bool settable = false;
    return hw::isPropertySettable(device, address, settable) == hw::noError && settable;
}

std::vector<hw::ObjectID> deviceList() {
    std::vector<hw::ObjectID> ids;
    // A failed query is made to look like an empty device list, so find then answers none.
    if (hw::getProperty(hw::systemObject, {hw::devicesSelector, hw::globalScope, hw::mainElement}, ids) !=
        hw::noError)
        ids.clear();
    return ids;
}

} // namespace

std::optional<hw::ObjectID> defaultDevice(Side side) {
    const hw::PropertyAddress address{side == Side::input ? hw::defaultInputDeviceSelector
                                                          : hw::defaultOutputDeviceSelector,
                                      hw::globalScope, hw::mainElement};
    hw::ObjectID id = hw::unknownObject;
    // The query can succeed and still give the unknown id, so both the status and the id are
    // checked.
    if (hw::getProperty(hw::systemObject, address, id) != hw::noError || id == hw::unknownObject)
        return std::nullopt;
    return id;
}

std::optional<float> read(Side side) {
    auto device = defaultDevice(side);
    if (!device) return std::nullopt;
    // An element that is present but fails to read is passed over: if main gives an error, the
    // value of channel 1 is answered.
    for (const auto& address : usedElements(*device, side)) {
        float value = 0;
        if (hw::getProperty(*device, address, value) == hw::noError) return value;
    }
    return std::nullopt;
}

bool anySettable(Side side) {
    auto device = defaultDevice(side);
    if (!device) return false;
    auto used = usedElements(*device, side);
    return std::any_of(used.begin(), used.end(),
                       [&](const hw::PropertyAddress& address) { return isSettable(*device, address); });
}

WriteResult write(Side side, float value) {
    WriteResult result;
    auto device = defaultDevice(side);
    if (!device) return result;
    result.hasDevice = true;
    auto used = usedElements(*device, side);
    result.hasElements = !used.empty();
    const float clamped = std::clamp(value, 0.0f, 1.0f);
    std::vector<ElementValue> wanted;
    // Elements that cannot be set are listed too; writeEach skips them.
    for (const auto& address : used) wanted.push_back({address.element, clamped});
    result.elements = writeEach(*device, side, wanted);
    result.accepted = !result.elements.empty();
    return result;
}

DeviceRef refTo(hw::ObjectID device) {
    DeviceRef ref{device, {}};
    // An empty UID is what makes find fall back to comparing ids.
    if (hw::getProperty(device, {hw::deviceUIDSelector, hw::globalScope, hw::mainElement}, ref.uid) !=
        hw::noError)
        ref.uid.clear();
    return ref;
}

std::optional<hw::ObjectID> find(const DeviceRef& ref) {
    const auto ids = deviceList();
    if (ref.uid.empty()) {
        if (std::find(ids.begin(), ids.end(), ref.id) != ids.end()) return ref.id;
        return std::nullopt;
    }
    // The stored id is ignored here, and the id returned is the device's current one, which may
    // differ from ref.id.
    for (hw::ObjectID id : ids) {
        std::string uid;
        if (hw::getProperty(id, {hw::deviceUIDSelector, hw::globalScope, hw::mainElement}, uid) ==
                hw::noError &&
            uid == ref.uid)
            return id;
    }
    return std::nullopt;
}

std::vector<ElementValue> values(hw::ObjectID device, Side side) {
    std::vector<ElementValue> out;
    for (const auto& address : usedElements(device, side)) {
        float value = 0;
        // Unreadable elements are left out, so the list can be shorter than the set of elements
        // present.
        if (hw::getProperty(device, address, value) == hw::noError) out.push_back({address.element, value});
    }
    return out;
}

std::optional<float> value(hw::ObjectID device, Side side, std::uint32_t element) {
    const auto address = volumeAddress(side, element);
    float value = 0;
    if (!hw::hasProperty(device, address) || hw::getProperty(device, address, value) != hw::noError)
        return std::nullopt;
    return value;
}

std::vector<std::uint32_t> writeEach(hw::ObjectID device, Side side,
                                     const std::vector<ElementValue>& values) {
    std::vector<std::uint32_t> took;
    for (const auto& [element, value] : values) {
        const auto address = volumeAddress(side, element);
        // Checked again for each entry, because the caller's list may have been taken earlier or
        // from a device in another state.
        if (!hw::hasProperty(device, address) || !isSettable(device, address)) continue;
        if (hw::setProperty(device, address, std::clamp(value, 0.0f, 1.0f)) != hw::noError) continue;
        took.push_back(element);
        // With entries main, 1, 2, a main that takes its value gives {main} and leaves the
        // channels unwritten; a main that refuses is skipped, and 1 and 2 are tried.
        if (element == hw::mainElement) break;
    }
    return took;
}

} // namespace quorvel::VolumeElements
