/*
 * Turns acceleration samples into slap events. A source hands samples to SlapSourceDetector, which
 * judges them one by one on a serial queue and posts each event to the main queue, where it is
 * delivered only if the detector hasn't been switched since. The classifier measures each sample
 * against a slowly following gravity estimate, opens a candidate on a sharp rise from rest and
 * reports it once the reading falls back. The cadence reducer is a separate step that thins a
 * stream while keeping the strongest reading of each interval. Switches and sensitivity live on
 * the main thread and reach the classifier through a blocking call to its queue.
 */
#include "hardware/slap/SlapDetector.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"

namespace quorvel {

namespace {

namespace dispatch = platform::dispatch;

using SlapDetectorVector = SlapImpulseClassifier::Vector;

// Past this the reading can't be a real acceleration of the case.
constexpr double slapDetectorMaxMagnitude = 32.0;
// Samples farther apart than this are not compared: both the classifier and the reducer start over.
constexpr double slapDetectorMaxGap = 0.25;

double slapDetectorLength(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }
double slapDetectorDistance(const SlapDetectorVector& a, const SlapDetectorVector& b) {
    return slapDetectorLength(a.x - b.x, a.y - b.y, a.z - b.z);
}
// The share an average of time constant `tau` moves towards a new value after `h` seconds.
double slapDetectorBlend(double h, double tau) { return -std::expm1(-h / tau); }

} // namespace

// ---------------------------------------------------------------------------------------------

SlapImpulseClassifier::Tuning SlapImpulseClassifier::Tuning::standard(SlapSensitivity sensitivity) {
    Tuning t;
    // The other limits scale with this one, so high sensitivity also demands a calmer start: the
    // rest limit in ingest(), 0.22 of the threshold, is about 0.031 instead of 0.057.
    t.impulseThreshold = sensitivity == SlapSensitivity::high ? 0.14 : 0.26;
    t.cooldown = 0.9;
    t.warmup = 0.35;
    t.settleWindow = 0.12;
    t.lidQuietPeriod = 0.35;
    t.adaptiveNoiseMultiplier = 6.0;
    return t;
}

SlapImpulseClassifier::SlapImpulseClassifier(Tuning initialTuning) : tuning(initialTuning) {}

void SlapImpulseClassifier::reset() { *this = SlapImpulseClassifier(tuning); }

// Takes the whole reading as gravity, so the distance from it starts at 0. The averages, candidate
// and cooldown are left alone; after a gap the caller clears the first two itself.
void SlapImpulseClassifier::seed(const Vector& a, double t) {
    gravity = a;
    previous = a;
    previousTimestamp = t;
    warmUntil = t + tuning.warmup;
}

// The averages are updated before the lid, warm-up and cooldown checks, so they keep following the
// case while no slap can be reported. A rejected sample returns before it changes any state.
std::optional<SlapEvent> SlapImpulseClassifier::ingest(const SlapSample& sample) {
    const double t = sample.timestamp;
    if (!std::isfinite(t) || !std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z))
        return std::nullopt;
    const Vector a{sample.x, sample.y, sample.z};
    if (slapDetectorLength(a.x, a.y, a.z) > slapDetectorMaxMagnitude) return std::nullopt;
    if (!previousTimestamp || !gravity || !previous) {
        seed(a, t);
        return std::nullopt;
    }
    const double dt = t - *previousTimestamp;
    // Repeated or older timestamps are dropped here, which also keeps the division by dt below
    // valid.
    if (!(dt > 0)) return std::nullopt;
    if (dt > slapDetectorMaxGap) {
        seed(a, t);
        // The cooldown is kept: a gap in the samples doesn't shorten it.
        candidate.reset();
        noiseEMA = 0;
        motionEMA = 0;
        return std::nullopt;
    }

