#pragma once
// Both sides of a call in one clocked input: a private process tap of everything the machine plays,
// mixed to mono, joined with the microphone in a private aggregate device. Every delivery becomes
// one mono stream at the device's rate, handed to `onSamples` on the capture's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio/Hardware.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace platform::dispatch {
class Queue;
}

namespace quorvel {

class SystemAudioCapture : public std::enable_shared_from_this<SystemAudioCapture> {
  public:
    // Which step of setting up failed, with the hardware's status.
    class CaptureError : public std::runtime_error {
      public:
        enum class Kind { tap, aggregate, ioProc, start };
        CaptureError(Kind kind, std::int32_t status);
        Kind kind() const { return kind_; }
        std::int32_t status() const { return status_; }
        bool operator==(const CaptureError& other) const {
            return kind_ == other.kind_ && status_ == other.status_;
        }

      private:
        Kind kind_;
        std::int32_t status_;
    };

    static constexpr const char* tapName = "Quorvel call tap";
    static constexpr const char* aggregateName = "Quorvel Call";
    static constexpr const char* aggregateUIDPrefix = "ru.quorvel.call.";
    static constexpr double defaultSampleRate = 48000;

    // Must be owned by a std::shared_ptr: the input callback holds the capture weakly.
    SystemAudioCapture(std::shared_ptr<platform::dispatch::Queue> queue,
                       std::function<void(std::vector<float>)> onSamples);
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Creates the tap and the aggregate device; afterwards sampleRate() is the device's rate.
    void prepare(const std::optional<std::string>& micUID);
    // Registers the input callback on the queue and starts the device.
    void run();
    void start(const std::optional<std::string>& micUID);
    // Tears everything down; safe more than once and after a failure.
    void stop();

    // One delivery of the aggregate device, on the queue.
    void handle(const platform::audio::AudioBufferList& input);

    // The aggregate description for a tap UUID, with or without a microphone.
    static nlohmann::json aggregateDescription(const std::string& tapUUID,
                                               const std::optional<std::string>& micUID);

    platform::audio::hardware::ObjectID tapID() const { return tapID_; }
    platform::audio::hardware::ObjectID aggregateID() const { return aggregateID_; }
    std::optional<platform::audio::hardware::IOProcID> procID() const { return procID_; }
    double sampleRate() const { return sampleRate_; }
    std::set<int> heardStreams() const;
    int streamCount() const;

  private:
    void tearDown();

    platform::audio::hardware::ObjectID tapID_ = 0;
    platform::audio::hardware::ObjectID aggregateID_ = 0;
    std::optional<platform::audio::hardware::IOProcID> procID_;
    double sampleRate_ = defaultSampleRate;
    std::shared_ptr<platform::dispatch::Queue> queue_;
    std::function<void(std::vector<float>)> onSamples_;
    mutable std::mutex streamsLock_;
    std::set<int> heardStreams_;
    int streamCount_ = 0;
};

} // namespace quorvel
