// The accelerometer driver on the simulated machine, on virtual time: resolving the one exact
// driver, switching it on and off, and the counter proofs against every way the driver can change
// under them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hardware/slap/SlapSPUDriver.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/hid/Registry.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "platform/sim/SystemState.hpp"
#include "support/CaseNames.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace {

namespace Accelerometer = platform::sim::Accelerometer;
namespace Clock = platform::dispatch::Clock;
namespace Registry = platform::hid::Registry;
using platform::sim::AccelerometerEntry;
using platform::sim::AccelerometerState;
using platform::sim::SystemState;
using SlapSource = SlapSPUEventCounter::Source;

// The registry ID that a fresh simulated machine gives its driver. Cursors written by hand need
// it, since a proof refuses a cursor that names another driver.
constexpr std::uint64_t kFreshDriverID = 0x100000421;
// Stands for any failed write; the planner accepts only 0 as success.
constexpr std::int32_t kWriteFailure = platform::hid::IOResultCode::notPermitted;

// One write as the observer saw it.
struct SlapWrite {
    // Counted from 1. shutDown raises it with each retry, while shutDownAndProve starts again at 1
    // in every attempt and reaches 2 only when it has to repeat the writes.
    int pass;
    SlapSPUCommand command;
    std::int32_t result;
    bool operator==(const SlapWrite&) const = default;
};

// Holds one driver handle, a record of the writes and a queue for events that must happen while a
// driver call blocks. The clock is virtual, so a blocking call lets the queued changes come due at
// their exact times.
class SlapSPUDriverTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Serial, so changes made to the machine run one at a time.
        background_ = platform::dispatch::Queue::makeSerial("test.slap.machine");
    }
    // Gives back the cached handle, or 0 if no test asked for one, and then expects no references
    // at all. Every test on this fixture is therefore also a leak check, and handles got in any
    // other way must be released by the test itself.
    void TearDown() override {
        SlapSPUDriver::release(driver_);
        EXPECT_EQ(Registry::outstandingReferences(), 0u);
        background_.reset();
        PlatformTest::TearDown();
    }
    // The machine's driver, resolved once and released when the test ends.
    SlapSPUDriver::Handle driver() {
        // 0 means not resolved yet. Later calls return the same handle even after a test has
        // altered the machine, which is how a driver changing under its holder is produced.
        if (driver_ == 0) {
            auto found = SlapSPUDriver::copyExactAccelerometerDriver();
            EXPECT_TRUE(found.has_value());
            driver_ = found.value_or(0);
        }
        return driver_;
    }
    // Something that happens on the machine `seconds` from now, while an operation blocks.
    void at(double seconds, std::function<void()> change) {
        background_->asyncAfter(seconds, std::move(change));
    }
    // Changes the driver in place, at the current virtual time, behind the back of the code that
    // holds the handle. The machine must still have a sensor driver, because the pointer is used
    // directly.
    static void editDriver(const std::function<void(AccelerometerEntry&)>& edit) {
        SystemState::shared().updateAccelerometer(
            [&](AccelerometerState& s) { s.firstSensorDriver()->change(Clock::uptime(), edit); });
    }
    // Reads the simulated machine and not the driver code under test, so a write can be confirmed
    // independently. A missing property and one that is not an integer both give nothing.
    static std::optional<std::int64_t> storedProperty(const char* key) {
        auto state = SystemState::shared().accelerometer();
        const auto& properties = state.firstSensorDriver()->properties;
        auto it = properties.find(key);
        if (it == properties.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    }
    // Runs the operation and answers how long it blocked, in virtual seconds.
    template <class F> static double elapsed(F&& operation) {
        // The clock advances only through the blocking itself, so results can be compared to
        // within 1e-9 instead of a loose margin.
        double start = Clock::uptime();
        operation();
        return Clock::uptime() - start;
    }
    // Adds to writes_ without clearing it, so a test that records several runs must clear the
    // vector between them. The observer points to this fixture and must not outlive it.
    SlapSPUDriver::Observer recorder() {
        return [this](int pass, SlapSPUCommand command, std::int32_t result) {
            writes_.push_back({pass, command, result});
        };
    }

    SlapSPUDriver::Handle driver_ = 0;
    std::vector<SlapWrite> writes_;
    std::shared_ptr<platform::dispatch::Queue> background_;
};

// ---------------------------------------------------------------------------------------------
// Commands, the planner and the counter policy

TEST(SlapSPUCommandTest, EachCaseWritesItsPropertyInOrder) {
    struct Row {
        SlapSPUCommand command;
        const char* raw;
        const char* key;
        std::int32_t value;
    } rows[] = {
        {SlapSPUCommand::intervalOn, "intervalOn", "ReportInterval", 8000},
        {SlapSPUCommand::powerOn, "powerOn", "SensorPropertyPowerState", 1},
        {SlapSPUCommand::reportingOn, "reportingOn", "SensorPropertyReportingState", 1},
        {SlapSPUCommand::reportingOff, "reportingOff", "SensorPropertyReportingState", 0},
        {SlapSPUCommand::powerOff, "powerOff", "SensorPropertyPowerState", 0},
        {SlapSPUCommand::intervalOff, "intervalOff", "ReportInterval", 0},
    };
    // Fails when a command is added without a row here, and keeps the index below within both
    // lists.
    ASSERT_EQ(SlapSPUCommands::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(SlapSPUCommands::allCases[i], rows[i].command);
        EXPECT_EQ(rawValue(rows[i].command), rows[i].raw);
        EXPECT_EQ(fromRaw<SlapSPUCommand>(rows[i].raw), rows[i].command);
        EXPECT_EQ(SlapSPUCommands::key(rows[i].command), rows[i].key);
        EXPECT_EQ(SlapSPUCommands::value(rows[i].command), rows[i].value);
    }
    // Names must match exactly: a different case, a trailing space, the empty string or the
    // property key instead of the command name is refused.
    for (const char* other : {"", "IntervalOn", "intervalon", "intervalOn ", "ReportInterval", "0"})
        EXPECT_EQ(fromRaw<SlapSPUCommand>(other), std::nullopt) << other;
}