    const double thr = tuning.impulseThreshold;
    const double m = slapDetectorDistance(a, *gravity);
    // The average before this sample, so that the impulse itself doesn't count as earlier motion
    // in the rest check.
    const double m0 = motionEMA;
    // A fast sensor sees a smaller step per sample; scale the jerk to a 10 ms step.
    const double r = dt < 0.01 ? std::min(0.01 / dt, 8.0) : 1.0;
    // With 2.5 ms between samples the factor is 4; the cap of 8 takes hold below 1.25 ms.
    const double jerk = slapDetectorDistance(a, *previous) * r;

    const bool quiet = m < 0.65 * thr;
    const double h = std::min(dt, 0.05);
    // Gravity follows quickly at rest and slowly during motion, so a slap is hardly absorbed into
    // it. With h capped at 0.05 s, one sample moves it by at most about 7 percent.
    const double g = slapDetectorBlend(h, quiet ? 0.7 : 2.5);
    gravity->x += (a.x - gravity->x) * g;
    gravity->y += (a.y - gravity->y) * g;
    gravity->z += (a.z - gravity->z) * g;
    previous = a;
    previousTimestamp = t;
    motionEMA = m0 + slapDetectorBlend(h, 0.22) * (m - m0);
    // Only quiet samples feed the noise level; otherwise a slap would raise the threshold for the
    // next one.
    if (quiet) noiseEMA += slapDetectorBlend(h, 0.8) * (m - noiseEMA);

    if (sample.lidIsMoving) {
        candidate.reset();
        warmUntil = t + tuning.lidQuietPeriod;
        // After the quiet period the rest check must pass too: from thr, with no motion left, the
        // average needs about 0.33 s to fall below 0.22 of it.
        motionEMA = std::max(motionEMA, thr);
        return std::nullopt;
    }
    if (warmUntil > t) return std::nullopt;

    if (candidate) {
        candidate->peak = std::max(candidate->peak, m);
        const double elapsed = t - candidate->beganAt;
        const double c = candidate->threshold;
        // A slap is short: the reading must fall back. With c = 0.26 and a peak of 0.5 the limit
        // is max(0.143, 0.225) = 0.225, and the last value of the event is (0.5 - 0.26) / 0.52,
        // about 0.46.
        if (elapsed >= 0.012 && m <= std::max(0.55 * c, 0.45 * candidate->peak)) {
            const double peak = candidate->peak;
            candidate.reset();
            cooldownUntil = t + tuning.cooldown;
            return SlapEvent{t, peak, std::clamp((peak - c) / std::max(2 * c, 0.001), 0.0, 1.0)};
        }
        // No fall within the window means a longer movement, such as lifting; it is dropped
        // without starting a cooldown.
        if (elapsed > tuning.settleWindow) candidate.reset();
        return std::nullopt;
    }

    if (cooldownUntil > t) return std::nullopt;
    // At threshold 0.26, a noise level of 0.01 gives 0.10 and changes nothing, while 0.05 raises
    // the limit to 0.34.
    const double effective = std::max(thr, noiseEMA * tuning.adaptiveNoiseMultiplier + 0.04);
    // Already moving: a rise now is part of that motion, not a slap.
    if (m0 > 0.22 * thr) return std::nullopt;
    // A slow tilt can reach the distance but not the jerk. The limit is stored, so later noise
    // doesn't move the candidate's release point.
    if (jerk >= 0.55 * effective && m >= effective) candidate = Candidate{t, m, effective};
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

SlapSampleCadenceReducer::SlapSampleCadenceReducer(double bucket) : interval(bucket) {}

void SlapSampleCadenceReducer::reset() {
    lastOutput.reset();
    clearBucket();
}

void SlapSampleCadenceReducer::clearBucket() {
    pending.reset();
    pendingDistance = -std::numeric_limits<double>::infinity();
    lidMovedInBucket = false;
}

// The first sample, and the first after a gap, pass at once. With an interval of 0.01 and the last
// output at 1.000, samples at 1.004 (distance 0.3) and 1.011 (distance 0.1) give the first one's
// reading stamped 1.011.
std::optional<SlapSample> SlapSampleCadenceReducer::ingest(const SlapSample& sample) {
    if (!(interval > 0) || !std::isfinite(sample.timestamp)) return std::nullopt;
    // A non-finite axis would poison every distance comparison of its bucket.
    if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z)) return std::nullopt;
    if (!lastOutput) {
        lastOutput = sample;
        return sample;
    }
    const double dt = sample.timestamp - lastOutput->timestamp;
    if (!(dt > 0)) return std::nullopt;
    if (dt > slapDetectorMaxGap) {
        clearBucket();
        lastOutput = sample;
        return sample;
    }
    // Kept for the whole bucket, since the sample that wins may not be the one that carried the
    // flag.
    if (sample.lidIsMoving) lidMovedInBucket = true;
    const double d =
        slapDetectorDistance({sample.x, sample.y, sample.z}, {lastOutput->x, lastOutput->y, lastOutput->z});
    if (!pending || pendingDistance <= d) {
        pending = sample;
        pendingDistance = d;
    }
    if (dt < interval) return std::nullopt;
    SlapSample out{pending->x, pending->y, pending->z, sample.timestamp, lidMovedInBucket};
    lastOutput = out;
    clearBucket();
    return out;
}

