/*
 * Records system sound and, when given, a microphone through one aggregate device. Setup runs in a
 * fixed order: tap, aggregate device holding the tap, input callback, device start; teardown
 * undoes it in reverse. The stored IDs double as state, with 0 or none meaning that the step is
 * not in place. Once running, each delivery is split into mono streams, measured, mixed and passed
 * to the callback. The stream statistics have their own lock because they can be read from other
 * threads while deliveries arrive.
 */
#include "calls/SystemAudioCapture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calls/MonoMixer.hpp"
#include "dictation/AudioDevices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UUID.hpp"

namespace quorvel {

namespace hw = platform::audio::hardware;

namespace {

// A stream counts as heard once a sample passes this level.
constexpr float heardPeak = 0.002f;

const char* stepName(SystemAudioCapture::CaptureError::Kind kind) {
    switch (kind) {
    case SystemAudioCapture::CaptureError::Kind::tap: return "the process tap could not be created";
    case SystemAudioCapture::CaptureError::Kind::aggregate:
        return "the aggregate device could not be created";
    case SystemAudioCapture::CaptureError::Kind::ioProc: return "the input callback could not be registered";
    case SystemAudioCapture::CaptureError::Kind::start: return "the device could not be started";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

} // namespace

SystemAudioCapture::CaptureError::CaptureError(Kind kind, std::int32_t status)
    : std::runtime_error(std::string("System audio capture failed: ") + stepName(kind) + " (status " +
                         std::to_string(status) + ")"),
      kind_(kind), status_(status) {}

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<platform::dispatch::Queue> queue,
                                       std::function<void(std::vector<float>)> onSamples)
    : queue_(std::move(queue)), onSamples_(std::move(onSamples)) {}

// Only builds the description and creates no device. The fresh UUID gives each aggregate its own
// UID, so two captures do not collide.
nlohmann::json SystemAudioCapture::aggregateDescription(const std::string& tapUUID,
                                                        const std::optional<std::string>& micUID) {
    nlohmann::json description = {
        {hw::aggregateNameKey, aggregateName},
        {hw::aggregateUIDKey, std::string(aggregateUIDPrefix) + platform::foundation::UUID().uuidString()},
        {hw::aggregateIsPrivateKey, true},
        {hw::aggregateSubDeviceListKey, nlohmann::json::array()},
        {hw::aggregateTapListKey,
         nlohmann::json::array({{{hw::subTapUIDKey, tapUUID}, {hw::subTapDriftCompensationKey, true}}})},
    };
    // The microphone, when present, is also the main sub-device, whose clock the aggregate
    // follows. Without one the sub-device list stays empty and the tap is the only input.
    if (micUID) {
        description[hw::aggregateSubDeviceListKey].push_back(
            {{hw::subDeviceUIDKey, *micUID}, {hw::subDeviceDriftCompensationKey, true}});
        description[hw::aggregateMainSubDeviceKey] = *micUID;
    }
    return description;
}

void SystemAudioCapture::prepare(const std::optional<std::string>& micUID) {
    // The empty exclusion list means that every process is tapped; unmuted keeps the sound audible
    // to the user while it is captured.
    auto tap = hw::ProcessTapDescription::monoGlobalTapButExcludeProcesses({});
    tap.name = tapName;
    tap.isPrivate = true;
    tap.muteBehavior = hw::TapMuteBehavior::unmuted;
    hw::ObjectID tapID = 0;
    const hw::Status tapStatus = hw::createProcessTap(tap, tapID);
    if (tapStatus != hw::noError || tapID == 0) throw CaptureError(CaptureError::Kind::tap, tapStatus);
    tapID_ = tapID;

    hw::ObjectID aggregateID = 0;
    const hw::Status status = hw::createAggregateDevice(aggregateDescription(tap.uuid, micUID), aggregateID);
    // The tap already exists here, so it is destroyed before throwing and the object is back in
    // its unprepared state.
    if (status != hw::noError || aggregateID == 0) {
        hw::destroyProcessTap(tapID_);
        tapID_ = 0;
        throw CaptureError(CaptureError::Kind::aggregate, status);
    }
    aggregateID_ = aggregateID;
    // Known before the device runs, so a caller that uses prepare() and run() separately can set
    // up for this rate in between. An unreadable rate falls back to 48000.
    sampleRate_ = AudioDevices::nominalSampleRate(aggregateID_).value_or(defaultSampleRate);
}

void SystemAudioCapture::run() {
    // Needs a successful prepare() first; -1 marks the missing device and is not a hardware
    // status.
    if (aggregateID_ == 0) throw CaptureError(CaptureError::Kind::start, -1);
    std::optional<hw::IOProcID> procID;
    // The weak reference keeps the registered callback from prolonging the capture's life. If the
    // object is gone, or was never owned by a shared_ptr, the lock comes back empty and the
    // delivery is dropped.
    const hw::Status status = hw::createIOProcIDWithBlock(
        aggregateID_, queue_.get(),
        [weak = weak_from_this()](const platform::audio::AudioBufferList& input) {
            if (auto capture = weak.lock()) capture->handle(input);
        },
        procID);
    if (status != hw::noError || !procID) {
        // Failure here or at the start below also removes the tap and the aggregate, so prepare()
        // must run again before another attempt.
        tearDown();
        throw CaptureError(CaptureError::Kind::ioProc, status);
    }
    procID_ = procID;
    if (const hw::Status started = hw::startDevice(aggregateID_, *procID_); started != hw::noError) {
        tearDown();
        throw CaptureError(CaptureError::Kind::start, started);
    }
}

void SystemAudioCapture::start(const std::optional<std::string>& micUID) {
    prepare(micUID);
    run();
}

void SystemAudioCapture::stop() { tearDown(); }

// The order matters: the device stops before its callback is removed, and the aggregate goes
// before the tap it refers to. Clearing each ID makes a repeated call do nothing and lets a
// half-finished setup be undone.
void SystemAudioCapture::tearDown() {
    if (aggregateID_ != 0) {
        if (procID_) {
            hw::stopDevice(aggregateID_, *procID_);
            hw::destroyIOProcID(aggregateID_, *procID_);
            procID_.reset();
        }
        hw::destroyAggregateDevice(aggregateID_);
        aggregateID_ = 0;
    }
    if (tapID_ != 0) {
        hw::destroyProcessTap(tapID_);
        tapID_ = 0;
    }
}

// Treats the buffers as 32-bit float samples. A stereo buffer of 4096 bytes holds 1024 floats and
// becomes 512 mono samples.
void SystemAudioCapture::handle(const platform::audio::AudioBufferList& input) {
    std::vector<std::vector<float>> streams;
    streams.reserve(input.buffers.size());
    for (const auto& buffer : input.buffers) {
        if (!buffer.data || buffer.dataByteSize == 0) continue;
        std::vector<float> samples(buffer.dataByteSize / sizeof(float));
        if (!samples.empty()) std::memcpy(samples.data(), buffer.data, samples.size() * sizeof(float));
        // A channel count of 0 is taken as mono.
        const int channels = buffer.numberChannels == 0 ? 1 : static_cast<int>(buffer.numberChannels);
        streams.push_back(channels > 1 ? MonoMixer::monoFromInterleaved(samples, channels)
                                       : std::move(samples));
    }
    {
        // The lock covers only the statistics. The callback below runs outside it, so it may call
        // heardStreams() or streamCount() without deadlock.
        std::lock_guard lock(streamsLock_);
        for (std::size_t i = 0; i < streams.size(); ++i) {
            float peak = 0.0f;
            for (float sample : streams[i]) peak = std::max(peak, std::fabs(sample));
            if (peak > heardPeak) heardStreams_.insert(static_cast<int>(i));
        }
        // Keeps the largest count seen, so a delivery with fewer filled buffers does not lower it.
        streamCount_ = std::max(streamCount_, static_cast<int>(streams.size()));
    }
    std::vector<float> mixed = MonoMixer::mix(streams);
    // Nothing is passed on when no buffer held samples, so the receiver does not get empty
    // deliveries.
    if (!mixed.empty() && onSamples_) onSamples_(std::move(mixed));
}

// Returns a copy made under the lock, which the caller can go through while new deliveries change
// the original.
std::set<int> SystemAudioCapture::heardStreams() const {
    std::lock_guard lock(streamsLock_);
    return heardStreams_;
}

int SystemAudioCapture::streamCount() const {
    std::lock_guard lock(streamsLock_);
    return streamCount_;
}

} // namespace quorvel
