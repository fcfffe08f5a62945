#pragma once
// The simulated machine's audio hardware, owned by the Desktop: devices with their volume elements,
// the default input and output, the microphone permission, what each input delivers while a capture
// session runs on it, and knobs that make capture fail the ways real hardware does.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio/Hardware.hpp"

namespace platform::dispatch {
class Queue;
}
namespace platform::audio {
class Machine;
}
namespace platform::audio::capture {
class Device;
}

namespace platform::sim {

// One volume element ('volm' of a scope, element 0 main, 1 and 2 the channels).
struct VolumeElement {
    bool present = false;
    bool settable = true;
    bool accepts = true; // a settable element that refuses writes answers an error
    float value = 1.0f;
    // What a read answers after a write, when the device does not keep what it was given.
    std::optional<float> readBackAfterWrite;
};

struct AudioDeviceSpec {
    std::string uid;                 // "" for a device whose UID cannot be read
    std::optional<std::string> name; // none: the name cannot be read
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    double nominalSampleRate = 48000;
    std::array<VolumeElement, 3> inputVolume{};
    std::array<VolumeElement, 3> outputVolume{};
};

struct AudioDevice {
    std::uint32_t id = 0; // 0 is no device
    AudioDeviceSpec spec;
};

// What an input delivers while a session runs on it. A WAV file (any rate and channel count) or a
// generator plays once, then the quiet noise floor follows.
struct AudioFeed {
    enum class Kind { noiseFloor, wav, generator, zeros, noise, none };
    Kind kind = Kind::noiseFloor;
    std::filesystem::path wav;
    // Fills the span with the next mono samples at generatorRate; returns how many it wrote (fewer
    // than asked: it has ended).
    std::function<std::size_t(std::span<float>)> generator;
    double generatorRate = 16000;
    float noiseLevel = 0; // RMS of the noise for Kind::noise
};

// A feed that speaks the text's tones once, as a person says it (later sessions hear the rest, then
// the noise floor). Throws std::invalid_argument for a character without a tone.
AudioFeed spokenFeed(std::string_view text);

// The quiet noise floor's RMS: above zero, far below speech.
inline constexpr float noiseFloorLevel = 0.0005f;
inline constexpr const char* builtInMicrophoneUID = "BuiltInMicrophoneDevice";
inline constexpr const char* builtInOutputUID = "BuiltInSpeakerDevice";

// What the machine's other programs play through the default output (a call's far side, a video):
// the tones of a text, a sound file of any rate and channel count (it plays once), or nothing.
struct SystemAudio {
    enum class Kind { nothing, tones, file };
    Kind kind = Kind::nothing;
    std::string text;
    std::filesystem::path file;
};

// Whether the system lets our program hear system audio; silent: a tap opens but hears zeros.
enum class SystemAudioPermission { granted, denied, silent };
// The steps of setting up system-audio capture, each with a status knob.
enum class CaptureStep { tap, aggregate, ioProc, start };
// What an aggregate's delivered buffers carry: their samples, no bytes, or fewer than 4 bytes.
enum class IOBufferShape { normal, empty, tiny };

struct ProcessTapRecord {
    std::uint32_t id = 0;
    audio::hardware::ProcessTapDescription description;
    bool destroyed = false;
};
struct AggregateDeviceRecord {
    std::uint32_t id = 0;
    nlohmann::json description;
    double sampleRate = 48000; // what the device runs at
    bool destroyed = false;
};

// Frames of one aggregate IO cycle.
inline constexpr std::uint32_t ioCycleFrames = 512;

class AudioHardware {
  public:
    // A fresh machine: the built-in microphone (default input, named "MacBook Pro Microphone",
    // mono, 48 kHz, a settable main input volume at 0.5) and the built-in output (default output,
    // "MacBook Pro Speakers", stereo, a settable main output volume at 0.5), both fed the noise floor.
    AudioHardware();
    // Running sessions hear that their machine is gone (Desktop::reset) and let go of it.
    ~AudioHardware();
    AudioHardware(const AudioHardware&) = delete;
    AudioHardware& operator=(const AudioHardware&) = delete;

    // This hardware as the audio facades see it.
    audio::Machine& machine() { return *machine_; }