// ---------------------------------------------------------------------------------------------

struct SlapSourceDetector::State : std::enable_shared_from_this<State> {
    // Main thread.
    SlapDetector* owner = nullptr; // cleared when the detector goes; its onAvailabilityChange
    std::function<void(const SlapEvent&)> onSlap;
    bool isEnabled = false;
    SlapDetectorAvailability availability = SlapDetectorAvailability::off;
    SlapSensitivity sensitivity;
    std::shared_ptr<SlapSampleSource> source;
    // Raised on every switch on or off. An event carries the number under which it was judged, so
    // one still on its way after a quick off and on is dropped.
    std::uint64_t deliveryGeneration = 0;

    std::shared_ptr<dispatch::Queue> processingQueue =
        dispatch::Queue::makeSerial("ru.quorvel.slap.classifier", dispatch::QoS::userInitiated);

    // The processing queue.
    SlapImpulseClassifier classifier;
    bool processingEnabled = false;
    std::uint64_t processingGeneration = 0;

    State(SlapSensitivity initial, std::shared_ptr<SlapSampleSource> given,
          std::function<void(const SlapEvent&)> slap)
        : onSlap(std::move(slap)), sensitivity(initial), source(std::move(given)),
          classifier(SlapImpulseClassifier::Tuning::standard(initial)) {}

    void announce(SlapDetectorAvailability next) {
        if (availability == next) return;
        // Stored before the callback, so a callback that asks availability() gets the new value.
        availability = next;
        if (owner && owner->onAvailabilityChange) owner->onAvailabilityChange(next);
    }

    void setEnabledOnMain(bool enabled) {
        QV_ASSERT_MAIN();
        if (!owner || enabled == isEnabled) return;
        isEnabled = enabled;
        const std::uint64_t generation = ++deliveryGeneration; // unsigned: wraps
        // Waits for the samples already queued, so the source starts only after the classifier is
        // fresh and carries the new generation.
        processingQueue->sync([&] {
            classifier.reset();
            processingEnabled = enabled;
            processingGeneration = generation;
        });
        if (enabled) {
            // Announced before start(), so a source that reports its availability from within
            // start() isn't overwritten by "checking".
            announce(SlapDetectorAvailability::checking);
            if (source) source->start();
        } else {
            if (source) source->stop();
            announce(SlapDetectorAvailability::off);
        }
    }

    void setSensitivityOnMain(SlapSensitivity next) {
        QV_ASSERT_MAIN();
        if (!owner || next == sensitivity) return;
        sensitivity = next;
        const std::uint64_t generation = deliveryGeneration;
        processingQueue->sync([&] {
            // The new classifier warms up again and has no cooldown. The generation stays the
            // same, so an event already posted is still delivered.
            classifier = SlapImpulseClassifier(SlapImpulseClassifier::Tuning::standard(next));
            processingGeneration = generation;
        });
    }

