#pragma once
// The volume scalar of a device, shared by the input and the output side: the main element and the
// two channel elements, in that order, only those the device has.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Hardware.hpp"

namespace quorvel::VolumeElements {

enum class Side { input, output };

// The default input or output device; none when there is none (id 0) or it cannot be read.
std::optional<platform::audio::hardware::ObjectID> defaultDevice(Side side);

// The value of the first element the device has that can be read.
std::optional<float> read(Side side);

// Whether the default device has at least one element that can be set.
bool anySettable(Side side);

struct WriteResult {
    bool hasDevice = false;
    bool hasElements = false;
    // The main element took the value (it covers every channel), or at least one channel did.
    bool accepted = false;
    // The elements that took it, in order.
    std::vector<std::uint32_t> elements;
};
// The value, kept within 0...1, written to each settable element in order until the main element
// takes it.
WriteResult write(Side side, float value);

// A device as it was when we changed its volume: found again by its UID, which outlives a
// reconnection, or by its id when it has none.
struct DeviceRef {
    platform::audio::hardware::ObjectID id = platform::audio::hardware::unknownObject;
    std::string uid;
};
DeviceRef refTo(platform::audio::hardware::ObjectID device);
// The plugged-in device the reference names; none when it has gone.
std::optional<platform::audio::hardware::ObjectID> find(const DeviceRef& ref);

struct ElementValue {
    std::uint32_t element = 0;
    float value = 0;
};
// The readable value of each element the device has, in order.
std::vector<ElementValue> values(platform::audio::hardware::ObjectID device, Side side);
// The value of one element, when it can be read.
std::optional<float> value(platform::audio::hardware::ObjectID device, Side side, std::uint32_t element);
// Writes each element its own value, as `write` walks them: in order, up to the main element once it
// takes its value. Answers the elements that took theirs.
std::vector<std::uint32_t> writeEach(platform::audio::hardware::ObjectID device, Side side,
                                     const std::vector<ElementValue>& values);

} // namespace quorvel::VolumeElements
