#pragma once
// What the slap detector consumes: accelerometer samples in g and seconds of uptime, from any
// source that can be started and stopped (the built-in accelerometer, or a scripted one in tests).

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvel {

struct SlapSample {
    double x = 0; // g
    double y = 0;
    double z = 0;
    double timestamp = 0;     // seconds of uptime when the sample was received
    bool lidIsMoving = false; // the lid was moving shortly before this sample

    friend bool operator==(const SlapSample&, const SlapSample&) = default;
};

// A source calls `onSample` with already reduced samples, and `onAvailabilityChange` (true: the
// sensor delivers data), on a thread of its own choosing. The callbacks may be replaced or cleared
// from another thread while the source runs, so they are kept behind a lock; a source delivers
// through emitSample/emitAvailability, which call outside the lock (a callback may stop the source).
class SlapSampleSource {
  public:
    using SampleCallback = std::function<void(const SlapSample&)>;
    using AvailabilityCallback = std::function<void(bool)>;

    virtual ~SlapSampleSource() = default;

    SampleCallback onSample() const {
        std::lock_guard lock(callbackMutex_);
        return sampleCallback_ ? *sampleCallback_ : SampleCallback{};
    }
    void setOnSample(SampleCallback callback) {
        auto stored = callback ? std::make_shared<const SampleCallback>(std::move(callback)) : nullptr;
        std::lock_guard lock(callbackMutex_);
        sampleCallback_ = std::move(stored);
    }
    AvailabilityCallback onAvailabilityChange() const {
        std::lock_guard lock(callbackMutex_);
        return availabilityCallback_ ? *availabilityCallback_ : AvailabilityCallback{};
    }
    void setOnAvailabilityChange(AvailabilityCallback callback) {
        auto stored = callback ? std::make_shared<const AvailabilityCallback>(std::move(callback)) : nullptr;
        std::lock_guard lock(callbackMutex_);
        availabilityCallback_ = std::move(stored);
    }

    virtual void start() = 0;
    virtual void stop() = 0;

  protected:
    // Per-sample path: takes a reference, never copies the callback itself, so nothing is allocated.
    void emitSample(const SlapSample& sample) const {
        std::shared_ptr<const SampleCallback> callback;
        {
            std::lock_guard lock(callbackMutex_);
            callback = sampleCallback_;
        }
        if (callback) (*callback)(sample);
    }
    void emitAvailability(bool available) const {
        std::shared_ptr<const AvailabilityCallback> callback;
        {
            std::lock_guard lock(callbackMutex_);
            callback = availabilityCallback_;
        }
        if (callback) (*callback)(available);
    }

  private:
    mutable std::mutex callbackMutex_;
    std::shared_ptr<const SampleCallback> sampleCallback_;
    std::shared_ptr<const AvailabilityCallback> availabilityCallback_;
};

} // namespace quorvel