TEST(SlapSPUBorrowPlannerTest, OrdersAndDecisions) {
    using SlapSPUBorrowPlanner::activationOrder;
    using SlapSPUBorrowPlanner::shutdownOrder;
    // Shutdown undoes activation in reverse: what was switched on last, the reporting, goes off
    // first, and the interval is cleared last.
    EXPECT_EQ(activationOrder,
              (std::array{SlapSPUCommand::intervalOn, SlapSPUCommand::powerOn, SlapSPUCommand::reportingOn}));
    EXPECT_EQ(shutdownOrder, (std::array{SlapSPUCommand::reportingOff, SlapSPUCommand::powerOff,
                                         SlapSPUCommand::intervalOff}));

    // Activation is owned only with exactly three results, all of them 0. Two successes mean that
    // it broke off early, and even four are refused because they do not fit the sequence.
    struct Activation {
        std::vector<std::int32_t> results;
        bool owns;
    } activations[] = {{{0, 0, 0}, true}, {{0, 0}, false},       {{0, 0, 1}, false},
                       {{}, false},       {{0, 0, 0, 0}, false}, {{kWriteFailure}, false}};
    for (const auto& a : activations)
        EXPECT_EQ(SlapSPUBorrowPlanner::ownsActivation(a.results), a.owns)
            << ::testing::PrintToString(a.results);

    using Reading = std::optional<std::uint64_t>;
    // Idleness needs two readings that are both present and equal. 0 and 0 is a valid pair, while
    // two missing readings are equal as optionals and still prove nothing.
    struct Idle {
        Reading first, second;
        bool proves;
    } idles[] = {{5, 5, true},
                 {0, 0, true},
                 {5, 6, false},
                 {5, std::nullopt, false},
                 {std::nullopt, 5, false},
                 {std::nullopt, std::nullopt, false}};
    for (const auto& i : idles)
        EXPECT_EQ(SlapSPUBorrowPlanner::provesIdle(i.first, i.second), i.proves)
            << ::testing::PrintToString(i.first) << " " << ::testing::PrintToString(i.second);
}

