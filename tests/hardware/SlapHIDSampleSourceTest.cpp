/*
 * Runs the slap sample source against simulated HID endpoints on a virtual clock and judges it by
 * what it hands out and logs. A test registers endpoints, builds a source with a scripted or real
 * guard lease, starts it, sends reports and advances the scheduler; samples, availability changes,
 * diagnostic lines and lease requests collect in the fixture. Handlers are attached before the
 * start, and time moves only through the scheduler, so delays can be compared almost exactly. The
 * parser is checked on its own first, and the last fixture swaps the scripted lease for one served
 * by a helper process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware/GuardCollaborators.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/client/GuardClientOperations.hpp"
#include "hardware/slap/SlapHIDSampleSource.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/hid/Registry.hpp"
#include "platform/hid/ReportStreams.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/system/SystemLog.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace hid = platform::hid;
namespace slapEndpoints = platform::hid::HIDEndpoints;
namespace Scheduler = platform::dispatch::Scheduler;
namespace Clock = platform::dispatch::Clock;

// Exactly 20 characters long, the number the log sink cuts off each matching line.
constexpr const char* slapSourceDiag = "Quorvel slap[diag]: ";

// Builds a 22-byte report with x in bytes 6 to 9, lowest byte first, and everything else zero. For
// example 0x10000 gives 00 00 01 00, which the parser reads as 1 g. The cast to unsigned comes
// before the shift so that negative values split into their two's complement bytes.
hid::Report slapSourceAccelReport(std::int32_t x) {
    hid::Report r(22, 0);
    for (int i = 0; i < 4; ++i)
        r[6 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i));
    return r;
}

class SlapHIDSampleSourceTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Set before any source exists, since the tests take their evidence from diagnostic lines.
        platform::foundation::ProcessInfo::setEnvironment("QUORVEL_SLAP_DIAG", "1");
        // Keeps only lines with the diagnostic prefix, stored without it and stamped with virtual
        // time. The closure holds this fixture, so TearDown must replace it.
        platform::system::setSystemLogSink([this](const std::string& line) {
            if (line.starts_with(slapSourceDiag)) lines.emplace_back(Clock::uptime(), line.substr(20));
        });
    }
    void TearDown() override {
        // The source goes first: its handlers and scripted lease point into this fixture, and
        // lines it logs while closing still need the sink.
        source.reset();
        platform::system::setSystemLogSink({});
        SettingsTest::TearDown();
    }
    // A source whose guard answers as scripted (refusing the lease unless told otherwise).
    void makeSource() { makeSource(scripted()); }
    // Attaches both handlers before the caller can start the source, so no early sample or
    // availability change is missed.
    void makeSource(SlapHIDSampleSource::Collaborators collaborators) {
        source = std::make_unique<SlapHIDSampleSource>(std::move(collaborators));
        source->setOnSample([this](const SlapSample& s) { samples.push_back(s); });
        source->setOnAvailabilityChange([this](bool a) { availability.push_back(a); });
    }
    // The first callable notes when the lease was asked for and answers with grantLease as it
    // stands at that moment, so a test may set the flag after building the source. The other two
    // agree to whatever they are asked.
    SlapHIDSampleSource::Collaborators scripted() {
        SlapHIDSampleSource::Collaborators c;
        c.lease = {[this] {
                       acquireTimes.push_back(Clock::uptime());
                       return grantLease;
                   },
                   [] { return true; }, [] { return true; }};
        return c;
    }
    // The times at which the line was logged.
    std::vector<double> timesOf(const std::string& line) const {
        std::vector<double> out;
        for (const auto& [t, l] : lines)
            if (l == line) out.push_back(t);
        return out;
    }
    // Compares the whole line after the prefix, so a line that differs in its result code does not
    // count.
    bool logged(const std::string& line) const { return !timesOf(line).empty(); }

    std::unique_ptr<SlapHIDSampleSource> source;
    std::vector<SlapSample> samples;
    // The full history in order. Tests compare the whole vector, so a repeated report of the same
    // state fails them too.
    std::vector<bool> availability;
    std::vector<std::pair<double, std::string>> lines;
    // One entry for each request, refused ones included, which makes it the count of direct
    // attempts that got as far as the guard.
    std::vector<double> acquireTimes;
    bool grantLease = false;
};

// Acceleration is a signed 32-bit number divided by 65536: 0x10000 is 1.0 g and -1 is the smallest
// step below zero.
TEST(SlapHIDReportParserTest, ReadsOnlyWellFormedReports) {
    auto accel = [](hid::Report r) { return SlapHIDReportParser::acceleration(r.data(), r.size()); };
    hid::Report oneG = slapSourceAccelReport(0x10000);
    EXPECT_EQ(accel(oneG), (std::array<double, 3>{1.0, 0.0, 0.0}));
    EXPECT_EQ(accel(slapSourceAccelReport(-1)), (std::array<double, 3>{-1.0 / 65536, 0.0, 0.0}));
    hid::Report yz(22, 0);
    // y occupies bytes 10 to 13, so 0x02 in byte 12 stands for 0x20000, and 131072 / 65536 = 2.
    yz[12] = 0x02; // y = 2 g
    // Byte 17 is the top byte of z, so 0xFF there is 0xFF000000, or -16777216 as a signed number,
    // and dividing by 65536 gives -256.
    yz[17] = 0xFF; // z = -256 g
    EXPECT_EQ(accel(yz), (std::array<double, 3>{0.0, 2.0, -256.0}));
    // Only a length of exactly 22 is accepted. The 23-byte report still begins with valid data, so
    // its length alone must refuse it.
    for (std::size_t length : {21u, 23u, 0u}) {
        hid::Report r = oneG;
        r.resize(length);
        EXPECT_EQ(accel(r), std::nullopt) << length;
    }

    struct LidCase {
        hid::Report report;
        std::optional<double> angle;
    };
    // The first byte must be 1 and at least three bytes must be there; a fourth is tolerated. The
    // bytes 0xFF 0x03 would make 1023 together, yet 511 is expected, the largest nine-bit angle.
    const std::vector<LidCase> lid = {{{1, 100, 0}, 100.0},
                                      {{1, 0xFF, 0x03, 9}, 511.0},
                                      {{2, 100, 0}, std::nullopt},
                                      {{1, 100}, std::nullopt}};
    for (const auto& c : lid)
        EXPECT_EQ(SlapHIDReportParser::lidAngle(c.report.data(), c.report.size()), c.angle)
            << ::testing::PrintToString(c.report);
}

TEST_F(SlapHIDSampleSourceTest, ALidStepOfTwoMarksSamplesForPointEightSecondsAndAStepOfOneDoesNot) {
    struct Case {
        std::uint8_t second;
        bool moving;
    };
    // Steps from 100 degrees: 101 is one degree and too small, while 102 and 98 are two degrees up
    // and down, so direction does not matter.
    for (const Case c : {Case{101, false}, Case{102, true}, Case{98, true}}) {
        SCOPED_TRACE(int(c.second));
        slapEndpoints::reset();
        samples.clear();
        const auto accel = slapEndpoints::add(slapEndpoints::accelerometerProperties());
        const auto lid = slapEndpoints::add(slapEndpoints::lidProperties());
        makeSource();
        source->start();
        slapEndpoints::send(lid, {1, 100, 0}); // the first angle never marks movement
        slapEndpoints::send(accel, slapSourceAccelReport(0));
        Scheduler::advance(0.01);
        slapEndpoints::send(lid, {1, c.second, 0});
        slapEndpoints::send(accel, slapSourceAccelReport(0));
        // The lid step came at 0.01 s. This report goes out 0.79 s after it, just inside the 0.8 s
        // mark, and the next one 0.81 s after it, just outside.
        Scheduler::advance(0.79);
        slapEndpoints::send(accel, slapSourceAccelReport(0));
        Scheduler::advance(0.02);
        slapEndpoints::send(accel, slapSourceAccelReport(0));
        // Lets the last report be delivered without moving the clock further.
        Scheduler::advance(0);
        ASSERT_EQ(samples.size(), 4u);
        EXPECT_FALSE(samples[0].lidIsMoving);
        EXPECT_EQ(samples[1].lidIsMoving, c.moving);
        EXPECT_EQ(samples[2].lidIsMoving, c.moving);
        EXPECT_FALSE(samples[3].lidIsMoving);
        EXPECT_EQ(availability, std::vector<bool>{true});
        // Destroyed before the history is cleared, so that a change reported while closing does
        // not leak into the next case.
        source.reset();
        availability.clear();
    }
}

TEST_F(SlapHIDSampleSourceTest, TheDirectFallbackWaitsLongerForASilentEndpointThanForAMissingOne) {
    struct Case {
        bool endpoint;
        double after;
        std::string reason;
    };
    for (const auto& c :
         {Case{false, 0.35, "manager endpoint unavailable; probing exact direct path"},
          Case{true, 2.5, "manager endpoint found, but no report arrived; trying exact direct path"}}) {
        SCOPED_TRACE(c.reason);
        slapEndpoints::reset();
        // A refusal line or lease request left from the first case would otherwise satisfy the
        // checks of the second.
        lines.clear();
        acquireTimes.clear();
        if (c.endpoint) slapEndpoints::add(slapEndpoints::accelerometerProperties());
        makeSource();
        const double start = Clock::uptime();
        source->start();
        // Stops 0.01 s short of the expected moment to show that nothing happens early; the next
        // advance ends 0.01 s past it.
        Scheduler::advance(c.after - 0.01);
        EXPECT_TRUE(acquireTimes.empty());
        Scheduler::advance(0.02);
        const auto attempts = timesOf(c.reason);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_NEAR(attempts[0] - start, c.after, 1e-9);
        EXPECT_EQ(acquireTimes.size(), 1u);
        EXPECT_TRUE(logged("direct path: resource guard refused the SPU lease"));
        source.reset();
    }
}

TEST_F(SlapHIDSampleSourceTest, ThreeDirectAttemptsBackOffThenTheManagerStaysUntilAReportRefillsTheBudget) {
    makeSource();
    source->start();
    Scheduler::advance(30);
    // Refusals use up the budget: 30 s leaves ample time for a fourth attempt, yet only three are
    // made, with the minimum pause growing from 0.75 to 1.5 s.
    ASSERT_EQ(acquireTimes.size(), 3u);
    EXPECT_GE(acquireTimes[1] - acquireTimes[0], 0.75);
    EXPECT_GE(acquireTimes[2] - acquireTimes[1], 1.5);
    EXPECT_TRUE(logged("direct retry budget exhausted; passive manager remains active"));
    // No close line means that the manager was left open, which is what lets the endpoint added
    // below be noticed.
    EXPECT_FALSE(logged("manager close lid: 0x00000000"));
    EXPECT_EQ(availability, std::vector<bool>{false});
    EXPECT_EQ(hid::Registry::outstandingReferences(), 0u);

    const auto accel = slapEndpoints::add(slapEndpoints::accelerometerProperties());
    slapEndpoints::send(accel, slapSourceAccelReport(0));
    Scheduler::advance(0.01);
    EXPECT_EQ(availability, (std::vector<bool>{false, true}));
    EXPECT_TRUE(logged("first valid accelerometer report received (manager)"));
    slapEndpoints::remove(accel);
    Scheduler::advance(1);
    // Three requests before the report and one after it: with an exhausted budget, losing the
    // endpoint would have led to no further request.
    EXPECT_EQ(acquireTimes.size(), 4u); // the budget is full again
    EXPECT_EQ(availability, (std::vector<bool>{false, true, false}));
}

TEST_F(SlapHIDSampleSourceTest, TwoExactDevicesMakeTheAttemptGiveUpAndReleaseBoth) {
    ASSERT_TRUE(platform::sim::Accelerometer::addSecondDevice());
    // The lease would be granted, so a refusal cannot be what ends the attempt.
    grantLease = true;
    makeSource();
    source->start();
    platform::dispatch::Scheduler::advance(0.4);
    EXPECT_TRUE(logged("direct path device match count=2"));
    // One release for each of the two matches; neither is picked as the likelier one.
    EXPECT_EQ(timesOf("release ambiguous SPU HID device: 0x00000000").size(), 2u);
    EXPECT_TRUE(acquireTimes.empty()); // the guard is never asked
    EXPECT_EQ(hid::Registry::outstandingReferences(), 0u);
    EXPECT_EQ(availability, std::vector<bool>{false});
}

TEST_F(SlapHIDSampleSourceTest, AStreamSilentForThreeAndAHalfSecondsIsReopened) {
    const auto accel = slapEndpoints::add(slapEndpoints::accelerometerProperties());
    makeSource();
    source->start();
    std::vector<std::pair<double, hid::Report>> trace;
    // Reports at 0.00, 0.01 and so on up to 0.99 s.
    for (int i = 0; i < 100; ++i) trace.emplace_back(0.01 * i, slapSourceAccelReport(0));
    slapEndpoints::play(accel, trace);
    Scheduler::advance(1.0);
    const double lastReport = Clock::uptime();
    // The clock now shows 4.4 s after the start of the trace, 3.41 s after its last report, so the
    // watchdog must still be quiet.
    Scheduler::advance(3.4);
    EXPECT_EQ(availability, std::vector<bool>{true});
    Scheduler::advance(1.6);
    EXPECT_EQ(availability, (std::vector<bool>{true, false}));
    const auto stalled = timesOf("watchdog: accelerometer stream stalled; reopening after wake");
    ASSERT_EQ(stalled.size(), 1u);
    // lastReport was read at 1.0 s although the final report came at 0.99 s, so the measured
    // silence may be 0.01 s short of 3.5; the last 0.001 s covers rounding.
    EXPECT_GE(stalled[0] - lastReport, 3.5 - 0.011);
    // One start line but two opened lines: the running worker opens the manager again and no
    // second worker is started.
    EXPECT_EQ(timesOf("starting manager path").size(), 1u);
    EXPECT_EQ(timesOf("accelerometer manager opened").size(), 2u);
    // The reopened manager takes the stream up again.
    slapEndpoints::send(accel, slapSourceAccelReport(0));
    Scheduler::advance(0.01);
    EXPECT_EQ(availability, (std::vector<bool>{true, false, true}));
}

TEST_F(SlapHIDSampleSourceTest, AStopWhileTheWorkerStartsReturnsAtTheDeadlineAndTheWorkerOpensNothing) {
    auto collaborators = scripted();
    // Starts at a value the check refuses, so a hook that never runs cannot pass.
    double returnedAfter = -1;
    // The hook runs during the worker's startup and holds it up, so the stop called inside it
    // cannot see startup finish and has to run into its 3 s deadline.
    collaborators.workerStarting = [&] {
        const double start = Clock::uptime();
        source->stop();
        returnedAfter = Clock::uptime() - start;
    };
    makeSource(collaborators);
    source->start();
    Scheduler::runUntilIdle();
    EXPECT_NEAR(returnedAfter, 3.0, 1e-9);
    EXPECT_TRUE(logged("stop timed out waiting for worker startup; teardown remains requested"));
    // The stop request outlives the timeout: once the hook returns, the worker sees it and leaves
    // before opening the manager or asking for a lease.
    EXPECT_FALSE(logged("starting manager path"));
    EXPECT_TRUE(availability.empty());
    EXPECT_TRUE(acquireTimes.empty());
}

TEST_F(SlapHIDSampleSourceTest, StopEndsTheWorkerFromAnyThreadAndOnTheWorkerAtOnce) {
    const auto accel = slapEndpoints::add(slapEndpoints::accelerometerProperties());
    makeSource();
    source->start();
    source->start(); // the worker exists: nothing
    EXPECT_EQ(timesOf("starting manager path").size(), 1u);
    source->stop();
    EXPECT_TRUE(logged("stopped"));
    EXPECT_TRUE(logged("manager close accelerometer: 0x00000000"));
    // No report ever came, so the stop's own false is the only entry.
    EXPECT_EQ(availability, std::vector<bool>{false});

    // Stopped from its own handler, on the worker: done when the handler's stop returns.
    lines.clear();
    bool stoppedInside = false;
    source->setOnAvailabilityChange([&](bool available) {
        // Stopping reports false through this same handler, and without this return the handler
        // would call stop again.
        if (!available) return;
        source->stop();
        // Read right after stop returns, inside the handler, to show that a stop on the worker
        // does not put off its work until later.
        stoppedInside = logged("stopped");
    });
    source->start();
    slapEndpoints::send(accel, slapSourceAccelReport(0));
    Scheduler::runUntilIdle();
    EXPECT_TRUE(stoppedInside);
    EXPECT_TRUE(samples.empty()); // the stop came before the sample
    // Cleared so that the start line found below can come only from the new worker.
    lines.clear();
    source->start(); // the worker has gone: a new one starts
    EXPECT_TRUE(logged("starting manager path"));
}

// Uses the real guard client, with the test's own executable as the helper program, where the base
// fixture only scripts the answers.
class SlapHIDSampleSourceHelperTest : public SlapHIDSampleSourceTest {
  protected:
    void SetUp() override {
        SlapHIDSampleSourceTest::SetUp();
        (void)platform::sim::SystemState::shared(); // made and exported before the helper starts
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        PersistentResourceGuard::ClientCollaborators collaborators;
        // Holds the path by value, because the client can ask for it after SetUp has returned.
        collaborators.executable = [self]() -> std::optional<std::filesystem::path> { return self; };
        useGuardClient(std::move(collaborators));
    }
    void TearDown() override {
        // The source may still hold a lease from the helper, so it is closed before the client is
        // finished. The base TearDown then resets an empty pointer, which does nothing.
        source.reset();
        PersistentResourceGuard::finishNormally();
        SlapHIDSampleSourceTest::TearDown();
    }
    // Asks the simulated machine itself and not the source, so it can contradict the log. The
    // state stays in a named local because the driver pointer refers into it; a machine without a
    // sensor driver counts as not delivering.
    static bool sensorDelivers() {
        auto machine = platform::sim::SystemState::shared().accelerometer();
        const auto* driver = machine.firstSensorDriver();
        return driver && driver->delivering();
    }
};

TEST_F(SlapHIDSampleSourceHelperTest, TheDirectPathStreamsUnderTheHelpersLeaseAndGivesItBackWithProof) {
    // The real lease, with the startup hook left empty.
    makeSource(SlapHIDSampleSource::Collaborators{GlobeGuard::slapLease(), {}});
    source->start();
    Scheduler::advance(0.4); // no endpoint: the direct path, with the real helper's exchanges
    EXPECT_TRUE(logged("direct fallback armed for exact built-in Apple accelerometer"));
    EXPECT_TRUE(sensorDelivers());
    Scheduler::advance(0.1);
    EXPECT_TRUE(logged("first valid accelerometer report received (direct)"));
    EXPECT_EQ(availability, std::vector<bool>{true});
    ASSERT_FALSE(samples.empty());
    // The simulated machine lies still, so gravity shows as -1 g on z.
    EXPECT_DOUBLE_EQ(samples.back().z, -1.0);

    source->stop();
    // Stopping has to end with the helper's proof, the device handle given back and the sensor
    // quiet; the log, the simulated machine and the reference count each confirm a part of that.
    EXPECT_TRUE(logged("resource guard proved SPU stopped"));
    EXPECT_TRUE(logged("release direct device service: 0x00000000"));
    EXPECT_FALSE(sensorDelivers());
    EXPECT_EQ(hid::Registry::outstandingReferences(), 0u);
    EXPECT_EQ(availability, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace quorvel::test
