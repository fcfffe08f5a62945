/*
 * Checks the slap detection in three layers. Hand-built traces of timestamped samples go through
 * the impulse classifier, which turns a sharp rise and a quick return to rest into an event, and
 * lists of samples go through the reducer that thins them out to one per interval. The last part
 * drives the whole detector with a fake source, where samples, reports and slaps travel over
 * dispatch queues, so those tests have to run the queues empty before they look at what arrived.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hardware/slap/SlapDetector.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "support/CaseNames.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace {

namespace dispatch = platform::dispatch;

// A trace of samples at rest on gravity (0, 0, -1), with rows set where something happens.
class SlapDetectorTrace {
  public:
    // Rest samples every 10 ms after the last row, up to `until`.
    SlapDetectorTrace& calm(double until, bool lid = false) {
        // Continues one step after the last row, or at 0 in an empty trace. Multiplying the index
        // instead of adding 0.01 repeatedly avoids a growing rounding error, and the 1e-9 lets the
        // row at `until` itself in: calm(0.99) on an empty trace gives 100 rows. If `until` lies
        // before the next step, nothing is added.
        const double from = samples_.empty() ? 0.0 : samples_.back().timestamp + 0.01;
        for (int i = 0; from + 0.01 * i <= until + 1e-9; ++i) row(from + 0.01 * i, 0, lid);
        return *this;
    }
    // A sample deviating from rest by `x` g along x.
    SlapDetectorTrace& row(double t, double x, bool lid = false) {
        // With rest at (0, 0, -1) the distance from rest is exactly the size of x, so a test can
        // read the expected amplitude off its row.
        samples_.push_back({x, 0, -1, t, lid});
        return *this;
    }
    // A sharp tap: the rise at `t`, back at rest 20 ms later, then rest for a while.
    SlapDetectorTrace& tap(double t, double x, bool lid = false) {
        // For tap(1.0, 0.5) this gives rest up to 0.99, the peak at 1.0, rest at 1.02 and more
        // rest up to 1.2. The event is expected at 1.02, when the motion has settled, not at 1.0.
        // The time must lie after the last row, or the trace would run backwards. The lid flag
        // marks the peak sample only.
        calm(t - 0.01);
        row(t, x, lid);
        row(t + 0.02, 0);
        return calm(t + 0.2);
    }
    const std::vector<SlapSample>& samples() const { return samples_; }

  private:
    std::vector<SlapSample> samples_;
};

// Takes the classifier by reference so that its state survives the call: a test can feed a second
// trace into it or inspect its fields afterwards.
std::vector<SlapEvent> slapDetectorClassify(SlapImpulseClassifier& classifier,
                                            const SlapDetectorTrace& trace) {
    std::vector<SlapEvent> events;
    for (const auto& s : trace.samples())
        if (auto e = classifier.ingest(s)) events.push_back(*e);
    return events;
}

// Starts from a new classifier each time, so the trace has to contain its own warm-up.
std::vector<SlapEvent> slapDetectorClassify(const SlapDetectorTrace& trace,
                                            SlapSensitivity sensitivity = SlapSensitivity::balanced) {
    SlapImpulseClassifier classifier(SlapImpulseClassifier::Tuning::standard(sensitivity));
    return slapDetectorClassify(classifier, trace);
}

std::vector<double> slapDetectorTimes(const std::vector<SlapEvent>& events) {
    std::vector<double> times;
    for (const auto& e : events) times.push_back(e.timestamp);
    return times;
}

// ---------------------------------------------------------------------------------------------

struct SlapDetectorTraceCase {
    std::string name;
    SlapDetectorTrace trace;
    // Times of the settling samples, in order; an empty list means that the trace must not fire at
    // all.
    std::vector<double> firesAt;
    SlapSensitivity sensitivity = SlapSensitivity::balanced;
};

// Makes GoogleTest print the case by its name instead of its raw bytes.
void PrintTo(const SlapDetectorTraceCase& c, std::ostream* os) { *os << c.name; }

class SlapImpulseClassifierTraceTest : public ::testing::TestWithParam<SlapDetectorTraceCase> {};

TEST_P(SlapImpulseClassifierTraceTest, FiresWhereExpected) {
    const auto& c = GetParam();
    auto times = slapDetectorTimes(slapDetectorClassify(c.trace, c.sensitivity));
    // The count is asserted first, which keeps the indexing below within both lists.
    ASSERT_EQ(times.size(), c.firesAt.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.firesAt[i], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    SlapTraces, SlapImpulseClassifierTraceTest,
    ::testing::Values(
        // The first sample seeds at 0: nothing may start before 0.35 s.
        SlapDetectorTraceCase{"tap during warm-up", SlapDetectorTrace().tap(0.20, 0.5), {}},
        SlapDetectorTraceCase{"tap just before warm-up ends", SlapDetectorTrace().tap(0.34, 0.5), {}},
        SlapDetectorTraceCase{"tap after warm-up", SlapDetectorTrace().tap(0.36, 0.5), {0.38}},
        // Settling: at least 12 ms after the rise, and within 120 ms.
        SlapDetectorTraceCase{"settles 13 ms after the rise",
                              SlapDetectorTrace().calm(0.99).row(1.0, 0.5).row(1.013, 0).calm(1.2),
                              {1.013}},
        SlapDetectorTraceCase{
            "back after 5 ms does not end it",
            SlapDetectorTrace().calm(0.99).row(1.0, 0.5).row(1.005, 0).row(1.015, 0).calm(1.2),
            {1.015}},
        SlapDetectorTraceCase{"high for 110 ms then settles",
                              [] {
                                  SlapDetectorTrace trace;
                                  trace.calm(0.99);
                                  // Eleven high rows from 1.0 to 1.10; the return at 1.115 is 115
                                  // ms after the rise and just inside the limit.
                                  for (int i = 0; i <= 10; ++i) trace.row(1.0 + 0.01 * i, 0.5);
                                  return trace.row(1.115, 0).calm(1.3);
                              }(),
                              {1.115}},
        SlapDetectorTraceCase{"still high after 120 ms",
                              [] {
                                  SlapDetectorTrace trace;
                                  trace.calm(0.99);
                                  // Fourteen high rows reach 1.13, past the 120 ms limit, so the
                                  // return to rest at 1.14 no longer completes a slap.
                                  for (int i = 0; i <= 13; ++i) trace.row(1.0 + 0.01 * i, 0.5);
                                  return trace.calm(1.6);
                              }(),
                              {}},
        // A long push leaves the motion average up: a tap soon after is part of that motion.
        SlapDetectorTraceCase{"tap while the device still moves",
                              [] {
                                  SlapDetectorTrace trace;
                                  trace.calm(0.99);
                                  // The push lasts from 1.0 to 1.30, too long to be a slap itself.
                                  // The tap at 1.45 follows 150 ms after its end and is
                                  // suppressed; by 2.5 the average has fallen and the same tap
                                  // fires.
                                  for (int i = 0; i <= 30; ++i) trace.row(1.0 + 0.01 * i, 0.5);
                                  return trace.tap(1.45, 0.5).tap(2.5, 0.5);
                              }(),
                              {2.52}},
        // Cool-down: one slap per 0.9 s.
        SlapDetectorTraceCase{
            "second tap inside cool-down", SlapDetectorTrace().tap(1.0, 0.5).tap(1.85, 0.5), {1.02}},
        SlapDetectorTraceCase{
            "second tap after cool-down", SlapDetectorTrace().tap(1.0, 0.5).tap(2.0, 0.5), {1.02, 2.02}},
        // The lid moves from 1.0 to 1.2: blocked while it moves and for 0.35 s after.
        SlapDetectorTraceCase{"tap while the lid moves",
                              SlapDetectorTrace()
                                  .calm(0.99)
                                  .calm(1.09, true)
                                  .row(1.1, 0.5, true)
                                  .row(1.12, 0, true)
                                  .calm(1.2, true)
                                  .calm(1.5),
                              {}},
        SlapDetectorTraceCase{"tap inside the lid's quiet period",
                              SlapDetectorTrace().calm(0.99).calm(1.2, true).tap(1.5, 0.5),
                              {}},
        SlapDetectorTraceCase{"tap after the lid's quiet period",
                              SlapDetectorTrace().calm(0.99).calm(1.2, true).tap(1.6, 0.5),
                              {1.62}},
        // A re-seed after a gap over 0.25 s starts the warm-up again.
        SlapDetectorTraceCase{
            "tap soon after a 0.3 s gap", SlapDetectorTrace().calm(1.0).row(1.3, 0).tap(1.5, 0.5), {}},
        SlapDetectorTraceCase{
            "tap long after a 0.3 s gap", SlapDetectorTrace().calm(1.0).row(1.3, 0).tap(1.7, 0.5), {1.72}},
        // Sensitivity: 0.2 g lies between the two thresholds (0.14 and 0.26 g).
        SlapDetectorTraceCase{
            "0.2 g with high", SlapDetectorTrace().tap(1.0, 0.2), {1.02}, SlapSensitivity::high},
        SlapDetectorTraceCase{
            "0.2 g with balanced", SlapDetectorTrace().tap(1.0, 0.2), {}, SlapSensitivity::balanced}),
    NamedCase{});

// Trace rows keep z at -1; exactly 32 g needs the whole reading on x.
TEST(SlapImpulseClassifierTest, TakesThirtyTwoGAndIgnoresMore) {
    for (double x : {32.0, 32.01}) {
        SlapDetectorTrace trace;
        trace.calm(0.99);
        // A copy is extended by hand because row() fixes z at -1.
        auto samples = trace.samples();
        samples.push_back({x, 0, 0, 1.0, false});
        samples.push_back({0, 0, -1, 1.02, false});
        SlapImpulseClassifier classifier;
        std::vector<SlapEvent> events;
        for (const auto& s : samples)
            if (auto e = classifier.ingest(s)) events.push_back(*e);
        // The literal 32.0 is exact in a double, so comparing with == is sound here.
        if (x == 32.0) {
            ASSERT_EQ(events.size(), 1u) << x;
            // The reading (32, 0, 0) differs from gravity (0, 0, -1) by 32 along x and by 1 along
            // z, hence the square root of 32² + 1, about 32.016.
            EXPECT_NEAR(events[0].amplitude, std::sqrt(32.0 * 32.0 + 1), 1e-9);
            EXPECT_DOUBLE_EQ(events[0].intensity, 1.0);
        } else {
            // The oversized sample is dropped, so the classifier sees nothing but rest.
            EXPECT_TRUE(events.empty()) << x;
        }
    }
}

TEST(SlapImpulseClassifierTest, IntensityRunsFromThresholdToThreeTimesIt) {
    struct Row {
        double peak, intensity;
    };
    // The intensity is (peak - 0.26) / (0.78 - 0.26): a peak of 0.52 gives 0.26 / 0.52 = 0.5, and
    // 1.5 is capped at 1. A peak of exactly 0.26 still counts as a slap, with intensity 0.
    for (auto [peak, intensity] : {Row{0.26, 0.0}, Row{0.52, 0.5}, Row{0.78, 1.0}, Row{1.5, 1.0}}) {
        auto events = slapDetectorClassify(SlapDetectorTrace().tap(1.0, peak));
        ASSERT_EQ(events.size(), 1u) << peak;
        EXPECT_NEAR(events[0].amplitude, peak, 1e-12);
        EXPECT_NEAR(events[0].intensity, intensity, 1e-9) << peak;
    }
}

TEST(SlapImpulseClassifierTest, NoiseAverageRaisesTheThreshold) {
    // A noise average of 0.05 g: 0.05 × 6 + 0.04 = 0.34 g, which the intensity of a 0.68 g peak shows.
    for (auto [peak, intensity] : {std::pair{0.335, -1.0}, std::pair{0.68, 0.5}}) {
        SlapImpulseClassifier classifier;
        slapDetectorClassify(classifier, SlapDetectorTrace().calm(1.0));
        // Set after the warm-up, and the peak follows as the very next sample, so no rest sample
        // can change the average before it is used.
        classifier.noiseEMA = 0.05;
        auto events =
            slapDetectorClassify(classifier, SlapDetectorTrace().row(1.01, peak).row(1.03, 0).calm(1.2));
        if (intensity < 0) {
            EXPECT_TRUE(events.empty()) << peak;
        } else {
            ASSERT_EQ(events.size(), 1u) << peak;
            EXPECT_NEAR(events[0].intensity, intensity, 1e-9);
        }
    }
    // Three seconds of vibration (±0.1 g) leave a noise average that, 0.3 s later, blocks a 0.4 g
    // tap which fires out of calm, while a 0.5 g one still gets through.
    auto vibrating = [] {
        SlapDetectorTrace t;
        t.calm(0.5);
        // 300 rows alternate in sign from 0.51 to 3.5. At 0.1 g they stay below the threshold and
        // cause no event themselves, so the counts below refer to the tap alone.
        for (int i = 1; i <= 300; ++i) t.row(0.5 + 0.01 * i, i % 2 ? 0.1 : -0.1);
        return t;
    };
    EXPECT_TRUE(slapDetectorClassify(vibrating().tap(3.8, 0.4)).empty());
    EXPECT_EQ(slapDetectorClassify(vibrating().tap(3.8, 0.5)).size(), 1u);
    // The control: the same 0.4 g tap at the same time but without vibration fires, so it was the
    // noise average that blocked it.
    EXPECT_EQ(slapDetectorClassify(SlapDetectorTrace().tap(3.8, 0.4)).size(), 1u);
}

TEST(SlapImpulseClassifierTest, GapForgetsTheAverages) {
    SlapImpulseClassifier classifier;
    // Two small deviations are enough to lift both averages above zero, which the next checks
    // confirm before the gap is tested.
    slapDetectorClassify(classifier, SlapDetectorTrace().calm(0.5).row(0.51, 0.1).row(0.52, 0.15));
    EXPECT_GT(classifier.noiseEMA, 0);
    EXPECT_GT(classifier.motionEMA, 0);
    // Set by hand to show that a gap does not shorten a running cool-down.
    classifier.cooldownUntil = 2.0;
    // The last row was at 0.52, so this sample comes 0.38 s later, over the 0.25 s limit. It seeds
    // the classifier again and warm-up then runs to 0.9 + 0.35 = 1.25.
    EXPECT_FALSE(classifier.ingest({0, 0, -1, 0.9, false}));
    EXPECT_EQ(classifier.noiseEMA, 0);
    EXPECT_EQ(classifier.motionEMA, 0);
    EXPECT_DOUBLE_EQ(classifier.warmUntil, 0.9 + 0.35);
    EXPECT_EQ(classifier.cooldownUntil, 2.0);
}

// Covers a repeated timestamp, an earlier one, and values that are not finite in an axis or in the
// time. The earlier sample also has the lid flag set, which must not cancel the open candidate.
TEST(SlapImpulseClassifierTest, SamplesOutOfOrderOrNotFiniteChangeNothing) {
    SlapImpulseClassifier classifier;
    slapDetectorClassify(classifier, SlapDetectorTrace().calm(1.0).row(1.01, 0.5)); // a candidate is open
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (SlapSample bad : {SlapSample{0, 0, -1, 1.01, false}, SlapSample{0, 0, -1, 0.5, true},
                           SlapSample{nan, 0, -1, 1.02, false}, SlapSample{0, inf, -1, 1.02, false},
                           SlapSample{0, 0, -1, nan, false}, SlapSample{0, 0, -1, inf, false}}) {
        // The classifier can be copied whole, so the state before the bad sample serves as the
        // reference.
        const SlapImpulseClassifier before = classifier;
        EXPECT_FALSE(classifier.ingest(bad));
        EXPECT_EQ(classifier.previousTimestamp, before.previousTimestamp);
        EXPECT_EQ(classifier.motionEMA, before.motionEMA);
        EXPECT_EQ(classifier.noiseEMA, before.noiseEMA);
        EXPECT_EQ(classifier.warmUntil, before.warmUntil);
        EXPECT_EQ(classifier.gravity->x, before.gravity->x);
        EXPECT_TRUE(classifier.candidate.has_value());
    }
    // The candidate opened at 1.01 is still usable: 20 ms later a good sample at rest completes
    // it.
    auto event = classifier.ingest({0, 0, -1, 1.03, false});
    ASSERT_TRUE(event);
    EXPECT_DOUBLE_EQ(event->timestamp, 1.03);
}

// The trace leaves a cool-down from the tap, raised averages and a stored previous sample, so the
// reset has something to clear. Unlike a gap, it clears the cool-down too.
TEST(SlapImpulseClassifierTest, ResetKeepsOnlyTheTuning) {
    SlapImpulseClassifier classifier(SlapImpulseClassifier::Tuning::standard(SlapSensitivity::high));
    slapDetectorClassify(classifier, SlapDetectorTrace().tap(1.0, 0.5).row(1.3, 0.5));
    classifier.reset();
    EXPECT_EQ(classifier.tuning.impulseThreshold, 0.14);
    EXPECT_FALSE(classifier.gravity || classifier.previous || classifier.previousTimestamp ||
                 classifier.candidate);
    // With the largest double as the end of warm-up nothing can start until a first sample seeds
    // the classifier and sets a real time.
    EXPECT_EQ(classifier.warmUntil, std::numeric_limits<double>::max());
    EXPECT_EQ(classifier.cooldownUntil, 0);
    EXPECT_EQ(classifier.noiseEMA, 0);
    EXPECT_EQ(classifier.motionEMA, 0);
}

// ---------------------------------------------------------------------------------------------

struct SlapDetectorReducerCase {
    std::string name;
    std::vector<SlapSample> in;
    std::vector<SlapSample> out;
    // The length of a bucket in seconds, 8 ms unless a case sets its own.
    double interval = 0.008;
};

void PrintTo(const SlapDetectorReducerCase& c, std::ostream* os) { *os << c.name; }

class SlapSampleCadenceReducerTest : public ::testing::TestWithParam<SlapDetectorReducerCase> {};

TEST_P(SlapSampleCadenceReducerTest, EmitsTheFarthestOfEachBucket) {
    const auto& c = GetParam();
    SlapSampleCadenceReducer reducer(c.interval);
    std::vector<SlapSample> out;
    for (const auto& s : c.in)
        if (auto o = reducer.ingest(s)) out.push_back(*o);
    // Whole samples are compared, so axes, timestamp and lid flag all have to match exactly.
    EXPECT_EQ(out, c.out);
}

// Shaped like a trace row: deviation along x from rest, with the time first.
SlapSample slapDetectorAt(double t, double x, bool lid = false) { return {x, 0, -1, t, lid}; }

// The first sample is passed on at once and opens a bucket, which closes with the first sample at
// least one interval after the last emitted one. In the third case 0.4 was emitted last, so 0.1 at
// distance 0.3 beats 0.35 at distance 0.05. In the gap case the waiting 0.9 is discarded and 0.3 s
// becomes the new start: 0.1 is then farther from 0.5 than the closing sample and goes out with
// time 0.308.
INSTANTIATE_TEST_SUITE_P(
    SlapBuckets, SlapSampleCadenceReducerTest,
    ::testing::Values(
        SlapDetectorReducerCase{"the farthest sample wins, on the closing sample's time",
                                {slapDetectorAt(0, 0), slapDetectorAt(0.002, 0.1), slapDetectorAt(0.004, 0.3),
                                 slapDetectorAt(0.006, -0.2), slapDetectorAt(0.008, 0.05)},
                                {slapDetectorAt(0, 0), slapDetectorAt(0.008, 0.3)}},
        SlapDetectorReducerCase{"a tie goes to the later sample",
                                {slapDetectorAt(0, 0), slapDetectorAt(0.002, 0.3),
                                 slapDetectorAt(0.004, -0.3), slapDetectorAt(0.008, 0)},
                                {slapDetectorAt(0, 0), slapDetectorAt(0.008, -0.3)}},
        SlapDetectorReducerCase{
            "distances count from the last emitted sample",
            {slapDetectorAt(0, 0), slapDetectorAt(0.008, 0.4), slapDetectorAt(0.012, 0.1),
             slapDetectorAt(0.016, 0.35)},
            {slapDetectorAt(0, 0), slapDetectorAt(0.008, 0.4), slapDetectorAt(0.016, 0.1)}},
        SlapDetectorReducerCase{
            "a moving lid marks only its own bucket",
            {slapDetectorAt(0, 0), slapDetectorAt(0.003, 0.1, true), slapDetectorAt(0.008, 0),
             slapDetectorAt(0.012, 0.2), slapDetectorAt(0.016, 0.1)},
            {slapDetectorAt(0, 0), slapDetectorAt(0.008, 0.1, true), slapDetectorAt(0.016, 0.2)}},
        SlapDetectorReducerCase{
            "a gap over 0.25 s emits the sample unchanged",
            {slapDetectorAt(0, 0), slapDetectorAt(0.004, 0.9), slapDetectorAt(0.3, 0.5, true),
             slapDetectorAt(0.306, 0.1), slapDetectorAt(0.308, 0.5)},
            {slapDetectorAt(0, 0), slapDetectorAt(0.3, 0.5, true), slapDetectorAt(0.308, 0.1)}},
        SlapDetectorReducerCase{"samples not after the last emitted one change nothing",
                                {slapDetectorAt(0.1, 0), slapDetectorAt(0.1, 0.9), slapDetectorAt(0.05, 0.8),
                                 slapDetectorAt(0.11, 0.1)},
                                {slapDetectorAt(0.1, 0), slapDetectorAt(0.11, 0.1)}},
        SlapDetectorReducerCase{"samples without a finite value change nothing",
                                {slapDetectorAt(0, 0),
                                 slapDetectorAt(0.002, std::numeric_limits<double>::quiet_NaN()),
                                 slapDetectorAt(std::numeric_limits<double>::infinity(), 0.7),
                                 slapDetectorAt(0.004, 0.2), slapDetectorAt(0.008, 0)},
                                {slapDetectorAt(0, 0), slapDetectorAt(0.008, 0.2)}},
        SlapDetectorReducerCase{"an interval of zero emits nothing",
                                {slapDetectorAt(0, 0), slapDetectorAt(0.01, 0.5), slapDetectorAt(0.5, 0)},
                                {},
                                0.0},
        SlapDetectorReducerCase{"a negative interval emits nothing",
                                {slapDetectorAt(0, 0), slapDetectorAt(0.01, 0.5), slapDetectorAt(0.5, 0)},
                                {},
                                -0.008}),
    NamedCase{});

// The match is exact: different case, a trailing space or an absent value falls back to balanced.
TEST(SlapSensitivityTest, RestoresHighOnlyFromExactlyHigh) {
    EXPECT_EQ(SlapSensitivities::restored(std::string("high")), SlapSensitivity::high);
    for (std::optional<std::string> other :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("High"),
          std::optional<std::string>("balanced"), std::optional<std::string>("high ")})
        EXPECT_EQ(SlapSensitivities::restored(other), SlapSensitivity::balanced)
            << other.value_or("<absent>");
}

// ---------------------------------------------------------------------------------------------

class SlapDetectorFakeSource : public SlapSampleSource {
  public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    // Samples are emitted on the calling thread, so a test chooses the thread by where it calls
    // this.
    void feed(const SlapDetectorTrace& trace) const {
        for (const auto& s : trace.samples()) emitSample(s);
    }
    void report(bool available) const { emitAvailability(available); }
    int starts = 0;
    int stops = 0;
};

class SlapSourceDetectorTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The test keeps its own reference to the source, so it can count starts and stops even
        // after the detector is destroyed.
        detector = std::make_unique<SlapSourceDetector>(
            SlapSensitivity::balanced, source, [this](const SlapEvent& e) {
                // Once false this stays false, so a single slap off the main thread is enough to
                // fail the check.
                slapsOnMain = slapsOnMain && dispatch::isMainThread();
                slaps.push_back(e);
            });
        detector->onAvailabilityChange = [this](SlapDetectorAvailability a) { reports.push_back(a); };
    }
    void TearDown() override {
        // Destroyed before the base class tears the platform down, while the dispatch queues can
        // still be used.
        detector.reset();
        PlatformTest::TearDown();
    }
    // Slaps and reports from other threads arrive through queues, so tests call this before they
    // check for them.
    static void settle() { dispatch::Scheduler::runUntilIdle(); }

    std::shared_ptr<SlapDetectorFakeSource> source = std::make_shared<SlapDetectorFakeSource>();
    // Declared before slaps and reports, which are therefore destroyed first; without the reset in
    // TearDown the detector would outlive the vectors its callbacks write to.
    std::unique_ptr<SlapSourceDetector> detector;
    std::vector<SlapEvent> slaps;
    bool slapsOnMain = true;
    std::vector<SlapDetectorAvailability> reports;
};

TEST_F(SlapSourceDetectorTest, EnablingStartsTheSourceAndFollowsItsReports) {
    EXPECT_EQ(detector->availability(), SlapDetectorAvailability::off);
    EXPECT_EQ(source->starts, 0);

    source->report(true); // disabled: ignored
    settle();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(detector->availability(), SlapDetectorAvailability::off);

    detector->setEnabled(true);
    // The second call must not start the source again or report checking twice.
    detector->setEnabled(true);
    EXPECT_EQ(source->starts, 1);
    source->report(false);
    // A repeated report does not produce a second unavailable in the list below.
    source->report(false);
    dispatch::Queue::global().async([this] { source->report(true); }); // off the main thread
    settle();
    EXPECT_EQ(reports, (std::vector{SlapDetectorAvailability::checking, SlapDetectorAvailability::unavailable,
                                    SlapDetectorAvailability::ready}));

    detector->setEnabled(false);
    // No settle in between: on the main thread switching off stops the source before the call
    // returns.
    EXPECT_EQ(source->stops, 1);
    EXPECT_EQ(detector->availability(), SlapDetectorAvailability::off);
    detector->setEnabled(true);
    EXPECT_EQ(source->starts, 2);
    EXPECT_EQ(reports.back(), SlapDetectorAvailability::checking);

    // From another queue, shutdown returns only once the source was stopped.
    bool returned = false;
    dispatch::Queue::global().async([&] {
        detector->shutdown();
        // Read directly after shutdown on the same thread, so it captures whether the stop had
        // already happened by then. It is the second stop, after the earlier disable.
        returned = source->stops == 2;
    });
    settle();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(detector->isEnabled());
    EXPECT_EQ(reports.back(), SlapDetectorAvailability::off);
}

TEST_F(SlapSourceDetectorTest, DeliversSlapsOnTheMainQueue) {
    detector->setEnabled(true);
    dispatch::Queue::global().async(
        [this] { source->feed(SlapDetectorTrace().tap(1.0, 0.5).tap(2.0, 0.3)); });
    settle();
    ASSERT_EQ(slaps.size(), 2u);
    EXPECT_TRUE(slapsOnMain);
    EXPECT_DOUBLE_EQ(slaps[0].timestamp, 1.02);
    EXPECT_NEAR(slaps[0].amplitude, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(slaps[1].timestamp, 2.02);
}

struct SlapDetectorInFlightCase {
    std::string name;
    std::vector<bool> switches; // applied on the main queue after the slap was detected
    std::size_t delivered;
};

void PrintTo(const SlapDetectorInFlightCase& c, std::ostream* os) { *os << c.name; }

class SlapSourceDetectorInFlightTest : public SlapSourceDetectorTest,
                                       public ::testing::WithParamInterface<SlapDetectorInFlightCase> {};

// The order in the queues matters: samples first, then the switches, then the delivery of the
// slap. Switching off and on again leaves the detector enabled when the slap arrives, yet it must
// still be dropped, so checking only the current state at delivery would not be enough.
TEST_P(SlapSourceDetectorInFlightTest, DropsSlapsDetectedBeforeADisable) {
    detector->setEnabled(true);
    source->feed(SlapDetectorTrace().tap(1.0, 0.5));
    // Queued behind the samples and ahead of the slap they produce.
    dispatch::Queue::main().async([this] {
        for (bool on : GetParam().switches) detector->setEnabled(on);
    });
    settle();
    EXPECT_EQ(slaps.size(), GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(SlapSwitches, SlapSourceDetectorInFlightTest,
                         ::testing::Values(SlapDetectorInFlightCase{"left enabled", {}, 1},
                                           SlapDetectorInFlightCase{"disabled", {false}, 0},
                                           SlapDetectorInFlightCase{
                                               "disabled and enabled again", {false, true}, 0}),
                         NamedCase{});

struct SlapDetectorNoOpCase {
    std::string name;
    std::function<void(SlapSourceDetector&)> change;
    std::size_t delivered;
};

void PrintTo(const SlapDetectorNoOpCase& c, std::ostream* os) { *os << c.name; }

class SlapSourceDetectorNoOpTest : public SlapSourceDetectorTest,
                                   public ::testing::WithParamInterface<SlapDetectorNoOpCase> {};

// A warmed-up classifier fires on the next tap; a reset one would still be warming up.
TEST_P(SlapSourceDetectorNoOpTest, OnlyARealChangeResetsTheClassifier) {
    detector->setEnabled(true);
    // One second of rest takes the classifier well past its 0.35 s of warm-up before the change is
    // applied.
    source->feed(SlapDetectorTrace().calm(1.0));
    settle();
    GetParam().change(*detector);
    settle();
    // Continues without a gap. An untouched classifier fires at 1.12; one that was reset seeds at
    // 1.01 and warms up until 1.36, so the tap is lost although 0.5 g exceeds both thresholds.
    source->feed(SlapDetectorTrace().row(1.01, 0).tap(1.1, 0.5));
    settle();
    EXPECT_EQ(slaps.size(), GetParam().delivered);
    // None of the changes adds an availability report, not even the new sensitivity.
    EXPECT_EQ(reports, std::vector{SlapDetectorAvailability::checking});
}

INSTANTIATE_TEST_SUITE_P(
    SlapChanges, SlapSourceDetectorNoOpTest,
    ::testing::Values(
        SlapDetectorNoOpCase{"enable again", [](SlapSourceDetector& d) { d.setEnabled(true); }, 1},
        SlapDetectorNoOpCase{"same sensitivity",
                             [](SlapSourceDetector& d) { d.setSensitivity(SlapSensitivity::balanced); }, 1},
        SlapDetectorNoOpCase{"new sensitivity",
                             [](SlapSourceDetector& d) { d.setSensitivity(SlapSensitivity::high); }, 0}),
    NamedCase{});

TEST_F(SlapSourceDetectorTest, DestructionReleasesTheSourceAndDropsWhatIsInFlight) {
    detector->setEnabled(true);
    source->feed(SlapDetectorTrace().tap(1.0, 0.5));
    // No settle before this, so the work caused by the tap is still queued when the detector goes
    // away.
    detector.reset();
    EXPECT_EQ(source->stops, 1);
    // The source outlives the detector here, so its callbacks must be cleared, or a later sample
    // would call into a destroyed object.
    EXPECT_FALSE(source->onSample());
    EXPECT_FALSE(source->onAvailabilityChange());
    // Runs the queued work after the destruction; it has to finish without delivering the slap.
    settle();
    EXPECT_TRUE(slaps.empty());
}

} // namespace
} // namespace quorvel::test