TEST(SlapSPUEventCounterPolicyTest, ReadsTheAfterWakeKeyFirstAndOnlyUnsignedNumbers) {
    using Counter = std::optional<SlapSPUEventCounter>;
    const auto afterWake = [](std::uint64_t v) {
        return Counter(SlapSPUEventCounter{SlapSource::afterWake, v});
    };
    const auto legacy = [](std::uint64_t v) { return Counter(SlapSPUEventCounter{SlapSource::legacy, v}); };
    EXPECT_EQ(SlapSPUEventCounterPolicy::monotonicKey, "_num_events_after_wake");
    EXPECT_EQ(SlapSPUEventCounterPolicy::legacyKey, "_num_events");
    // The mere presence of the after-wake key decides the source. When its value is true, "5" or
    // null, the result is nothing, and the usable legacy value 9 is not taken in its place. Whole
    // real numbers count, so 5.0 is 5 and -0.0 is 0; 5.5, -1 and 1e20, which is above the 64-bit
    // maximum, do not. Anything but an object gives nothing.
    struct Row {
        const char* debugState;
        Counter counter;
    } rows[] = {
        {R"({"_num_events_after_wake": 5, "_num_events": 9})", afterWake(5)},
        {R"({"_num_events_after_wake": true, "_num_events": 9})", std::nullopt},
        {R"({"_num_events_after_wake": "5", "_num_events": 9})", std::nullopt},
        {R"({"_num_events_after_wake": null, "_num_events": 9})", std::nullopt},
        {R"({"_num_events": 9})", legacy(9)},
        {R"({"_num_events": false})", std::nullopt},
        {R"({"_num_events_after_wake": 0})", afterWake(0)},
        {R"({"_num_events_after_wake": 18446744073709551615})",
         afterWake(std::numeric_limits<std::uint64_t>::max())},
        {R"({"_num_events_after_wake": -1})", std::nullopt},
        {R"({"_num_events_after_wake": 5.0})", afterWake(5)},
        {R"({"_num_events_after_wake": 5.5})", std::nullopt},
        {R"({"_num_events_after_wake": -0.0})", afterWake(0)},
        {R"({"_num_events_after_wake": 1e20})", std::nullopt},
        {R"({"other": 3})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([5])", std::nullopt},
        {R"(5)", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SlapSPUEventCounterPolicy::counter(nlohmann::json::parse(row.debugState)), row.counter)
            << row.debugState;
}

TEST(SlapSPUEventCounterPolicyTest, StepsAndChainsOnlyGoForwardOnOneSource) {
    using Step = std::optional<SlapSPUEventCounterStep>;
    // A step needs the same source on both sides. Going from 7 after wake to 8 legacy looks like a
    // rise, but the two counters are different and cannot be compared.
    struct Row {
        SlapSPUEventCounter from, to;
        Step step;
    } rows[] = {
        {{SlapSource::afterWake, 7}, {SlapSource::afterWake, 7}, SlapSPUEventCounterStep::stable},
        {{SlapSource::afterWake, 7}, {SlapSource::afterWake, 8}, SlapSPUEventCounterStep::rising},
        {{SlapSource::afterWake, 7}, {SlapSource::afterWake, 6}, std::nullopt},
        {{SlapSource::afterWake, 7}, {SlapSource::legacy, 8}, std::nullopt},
        {{SlapSource::legacy, 7}, {SlapSource::afterWake, 7}, std::nullopt},
        {{SlapSource::legacy, 0}, {SlapSource::legacy, 1}, SlapSPUEventCounterStep::rising},
    };
    // Each pair goes through the policy and through a fresh chain, which must agree. A refused
    // reading leaves the chain as it was: previous stays at the old value and the sample is not
    // counted.
    for (const auto& row : rows) {
        EXPECT_EQ(SlapSPUEventCounterPolicy::monotonicStep(row.from, row.to), row.step)
            << row.from.value << " -> " << row.to.value;
        SlapSPUEventCounterChain chain(row.from);
        EXPECT_EQ(chain.observe(row.to), row.step.has_value());
        EXPECT_EQ(chain.observedSampleCount, row.step ? 1 : 0);
        EXPECT_EQ(chain.sawGrowth(), row.step == SlapSPUEventCounterStep::rising);
        EXPECT_EQ(chain.previous, row.step ? row.to : row.from);
    }
    SlapSPUEventCounterChain chain({SlapSource::afterWake, 10});
    EXPECT_FALSE(chain.sawGrowth());
    // From 10 the readings 10, 11, 11, 13 are stable, rising, stable, rising: four observed
    // samples and two rises. The 12 that follows is refused because it lies below 13, not because
    // it lies below the start.
    for (std::uint64_t v : {10, 11, 11, 13}) EXPECT_TRUE(chain.observe({SlapSource::afterWake, v}));
    EXPECT_FALSE(chain.observe({SlapSource::afterWake, 12}));
    EXPECT_EQ(chain.observedSampleCount, 4);
    EXPECT_EQ(chain.risingSampleCount, 2);
    EXPECT_EQ(chain.previous, (SlapSPUEventCounter{SlapSource::afterWake, 13}));
}

// ---------------------------------------------------------------------------------------------
// Finding the driver

TEST_F(SlapSPUDriverTest, AFreshMachineHasOneExactDriverWithItsCounter) {
    auto handle = driver();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(SlapSPUDriver::serviceIdentity(handle), kFreshDriverID);
    EXPECT_TRUE(SlapSPUDriver::isExactAccelerometer(handle));
    EXPECT_EQ(SlapSPUDriver::reportInterval(handle), 0);
    // The simulated counter begins at 1000, the base for the cursors in the tests below.
    EXPECT_EQ(SlapSPUDriver::eventCount(handle), (SlapSPUEventCounter{SlapSource::afterWake, 1000}));
    // The search touches devices and children on its way, and every reference but the returned one
    // must have been dropped.
    EXPECT_EQ(Registry::outstandingReferences(), 1u); // only the returned driver
    EXPECT_EQ(SlapSPUDriver::serviceIdentity(0), std::nullopt);
    EXPECT_EQ(SlapSPUDriver::reportInterval(0), std::nullopt);
    SlapSPUDriver::release(0); // nothing to give back
}

TEST_F(SlapSPUDriverTest, TheExactTestWantsEveryPropertyInItsForm) {
    // One property is spoilt in each row while the rest stay right, so no single property can be
    // dropped from the exact test unnoticed. Wrong types matter as much as wrong values: the text
    // "65280" and the Boolean true are not usage pages.
    struct Row {
        const char* name;
        const char* key;
        std::optional<nlohmann::json> value; // none: removed
    } rows[] = {
        {"usage page missing", "PrimaryUsagePage", std::nullopt},
        {"usage page as text", "PrimaryUsagePage", "65280"},
        {"usage page a Boolean", "PrimaryUsagePage", true},
        {"another usage", "PrimaryUsage", 9},
        {"another vendor", "VendorID", 1453},
        {"vendor missing", "VendorID", std::nullopt},
        {"not built in", "Built-In", false},
        {"built in as text", "Built-In", "true"},
        {"built in missing", "Built-In", std::nullopt},
        {"another transport", "Transport", "USB"},
        {"transport a number", "Transport", 1},
        {"transport missing", "Transport", std::nullopt},
    };
    // Resolved while the driver still matches; the rows then change it under the same handle,
    // which shows that the properties are read afresh on each call.
    auto handle = driver();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts the machine back first, so that changes from earlier rows do not add up.
        ASSERT_TRUE(SystemState::shared().resetFacilities());
        editDriver([&](AccelerometerEntry& e) {
            if (row.value)
                e.properties[row.key] = *row.value;
            else
                e.properties.erase(row.key);
        });
        EXPECT_FALSE(SlapSPUDriver::isExactAccelerometer(handle));
        // A driver that fails the exact test is no driver at all.
        EXPECT_EQ(SlapSPUDriver::serviceIdentity(handle), std::nullopt);
        EXPECT_EQ(SlapSPUDriver::reportInterval(handle), std::nullopt);
    }
    ASSERT_TRUE(SystemState::shared().resetFacilities());
    editDriver([](AccelerometerEntry& e) {
        e.properties["PrimaryUsagePage"] = 65280.0; // a real number of the same value is the same
        e.properties["Built-In"] = 1;
    });
    EXPECT_TRUE(SlapSPUDriver::isExactAccelerometer(handle));
}

// One machine to search. The function alters a fresh machine, and driverID is the driver that must
// be found, or nothing when the search has to come back empty.
struct SlapResolveCase {
    std::string name;
    std::function<void(AccelerometerState&)> machine;
    std::optional<std::uint64_t> driverID;
};

