#pragma once
// A fresh simulated machine for every test: virtual time at its start, an empty desktop, a fresh
// preferences store and no observers left from the test before.

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"

namespace quorvel::test {

inline void resetPlatform() {
    platform::dispatch::Scheduler::reset();
    // Preferences first: a fresh desktop writes the system's own preference arrays.
    platform::foundation::UserDefaults::resetAllForTests();
    platform::sim::Desktop::reset();
    platform::foundation::NotificationCenter::defaultCenter().removeAllObserversForTests();
    platform::foundation::NotificationCenter::workspaceCenter().removeAllObserversForTests();
    platform::foundation::DistributedNotificationCenter::shared().removeAllObserversForTests();
    platform::foundation::Bundle::main().resetForTests();
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"en-US"});
    platform::system::setSystemLogSink({});
    platform::ui::StatusBar::system().resetForTests();
    platform::ui::Menu::resetForTests();
    platform::ui::Alert::resetForTests();
    platform::ui::Application::shared().resetForTests();
}

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { resetPlatform(); }
    void TearDown() override { platform::dispatch::Scheduler::reset(); }
};

} // namespace quorvel::test
