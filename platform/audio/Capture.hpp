#pragma once
// Audio capture as the capture framework offers it: the microphone authorisation, capture devices
// by unique id, a device input, an audio data output that converts to the format its settings ask
// for and hands sample buffers to a delegate on a queue, and the session that joins them. The
// machine's audio hardware (AudioBackend.hpp) supplies devices, permission and what each input
// delivers.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio/SampleBuffer.hpp"

namespace platform::dispatch {
class Queue;
}

namespace platform::audio::capture {

// Raw values as the system has them.
enum class AuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };
AuthorizationStatus authorizationStatus();
// Asks the user when undecided (the system's prompt) and answers; a decided status answers at once
// without a prompt. The completion runs on a global queue.
void requestAccess(std::function<void(bool granted)> completion);

// Notification names (default centre). A disconnection's sender and object are the Device; a
// runtime error's sender is the Session and its user info holds the error under
// sessionErrorKey as {"domain": ..., "code": ..., "description": ...}.
inline constexpr const char* deviceWasDisconnectedNotification = "AVCaptureDeviceWasDisconnectedNotification";
inline constexpr const char* sessionRuntimeErrorNotification = "AVCaptureSessionRuntimeErrorNotification";
inline constexpr const char* sessionErrorKey = "AVCaptureSessionErrorKey";

// Output settings keys.
inline constexpr const char* formatIDKey = "AVFormatIDKey";
inline constexpr const char* sampleRateKey = "AVSampleRateKey";
inline constexpr const char* numberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* linearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* linearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* linearPCMIsBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* linearPCMIsNonInterleavedKey = "AVLinearPCMIsNonInterleaved";

// An audio capture device. Devices are the same object for as long as the device stays plugged in.
class Device {
  public:
    // The input device with this unique id; null when none is plugged in.
    static std::shared_ptr<Device> withUniqueID(const std::string& uniqueID);
    // The framework's default audio device; null when there is no input device.
    static std::shared_ptr<Device> defaultAudioDevice();

    const std::string& uniqueID() const { return uniqueID_; }
    const std::string& localizedName() const { return localizedName_; }

    Device(std::string uniqueID, std::string localizedName)
        : uniqueID_(std::move(uniqueID)), localizedName_(std::move(localizedName)) {}

  private:
    std::string uniqueID_;
    std::string localizedName_;
};

class DeviceInput {
  public:
    // Throws platform::foundation::DomainError with the device's description when the input
    // cannot be created.
    static std::shared_ptr<DeviceInput> make(std::shared_ptr<Device> device);
    const std::shared_ptr<Device>& device() const { return device_; }

    explicit DeviceInput(std::shared_ptr<Device> device) : device_(std::move(device)) {}

  private:
    std::shared_ptr<Device> device_;
};

class AudioDataOutput;

class SampleBufferDelegate {
  public:
    virtual ~SampleBufferDelegate() = default;
    // Called on the delegate's queue for every buffer while the session runs.
    virtual void captureOutput(AudioDataOutput& output, const SampleBuffer& buffer) = 0;
};

class AudioDataOutput {
  public:
    static std::shared_ptr<AudioDataOutput> make() { return std::make_shared<AudioDataOutput>(); }

    // A JSON object of the settings keys above. Linear PCM 32-bit float, native endian, any rate
    // and channel count; throws std::invalid_argument for anything else. Keys left out take the
    // device's own rate and channel count, non-interleaved.
    void setAudioSettings(nlohmann::json settings);
    nlohmann::json audioSettings() const;
    // The delegate is held weakly; a null delegate detaches it.
    void setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> delegate,
                                 std::shared_ptr<dispatch::Queue> queue);
    std::shared_ptr<SampleBufferDelegate> sampleBufferDelegate() const;
    std::shared_ptr<dispatch::Queue> sampleBufferCallbackQueue() const;

  private:
    mutable std::mutex m_;
    nlohmann::json settings_ = nlohmann::json::object();
    std::weak_ptr<SampleBufferDelegate> delegate_;
    std::shared_ptr<dispatch::Queue> queue_;
};

struct SessionState;

// One capture session. While it runs with an input and an audio data output, the input's device
// delivers buffers to the output's delegate on virtual (or real) time, converted to the output's
// format; the device's feed starts from its beginning when the session starts running. Adding
// what canAdd… refuses throws std::invalid_argument. A runtime error, or the input's device
// unplugged, stops the session (isRunning answers false).
class Session {
  public:
    static std::shared_ptr<Session> make();
    ~Session();

    void beginConfiguration();
    void commitConfiguration();
    bool canAddInput(const std::shared_ptr<DeviceInput>& input) const;
    void addInput(std::shared_ptr<DeviceInput> input);
    void removeInput(const std::shared_ptr<DeviceInput>& input);
    std::vector<std::shared_ptr<DeviceInput>> inputs() const;
    bool canAddOutput(const std::shared_ptr<AudioDataOutput>& output) const;
    void addOutput(std::shared_ptr<AudioDataOutput> output);
    void removeOutput(const std::shared_ptr<AudioDataOutput>& output);
    std::vector<std::shared_ptr<AudioDataOutput>> outputs() const;

    // Blocks until the session runs or failed to; isRunning() then tells which.
    void startRunning();
    void stopRunning();
    bool isRunning() const;

    explicit Session(std::shared_ptr<SessionState> state);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

  private:
    std::shared_ptr<SessionState> state_;
};

} // namespace platform::audio::capture