    // Plugging in: a new id; the first input device plugged into a machine without one becomes the
    // default input (the same for outputs). Returns the id.
    std::uint32_t addDevice(AudioDeviceSpec spec);
    // Unplugging: the capture framework posts the disconnection for an input; a default device
    // unplugged hands its role to the first remaining device of that kind (or none). False when no
    // device has the UID.
    bool removeDevice(const std::string& uid);
    std::vector<AudioDevice> devices() const;
    std::optional<AudioDevice> device(std::uint32_t id) const;
    std::optional<AudioDevice> deviceWithUID(const std::string& uid) const;
    // The capture framework's device object of a plugged-in input: the same object for as long
    // as the device stays plugged in; null for an unknown id or a device without input channels.
    std::shared_ptr<audio::capture::Device> captureDevice(std::uint32_t id) const;

    // Defaults by id (0: none). Changing the default input calls its property listeners.
    std::uint32_t defaultInput() const;
    std::uint32_t defaultOutput() const;
    bool setDefaultInput(const std::string& uid);
    bool setDefaultOutput(const std::string& uid);
    // The capture framework's own default audio device when it differs from the system's (none:
    // the system default input).
    void setFrameworkDefaultInput(std::optional<std::string> uid);
    std::optional<std::string> frameworkDefaultInput() const;

    // Volume elements, for the hardware calls and for tests; none for an unknown device, an element
    // above 2 or one the device does not have.
    std::optional<VolumeElement> volumeElement(std::uint32_t id, bool input, std::uint32_t element) const;
    void setVolumeElement(const std::string& uid, bool input, std::uint32_t element, VolumeElement value);
    // A write through the hardware calls: false when absent, not settable or refusing.
    bool writeVolume(std::uint32_t id, bool input, std::uint32_t element, float value);

    // Feeds per input UID; an input without one gets the noise floor.
    void setFeed(const std::string& uid, AudioFeed feed);
    AudioFeed feed(const std::string& uid) const;
    // Frames per delivered buffer after conversion (1024 on a fresh machine), one buffer every
    // frames ÷ output rate seconds; tiny buffers carry no sample bytes at all (fewer than 4).
    void setBufferFrames(std::uint32_t frames);
    std::uint32_t bufferFrames() const;
    void setTinyBuffers(bool on);
    bool tinyBuffers() const;

    // Failure knobs. A device input error makes DeviceInput::make throw a DomainError of
    // "AVFoundationErrorDomain", code -11814, with the description; a refusing session answers
    // false to canAddInput / canAddOutput; a session that never runs stays not running after
    // startRunning.
    void setDeviceInputError(const std::string& uid, std::optional<std::string> description);
    std::optional<std::string> deviceInputError(const std::string& uid) const;
    void setSessionRefusesInput(bool on);
    bool sessionRefusesInput() const;
    void setSessionRefusesOutput(bool on);
    bool sessionRefusesOutput() const;
    void setSessionNeverRuns(bool on);
    bool sessionNeverRuns() const;
    // Posts a runtime error with the code for every running session, on the main queue; those
    // sessions stop running.
    void postRuntimeError(int code);
    // The program's executable reads as gone from disk (its bundle replaced under it): while on,
    // foundation::Bundle::main().executablePath() answers the path with " (deleted)" appended, as
    // Linux reports a replaced binary, so no file exists there; bundlePath() stays where it was.
    void setExecutableMissing(bool on);
    bool executableMissing() const;

    // Microphone permission: raw status 0 (not determined) to 3 (authorised); the answer a prompt
    // gets (yes on a fresh machine); how often the prompt was shown.
    int microphoneAuthorization() const;
    void setMicrophoneAuthorization(int raw);
    void setMicrophonePromptAnswer(bool granted);
    bool microphonePromptAnswer() const;
    // Shows the prompt: counts it, stores the answer's status and returns the answer.
    bool promptForMicrophone();
    int microphonePromptCount() const;

    // Property listeners of the default input: each runs as a job of the queue it was added with
    // (null: the main queue) whenever the default input changes. A removal names the id and the
    // same queue; anything else removes nothing and answers false. A job already posted does not
    // run once its listener is removed.
    using Listener = std::function<void()>;
    std::uint64_t addDefaultInputListener(Listener listener, dispatch::Queue* queue = nullptr);
    bool removeDefaultInputListener(std::uint64_t id, dispatch::Queue* queue = nullptr);

