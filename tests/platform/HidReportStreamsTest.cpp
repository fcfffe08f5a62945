/*
 * Checks that input reports and device changes arrive on the run loop they were scheduled on, for
 * a manager of matching endpoints and for a device created from a registry entry. The fixture runs
 * that loop on a thread of its own and the tests advance the scheduler to let it work. Manager
 * callbacks append text to one list, so a single comparison covers order, length, result and
 * thread. Closing must stop delivery, including of events already under way.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/ThreadRunLoop.hpp"
#include "platform/hid/Registry.hpp"
#include "platform/hid/ReportStreams.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::hid;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::dispatch::ThreadRunLoop;

class HidReportStreamsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ThreadRunLoop::startThread("ru.quorvel.test.hid", platform::dispatch::QoS::defaultQoS, [this] {
            loop = ThreadRunLoop::current();
            loop->addPort();
            loop->run({});
        });
        // Lets the new thread run far enough to set loop, which the tests and TearDown use without
        // checking it.
        Scheduler::advance(0);
    }
    void TearDown() override {
        // The thread stays inside run() until the loop is stopped, so this comes before waiting
        // for the scheduler to become idle.
        loop->stop();
        Scheduler::runUntilIdle();
        PlatformTest::TearDown();
    }
    // A manager of the accelerometer's endpoints that records what reaches it, and where.
    std::shared_ptr<HIDManager> accelerometerManager() {
        auto manager = HIDManager::create();
        manager->setDeviceMatching(HIDEndpoints::accelerometerProperties());
        manager->registerInputReportCallback([this](IOResult r, const std::uint8_t*, std::size_t length) {
            events.push_back(where() + "report " + std::to_string(length) + " " + std::to_string(r));
        });
        manager->registerDeviceMatchingCallback([this](IOResult) { events.push_back(where() + "matched"); });
        manager->registerDeviceRemovalCallback([this](IOResult) { events.push_back(where() + "removed"); });
        // The manager is returned scheduled but still closed; the test has to open it.
        manager->scheduleWithRunLoop(loop);
        return manager;
    }
    // A callback on the wrong thread gets a prefix, which makes the comparison of the list fail.
    std::string where() const { return loop->isCurrent() ? "" : "off loop: "; }
    std::shared_ptr<ThreadRunLoop> loop;
    std::vector<std::string> events;
};

TEST_F(HidReportStreamsTest, AnOpenManagerHearsOfMatchingEndpointsAndTheirReportsOnItsLoop) {
    const auto before = HIDEndpoints::add(HIDEndpoints::accelerometerProperties());
    // This endpoint does not fit the matching, which is why one device is counted below and not
    // two.
    HIDEndpoints::add(HIDEndpoints::lidProperties());
    auto manager = accelerometerManager();
    EXPECT_EQ(manager->copyDevices(), 0u); // closed
    ASSERT_EQ(manager->open(), IOResultCode::success);
    EXPECT_EQ(manager->copyDevices(), 1u);
    // These reports are timed 0.1 and 0.2 seconds ahead, so the one sent next overtakes them and
    // they end up last in the list.
    HIDEndpoints::play(before, {{0.1, Report(22, 0)}, {0.2, Report(21, 0)}});
    HIDEndpoints::send(before, Report(22, 0), IOResultCode::error);
    const auto later = HIDEndpoints::add(HIDEndpoints::accelerometerProperties());
    EXPECT_EQ(manager->copyDevices(), 2u);
    // Removed before the loop has run, yet its matching is still reported, followed by its
    // removal.
    HIDEndpoints::remove(later);
    Scheduler::advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"matched", "report 22 " + std::to_string(IOResultCode::error),
                                                "matched", "removed", "report 22 0", "report 21 0"}));

    events.clear();
    ASSERT_EQ(manager->close(), IOResultCode::success);
    HIDEndpoints::send(before, Report(22, 0));
    Scheduler::advance(1);
    EXPECT_TRUE(events.empty());
}

TEST_F(HidReportStreamsTest, ADirectDeviceStreamsOnlyWhileTheSensorDelivers) {
    RegistryObject iterator = 0;
    ASSERT_EQ(Registry::matchingServices(platform::sim::AccelerometerState::deviceClass, iterator),
              IOResultCode::success);
    const auto service = Registry::next(iterator);
    ASSERT_NE(service, 0u);
    EXPECT_EQ(HIDDevice::create(iterator), nullptr); // not a device entry
    auto device = HIDDevice::create(service);
    ASSERT_TRUE(device);
    // The test owns the buffer that reports are written into, so it must outlive the device's use
    // of it. The filler differs from the bytes expected later.
    std::vector<std::uint8_t> buffer(22, 0xAA);
    int reports = 0;
    device->registerInputReportCallback(buffer.data(), buffer.size(),
                                        [&](IOResult, const std::uint8_t* report, std::size_t length) {
                                            EXPECT_EQ(report, buffer.data());
                                            EXPECT_EQ(length, 22u);
                                            ++reports;
                                        });
    device->scheduleWithRunLoop(loop);
    ASSERT_EQ(device->open(), IOResultCode::success);
    Scheduler::advance(0.5);
    EXPECT_EQ(reports, 0); // the sensor is off

    // The device receives reports although the test itself never switched the sensor on.
    ASSERT_TRUE(platform::sim::Accelerometer::setOtherClientStreaming(true));
    Scheduler::advance(0.1);
    EXPECT_GT(reports, 5);
    EXPECT_EQ(buffer[15], 0x00); // z = -1 g, little-endian
    EXPECT_EQ(buffer[16], 0xFF);

    int removed = 0;
    device->registerRemovalCallback([&](IOResult) { ++removed; });
    HIDEndpoints::removeDirectDevices();
    ASSERT_EQ(device->close(), IOResultCode::success);
    // Taken after closing, so any later report would show as a difference.
    const int atClose = reports;
    Scheduler::advance(0.1);
    EXPECT_EQ(reports, atClose);
    EXPECT_EQ(removed, 0); // closed before the removal reached the loop
    // This fixture does not keep handles, so both are released by hand.
    Registry::release(service);
    Registry::release(iterator);
}

} // namespace
