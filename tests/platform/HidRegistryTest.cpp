// The registry stand-in over the simulated machine's accelerometer: walking and matching, property
// reads and writes, handles counted per process, the sensor's counter on the uptime, the knobs, and
// another process seeing the same sensor.

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/hid/Registry.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "platform/sim/SystemState.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace Registry = platform::hid::Registry;
namespace IOResultCode = platform::hid::IOResultCode;
namespace Accelerometer = platform::sim::Accelerometer;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::hid::RegistryObject;
using platform::sim::AccelerometerState;
using platform::sim::SystemState;

// Keeps the handles a test receives and checks at the end that none is left over. A handle that
// does not pass through hold() must be released by the test itself, or the count in TearDown
// fails.
class HidRegistryTest : public quorvel::test::PlatformTest {
  public:
    void TearDown() override {
        // Held handles go first, so that whatever the count still shows is a leak of the test.
        for (auto handle : held_) Registry::release(handle);
        EXPECT_EQ(Registry::outstandingReferences(), 0u);
        PlatformTest::TearDown();
    }
    // Everything an iterator hands out, each kept to be released when the test ends.
    std::vector<RegistryObject> drain(RegistryObject iterator) {
        // The iterator returns 0 when it is exhausted, which ends the loop. Each object comes with
        // its own reference, and hold() takes charge of it.
        std::vector<RegistryObject> objects;
        while (RegistryObject object = Registry::next(iterator)) objects.push_back(hold(object));
        // The iterator is used up here, so the caller must not release it again.
        Registry::release(iterator);
        return objects;
    }
    // Each call takes a fresh reference on each device it finds, which the tests that count
    // references have to include.
    std::vector<RegistryObject> devices() {
        RegistryObject iterator = 0;
        EXPECT_EQ(Registry::matchingServices(AccelerometerState::deviceClass, iterator),
                  IOResultCode::success);
        return drain(iterator);
    }
    std::vector<RegistryObject> children(RegistryObject entry) {
        RegistryObject iterator = 0;
        EXPECT_EQ(Registry::childIterator(entry, Registry::servicePlane, iterator), IOResultCode::success);
        return drain(iterator);
    }
    // Returns the single child of the first device. On the way it also holds the devices it walked
    // past, so on a fresh machine one call adds three references: two devices and one driver.
    RegistryObject driver() {
        auto found = devices();
        EXPECT_FALSE(found.empty());
        auto below = children(found.at(0));
        EXPECT_EQ(below.size(), 1u);
        return below.at(0);
    }
    static std::uint64_t id(RegistryObject entry) {
        std::uint64_t value = 0;
        EXPECT_EQ(Registry::registryEntryID(entry, value), IOResultCode::success);
        return value;
    }
    // Gives nullopt when the entry is gone, the state is no object or the key is absent, so a
    // comparison with a number fails instead of throwing.
    static std::optional<std::uint64_t> counter(RegistryObject entry,
                                                const char* key = "_num_events_after_wake") {
        auto state = Registry::property(entry, "DebugState");
        if (!state || !state->is_object() || !state->contains(key)) return std::nullopt;
        return state->at(key).get<std::uint64_t>();
    }
    // The counter runs only when all three are set. With an interval of 8000 it gains 125 a
    // second.
    static void switchOn(RegistryObject driver) {
        EXPECT_EQ(Registry::setProperty(driver, "ReportInterval", 8000), IOResultCode::success);
        EXPECT_EQ(Registry::setProperty(driver, "SensorPropertyPowerState", 1), IOResultCode::success);
        EXPECT_EQ(Registry::setProperty(driver, "SensorPropertyReportingState", 1), IOResultCode::success);
    }
    // Takes over a reference the caller already has and adds none.
    RegistryObject hold(RegistryObject object) {
        held_.push_back(object);
        return object;
    }

    // Holds one element per reference, so the same handle can stand here several times and is then
    // released as often.
    std::vector<RegistryObject> held_;
};

