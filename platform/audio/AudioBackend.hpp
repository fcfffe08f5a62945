#pragma once
// What the audio facades ask of the machine: its devices with their streams and volume elements,
// the default input and output, the microphone permission, what an input delivers while a capture
// session runs on it, and the ways capture fails. The program's main binds the backend that
// answers with the machine of the moment.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/Hardware.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/context/ProcessContext.hpp"

namespace platform::dispatch {
class Queue;
}
namespace platform::audio::capture {
class Device;
}

namespace platform::audio {

// A plugged-in device as the hardware reports it.
struct DeviceInfo {
    std::uint32_t id = 0;
    std::string uid;                 // "" for a device whose UID cannot be read
    std::optional<std::string> name; // none: the name cannot be read
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    double nominalSampleRate = 48000;
};

// One volume element of a device: its scalar and whether it takes writes.
struct VolumeInfo {
    float value = 1.0f;
    bool settable = true;
};

// What an input delivers to one output of a running session, in that output's format, from the
// feed's beginning on.
class FeedSource {
  public:
    virtual ~FeedSource() = default;
    // The next buffer of this many frames.
    virtual SampleBuffer next(std::uint32_t frames) = 0;
};

// What an input delivers while a session runs on it, as it was when the session started.
class InputFeed {
  public:
    virtual ~InputFeed() = default;
    // A source for one output; the seed tells outputs' noise apart.
    virtual std::unique_ptr<FeedSource> open(const AudioFormat& output, std::uint32_t seed) const = 0;
};

// What the machine tells a running session; called outside the machine's locks, any may be empty.
struct SessionEvents {
    std::function<void(const std::string& uid)> deviceRemoved;
    std::function<void(int code)> runtimeError;
    std::function<void(const std::string& uid)> feedChanged;
    // The machine itself is gone: the session runs on it no longer and is no longer registered; it
    // must not use that machine again.
    std::function<void()> machineGone;
};

// The audio hardware of one machine. It lives as long as that machine; a running session keeps
// the one it registered with until it stops or hears that the machine is gone.
class Machine {
  public:
    virtual ~Machine() = default;

    // Devices; none for an unknown id or UID.
    virtual std::vector<DeviceInfo> devices() = 0;
    virtual std::optional<DeviceInfo> device(std::uint32_t id) = 0;
    virtual std::optional<DeviceInfo> deviceWithUID(const std::string& uid) = 0;
    // Defaults by id (0: none).
    virtual std::uint32_t defaultInput() = 0;
    virtual std::uint32_t defaultOutput() = 0;
    // Volume elements (element 0 main, 1 and 2 the channels); none when the device lacks it. A
    // write answers false when the element is absent, not settable or refuses it.
    virtual std::optional<VolumeInfo> volume(std::uint32_t id, bool input, std::uint32_t element) = 0;
    virtual bool writeVolume(std::uint32_t id, bool input, std::uint32_t element, float value) = 0;
    // Listeners of the default input, each run as a job of its queue (null: the main queue). A
    // removal names the id and the same queue.
    virtual std::uint64_t addDefaultInputListener(std::function<void()> listener, dispatch::Queue* queue) = 0;
    virtual bool removeDefaultInputListener(std::uint64_t id, dispatch::Queue* queue) = 0;

    // The capture framework's device object of a plugged-in input, the same for as long as it
    // stays plugged in; null for an unknown id or a device without input channels.
    virtual std::shared_ptr<capture::Device> captureDevice(std::uint32_t id) = 0;
    // The framework's own default audio device when it differs from the system's.
    virtual std::optional<std::string> frameworkDefaultInput() = 0;
    // Microphone permission: raw status 0 (not determined) to 3 (authorised); showing the prompt
    // stores and answers the user's answer.
    virtual int microphoneAuthorization() = 0;
    virtual bool promptForMicrophone() = 0;
    // Why an input for the device cannot be made, when it cannot.
    virtual std::optional<std::string> deviceInputError(const std::string& uid) = 0;
    virtual bool sessionRefusesInput() = 0;
    virtual bool sessionRefusesOutput() = 0;
    virtual bool sessionNeverRuns() = 0;
    // Frames per delivered buffer, and whether buffers carry (almost) nothing.
    virtual std::uint32_t bufferFrames() = 0;
    virtual bool tinyBuffers() = 0;
    // What the input with the UID delivers now; null when it delivers nothing at all.
    virtual std::shared_ptr<const InputFeed> inputFeed(const std::string& uid) = 0;
    // A running session registers with the machine it runs on, until it stops or the machine goes.
    virtual std::uint64_t addRunningSession(SessionEvents events) = 0;
    virtual void removeRunningSession(std::uint64_t id) = 0;

    // System-audio capture: process taps, aggregate devices over inputs and taps, and the IO
    // procedures that receive an aggregate's deliveries. A machine without them refuses each.
    virtual hardware::Status createProcessTap(const hardware::ProcessTapDescription&, hardware::ObjectID&) {
        return hardware::illegalOperationError;
    }
    virtual hardware::Status destroyProcessTap(hardware::ObjectID) { return hardware::badObjectError; }
    virtual hardware::Status createAggregateDevice(const nlohmann::json&, hardware::ObjectID&) {
        return hardware::illegalOperationError;
    }
    virtual hardware::Status destroyAggregateDevice(hardware::ObjectID) { return hardware::badObjectError; }
    // badObjectError when the id is no aggregate device of this machine.
    virtual hardware::Status aggregateNominalRate(hardware::ObjectID, double&) {
        return hardware::badObjectError;
    }
    virtual hardware::Status createIOProc(hardware::ObjectID, dispatch::Queue*, hardware::IOBlock,
                                          std::optional<hardware::IOProcID>&) {
        return hardware::badObjectError;
    }
    virtual hardware::Status destroyIOProc(hardware::ObjectID, hardware::IOProcID) {
        return hardware::badObjectError;
    }
    virtual hardware::Status startDevice(hardware::ObjectID, hardware::IOProcID) {
        return hardware::badObjectError;
    }
    virtual hardware::Status stopDevice(hardware::ObjectID, hardware::IOProcID) {
        return hardware::badObjectError;
    }
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The audio hardware of the machine as it is now.
    virtual Machine& machine() = 0;
};

inline Backend& backend() { return ProcessContext::current().bound<Backend>("the audio backend"); }

} // namespace platform::audio