std::vector<SlapResolveCase> slapResolveCases() {
    // The cases capture this helper by value, since their functions run long after this builder
    // has returned. It throws on a machine without devices.
    auto firstDevice = [](AccelerometerState& s) -> AccelerometerEntry& { return s.services.at(0); };
    // The search must end with a single candidate or none. Two exact devices, or two exact drivers
    // under one device, are refused instead of settled by taking the first, and a driver without a
    // registry ID is refused too, having no identity to check later.
    return {
        {"fresh machine", [](AccelerometerState&) {}, kFreshDriverID},
        {"no device", [](AccelerometerState& s) { s.services.clear(); }, std::nullopt},
        {"matching fails", [](AccelerometerState& s) { s.matchingFails = true; }, std::nullopt},
        {"two exact devices",
         [](AccelerometerState& s) { s.services.push_back(AccelerometerState::exactDevice(0x200, 0x201)); },
         std::nullopt},
        {"device not exact", [=](AccelerometerState& s) { firstDevice(s).properties["Transport"] = "USB"; },
         std::nullopt},
        {"one device with two exact drivers",
         [=](AccelerometerState& s) {
             firstDevice(s).children.push_back(AccelerometerState::exactDriver(0x202));
         },
         std::nullopt},
        {"a second driver that is not exact is left out",
         [=](AccelerometerState& s) {
             // Differs from an exact driver only in its vendor, so it does not count as a second
             // candidate and the first stays unambiguous.
             auto other = AccelerometerState::exactDriver(0x202);
             other.properties["VendorID"] = 1;
             firstDevice(s).children.push_back(other);
         },
         kFreshDriverID},
        {"driver below a non-driver child",
         [=](AccelerometerState& s) {
             // Puts a plain interface between device and driver; the search has to look below
             // children that are not drivers. The old children are moved into the hub before the
             // device's list is replaced, or they would be lost.
             auto& device = firstDevice(s);
             AccelerometerEntry hub;
             hub.className = "IOHIDInterface";
             hub.registryID = 0x203;
             hub.children = std::move(device.children);
             device.children = {std::move(hub)};
         },
         kFreshDriverID},
        {"exact driver below a driver that is not exact",
         [=](AccelerometerState& s) {
             // The counterpart to the hub: here the node in between is itself a driver, only not
             // an exact one, and the search must not go below it to reach the exact driver inside.
             auto& device = firstDevice(s);
             auto outer = AccelerometerState::exactDriver(0x204);
             // Leaves the inner driver as the only one with a simulated sensor.
             outer.sensor.reset();
             outer.properties["PrimaryUsage"] = 5;
             outer.children = std::move(device.children);
             device.children = {std::move(outer)};
         },
         std::nullopt},
        {"listing a child's children fails",
         [=](AccelerometerState& s) {
             // The exact driver is still there in front of this child. Yet a branch that cannot be
             // listed might hide a second one, so the whole search has to fail.
             AccelerometerEntry broken;
             broken.className = "IOHIDInterface";
             broken.registryID = 0x205;
             broken.childIteratorFails = true;
             firstDevice(s).children.push_back(broken);
         },
         std::nullopt},
        {"listing the device's children fails",
         [=](AccelerometerState& s) { firstDevice(s).childIteratorFails = true; }, std::nullopt},
        {"driver without a registry id",
         [=](AccelerometerState& s) { firstDevice(s).children.at(0).registryID = 0; }, std::nullopt},
        {"driver of another class",
         [=](AccelerometerState& s) { firstDevice(s).children.at(0).className = "IOService"; }, std::nullopt},
    };
}

// Adds the parameter to the driver fixture, whose TearDown also checks that each machine ends
// without held references.
class SlapResolveTest : public SlapSPUDriverTest, public ::testing::WithParamInterface<SlapResolveCase> {};

TEST_P(SlapResolveTest, FindsOnlyTheOneExactDriverAndReleasesEverythingElse) {
    ASSERT_TRUE(SystemState::shared().updateAccelerometer(GetParam().machine));
    auto found = SlapSPUDriver::copyExactAccelerometerDriver();
    ASSERT_EQ(found.has_value(), GetParam().driverID.has_value());
    // A failed search must give back whatever it took on the way, so the count is 0 there and 1 on
    // success.
    EXPECT_EQ(Registry::outstandingReferences(), found ? 1u : 0u);
    if (found) {
        EXPECT_EQ(SlapSPUDriver::serviceIdentity(*found), GetParam().driverID);
        // This handle did not come through the cached driver(), so TearDown would not release it
        // and would report it as a leak.
        SlapSPUDriver::release(*found);
    }
}

// Case names come from the name field of each case.
INSTANTIATE_TEST_SUITE_P(Machines, SlapResolveTest, ::testing::ValuesIn(slapResolveCases()), NamedCase());

// ---------------------------------------------------------------------------------------------
// Switching on and off

TEST_F(SlapSPUDriverTest, ActivationWritesInOrderAndTheCounterRuns) {
    auto handle = driver();
    // The observer hears of each write with its result, in the order made. Activation has a single
    // pass, so the number is 1 throughout.
    EXPECT_TRUE(SlapSPUDriver::activate(handle, recorder()));
    EXPECT_EQ(writes_, (std::vector<SlapWrite>{{1, SlapSPUCommand::intervalOn, 0},
                                               {1, SlapSPUCommand::powerOn, 0},
                                               {1, SlapSPUCommand::reportingOn, 0}}));
    EXPECT_EQ(SlapSPUDriver::reportInterval(handle), 8000);
    // Written as a comparison because the answer is optional: no answer must not pass as a running
    // stream.
    EXPECT_EQ(SlapSPUDriver::streamIsRising(handle), true);
}