TEST_F(HidRegistryTest, AFreshMachineHasTheAccelerometerAndAnotherSensorBelowTheRoot) {
    auto found = devices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(id(found[0]), 0x100000420u);
    EXPECT_EQ(id(found[1]), 0x100000430u);
    // Both entries answer to the same device class, so the class alone does not single out the
    // accelerometer; the usage, 3 against 9, tells them apart.
    EXPECT_EQ(Registry::property(found[0], "PrimaryUsage"), nlohmann::json(3));
    EXPECT_EQ(Registry::property(found[1], "PrimaryUsage"), nlohmann::json(9));
    EXPECT_EQ(Registry::property(found[0], "Built-In"), nlohmann::json(true));
    EXPECT_EQ(Registry::property(found[0], "Transport"), nlohmann::json("SPU"));
    // An absent key is nullopt, not a JSON null.
    EXPECT_EQ(Registry::property(found[0], "NoSuchKey"), std::nullopt);

    auto below = children(found[0]);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_TRUE(Registry::conformsTo(below[0], AccelerometerState::driverClass));
    EXPECT_TRUE(Registry::conformsTo(below[0], "IOService"));
    EXPECT_FALSE(Registry::conformsTo(below[0], AccelerometerState::deviceClass));
    EXPECT_EQ(id(below[0]), 0x100000421u);
    EXPECT_EQ(Registry::property(below[0], "ReportInterval"), nlohmann::json(0));
    // The counter starts at 1000, and the expected counts in the other tests build on that.
    EXPECT_EQ(counter(below[0]), 1000u);
    EXPECT_TRUE(children(below[0]).empty());

    RegistryObject everything = 0;
    // The base class reaches beyond the two device entries and finds four.
    ASSERT_EQ(Registry::matchingServices("IOService", everything), IOResultCode::success);
    EXPECT_EQ(drain(everything).size(), 4u);
    RegistryObject none = 0;
    // A class without entries is a success with an empty iterator, and that iterator still has to
    // be released.
    ASSERT_EQ(Registry::matchingServices("IOUSBHostDevice", none), IOResultCode::success);
    EXPECT_TRUE(drain(none).empty());
}

TEST_F(HidRegistryTest, HandlesAreCountedPerReferenceAndAnEntryKeepsItsHandle) {
    auto first = devices();
    auto again = devices();
    EXPECT_EQ(first, again); // the same entries, the same handles, one more reference each
    // Two calls with two devices each make four references, although there are only two distinct
    // handles.
    EXPECT_EQ(Registry::outstandingReferences(), 4u);
    ASSERT_EQ(Registry::retain(first[0]), IOResultCode::success);
    EXPECT_EQ(Registry::outstandingReferences(), 5u);
    ASSERT_EQ(Registry::release(first[0]), IOResultCode::success);

    RegistryObject iterator = 0;
    ASSERT_EQ(Registry::matchingServices(AccelerometerState::deviceClass, iterator), IOResultCode::success);
    // The iterator counts as a reference too: four held and one for it.
    EXPECT_EQ(Registry::outstandingReferences(), 5u);
    EXPECT_EQ(Registry::next(first[0]), 0u); // an entry is no iterator
    RegistryObject childIterator = 0;
    // An unknown plane is a bad argument and leaves the output at 0, so there is nothing to
    // release.
    EXPECT_EQ(Registry::childIterator(first[0], "IODeviceTree", childIterator), IOResultCode::badArgument);
    EXPECT_EQ(childIterator, 0u);
    EXPECT_EQ(Registry::childIterator(iterator, Registry::servicePlane, childIterator),
              IOResultCode::invalidName);
    ASSERT_EQ(Registry::release(iterator), IOResultCode::success);
    // A second release is refused and does not lower the count, as does a release of 0; the four
    // references held for TearDown remain.
    EXPECT_EQ(Registry::release(iterator), IOResultCode::invalidName);
    EXPECT_EQ(Registry::release(0), IOResultCode::invalidName);
    EXPECT_EQ(Registry::outstandingReferences(), 4u);
}