    // Running sessions register themselves so that unplugging, runtime errors, a new feed and the
    // end of this machine reach them. Called outside the hardware's lock; any may be empty.
    struct RunningSession {
        std::function<void(const std::string& uid)> deviceRemoved;
        std::function<void(int code)> runtimeError;
        std::function<void(const std::string& uid)> feedChanged;
        std::function<void()> hardwareGone;
    };
    std::uint64_t addRunningSession(RunningSession session);
    void removeRunningSession(std::uint64_t id);

    // System audio, from this moment on in (virtual) time, heard by a tap or not.
    void setSystemAudio(SystemAudio audio);
    SystemAudio systemAudio() const;
    // Granted on a fresh machine; denied makes creating a tap answer illegalOperationError.
    void setSystemAudioPermission(SystemAudioPermission permission);
    SystemAudioPermission systemAudioPermission() const;
    // A status the step answers instead of succeeding (noError: it works).
    void setCaptureStepStatus(CaptureStep step, audio::hardware::Status status);
    audio::hardware::Status captureStepStatus(CaptureStep step) const;
    // The nominal rate aggregates report instead of their own (none: their own; not positive or
    // not a number: the rate cannot be read). The device still runs at its own rate.
    void setAggregateNominalRate(std::optional<double> rate);
    std::optional<double> aggregateNominalRate() const;
    void setIOBufferShape(IOBufferShape shape);
    IOBufferShape ioBufferShape() const;
    // A stalled aggregate delivers nothing until resumed.
    void setAggregateStalled(bool on);
    bool aggregateStalled() const;
    // Runs on the client's queue before each delivery (a test holds the queue up in it); empty: none.
    void setDeliveryGate(std::function<void()> gate);
    // Every tap and aggregate device made, in order, with its description and whether it is gone.
    std::vector<ProcessTapRecord> processTapRecords() const;
    std::vector<AggregateDeviceRecord> aggregateDeviceRecords() const;

    // The hardware calls of system-audio capture (through the machine).
    audio::hardware::Status createProcessTap(const audio::hardware::ProcessTapDescription& description,
                                             std::uint32_t& id);
    audio::hardware::Status destroyProcessTap(std::uint32_t id);
    audio::hardware::Status createAggregateDevice(const nlohmann::json& description, std::uint32_t& id);
    audio::hardware::Status destroyAggregateDevice(std::uint32_t id);
    audio::hardware::Status aggregateNominalRate(std::uint32_t id, double& rate) const;
    audio::hardware::Status createIOProc(std::uint32_t device, dispatch::Queue* queue,
                                         audio::hardware::IOBlock block,
                                         std::optional<audio::hardware::IOProcID>& procID);
    audio::hardware::Status destroyIOProc(std::uint32_t device, audio::hardware::IOProcID procID);
    audio::hardware::Status startDevice(std::uint32_t device, audio::hardware::IOProcID procID);
    audio::hardware::Status stopDevice(std::uint32_t device, audio::hardware::IOProcID procID);

    struct SystemCapture;

  private:
    mutable std::recursive_mutex m_;
    std::vector<AudioDevice> devices_;
    std::uint32_t nextId_ = 40;
    std::uint32_t defaultInput_ = 0;
    std::uint32_t defaultOutput_ = 0;
    std::optional<std::string> frameworkDefault_;
    std::map<std::string, AudioFeed> feeds_;
    std::uint32_t bufferFrames_ = 1024;
    bool tinyBuffers_ = false;
    std::map<std::string, std::string> inputErrors_;
    bool refusesInput_ = false;
    bool refusesOutput_ = false;
    bool neverRuns_ = false;
    bool executableMissing_ = false;
    int authorization_ = 0;
    bool promptAnswer_ = true;
    int prompts_ = 0;
    struct ListenerEntry;
    std::map<std::uint64_t, std::shared_ptr<ListenerEntry>> listeners_;
    mutable std::map<std::uint32_t, std::shared_ptr<audio::capture::Device>> captureDevices_;
    std::map<std::uint64_t, RunningSession> sessions_;
    std::uint64_t nextHandle_ = 1;
    // Shared with running aggregates, which outlive no machine: they stop once it is gone.
    std::shared_ptr<SystemCapture> capture_;
    std::unique_ptr<audio::Machine> machine_;
};

} // namespace platform::sim