TEST_F(SlapSPUDriverTest, ActivationStopsAtTheFirstFailedWrite) {
    auto handle = driver();
    // Power is the second of the three writes, so the failure leaves one write done and one that
    // must not follow.
    ASSERT_TRUE(Accelerometer::failWrites("SensorPropertyPowerState", kWriteFailure));
    EXPECT_FALSE(SlapSPUDriver::activate(handle, recorder()));
    // The failed write is reported to the observer too, with its error as the result.
    EXPECT_EQ(writes_, (std::vector<SlapWrite>{{1, SlapSPUCommand::intervalOn, 0},
                                               {1, SlapSPUCommand::powerOn, kWriteFailure}}));
    EXPECT_EQ(storedProperty("SensorPropertyReportingState"), 0); // the third was never written
    // Without a driver there is nothing to write, and the answer is a plain false.
    EXPECT_EQ(SlapSPUDriver::activate(0), false);
}

TEST_F(SlapSPUDriverTest, ShutDownWritesAllThreeAndRetriesTheWholeSequence) {
    // A failure count of -1 means that the write fails every time. Failing twice takes three
    // passes, so 3 x 3 = 9 writes and two pauses of 0.02 s, 0.04 s in all. With three attempts
    // that all fail the time is the same, since no pause follows the last one. An attempt count of
    // 0 is raised to 1: three writes and no pause.
    struct Row {
        const char* name;
        int failures; // of the reporting write
        int attempts;
        bool succeeds;
        int writes;
        double blocked;
    } rows[] = {
        {"first write fails once", 1, 6, true, 6, 0.02},
        {"fails twice", 2, 6, true, 9, 0.04},
        {"fails every time", -1, 3, false, 9, 0.04},
        {"no attempts count as one", -1, 0, false, 3, 0},
        {"nothing fails", 0, 6, true, 3, 0},
    };
    auto handle = driver();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SystemState::shared().resetFacilities());
        // Activated before the failures are set up, because activation writes the same reporting
        // property and would use up a failure or fail itself.
        ASSERT_TRUE(SlapSPUDriver::activate(handle));
        if (row.failures != 0) {
            ASSERT_TRUE(
                Accelerometer::failWrites("SensorPropertyReportingState", kWriteFailure, row.failures));
        }
        // Drops the previous row's writes, so that the indices below start with the first pass of
        // this one.
        writes_.clear();
        bool result = false;
        double blocked =
            elapsed([&] { result = SlapSPUDriver::shutDown(handle, row.attempts, 0.02, recorder()); });
        EXPECT_EQ(result, row.succeeds);
        EXPECT_NEAR(blocked, row.blocked, 1e-9);
        ASSERT_EQ(int(writes_.size()), row.writes);
        for (std::size_t i = 0; i < writes_.size(); ++i) {
            // Three writes make a pass: index 4 gives 4 / 3 + 1 = pass 2 and 4 % 3 = 1, the power
            // write. A retry therefore repeats the full sequence and not just the write that
            // failed.
            EXPECT_EQ(writes_[i].pass, int(i / 3) + 1);
            EXPECT_EQ(writes_[i].command, SlapSPUBorrowPlanner::shutdownOrder[i % 3]);
        }
        // The writes after a failed one are made all the same.
        EXPECT_EQ(storedProperty("ReportInterval"), 0);
        EXPECT_EQ(storedProperty("SensorPropertyPowerState"), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The proofs

TEST_F(SlapSPUDriverTest, ProveIdleWatchesTheWholeTimeAndReturnsTheLastReading) {
    auto handle = driver();
    std::optional<SlapSPUEventCounterCursor> cursor;
    // The default watch is six windows of 0.25 s. Success always costs the full time, since a
    // stream could begin in the last window.
    EXPECT_DOUBLE_EQ(elapsed([&] { cursor = SlapSPUDriver::proveIdle(handle); }), 1.5);
    // The cursor joins the driver's identity to its last counter reading, so a later proof can
    // tell both a replaced driver and a counter that went back.
    EXPECT_EQ(cursor, (SlapSPUEventCounterCursor{kFreshDriverID, {SlapSource::afterWake, 1000}}));
}

TEST_F(SlapSPUDriverTest, ProveIdleFailsWhenTheSensorIsConfiguredOnOrAnotherClientStreams) {
    // The first three rows fail before any waiting: an interval that is set, unknown, or a counter
    // that cannot be read already rules the proof out. The others need the counter to move, which
    // shows only at the end of a window.
    struct Row {
        const char* name;
        std::function<void()> before;
        double startsStreamingAt; // < 0: never
        double blocked;
    } rows[] = {
        {"report interval 8000",
         [] { editDriver([](AccelerometerEntry& e) { e.properties["ReportInterval"] = 8000; }); }, -1, 0},
        {"report interval absent",
         [] { editDriver([](AccelerometerEntry& e) { e.properties.erase("ReportInterval"); }); }, -1, 0},
        {"no counter", [] { editDriver([](AccelerometerEntry& e) { e.sensor->counterKey.clear(); }); }, -1,
         0},
        {"another client from the start", [] { Accelerometer::setOtherClientStreaming(true); }, -1, 0.25},
        {"a rise in the fourth window", [] {}, 0.8, 1.0},
    };
    auto handle = driver();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SystemState::shared().resetFacilities());
        row.before();
        // Streaming begins at 0.8 s, inside the window from 0.75 to 1.0 s, so the proof fails at
        // 1.0 s and does not sit out the remaining windows.
        if (row.startsStreamingAt >= 0)
            at(row.startsStreamingAt, [] { Accelerometer::setOtherClientStreaming(true); });
        std::optional<SlapSPUEventCounterCursor> cursor;
        double blocked = elapsed([&] { cursor = SlapSPUDriver::proveIdle(handle); });
        EXPECT_EQ(cursor, std::nullopt);
        EXPECT_NEAR(blocked, row.blocked, 1e-9);
    }
}