TEST_F(HidRegistryTest, TheCounterRunsOnTheUptimeOnlyWhileTheSensorReports) {
    auto handle = driver();
    // Two of the three properties are not enough.
    EXPECT_EQ(Registry::setProperty(handle, "ReportInterval", 8000), IOResultCode::success);
    EXPECT_EQ(Registry::setProperty(handle, "SensorPropertyPowerState", 1), IOResultCode::success);
    Scheduler::advance(1);
    // A second has passed, yet the count has not moved.
    EXPECT_EQ(counter(handle), 1000u);
    EXPECT_EQ(Registry::setProperty(handle, "SensorPropertyReportingState", 1), IOResultCode::success);
    Scheduler::advance(0.5);
    // Half a second at 125 a second is 62.5, of which the whole part shows.
    EXPECT_EQ(counter(handle), 1062u);
    Scheduler::advance(0.5);
    // The half count was not lost: a full second gives 1125, where adding 62 twice would give
    // 1124.
    EXPECT_EQ(counter(handle), 1125u);
    EXPECT_EQ(Registry::property(handle, "ReportInterval"), nlohmann::json(8000));
    // Switched off, it keeps what it counted.
    EXPECT_EQ(Registry::setProperty(handle, "SensorPropertyReportingState", 0), IOResultCode::success);
    Scheduler::advance(3);
    EXPECT_EQ(counter(handle), 1125u);
    // A device takes no properties.
    EXPECT_EQ(Registry::setProperty(devices().at(0), "ReportInterval", 8000), IOResultCode::unsupported);
}

