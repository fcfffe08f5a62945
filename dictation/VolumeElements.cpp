#include "dictation/VolumeElements.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace quorvel::VolumeElements {

namespace {

namespace hw = platform::audio::hardware;

std::uint32_t scopeOf(Side side) { return side == Side::input ? hw::inputScope : hw::outputScope; }

std::vector<hw::PropertyAddress> usedElements(hw::ObjectID device, Side side) {
    std::vector<hw::PropertyAddress> used;
    for (std::uint32_t element : std::array<std::uint32_t, 3>{hw::mainElement, 1, 2}) {
        hw::PropertyAddress address{hw::volumeScalarSelector, scopeOf(side), element};
        if (hw::hasProperty(device, address)) used.push_back(address);
    }
    return used;
}

bool isSettable(hw::ObjectID device, const hw::PropertyAddress& address) {
    bool settable = false;
    return hw::isPropertySettable(device, address, settable) == hw::noError && settable;
}

} // namespace

std::optional<hw::ObjectID> defaultDevice(Side side) {
    const hw::PropertyAddress address{side == Side::input ? hw::defaultInputDeviceSelector
                                                          : hw::defaultOutputDeviceSelector,
                                      hw::globalScope, hw::mainElement};
    hw::ObjectID id = hw::unknownObject;
    if (hw::getProperty(hw::systemObject, address, id) != hw::noError || id == hw::unknownObject)
        return std::nullopt;
    return id;
}

std::optional<float> read(Side side) {
    auto device = defaultDevice(side);
    if (!device) return std::nullopt;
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
    for (const auto& address : used) {
        if (!isSettable(*device, address)) continue;
        if (hw::setProperty(*device, address, clamped) != hw::noError) continue;
        result.accepted = true;
        if (address.element == hw::mainElement) break;
    }
    return result;
}

} // namespace quorvel::VolumeElements