TEST_F(SlapSPUDriverTest, TheProofWindowsAreKeptWithinTheirLimits) {
    // A window is held between 0.01 and 1 s and their number between 2 and 8. So 0.25 s x 1
    // becomes two windows, 0.5 s, and 0.25 s x 20 becomes eight, 2.0 s. Lengths of 0 and -1 are
    // raised to 0.01 s, while 5, infinity and NaN all end up as 1 s.
    struct Row {
        double window;
        int windows;
        double blocked;
    } rows[] = {
        {0.25, 1, 0.5},         {0.25, 20, 2.0},
        {0.0, 3, 0.03},         {-1.0, 2, 0.02},
        {5.0, 2, 2.0},          {0.1, 8, 0.8},
        {std::nan(""), 2, 2.0}, {std::numeric_limits<double>::infinity(), 2, 2.0},
    };
    auto handle = driver();
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.window << " x " << row.windows);
        std::optional<SlapSPUEventCounterCursor> idle;
        // Both calls share the same limits, and on an idle machine both run to the end, so the
        // blocked time shows the limits directly.
        EXPECT_NEAR(elapsed([&] { idle = SlapSPUDriver::proveIdle(handle, row.window, row.windows); }),
                    row.blocked, 1e-9);
        EXPECT_TRUE(idle.has_value());
        std::optional<bool> rising;
        EXPECT_NEAR(elapsed([&] { rising = SlapSPUDriver::streamIsRising(handle, row.window, row.windows); }),
                    row.blocked, 1e-9);
        EXPECT_EQ(rising, false);
    }
}

// A scripted counter for one wait. grows is the expected answer; runsToTheDeadline tells whether
// the wait should use its whole time or break off early.
struct SlapGrowthCase {
    std::string name;
    std::uint64_t startsAt;                              // the counter when the wait begins
    std::vector<std::pair<double, std::uint64_t>> later; // the counter set at these times
    bool grows;
    bool runsToTheDeadline;
};

std::vector<SlapGrowthCase> slapGrowthCases() {
    // Measured from a cursor at 10. Starting at 11 is one rise already, but with no further change
    // the second is missing; a lone rise at 0.7 s is likewise not enough. 9 lies below the cursor
    // and fails on the first reading, and 12 followed by 11 fails despite the earlier rise. The
    // first case has its two rises by about 0.03 s and still runs to the deadline, because a later
    // step back would void it.
    return {
        {"10 11 12 then 12 grows", 10, {{0.01, 11}, {0.03, 12}}, true, true},
        {"11 then 11 does not", 11, {}, false, true},
        {"10 then 11 at the end does not", 10, {{0.7, 11}}, false, true},
        {"9 fails at once", 9, {}, false, false},
        {"12 then 11 fails", 10, {{0.01, 12}, {0.03, 11}}, false, false},
    };
}

class SlapGrowthTest : public SlapSPUDriverTest, public ::testing::WithParamInterface<SlapGrowthCase> {};

