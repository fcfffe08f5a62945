#pragma once
// The audio hardware as dictation sees it: the input devices (the microphone choice stores a
// device UID), the system default input, a UID's device id, a device's nominal rate and a listener
// for changes of the default input. Stateless; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Hardware.hpp"

namespace quorvel::AudioDevices {

struct Device {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    bool operator==(const Device&) const = default;
};

// The input devices in the order of the system's device list.
std::vector<Device> inputs();
// None without a default input, or when its UID cannot be read or is empty.
std::optional<std::string> systemDefaultInputUID();
// The id of the listed input with exactly this UID; none for "" or an unknown UID.
std::optional<std::uint32_t> deviceID(const std::string& uid);
// "?" when there is no default input or its name cannot be read.
std::string defaultInputName();
// None when it cannot be read or is not above 0.
std::optional<double> nominalSampleRate(std::uint32_t deviceID);

// A registered default-input listener; removed exactly by its handle.
struct ListenerHandle {
    platform::audio::hardware::ListenerID id = 0;
};
// The callback runs on the main queue at every change of the default input. None when the
// registration fails.
std::optional<ListenerHandle> addDefaultInputListener(std::function<void()> callback);
void removeDefaultInputListener(const ListenerHandle& handle);

} // namespace quorvel::AudioDevices