TEST_F(HidRegistryTest, TheKnobsChangeWhatTheRegistryShows) {
    // The knob changes the machine, and the check then looks at it through a driver handle taken
    // before the change.
    struct Row {
        const char* name;
        std::function<bool()> knob;
        std::function<void(HidRegistryTest&, RegistryObject)> check;
    } rows[] = {
        {"a failing write fails as often as asked and changes nothing",
         [] { return Accelerometer::failWrites("SensorPropertyPowerState", IOResultCode::notPermitted, 2); },
         [](HidRegistryTest&, RegistryObject d) {
             EXPECT_EQ(Registry::setProperty(d, "SensorPropertyPowerState", 1), IOResultCode::notPermitted);
             EXPECT_EQ(Registry::setProperty(d, "SensorPropertyPowerState", 1), IOResultCode::notPermitted);
             // The refused writes left the old value; the third attempt is past the two failures
             // asked for and goes through.
             EXPECT_EQ(Registry::property(d, "SensorPropertyPowerState"), nlohmann::json(0));
             EXPECT_EQ(Registry::setProperty(d, "SensorPropertyPowerState", 1), IOResultCode::success);
             EXPECT_EQ(Registry::property(d, "SensorPropertyPowerState"), nlohmann::json(1));
         }},
        {"another client streams with the properties off",
         [] { return Accelerometer::setOtherClientStreaming(true); },
         [](HidRegistryTest&, RegistryObject d) {
             Scheduler::advance(1);
             // The count gains 125 in a second although the interval property still reads 0.
             EXPECT_EQ(counter(d), 1125u);
             EXPECT_EQ(Registry::property(d, "ReportInterval"), nlohmann::json(0));
         }},
        {"a new instance has a new id", [] { return Accelerometer::replaceDriverInstance(); },
         [](HidRegistryTest&, RegistryObject d) { EXPECT_NE(id(d), 0x100000421u); }},
        {"the counter under the legacy key", [] { return Accelerometer::setCounterKey("_num_events"); },
         [](HidRegistryTest&, RegistryObject d) {
             // The counter has moved to the other key and is no longer found under the usual one.
             EXPECT_EQ(counter(d), std::nullopt);
             EXPECT_EQ(counter(d, "_num_events"), 1000u);
         }},
        {"a reset counter", [] { return Accelerometer::setCounter(5); },
         [](HidRegistryTest&, RegistryObject d) {
             EXPECT_EQ(counter(d), 5u);
             EXPECT_EQ(Accelerometer::counter(), 5u);
         }},
        {"no device", [] { return Accelerometer::removeDevices(); },
         [](HidRegistryTest& t, RegistryObject d) {
             EXPECT_TRUE(t.devices().empty());
             // The handle stays the caller's, but names nothing now.
             std::uint64_t gone = 0;
             EXPECT_EQ(Registry::registryEntryID(d, gone), IOResultCode::invalidName);
             EXPECT_EQ(Registry::property(d, "DebugState"), std::nullopt);
             EXPECT_FALSE(Registry::conformsTo(d, "IOService"));
             // Writing to the vanished entry says noDevice, while asking for its id says
             // invalidName.
             EXPECT_EQ(Registry::setProperty(d, "ReportInterval", 0), IOResultCode::noDevice);
         }},
        {"two devices", [] { return Accelerometer::addSecondDevice(); },
         [](HidRegistryTest& t, RegistryObject) {
             auto found = t.devices();
             // A failed assertion leaves only this check, and the loop goes on with the next row.
             ASSERT_EQ(found.size(), 3u);
             // The added device comes last and brings a driver of its own.
             EXPECT_EQ(Registry::property(found[2], "PrimaryUsage"), nlohmann::json(3));
             EXPECT_EQ(t.children(found[2]).size(), 1u);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row from a fresh machine, so that no knob carries over into the next.
        ASSERT_TRUE(SystemState::shared().resetFacilities());
        // Taken before the knob is turned: replacing the driver shows up as a new id behind this
        // same handle.
        auto handle = driver();
        ASSERT_TRUE(row.knob());
        row.check(*this, handle);
    }
    ASSERT_TRUE(SystemState::shared().resetFacilities());
    ASSERT_TRUE(Accelerometer::removeDevices());
    EXPECT_FALSE(Accelerometer::setCounter(3)); // no driver left to act on
}

TEST_F(HidRegistryTest, ADamagedFacilityIsAFreshMachine) {
    // An array in place of an object, a member of the wrong type, and text that does not parse.
    for (const char* text : {"[1, 2]", R"({"services": "none"})", "not json"}) {
        ASSERT_TRUE(SystemState::shared().update(SystemState::accelerometerFacility, [&](nlohmann::json& j) {
            // With exceptions switched off, text that does not parse yields a discarded value
            // instead of throwing out of the update.
            j = nlohmann::json::parse(text, nullptr, false);
        }));
        EXPECT_EQ(SystemState::shared().accelerometer(), AccelerometerState{}) << text;
    }
    ASSERT_TRUE(
        SystemState::shared().updateAccelerometer([](AccelerometerState& s) { s.matchingFails = true; }));
    // Starts at a value other than 0 to show that the failing call clears it.
    RegistryObject iterator = 7;
    EXPECT_EQ(Registry::matchingServices(AccelerometerState::deviceClass, iterator), IOResultCode::error);
    EXPECT_EQ(iterator, 0u);
}

TEST_F(HidRegistryTest, AnotherProcessSwitchesTheSameSensorAndCountsAlike) {
    auto handle = driver();
    // Writes out buffered text first, so that the child does not inherit a copy that could be
    // printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its clock starts where ours stood; both read the counter from the same file.
        switchOn(handle);
        // Half a second brings the child to 1000 + 62. It answers through its exit status, because
        // its memory is not the parent's, and _exit keeps it from running the rest of the test and
        // TearDown.
        platform::dispatch::sleepFor(0.5);
        ::_exit(counter(handle) == std::optional<std::uint64_t>(1062) ? 0 : 1);
    }
    // Checked before waiting, since after a failed fork the pid of -1 would make waitpid wait for
    // any child.
    ASSERT_GT(pid, 0);
    int status = 0;
    // A signal can interrupt the wait, which then has to be repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit status has a meaning only if the child ended by exiting.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Registry::property(handle, "SensorPropertyReportingState"), nlohmann::json(1));
    // The child's sleep did not move this process's clock, so the parent needs its own half second
    // to reach the same count.
    Scheduler::advance(0.5);
    EXPECT_EQ(counter(handle), 1062u);
}

} // namespace
