// The guard helper's request handling and clean-up passes in the test process, with the device and
// the Globe key scripted and the records in the test profile's data directory; the retry schedule
// runs on virtual time.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/file.h>
#include <unistd.h>

#include "hardware/ScriptedGuardBackend.hpp"
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;
using M = ResourceGuardMessage;

// The session given to the server, and stamped by ask() on each request.
const std::string serverSession = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
// An invented parent. The tests report its end themselves through beginParentExit().
const ResourceGuardProcessIdentity serverParent{4242, 1'765'000'000, 250'000};

// Drives the server by direct calls, with no pipe or process between, and looks at its members,
// the backend's list of calls, and the locks and receipts on disk.
class PersistentGuardServerTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Lock files and receipts outlive a server, so those of an earlier test have to go before
        // the first one is made.
        fs::remove_all(GlobeKey::supportDirectory());
        // The real boot session and process identity. Both are dereferenced unchecked, so the
        // fixture relies on the system providing them.
        boot = *persistentGuardBootSessionID();
        self = *persistentGuardProcessIdentity(static_cast<std::int32_t>(::getpid()));
        fresh();
    }
    void TearDown() override {
        // The server goes first, while what the base fixture set up is still there.
        server.reset();
        SettingsTest::TearDown();
    }

    // A new helper over the same disk, with a new scripted backend.
    void fresh() {
        // The old server is destroyed before its successor is made, so two never work on the same
        // records at once.
        server.reset();
        // The call list and the scripted answers start anew, so a test has to script its answers
        // after fresh() and not before. The test keeps a share of the backend and can change an
        // answer between two requests.
        backend = std::make_shared<ScriptedGuardBackend>();
        server = std::make_unique<PersistentGuardServer>(serverParent, self, boot, serverSession, backend);
    }
    M ask(M message, std::optional<std::uint64_t> value = std::nullopt) {
        // The id is always 1, even for repeated requests: handle() acts on the message, and the
        // numbering belongs to the request validator.
        return server->handle(ResourceGuardFrame(1, serverSession, message, value));
    }
    bool holds(ResourceGuardCapability capability) const {
        return server->state.capabilities.contains(capability);
    }
    // Free when no process holds it (this one included).
    static bool lockIsFree(const fs::path& path) {
        // A flock lock belongs to one opening of the file, so a second opening conflicts with it
        // even inside the same process. That is how the test can see a lock its own server holds.
        const auto lock = persistentGuardAcquireLock(path);
        // Any result other than acquired counts as not free. A probe that did get the lock gives
        // it back before returning, or it would itself make the server's next take busy.
        if (lock.kind != PersistentGuardLockAcquisition::Kind::acquired) return false;
        ::flock(lock.fd, LOCK_UN);
        ::close(lock.fd);
        return true;
    }
    // A receipt of an earlier helper of this boot for the scripted device.
    void earlierHelpersReceipt() {
        // Names the scripted device, so the recovery matches it, but processes and a session that
        // are not this server's. It needs deviceAnswer to be set.
        const PersistentSPUReceipt receipt{3,
                                           boot,
                                           *backend->deviceAnswer,
                                           {5150, 1'765'000'100, 12},
                                           {4141, 1'765'000'050, 7},
                                           "earlier",
                                           1'765'000'200.25};
        // The current server only serves to write the file. Tests call fresh() afterwards, so the
        // receipt is met by a server that did not write it.
        ASSERT_TRUE(server->writeReceipt(receipt));
    }
    std::size_t callsOf(const std::string& call) const {
        // Compares the whole text, argument included: "activate 7" is counted, "activate" alone
        // would find nothing.
        return std::size_t(std::count(backend->calls.begin(), backend->calls.end(), call));
    }

    std::string boot;
    ResourceGuardProcessIdentity self;
    std::shared_ptr<ScriptedGuardBackend> backend;
    std::unique_ptr<PersistentGuardServer> server;
};

TEST_F(PersistentGuardServerTest, AFreshHelperAnswersEachRequestAsItStands) {
    struct Case {
        std::string name;
        M message;
        std::optional<std::uint64_t> value;
        M reply;
    };
    // A repair takes 2 or the absent marker, which is -2 as an unsigned 64-bit number; no value, 0
    // and 4 fail. Giving back a key that isn't held is ok, while messages meant as replies fail
    // when they arrive as requests.
    const std::vector<Case> cases = {
        {"hello", M::hello, std::nullopt, M::ready},
        {"a repair without a value", M::repairLegacyGlobe, std::nullopt, M::failed},
        {"a repair to 0", M::repairLegacyGlobe, 0, M::failed},
        {"a repair to 4", M::repairLegacyGlobe, 4, M::failed},
        {"a repair to the absent marker", M::repairLegacyGlobe, 18446744073709551614u, M::ok},
        {"a repair to 2", M::repairLegacyGlobe, 2, M::ok},
        {"samples confirmed before the accelerometer was taken", M::confirmSlapGrowth, std::nullopt,
         M::staleState},
        {"giving back a Globe key it doesn't hold", M::dropGlobe, std::nullopt, M::ok},
        {"a reply sent as a request", M::ok, std::nullopt, M::failed},
        {"ready sent as a request", M::ready, std::nullopt, M::failed},
        {"a normal exit", M::normalExit, std::nullopt, M::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new helper for each case, so no answer depends on the request before it.
        fresh();
        EXPECT_EQ(ask(c.message, c.value), c.reply);
    }
    EXPECT_TRUE(lockIsFree(GlobeKey::globeLockURL()));
}

TEST_F(PersistentGuardServerTest, TheGlobeKeyIsTakenHeldUnderTheLockAndGivenBack) {
    EXPECT_EQ(ask(M::addGlobe), M::ok);
    EXPECT_TRUE(holds(ResourceGuardCapability::globe));
    EXPECT_FALSE(lockIsFree(GlobeKey::globeLockURL()));
    // Asked again, it takes the key again; a take with nothing to do gives the lock up.
    EXPECT_EQ(ask(M::addGlobe), M::ok);
    // Arming now reports that it changed nothing, so there is nothing to give back later, and even
    // the hold from the earlier takes ends.
    backend->armAnswer = PersistentGlobeArmResult::noMutation;
    EXPECT_EQ(ask(M::addGlobe), M::ok);
    EXPECT_FALSE(holds(ResourceGuardCapability::globe));
    EXPECT_TRUE(lockIsFree(GlobeKey::globeLockURL()));

    backend->armAnswer = PersistentGlobeArmResult::active;
    EXPECT_EQ(ask(M::addGlobe), M::ok);
    EXPECT_EQ(ask(M::dropGlobe), M::ok);
    // Exactly one, from the drop. Letting go after the take that changed nothing restored nothing.
    EXPECT_EQ(callsOf("restoreGlobe"), 1u);
    EXPECT_FALSE(holds(ResourceGuardCapability::globe));
    EXPECT_TRUE(lockIsFree(GlobeKey::globeLockURL()));
}

TEST_F(PersistentGuardServerTest, AGlobeLockHeldByAnotherHelperMakesTheTakeBusy) {
    // The test plays the other helper: its own opening of the lock file shuts the server out.
    const auto other = persistentGuardAcquireLock(GlobeKey::globeLockURL());
    ASSERT_EQ(other.kind, PersistentGuardLockAcquisition::Kind::acquired);
    EXPECT_EQ(ask(M::addGlobe), M::busy);
    // The lock comes before the key, so a busy helper has not touched the key.
    EXPECT_EQ(callsOf("armGlobe"), 0u);
    ::flock(other.fd, LOCK_UN);
    ::close(other.fd);
}

TEST_F(PersistentGuardServerTest, TheAccelerometerIsProvenIdleRecordedActivatedAndStoppedWithProof) {
    EXPECT_EQ(ask(M::acquireSlap), M::ok);
    // The device is identified and proven idle before it is activated. An activation that came
    // first would make this helper a client itself and spoil the proof.
    EXPECT_EQ(backend->deviceCalls(), (std::vector<std::string>{"copyAccelerometerDriver", "deviceIdentity 7",
                                                                "proveIdle 7", "activate 7"}));
    // The receipt stays on disk while the accelerometer runs, so a later helper can find what is
    // left to stop.
    EXPECT_TRUE(fs::exists(PersistentGuardPaths::slapReceipt()));
    EXPECT_FALSE(lockIsFree(PersistentGuardPaths::slapLock()));

    EXPECT_EQ(ask(M::confirmSlapGrowth), M::ok);
    const auto before = backend->deviceCalls().size();
    EXPECT_EQ(ask(M::confirmSlapGrowth), M::ok); // proven once, no new device work
    EXPECT_EQ(backend->deviceCalls().size(), before);

    EXPECT_EQ(ask(M::releaseSlap), M::ok);
    EXPECT_EQ(callsOf("shutDownAndProve 7"), 1u);
    EXPECT_EQ(callsOf("releaseDriver 7"), 1u);
    // Receipt and lock go only with a proven shutdown; the next tests show that the receipt stays
    // when the proof fails.
    EXPECT_FALSE(fs::exists(PersistentGuardPaths::slapReceipt()));
    EXPECT_TRUE(lockIsFree(PersistentGuardPaths::slapLock()));
    EXPECT_FALSE(holds(ResourceGuardCapability::slap));
}

TEST_F(PersistentGuardServerTest, TheAccelerometerRefusalsLeaveNothingTaken) {
    struct Case {
        std::string name;
        std::function<void(ScriptedGuardBackend&)> script;
        M reply;
    };
    // Each script takes away one answer, in the order the server asks for them. A device in use by
    // another client has its own reply, which tells the caller this is not a fault.
    const std::vector<Case> cases = {
        {"no driver", [](ScriptedGuardBackend& b) { b.driverAnswer.reset(); }, M::failed},
        {"no identity", [](ScriptedGuardBackend& b) { b.deviceAnswer.reset(); }, M::failed},
        {"another client streams", [](ScriptedGuardBackend& b) { b.idleAnswer.reset(); }, M::idleChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // After fresh(), which has just replaced the backend.
        c.script(*backend);
        EXPECT_EQ(ask(M::acquireSlap), c.reply);
        EXPECT_FALSE(fs::exists(PersistentGuardPaths::slapReceipt()));
        EXPECT_TRUE(lockIsFree(PersistentGuardPaths::slapLock()));
        // Nothing was activated, so there is nothing to stop and no receipt is needed.
        EXPECT_EQ(callsOf("activate 7"), 0u);
    }
}

TEST_F(PersistentGuardServerTest, AnEarlierHelpersReceiptKeepsTheAccelerometerStaleUntilACleanUpPass) {
    earlierHelpersReceipt();
    fresh();
    EXPECT_EQ(ask(M::hello), M::ready); // nothing found yet that blocks: the pass cleaned up at once
    EXPECT_FALSE(fs::exists(PersistentGuardPaths::slapReceipt()));

    // The same with a shutdown that is not proven yet.
    earlierHelpersReceipt();
    fresh();
    // With the shutdown unproven, the earlier receipt has to stay, and while it does the
    // accelerometer is not activated again.
    backend->shutDownAnswer = false;
    EXPECT_EQ(ask(M::acquireSlap), M::staleState);
    EXPECT_EQ(ask(M::addGlobe), M::staleState); // the gate while the recovery is blocked
    EXPECT_EQ(callsOf("activate 7"), 0u);
    backend->shutDownAnswer = true;
    // Forces the pass: no virtual time goes by here, so a scheduled retry might not be due.
    server->retryCleanupIfDue(true);
    EXPECT_FALSE(fs::exists(PersistentGuardPaths::slapReceipt()));
    EXPECT_EQ(ask(M::acquireSlap), M::ok);
}

TEST_F(PersistentGuardServerTest, AFailingRestoreIsRetriedWithAGrowingDelayThatAPassingOneResets) {
    ASSERT_EQ(ask(M::addGlobe), M::ok);
    backend->restoreAnswer = false;
    // The drop tries the restore at once; this is the first of the ten calls counted below.
    EXPECT_EQ(ask(M::dropGlobe), M::staleState);
    std::vector<double> delays;
    for (int pass = 0; pass < 9; ++pass) {
        server->retryCleanupIfDue(false);
        // Virtual time stands still between the pass and this line, so the difference is exactly
        // the delay the pass has set.
        const double wait = server->nextRetryAt - platform::dispatch::Clock::uptime();
        delays.push_back(wait);
        server->retryCleanupIfDue(false); // not due yet: nothing runs
        // Moves right up to the due time, so the next round's first call runs a pass again.
        Scheduler::advance(wait);
    }
    // Each delay is 1.7 times the one before, up to 2 seconds: after 1.419857 would come
    // 2.4137569, which is cut to 2.
    const std::vector<double> expected = {0.1, 0.17, 0.289, 0.4913, 0.83521, 1.419857, 2, 2, 2};
    ASSERT_EQ(delays.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(delays[i], expected[i], 1e-9) << i;
    // One from the drop and one for each of the nine rounds; the second call in a round added
    // none.
    EXPECT_EQ(callsOf("restoreGlobe"), 10u);

    backend->restoreAnswer = true;
    server->retryCleanupIfDue(false);
    // Back to the first delay, so a later failure starts with short waits again. A due time of 0
    // means no retry is scheduled.
    EXPECT_EQ(server->retryDelay, 0.1);
    EXPECT_EQ(server->nextRetryAt, 0);
    EXPECT_FALSE(server->globeCleanupPending);
}

TEST_F(PersistentGuardServerTest, TheGlobeKeyComesBackOnlyAfterTheAccelerometerIsCleanedUp) {
    ASSERT_EQ(ask(M::addGlobe), M::ok);
    ASSERT_EQ(ask(M::acquireSlap), M::ok);
    backend->shutDownAnswer = false;
    EXPECT_EQ(ask(M::releaseSlap), M::staleState);
    EXPECT_EQ(ask(M::dropGlobe), M::staleState);
    // The drop did not even try the restore while the accelerometer was still waiting for its
    // shutdown.
    EXPECT_EQ(callsOf("restoreGlobe"), 0u);
    backend->shutDownAnswer = true;
    // One request now does both: it finishes the shutdown first and then restores the key.
    EXPECT_EQ(ask(M::dropGlobe), M::ok);
    const auto& calls = backend->calls;
    // Searched from the end, because the shutdown was also tried earlier, without success. The
    // smaller distance from the end is the later call.
    const auto stop = std::find(calls.rbegin(), calls.rend(), "shutDownAndProve 7");
    const auto restore = std::find(calls.rbegin(), calls.rend(), "restoreGlobe");
    ASSERT_NE(restore, calls.rend());
    EXPECT_LT(restore - calls.rbegin(), stop - calls.rbegin()); // the restore came later
}

TEST_F(PersistentGuardServerTest, TheApplicationsEndHandsACrashOverOnlyWhenTheGlobeKeyWasHeld) {
    struct Case {
        std::string name;
        bool globe;
        bool slap;
        bool normalExit;
        bool handOver;
    };
    const std::vector<Case> cases = {
        {"the Globe key held", true, false, false, true},
        {"only the accelerometer", false, true, false, false},
        {"after a normal exit", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.globe) {
            ASSERT_EQ(ask(M::addGlobe), M::ok);
        }
        if (c.slap) {
            ASSERT_EQ(ask(M::acquireSlap), M::ok);
        }
        // The only difference from the first case, so the flag alone decides that no crash is
        // handed over.
        if (c.normalExit) server->normalExitRequested = true;
        // Only notes the parent's end and decides about the handover; the pass below does the
        // cleaning up, after which the helper may exit.
        server->beginParentExit();
        EXPECT_TRUE(server->transportDetached);
        EXPECT_EQ(server->analyzeCrashAfterCleanup, c.handOver);
        server->retryCleanupIfDue(false);
        EXPECT_TRUE(server->mayExitNow());
        // What was taken is given back once, whether the application ended normally or not.
        EXPECT_EQ(callsOf("restoreGlobe"), c.globe ? 1u : 0u);
        EXPECT_EQ(callsOf("shutDownAndProve 7"), c.slap ? 1u : 0u);
    }
}

TEST_F(PersistentGuardServerTest, AfterTenMinutesWithoutTheApplicationTheHelperGivesUpAndSaysWhatIsLeft) {
    ASSERT_EQ(ask(M::addGlobe), M::ok);
    backend->restoreAnswer = false;
    server->beginParentExit();
    // This pass fails, so the key is still owed when the ten minutes run out.
    server->retryCleanupIfDue(false);
    // The limit is 600 seconds from beginParentExit(): at 599 the helper still goes on, and at
    // exactly 600 it gives up.
    Scheduler::advance(599);
    EXPECT_FALSE(server->givesUpAfterParentExit());
    Scheduler::advance(1);
    EXPECT_TRUE(server->givesUpAfterParentExit());
    // The log line says that ten minutes after the application's exit not everything was given
    // back, names the Globe key and its lock, and says the records are left for the next helper.
    EXPECT_EQ(
        logCount("resource-сторож: за 10 мин после выхода приложения не всё возвращено (🌐 не возвращена, "
                 "globe lock); записи оставлены следующему helper"),
        1);
    // Giving up is not the same as being done: mayExitNow() stays false as long as something is
    // still to be restored.
    EXPECT_FALSE(server->mayExitNow());
}

} // namespace
} // namespace quorvel::test
