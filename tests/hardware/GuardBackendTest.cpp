// The live guard backend: what it forwards to the Globe key's records, and the permissions it
// always gives, in the test profile's real data directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "hardware/GuardCollaborators.hpp"
#include "hardware/guard/helper/GuardBackend.hpp"
#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/hid/Registry.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// A session in the 36-character lowercase form that a helper's command line carries.
// becomeHelper() is the one place that uses it.
const std::string guardBackendSession = "c3a1e2f4-5d6b-4c7a-8e9f-0a1b2c3d4e5f";

// How long an operation blocked, in virtual seconds.
template <class Operation> double guardBackendElapsed(Operation&& operation) {
    // The clock is virtual, so the difference counts the waits the operation asked for and not how
    // fast the machine ran. That is why a test below can expect exactly 1.5 s.
    const double start = platform::dispatch::Clock::uptime();
    operation();
    return platform::dispatch::Clock::uptime() - start;
}

class PersistentResourceGuardBackendTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The old directory goes first and the path is asked for afterwards: the tests write into
        // `dir` with no create step of their own, so they rely on this call to supply an existing,
        // empty directory.
        fs::remove_all(GlobeKey::supportDirectory());
        dir = GlobeKey::supportDirectory();
    }

    // The helper of this very process.
    static void becomeHelper() {
        // The parent fields of the command line name this process itself, by pid, start time and
        // boot session, so the identity in the role is that of a process that is really alive.
        const auto self = *persistentGuardProcessIdentity(static_cast<std::int32_t>(::getpid()));
        useGuardRole(ResourceGuardCommandLine{self.pid, guardBackendSession, self.startSeconds,
                                              self.startMicroseconds, *persistentGuardBootSessionID()}
                         .arguments("/opt/Quorvel/quorvel"));
    }
    // A command line with nothing but the program path has no guard arguments, which makes the
    // role that of the application.
    static void becomeApplication() { useGuardRole(std::vector<std::string>{"/opt/Quorvel/quorvel"}); }

    void put(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the backend can read the whole file as soon as put() returns.
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path dir;
    LivePersistentResourceGuardBackend live;
};

TEST_F(PersistentResourceGuardBackendTest, OutsideAHelperEveryGlobeChangeIsRefusedAsTheGlobeKeyRefusesIt) {
    becomeApplication();
    EXPECT_EQ(live.armGlobe(), PersistentGlobeArmResult::blocked);
    EXPECT_EQ(live.adoptGlobeReceipt(), PersistentGlobeReceiptAdoption::blocked);
    EXPECT_FALSE(live.restoreGlobe());
    // The value 2 matters: 0 is refused in a helper too, as the next test shows, so it would not
    // prove that the role is the reason here.
    EXPECT_FALSE(live.repairLegacyGlobe(2));
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing is written";
}

TEST_F(PersistentResourceGuardBackendTest, TheGlobeRecordsOnDiskAreSeenThroughTheBackend) {
    struct Case {
        const char* name;
        std::function<void()> make;
        bool receipt;
        PersistentGlobeReceiptAdoption adoption;
    };
    // A record that can't be read still counts as present, and adopting it is blocked. Reporting
    // `none` there would treat a damaged record like a fresh profile.
    const std::vector<Case> cases = {
        {"no record", [] {}, false, PersistentGlobeReceiptAdoption::none},
        {"an unreadable receipt", [&] { put("resource-guard-globe-receipt-v3.json", "not json"); }, true,
         PersistentGlobeReceiptAdoption::blocked},
        {"an unreadable repair journal", [&] { put("resource-guard-globe-repair-v1.json", "{}"); }, true,
         PersistentGlobeReceiptAdoption::blocked},
    };
    // The role comes before the loop because adoption outside a helper is blocked even with no
    // record, and the first row expects `none`.
    becomeHelper();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        c.make();
        EXPECT_EQ(live.hasGlobeReceipt(), c.receipt);
        EXPECT_EQ(live.hasGlobeReceipt(), GlobeKey::hasGuardReceipt());
        EXPECT_EQ(live.adoptGlobeReceipt(), c.adoption);
        EXPECT_FALSE(live.repairLegacyGlobe(0)) << "0 is never a value to give back";
    }
}

TEST_F(PersistentResourceGuardBackendTest, TheLiveBackendAllowsEveryReceiptOperationWhateverTheState) {
    // The states build on each other, as nothing is reset between rows: the helper role taken in
    // the third row still holds when the fourth replaces the directory.
    const std::vector<std::pair<const char*, std::function<void()>>> states = {
        {"a fresh profile", [] {}},
        {"an accelerometer receipt on disk", [&] { put("resource-guard-spu-receipt-v3.json", "{}"); }},
        {"in a helper", [] { becomeHelper(); }},
        {"the data directory replaced by a file",
         [&] {
             fs::remove_all(dir);
             std::ofstream(dir) << "x";
         }},
    };
    for (const auto& [name, make] : states) {
        SCOPED_TRACE(name);
        make();
        EXPECT_TRUE(live.allowReceiptWrite());
        EXPECT_TRUE(live.allowReceiptRemoval());
        EXPECT_TRUE(live.allowReceiptDirectoryScan());
    }
    // Here `dir` is a plain file left by the last state. Removing it frees the path for a
    // directory again.
    fs::remove(dir);
}

TEST_F(PersistentResourceGuardBackendTest, TheLiveBackendDrivesTheAccelerometerWithTheHelpersFixedArguments) {
    const auto driver = live.copyAccelerometerDriver();
    ASSERT_TRUE(driver.has_value());
    const auto device = live.deviceIdentity(*driver);
    ASSERT_TRUE(device.has_value());

    std::optional<SlapSPUEventCounterCursor> baseline;
    // Proving idleness takes six waits of 0.25 s, 1.5 s in all, before the counter's cursor is
    // handed out as the baseline.
    EXPECT_DOUBLE_EQ(guardBackendElapsed([&] { baseline = live.proveIdle(*driver); }), 6 * 0.25);
    ASSERT_TRUE(baseline.has_value());
    EXPECT_EQ(baseline->registryEntryID, *device);

    // It starts as true so that the false expected below must come from the call. The wait may
    // pass 0.8 s by one 20 ms look, and the tolerance adds 1 ms for rounding.
    bool grew = true;
    // The driver looks at the counter every 20 ms until the time is up.
    EXPECT_NEAR(guardBackendElapsed([&] { grew = live.waitForGrowth(*driver, *baseline); }), 0.8, 0.021);
    EXPECT_FALSE(grew) << "nothing flows before activation";
    // The baseline from before activation is used again, so the growth seen next is due to the
    // activation.
    EXPECT_TRUE(live.activate(*driver));
    EXPECT_TRUE(live.waitForGrowth(*driver, *baseline));

    // Both passes of the one attempt are refused; a second attempt would have succeeded.
    ASSERT_TRUE(platform::sim::Accelerometer::failWrites("SensorPropertyReportingState",
                                                         platform::hid::IOResultCode::notPermitted, 2));
    // The two refused writes are used up by this call, which is why the same call on the next line
    // succeeds.
    EXPECT_FALSE(live.shutDownAndProve(*driver));
    EXPECT_TRUE(live.shutDownAndProve(*driver));

    live.releaseDriver(*driver);
    EXPECT_EQ(platform::hid::Registry::outstandingReferences(), 0u);
}

} // namespace
} // namespace quorvel::test
