/*
 * Drives a keyboard manager against simulated keyboards and checks the Caps Lock light from both
 * sides, through the device and through the simulation. The fixture grants Input Monitoring and
 * sets the matching before a test opens or schedules the manager. Arrivals and removals are
 * collected in two lists, which fill only when the scheduler is advanced. The tests cover the
 * light itself, refused writes, devices coming and going, and refused opens.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/hid/Keyboards.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/KeyboardsState.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace {

namespace hid = platform::hid;
namespace Lights = platform::sim::KeyboardLights;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;
using platform::sim::KeyboardsState;

const nlohmann::json hidKeyboardsMatching{{"DeviceUsagePage", 1}, {"DeviceUsage", 6}};
// These keys describe an element inside a device, so they go to matchingElements and not to
// setDeviceMatching.
const nlohmann::json hidCapsLockMatching{{"UsagePage", 8}, {"Usage", 2}};

class HidKeyboardsTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Without this both opening the manager and writing the light answer notPermitted.
        Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
        manager->setDeviceMatching(hidKeyboardsMatching);
        manager->registerDeviceMatchingCallback(
            [this](hid::IOResult, const hid::DeviceRef& d) { arrived.push_back(d); });
        manager->registerDeviceRemovalCallback(
            [this](hid::IOResult, const hid::DeviceRef& d) { removed.push_back(d); });
    }
    // A keyboard without the light gives notFound, which keeps a missing element apart from a
    // refused write.
    static hid::IOResult writeCapsLock(const hid::DeviceRef& device, std::int64_t value) {
        auto lights = device->matchingElements(hidCapsLockMatching);
        return lights.empty() ? hid::IOResultCode::notFound
                              : device->setValue(lights[0], hid::Value{0, value});
    }

    std::shared_ptr<hid::Manager> manager = hid::Manager::create();
    std::vector<hid::DeviceRef> arrived;
    std::vector<hid::DeviceRef> removed;
};

TEST_F(HidKeyboardsTest, AFreshMachineHasTheBuiltInKeyboardWithADarkCapsLockLight) {
    ASSERT_EQ(manager->open(), hid::IOResultCode::success);
    auto devices = manager->copyDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->property("Product"), nlohmann::json(KeyboardsState::builtInProduct));
    EXPECT_EQ(devices[0]->property("Built-In"), nlohmann::json(true));
    EXPECT_EQ(devices[0]->matchingElements(hidCapsLockMatching).size(), 1u);
    // Another usage on the same page finds nothing, so both keys must match.
    EXPECT_TRUE(devices[0]->matchingElements({{"UsagePage", 8}, {"Usage", 1}}).empty());
    EXPECT_EQ(Lights::capsLockLight(KeyboardsState::builtInProduct), false);

    ASSERT_EQ(writeCapsLock(devices[0], 1), hid::IOResultCode::success);
    EXPECT_EQ(Lights::capsLockLight(KeyboardsState::builtInProduct), true);
    hid::Value read;
    ASSERT_EQ(devices[0]->getValue(devices[0]->matchingElements(hidCapsLockMatching)[0], read),
              hid::IOResultCode::success);
    EXPECT_EQ(read.integer, 1);

    // The new matching takes effect on a manager that is already open, and the keyboard no longer
    // fits it.
    manager->setDeviceMatching({{"DeviceUsagePage", 1}, {"DeviceUsage", 2}});
    EXPECT_TRUE(manager->copyDevices().empty());
}

TEST_F(HidKeyboardsTest, WritesAnswerAfterPermissionsSecureInputAndTheKeyboard) {
    ASSERT_EQ(manager->open(), hid::IOResultCode::success);
    // One device reference serves all rows, also after its manager was closed and opened again.
    auto device = manager->copyDevices().at(0);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        hid::IOResult expected;
    };
    // The rows capture this string by reference, so it has to outlive them.
    const std::string name = KeyboardsState::builtInProduct;
    std::vector<Case> cases{
        {"no Input Monitoring",
         [] { Desktop::current().setInputMonitoring(platform::sim::AccessState::denied); },
         hid::IOResultCode::notPermitted},
        {"secure input", [] { Desktop::current().events().setSecureInput(true); },
         hid::IOResultCode::notPermitted},
        {"not open", [&] { Lights::refuseWrites(name, platform::sim::KeyboardWriteRefusal::notOpen); },
         hid::HIDResult::notOpen},
        {"time-out", [&] { Lights::refuseWrites(name, platform::sim::KeyboardWriteRefusal::timeout); },
         hid::HIDResult::timeout},
        {"manager closed", [&] { manager->close(); }, hid::HIDResult::notOpen},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The light starts dark in each row, so finding it dark afterwards shows that the refused
        // write changed nothing.
        Lights::systemSetsCapsLockLights(false);
        c.arrange();
        EXPECT_EQ(writeCapsLock(device, 1), c.expected);
        EXPECT_EQ(Lights::capsLockLight(name), false);
        // Undoes every condition, whichever row set it; a denial left in place would hide the
        // answers of the later rows. Opening again matters for the row that closed the manager.
        Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
        Desktop::current().events().setSecureInput(false);
        Lights::refuseWrites(name, platform::sim::KeyboardWriteRefusal::none);
        manager->open();
    }
}

TEST_F(HidKeyboardsTest, ArrivalsAndRemovalsReachAScheduledManagerOnTheMainRunLoop) {
    // Attached before scheduling, so it is announced together with the built-in keyboard, which
    // makes two arrivals.
    Lights::attach("Early");
    manager->scheduleWithRunLoop(platform::dispatch::TimerModes::common);
    EXPECT_TRUE(arrived.empty()); // delivered by the run loop, not inside the call
    Scheduler::advance(0);
    ASSERT_EQ(arrived.size(), 2u); // the devices present when it was scheduled

    auto id = Lights::attach("External");
    ASSERT_TRUE(id);
    EXPECT_EQ(Lights::attach("External"), id); // the same keyboard announced again
    Scheduler::advance(0);
    // Two arrivals from before, one for attaching and one for the repeated announcement, which
    // carries the same device.
    ASSERT_EQ(arrived.size(), 4u);
    EXPECT_EQ(arrived[2], arrived[3]);
    EXPECT_EQ(arrived[2]->registryID(), *id);

    ASSERT_TRUE(Lights::detach("External"));
    Scheduler::advance(0);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], arrived[2]);
    Lights::attach("External");
    Scheduler::advance(0);
    EXPECT_NE(arrived.back(), removed[0]); // back as a new device

    manager->unscheduleFromRunLoop();
    Lights::attach("Late");
    Scheduler::advance(0);
    // Two at scheduling, two for the first attachment and one for the return make five; the
    // keyboard attached after unscheduling adds none.
    EXPECT_EQ(arrived.size(), 5u);
}

TEST_F(HidKeyboardsTest, OpenAnswersAfterInputMonitoringAndTheMachine) {
    Desktop::current().setInputMonitoring(platform::sim::AccessState::denied);
    EXPECT_EQ(manager->open(), hid::IOResultCode::notPermitted);
    Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
    // With the permission back, the result set for the machine is what open returns.
    Lights::setOpenResult(hid::HIDResult::exclusiveAccess);
    EXPECT_EQ(manager->open(), hid::HIDResult::exclusiveAccess);
}

} // namespace
} // namespace quorvel::test
