#pragma once
// Turns accelerometer samples into slaps: a classifier of sudden impulses out of calm, a reducer
// that thins the raw sensor stream before it, and the detector that runs the classifier on a
// queue of its own and delivers slaps and availability on the main queue.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "hardware/HardwareServices.hpp"
#include "hardware/slap/SlapSampleSource.hpp"
#include "settings/SettingsTypes.hpp"

namespace quorvel {

// A plain value: no clock, thread or allocation of its own; everything comes from the samples.
struct SlapImpulseClassifier {
    struct Tuning {
        double impulseThreshold = 0; // g
        double cooldown = 0;         // s
        double warmup = 0;           // s
        double settleWindow = 0;     // s
        double lidQuietPeriod = 0;   // s
        double adaptiveNoiseMultiplier = 0;

        static Tuning standard(SlapSensitivity sensitivity);
    };
    struct Vector {
        double x = 0, y = 0, z = 0;
    };
    struct Candidate {
        double beganAt = 0;   // s
        double peak = 0;      // g
        double threshold = 0; // g, the effective threshold the impulse crossed
    };

    Tuning tuning;
    std::optional<Vector> gravity; // slowly follows the device's rest vector
    std::optional<Vector> previous;
    std::optional<double> previousTimestamp;
    double warmUntil = std::numeric_limits<double>::max();
    double cooldownUntil = 0;
    double noiseEMA = 0;  // average deviation while quiet (g)
    double motionEMA = 0; // average deviation (g)
    std::optional<Candidate> candidate;

    explicit SlapImpulseClassifier(Tuning tuning = Tuning::standard(SlapSensitivity::balanced));
    // Forgets everything learned; the tuning stays.
    void reset();
    std::optional<SlapEvent> ingest(const SlapSample& sample);

  private:
    void seed(const Vector& a, double t);
};

// Keeps, out of each bucket of `interval` seconds, the sample farthest from the last one emitted,
// so a short peak survives the thinning.
struct SlapSampleCadenceReducer {
    double interval = 0.008;
    std::optional<SlapSample> lastOutput;
    std::optional<SlapSample> pending;
    double pendingDistance = -std::numeric_limits<double>::infinity();
    bool lidMovedInBucket = false;

    explicit SlapSampleCadenceReducer(double interval = 0.008);
    void reset();
    std::optional<SlapSample> ingest(const SlapSample& sample);

  private:
    void clearBucket();
};

// The shell's detector over any sample source. Public state and both callbacks belong to the main
// thread; the classifier lives on the queue "ru.quorvel.slap.classifier". Events carry the
// generation they were detected under, so a disable drops whatever is still on its way.
class SlapSourceDetector final : public SlapDetector {
  public:
    // Installs its callbacks on the source (holding the detector weakly); doesn't start it.
    SlapSourceDetector(SlapSensitivity sensitivity, std::shared_ptr<SlapSampleSource> source,
                       std::function<void(const SlapEvent&)> onSlap);
    // Clears the source's callbacks and stops it.
    ~SlapSourceDetector() override;
    SlapSourceDetector(const SlapSourceDetector&) = delete;
    SlapSourceDetector& operator=(const SlapSourceDetector&) = delete;

    // Any thread; applied on the main queue (at once when called there).
    void setEnabled(bool enabled) override;
    void setEnabledOnMain(bool enabled);
    void setSensitivity(SlapSensitivity sensitivity) override;
    // Returns only after the source was stopped; from another thread it waits for the main queue.
    void shutdown() override;

    // The source's side: a sample on its own thread, an availability report on any thread.
    void consume(const SlapSample& sample);
    void sourceAvailabilityChanged(bool available);

    // Main thread.
    bool isEnabled() const;
    SlapDetectorAvailability availability() const;
    SlapSensitivity sensitivity() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quorvel
