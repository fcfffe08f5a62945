#pragma once
// The volume scalar of a default device, shared by the input and the output side: the main element
// and the two channel elements, in that order, only those the device has.

#include <cstdint>
#include <optional>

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
};
// The value, kept within 0...1, written to each settable element in order until the main element
// takes it.
WriteResult write(Side side, float value);

} // namespace quorvel::VolumeElements