TEST_P(SlapGrowthTest, NeedsTwoRisesFromTheCursor) {
    auto handle = driver();
    const auto& c = GetParam();
    // Set before the wait, so that the first reading already compares this value with the cursor.
    ASSERT_TRUE(Accelerometer::setCounter(c.startsAt));
    // Each value is copied into its change, which runs later, while the wait below is blocking.
    for (auto [time, value] : c.later) at(time, [value] { Accelerometer::setCounter(value); });
    // Built by hand so that it stays at 10 whatever the machine's counter says.
    const SlapSPUEventCounterCursor cursor{kFreshDriverID, {SlapSource::afterWake, 10}};
    bool grew = true;
    double blocked = elapsed([&] { grew = SlapSPUDriver::waitForEventGrowth(handle, cursor); });
    EXPECT_EQ(grew, c.grows);
    // The default wait is 0.8 s, and the check allows it to end up to 0.02 s off that. An early
    // failure must come well before, under 0.1 s.
    if (c.runsToTheDeadline)
        EXPECT_NEAR(blocked, 0.8, 0.02 + 1e-9);
    else
        EXPECT_LT(blocked, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Readings, SlapGrowthTest, ::testing::ValuesIn(slapGrowthCases()), NamedCase());

TEST_F(SlapSPUDriverTest, GrowthNeedsTheCursorsDriverAndATimeout) {
    auto handle = driver();
    // The sensor really runs here, so each refusal below is due to the arguments and not to a
    // missing stream.
    ASSERT_TRUE(SlapSPUDriver::activate(handle));
    const SlapSPUEventCounterCursor cursor{kFreshDriverID, {SlapSource::afterWake, 1000}};
    EXPECT_EQ(
        elapsed([&] {
            // The counter is right but the identity is off by one, and that alone must end the
            // call before it waits.
            EXPECT_FALSE(SlapSPUDriver::waitForEventGrowth(handle, {kFreshDriverID + 1, cursor.counter}));
        }),
        0);
    EXPECT_EQ(elapsed([&] { EXPECT_FALSE(SlapSPUDriver::waitForEventGrowth(0, cursor)); }), 0);
    // No time to see two rises in.
    EXPECT_EQ(elapsed([&] { EXPECT_FALSE(SlapSPUDriver::waitForEventGrowth(handle, cursor, -1)); }), 0);
    EXPECT_EQ(elapsed([&] { EXPECT_FALSE(SlapSPUDriver::waitForEventGrowth(handle, cursor, std::nan(""))); }),
              0);
    // With the right driver and a usable time, even 0.1 s is enough for two rises of a running
    // sensor.
    EXPECT_TRUE(SlapSPUDriver::waitForEventGrowth(handle, cursor, 0.1));
}

TEST_F(SlapSPUDriverTest, TheWholeLeaseProvesEachStep) {
    auto handle = driver();
    // The order matters: the cursor is taken while the sensor is idle, before activation, so the
    // growth seen afterwards is measured from a known quiet reading.
    auto idle = SlapSPUDriver::proveIdle(handle);
    ASSERT_TRUE(idle.has_value());
    ASSERT_TRUE(SlapSPUDriver::activate(handle));
    EXPECT_TRUE(SlapSPUDriver::waitForEventGrowth(handle, *idle));
    double blocked = elapsed([&] { EXPECT_TRUE(SlapSPUDriver::shutDownAndProve(handle, 1)); });
    // 0.12 s to settle and then 1.0 s of watching, which is five windows of 0.2 s. The three
    // writes take no virtual time.
    EXPECT_NEAR(blocked, 1.12, 1e-9);
    EXPECT_EQ(SlapSPUDriver::reportInterval(handle), 0);
    EXPECT_EQ(SlapSPUDriver::streamIsRising(handle), false);
    // The events delivered while it was on stay counted.
    EXPECT_GT(SlapSPUDriver::eventCount(handle)->value, 1000u);
}

TEST_F(SlapSPUDriverTest, ShutDownAndProveWritesASecondPassAndRetriesOnlyFailedProofs) {
    // Passes within an attempt are for failed writes, attempts for failed proofs. One failed power
    // write leads to a second pass after 0.015 s and then the usual 1.12 s. If the second pass
    // fails as well, the next attempt follows at once: 2 x 0.015 s. When the writes succeed but
    // the counter keeps rising, each attempt has one pass and costs 0.12 + 0.2 s, with 0.02 s
    // between the two.
    struct Row {
        const char* name;
        std::function<void()> before;
        int attempts;
        bool proven;
        std::vector<int> passes; // of each write, in order
        double blocked;
    } rows[] = {
        {"clean", [] {}, 3, true, {1, 1, 1}, 1.12},
        {"second pass after a failed write",
         [] { Accelerometer::failWrites("SensorPropertyPowerState", kWriteFailure, 1); },
         3,
         true,
         {1, 1, 1, 2, 2, 2},
         0.015 + 1.12},
        {"both passes fail in every attempt, without waiting between",
         [] { Accelerometer::failWrites("ReportInterval", kWriteFailure); },
         2,
         false,
         {1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2},
         2 * 0.015},
        {"another client keeps it streaming",
         [] { Accelerometer::setOtherClientStreaming(true); },
         2,
         false,
         {1, 1, 1, 1, 1, 1},
         // settle, then the first window rises; a pause between the attempts
         2 * (0.12 + 0.2) + 0.02},
    };
    auto handle = driver();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SystemState::shared().resetFacilities());
        // Done before the row's failures are set, since activation writes the same properties and
        // has to succeed.
        ASSERT_TRUE(SlapSPUDriver::activate(handle));
        row.before();
        writes_.clear();
        // Begins as the opposite of the expected answer, so the check depends on the call's
        // result.
        bool proven = !row.proven;
        double blocked =
            elapsed([&] { proven = SlapSPUDriver::shutDownAndProve(handle, row.attempts, recorder()); });
        EXPECT_EQ(proven, row.proven);
        EXPECT_NEAR(blocked, row.blocked, 1e-9);
        std::vector<int> passes;
        // The sequence of pass numbers alone tells attempts apart: 1 after 2, or more than three
        // 1s in a row, marks a new attempt.
        for (const auto& w : writes_) passes.push_back(w.pass);
        EXPECT_EQ(passes, row.passes);
    }
}

// Each proof, first on a machine where it holds, then with the driver changing under it.
enum class SlapProof { proveIdle, proveStopped, waitForEventGrowth, streamIsRising, shutDownAndProve };
// none is the control: without it, a proof that never holds would pass every other case.
enum class SlapChange { none, switchedCounterKey, lowerCounter, newInstance, deviceGone, counterGone };

// The result becomes part of a test name, which must be unique and made of letters, digits and
// underscores. The final return is reached only for a value outside the enum.
std::string slapProofName(SlapProof proof) {
    switch (proof) {
    case SlapProof::proveIdle: return "proveIdle";
    case SlapProof::proveStopped: return "proveStopped";
    case SlapProof::waitForEventGrowth: return "waitForEventGrowth";
    case SlapProof::streamIsRising: return "streamIsRising";
    case SlapProof::shutDownAndProve: return "shutDownAndProve";
    }
    return "";
}

std::string slapChangeName(SlapChange change) {
    switch (change) {
    case SlapChange::none: return "unchanged";
    case SlapChange::switchedCounterKey: return "switchedCounterKey";
    case SlapChange::lowerCounter: return "lowerCounter";
    case SlapChange::newInstance: return "newInstance";
    case SlapChange::deviceGone: return "deviceGone";
    case SlapChange::counterGone: return "counterGone";
    }
    return "";
}

// Pairs each proof with each change, so a proof that overlooks one kind of change is named by the
// failing case.
class SlapProofTest : public SlapSPUDriverTest,
                      public ::testing::WithParamInterface<std::tuple<SlapProof, SlapChange>> {
  protected:
    static void apply(SlapChange change) {
        switch (change) {
        case SlapChange::none: break;
        // The value may go on as before, but it now comes from the other counter, and readings
        // from two sources do not form a chain.
        case SlapChange::switchedCounterKey: Accelerometer::setCounterKey("_num_events"); break;
        // Below the starting value of 1000, so it is a step back for any earlier reading.
        case SlapChange::lowerCounter: Accelerometer::setCounter(3); break;
        case SlapChange::newInstance: Accelerometer::replaceDriverInstance(); break;
        case SlapChange::deviceGone: Accelerometer::removeDevices(); break;
        case SlapChange::counterGone:
            // An empty key leaves the driver in place with no counter to read, and a proof may not
            // take a missing reading for a quiet one.
            editDriver([](AccelerometerEntry& e) { e.sensor->counterKey.clear(); });
            break;
        }
    }
};

