#pragma once
// A fresh process on a fresh simulated machine for every test: every piece of state in the process
// context gone, virtual time at its start, an empty desktop, a fresh preferences store and no
// observers left from the test before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/context/ProcessContext.hpp"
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

// The one reset of the whole process, then the language every test reads its texts in.
inline void resetProcess() {
    platform::ProcessContext::current().reset();
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"en-US"});
}

class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override { resetProcess(); }
    // Nothing a test installed outlives it: the next test's fakes are not this one's.
    void TearDown() override { resetProcess(); }
};

} // namespace quorvel::test