    void availabilityOnMain(bool available) {
        QV_ASSERT_MAIN();
        if (!owner || !isEnabled) return;
        announce(available ? SlapDetectorAvailability::ready : SlapDetectorAvailability::unavailable);
    }

    void consume(const SlapSample& sample) {
        // The weak reference keeps queued samples from prolonging the life of the state.
        processingQueue->async([weak = weak_from_this(), sample] {
            if (auto self = weak.lock()) self->process(sample);
        });
    }

    void process(const SlapSample& sample) {
        if (!processingEnabled) return;
        auto event = classifier.ingest(sample);
        if (!event) return;
        dispatch::Queue::main().async(
            [weak = weak_from_this(), event = *event, generation = processingGeneration] {
                if (auto self = weak.lock()) self->deliver(event, generation);
            });
    }

    void deliver(const SlapEvent& event, std::uint64_t generation) {
        QV_ASSERT_MAIN();
        if (!owner || !isEnabled || generation != deliveryGeneration) return;
        if (onSlap) onSlap(event);
    }

    // Runs `method` on the main queue: at once when already there, otherwise later, while it lives.
    template <class Method, class Arg> void onMain(Method method, Arg arg) {
        if (dispatch::isMainThread()) {
            (this->*method)(arg);
            return;
        }
        dispatch::postWeak(dispatch::Queue::main(), weak_from_this(), method, arg);
    }
};

SlapSourceDetector::SlapSourceDetector(SlapSensitivity sensitivity, std::shared_ptr<SlapSampleSource> source,
                                       std::function<void(const SlapEvent&)> onSlap)
    : state_(std::make_shared<State>(sensitivity, std::move(source), std::move(onSlap))) {
    state_->owner = this;
    if (!state_->source) return;
    // The state owns the source, so a strong reference in its callbacks would form a cycle.
    std::weak_ptr<State> weak = state_;
    state_->source->setOnSample([weak](const SlapSample& sample) {
        if (auto self = weak.lock()) self->consume(sample);
    });
    state_->source->setOnAvailabilityChange([weak](bool available) {
        if (auto self = weak.lock()) self->onMain(&State::availabilityOnMain, available);
    });
}

SlapSourceDetector::~SlapSourceDetector() {
    // Without an owner, calls still waiting on the main queue return without effect.
    state_->owner = nullptr;
    // The source goes with the detector, here, not on whichever thread drops the state last.
    auto source = std::move(state_->source);
    if (!source) return;
    source->setOnSample(nullptr);
    source->setOnAvailabilityChange(nullptr);
    source->stop();
}

void SlapSourceDetector::setEnabled(bool enabled) { state_->onMain(&State::setEnabledOnMain, enabled); }

void SlapSourceDetector::setEnabledOnMain(bool enabled) { state_->setEnabledOnMain(enabled); }

void SlapSourceDetector::setSensitivity(SlapSensitivity sensitivity) {
    state_->onMain(&State::setSensitivityOnMain, sensitivity);
}

void SlapSourceDetector::shutdown() {
    if (dispatch::isMainThread()) {
        state_->setEnabledOnMain(false);
        return;
    }
    auto state = state_;
    // Unlike setEnabled(), this waits until the detector is off. It must not be called from the
    // processing queue, which the main thread itself waits for while switching.
    dispatch::Queue::main().sync([&] { state->setEnabledOnMain(false); });
}

void SlapSourceDetector::consume(const SlapSample& sample) { state_->consume(sample); }

void SlapSourceDetector::sourceAvailabilityChanged(bool available) {
    state_->onMain(&State::availabilityOnMain, available);
}

// These read main-thread fields without a lock; after setEnabled() from another thread the new
// value appears only once the posted call has run.
bool SlapSourceDetector::isEnabled() const { return state_->isEnabled; }
SlapDetectorAvailability SlapSourceDetector::availability() const { return state_->availability; }
SlapSensitivity SlapSourceDetector::sensitivity() const { return state_->sensitivity; }

} // namespace quorvel
