#pragma once
// The built-in accelerometer as a slap sample source: the accelerometer's and the lid angle
// sensor's HID reports, read on a worker thread with its own run loop. It listens passively through
// one HID manager per sensor; when the accelerometer is missing or silent it opens the exact
// device itself, with the guard helper holding the sensor's lease (switching it on, proving that
// it delivers, and off again when the device is let go).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hardware/slap/SlapGuardLease.hpp"
#include "hardware/slap/SlapSampleSource.hpp"

namespace quorvel {

namespace SlapHIDReportParser {
// x, y and z in g from a 22-byte accelerometer report; none for any other length.
std::optional<std::array<double, 3>> acceleration(const std::uint8_t* report, std::size_t length);
// The lid angle (0 to 511) from a report of id 1 with at least 3 bytes; none otherwise.
std::optional<double> lidAngle(const std::uint8_t* report, std::size_t length);
} // namespace SlapHIDReportParser

class SlapHIDSampleSource final : public SlapSampleSource {
  public:
    enum class SensorKind { accelerometer, lid };

    struct Collaborators {
        // The product's goes through the guard client (GlobeGuard::slapLease()).
        SlapGuardLease lease;
        // Runs on the worker before it publishes its run loop (tests hold the start-up there).
        std::function<void()> workerStarting;
    };

    explicit SlapHIDSampleSource(Collaborators collaborators);
    // Stops first.
    ~SlapHIDSampleSource() override;

    // Any thread. A second start while the worker exists does nothing.
    void start() override;
    // Any thread, at most 3.0 s; a worker that misses the deadline finishes its teardown alone.
    void stop() override;

    SlapHIDSampleSource(const SlapHIDSampleSource&) = delete;
    SlapHIDSampleSource& operator=(const SlapHIDSampleSource&) = delete;

    struct Core;

  private:
    // The worker's way out to the handlers; it outlives the source when a stop missed its deadline.
    void deliverSample(const SlapSample& sample) const { emitSample(sample); }
    void deliverAvailability(bool available) const { emitAvailability(available); }

    std::shared_ptr<Core> core_;
};

const char* sensorKindName(SlapHIDSampleSource::SensorKind kind);

} // namespace quorvel