TEST_P(SlapProofTest, HoldsOnlyWhileTheDriverAndItsCounterStayTheSame) {
    auto [proof, change] = GetParam();
    auto handle = driver();
    // Read before activation, so the growth proof starts from the idle value. The fresh machine
    // has a counter, which makes the dereference valid.
    const SlapSPUEventCounterCursor cursor{kFreshDriverID, *SlapSPUDriver::eventCount(handle)};
    // These three need a running sensor: two look for a rising counter and the third has to switch
    // it off itself. The idle and stopped proofs need it left alone.
    if (proof == SlapProof::waitForEventGrowth || proof == SlapProof::streamIsRising ||
        proof == SlapProof::shutDownAndProve) {
        ASSERT_TRUE(SlapSPUDriver::activate(handle));
    }
    // Comes 0.05 s into the proof, while it blocks. For shutDownAndProve that is within the 0.12 s
    // of settling, before its windows begin, so changes in that gap have to be noticed as well.
    at(0.05, [change = change] { apply(change); });
    bool holds = false;
    switch (proof) {
    case SlapProof::proveIdle: holds = SlapSPUDriver::proveIdle(handle).has_value(); break;
    case SlapProof::proveStopped: holds = SlapSPUDriver::proveStopped(handle, cursor); break;
    case SlapProof::waitForEventGrowth: holds = SlapSPUDriver::waitForEventGrowth(handle, cursor); break;
    // Both false and no answer count as not holding.
    case SlapProof::streamIsRising: holds = SlapSPUDriver::streamIsRising(handle) == true; break;
    case SlapProof::shutDownAndProve: holds = SlapSPUDriver::shutDownAndProve(handle, 1); break;
    }
    EXPECT_EQ(holds, change == SlapChange::none);
}

// Five proofs with six changes each make 30 cases, five of which are unchanged machines where the
// proof must hold.
INSTANTIATE_TEST_SUITE_P(
    Changes, SlapProofTest,
    ::testing::Combine(::testing::Values(SlapProof::proveIdle, SlapProof::proveStopped,
                                         SlapProof::waitForEventGrowth, SlapProof::streamIsRising,
                                         SlapProof::shutDownAndProve),
                       ::testing::Values(SlapChange::none, SlapChange::switchedCounterKey,
                                         SlapChange::lowerCounter, SlapChange::newInstance,
                                         SlapChange::deviceGone, SlapChange::counterGone)),
    [](const ::testing::TestParamInfo<std::tuple<SlapProof, SlapChange>>& tested) {
        return slapProofName(std::get<0>(tested.param)) + "_" + slapChangeName(std::get<1>(tested.param));
    });

TEST_F(SlapSPUDriverTest, ProveStoppedNeedsTheCursorsDriverAndACounterThatDidNotGoBack) {
    auto handle = driver();
    const SlapSPUEventCounter now{SlapSource::afterWake, 1000};
    // The counter reads 1000. A cursor at 900 is fine, because events between the cursor and the
    // proof are allowed and only movement during the watch is not. A cursor at 1001 means that the
    // counter went back, and one with the other key or another driver cannot be compared, whatever
    // its number.
    struct Row {
        const char* name;
        SlapSPUEventCounterCursor cursor;
        bool proven;
    } rows[] = {
        {"same reading", {kFreshDriverID, now}, true},
        {"counter rose since the cursor", {kFreshDriverID, {SlapSource::afterWake, 900}}, true},
        {"counter lower than the cursor", {kFreshDriverID, {SlapSource::afterWake, 1001}}, false},
        {"cursor of the other key", {kFreshDriverID, {SlapSource::legacy, 1000}}, false},
        {"cursor of another instance", {kFreshDriverID + 7, now}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SlapSPUDriver::proveStopped(handle, row.cursor), row.proven) << row.name;
    // The settle delay is kept within 0 to 1 s.
    EXPECT_NEAR(elapsed([&] { SlapSPUDriver::proveStopped(handle, rows[0].cursor, 5, 0.01, 2); }), 1.02,
                1e-9);
    // A delay of -5 becomes 0, leaving only the two windows of 0.01 s. The call above asks for 5 s
    // and gets 1 s plus 0.02 s, and NaN is treated like a delay that is too long.
    EXPECT_NEAR(elapsed([&] { SlapSPUDriver::proveStopped(handle, rows[0].cursor, -5, 0.01, 2); }), 0.02,
                1e-9);
    EXPECT_NEAR(elapsed([&] { SlapSPUDriver::proveStopped(handle, rows[0].cursor, std::nan(""), 0.01, 2); }),
                1.02, 1e-9);
}

TEST_F(SlapSPUDriverTest, StreamIsRisingIgnoresTheConfigurationButNotTheCounter) {
    auto handle = driver();
    EXPECT_EQ(SlapSPUDriver::streamIsRising(handle), false);
    // The handle's holder has switched nothing on, yet the answer is true: any client's events
    // move the counter, so it tells whether the sensor streams and not who started it.
    ASSERT_TRUE(Accelerometer::setOtherClientStreaming(true));
    EXPECT_EQ(SlapSPUDriver::streamIsRising(handle), true);
    ASSERT_TRUE(Accelerometer::setOtherClientStreaming(false));
    // The same setting makes proveIdle fail at once, whereas here only the counter decides.
    editDriver([](AccelerometerEntry& e) { e.properties["ReportInterval"] = 8000; });
    EXPECT_EQ(SlapSPUDriver::streamIsRising(handle), false); // configured, but nobody powered it
    // No driver gives no answer, which is kept apart from false, the answer for a counter that was
    // read and stood still.
    EXPECT_EQ(SlapSPUDriver::streamIsRising(0), std::nullopt);
}

} // namespace
} // namespace quorvel::test
