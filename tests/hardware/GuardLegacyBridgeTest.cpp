// The older generation's Globe bridge with real parent processes: the checks that refuse, the
// shared Globe lock, the wait for the parent's end, the restore of the older record and the hand-over
// to the crash relaunch, on the test profile's data directory and its stand-in of the system setting.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include "hardware/GlobeRecordsFixture.hpp"
#include "hardware/GuardCollaborators.hpp"
#include "hardware/WaitingChild.hpp"
#include "hardware/guard/helper/GuardLegacyBridge.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Preferences.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/ChildProcess.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using PersistentResourceGuard::runLegacyGlobeIfRequested;
using platform::foundation::Value;

// Runs the bridge inside the test process, with real children as its parent and replaceable
// functions for its arguments, parent id and poll. A case stores 0 as the setting, writes a record
// holding the previous value and a parent's id, calls runLegacyGlobeIfRequested and then compares
// log, files, setting and lock. The checks of command line and parent come first, then the lock,
// the wait, the restore and the hand-over, so a log line shows how far a run got. Helpers that
// capture the parent's id have to be called again after freshParent().
const std::string bridgeReceipt = "globe-fn-receipt";

// /bin/sh waiting on its standard input, with extra arguments of our choice in its argument vector.
class BridgeShell {
  public:
    // The shell blocks in `read` until its input ends. The argument after the script becomes its
    // $0, so it shows in the argument vector without changing what the shell does.
    explicit BridgeShell(const std::string& extra) {
        int fds[2];
        // Close-on-exec keeps the write end out of other programs started meanwhile. A copy held
        // there would keep the pipe open after the destructor closes ours, and the shell would go
        // on waiting.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        auto launch =
            platform::system::ChildProcess::launch("/bin/sh", {"-c", "read line", extra}, fds[0], null);
        ::close(fds[0]);
        ::close(null);
        // Stored before the launch is checked, so the destructor closes it even when no shell was
        // started.
        writeEnd_ = fds[1];
        if (!launch.process) return;
        process_ = launch.process;
        // Past its exec, the argument vector may take a moment to show.
        for (int i = 0; i < 2000; ++i) {
            // Looks up to 2000 times with a millisecond between, about two seconds at least. The
            // bridge judges a parent by these arguments, so a test must not start before the extra
            // one is visible.
            const auto arguments = persistentGuardArguments(process_->pid());
            if (arguments && !arguments->empty() && arguments->back() == extra) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~BridgeShell() {
        // Closing comes first: the shell ends when its input does, so asking for its end before
        // that would find it still waiting.
        if (writeEnd_ >= 0) ::close(writeEnd_);
        if (process_) (void)process_->hasEnded(5.0);
    }
    // A copy would close the same descriptor a second time.
    BridgeShell(const BridgeShell&) = delete;
    BridgeShell& operator=(const BridgeShell&) = delete;
    // -1 when the launch failed; the refusal test asserts a positive id before it uses one.
    std::int32_t pid() const { return process_ ? process_->pid() : -1; }

  private:
    std::optional<platform::system::ChildProcess> process_;
    int writeEnd_ = -1;
};

class LegacyGlobeBridgeTest : public GlobeRecordsTest {
  protected:
    void SetUp() override {
        GlobeRecordsTest::SetUp();
        const std::vector<std::string> arguments{"/opt/Quorvel/quorvel", "--globe-guard", "4242"};
        // Holds its own copy of the arguments, because the local vector ends with SetUp.
        bridge.arguments = [arguments] { return arguments; };
        useGuardRole(arguments);
        freshParent();
        store(Value(0));
    }

    // A new parent for the bridge; the one before is let go and reaped.
    void freshParent() {
        // Replaces the object but not what was captured from it: a parent id given to parentIs()
        // earlier still names the previous child.
        parent = std::make_unique<WaitingChild>();
        ASSERT_TRUE(parent->started());
    }

    static void store(std::optional<Value> value) {
        platform::foundation::Preferences::setValue("AppleFnUsageType", std::move(value),
                                                    "com.apple.HIToolbox");
        platform::foundation::Preferences::synchronize("com.apple.HIToolbox");
    }
    static std::optional<std::int64_t> setting() { return GlobeKey::rawValue(); }

    // The bridge's parent is `pid` (none: this process's own).
    void parentIs(std::optional<std::int32_t> pid) {
        // The id is captured by value, so the bridge keeps seeing this number even if the parent
        // has ended or been replaced.
        if (pid)
            bridge.parentProcessID = [pid] { return *pid; };
        else
            bridge.parentProcessID = PersistentResourceGuard::LegacyBridgeSystem::ownParent;
    }
    // The bridge's parent is `parent`, whose end the bridge's first wait lets happen.
    void parentEndsWhenAwaited() {
        parentIs(parent->pid());
        // Releasing inside the callback keeps the parent alive through every check that comes
        // before the wait. The real poll then sees a real end, and its ten-second limit turns a
        // missed end into a failed test instead of a hang.
        bridge.poll = [this](pollfd& entry) {
            ++polls;
            parent->release();
            return ::poll(&entry, 1, 10'000);
        };
    }
    // The older record's form: the previous value, a newline, then the parent's id. A previous
    // value of 2 with parent 4300 gives "2\n4300".
    std::string parentsReceipt(std::int64_t previous) const {
        return std::to_string(previous) + "\n" + std::to_string(parent->pid());
    }
    std::string noCrashReportLine() const {
        return "resource-сторож: точного crash-report для pid " + std::to_string(parent->pid()) +
               " нет — не поднимаю";
    }
    // Tries to take the lock and lets it go again. A flock belongs to the open file and not to the
    // process, so a lock the bridge had left held in this same process would still be noticed.
    static bool lockIsFree() {
        const auto lock = persistentGuardAcquireLock(GlobeKey::globeLockURL());
        if (lock.kind != PersistentGuardLockAcquisition::Kind::acquired) return false;
        ::flock(lock.fd, LOCK_UN);
        ::close(lock.fd);
        return true;
    }

    PersistentResourceGuard::LegacyBridgeSystem bridge;
    std::unique_ptr<WaitingChild> parent;
    // Calls of the replaced poll, which tell a run that reached the wait from one that stopped
    // before it. It adds up over the cases of a test unless reset.
    int polls = 0;
};

TEST_F(LegacyGlobeBridgeTest, OnlyTheOlderShortCommandLineIsThisMode) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"the application", {"/opt/Quorvel/quorvel"}, false},
        {"with the v2 switch",
         {"/opt/Quorvel/quorvel", "--globe-guard", "4242", "--resource-guard-v2"},
         false},
        {"this generation's helper",
         {"/opt/Quorvel/quorvel", "--globe-guard", "4242", "--resource-guard-v3", "s", "1", "0", "b"},
         false},
        {"the older helper", {"/opt/Quorvel/quorvel", "--globe-guard", "4242"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        bridge.arguments = [&c] { return c.arguments; };
        EXPECT_EQ(runLegacyGlobeIfRequested(4242, bridge), c.handled);
        // The one handled case gets as far as a refusal, and its log line shows that the mode was
        // entered. The other three return false without a word, leaving the command line to
        // someone else.
        EXPECT_EQ(logged().size(), c.handled ? 1u : 0u) << "only a refusal of this mode is logged";
    }
}

TEST_F(LegacyGlobeBridgeTest, AParentThatIsNotAnApplicationOfThisExecutableIsRefused) {
    WaitingChild gone;
    ASSERT_TRUE(gone.started());
    gone.release();
    // Reaped, so that the process entry is gone as well. An ended but unreaped child would still
    // have one under its id.
    gone.reap();
    BridgeShell plainShell("plain");
    // This and the next two shells run another executable too, yet their expected line is the one
    // about the arguments. That pins the order: the argument check comes before the executable
    // check.
    BridgeShell helperShell("--globe-guard");
    BridgeShell v3Shell("--resource-guard-v3");
    BridgeShell v2Shell("--resource-guard-v2");
    struct Case {
        const char* name;
        std::int32_t parentPID;
        std::optional<std::int32_t> realParent; // none: this process's own
        const char* line;
    };
    // Each case passes the checks before the one it names. In the second the process is real and
    // alive, but the system reports this process's own parent instead, so a valid id alone doesn't
    // authorize it.
    const std::vector<Case> cases = {
        {"pid 1", 1, 1, "legacy globe bridge: parent PID/PPID authorization failed"},
        {"not the real parent", parent->pid(), std::nullopt,
         "legacy globe bridge: parent PID/PPID authorization failed"},
        {"a parent already gone", gone.pid(), gone.pid(),
         "legacy globe bridge: parent birth identity unavailable"},
        {"a helper starting a helper", helperShell.pid(), helperShell.pid(),
         "legacy globe bridge: parent argv is another helper"},
        {"a parent of this generation's helper", v3Shell.pid(), v3Shell.pid(),
         "legacy globe bridge: parent argv is another helper"},
        {"a parent with the v2 switch", v2Shell.pid(), v2Shell.pid(),
         "legacy globe bridge: parent argv is another helper"},
        {"another executable", plainShell.pid(), plainShell.pid(),
         "legacy globe bridge: parent executable mismatch"},
    };
    // Names a living parent and a previous value of 2, so a bridge that went on to restore would
    // have something to write. The setting staying at 0 shows that it didn't.
    put(bridgeReceipt, parentsReceipt(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.parentPID, 0);
        clearLog();
        parentIs(c.realParent);
        // A refusal still counts as handled: true says that the command line was this mode's, not
        // that anything was restored.
        EXPECT_TRUE(runLegacyGlobeIfRequested(c.parentPID, bridge));
        EXPECT_EQ(logged(), std::vector<std::string>{c.line});
        EXPECT_EQ(files(), std::vector<std::string>{bridgeReceipt}) << "not even the lock file";
        EXPECT_EQ(setting(), 0);
    }
}

TEST_F(LegacyGlobeBridgeTest, ADeletedOwnExecutableIsAMismatch) {
    // The parent is the same kind of child that the other tests see accepted, so the missing
    // executable on our own side is what makes the comparison fail.
    platform::sim::Desktop::current().audio().setExecutableMissing(true);
    parentIs(parent->pid());
    EXPECT_TRUE(runLegacyGlobeIfRequested(parent->pid(), bridge));
    EXPECT_EQ(logged(), std::vector<std::string>{"legacy globe bridge: parent executable mismatch"});
}

TEST_F(LegacyGlobeBridgeTest, AGlobeLockThatCannotBeTakenLeavesTheRecordAlone) {
    struct Case {
        const char* name;
        bool heldElsewhere; // else the lock path can't be opened as a file
        const char* line;
    };
    const std::vector<Case> cases = {
        {"held by a helper", true, "legacy globe bridge: global flock занят — receipt не трогаю"},
        {"unusable", false, "legacy globe bridge: global flock I/O failure — receipt не трогаю"},
    };
    put(bridgeReceipt, parentsReceipt(2));
    parentIs(parent->pid());
    // Should stay uncalled. It counts and fails at once, so an unexpected wait shows up in `polls`
    // and doesn't block.
    bridge.poll = [this](pollfd&) {
        ++polls;
        return -1;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        std::optional<PersistentGuardLockAcquisition> held;
        // A lock taken through a separate open in this same process shuts the bridge out just as
        // another process would. For the other case a directory at the lock's path can't be opened
        // as a lock file.
        if (c.heldElsewhere)
            held = persistentGuardAcquireLock(GlobeKey::globeLockURL());
        else
            fs::create_directory(GlobeKey::globeLockURL());
        EXPECT_TRUE(runLegacyGlobeIfRequested(parent->pid(), bridge)) << "the entry exits with 0";
        EXPECT_EQ(logged(), std::vector<std::string>{c.line});
        EXPECT_EQ(polls, 0) << "no wait for the parent";
        EXPECT_EQ(contents(bridgeReceipt), parentsReceipt(2));
        EXPECT_EQ(setting(), 0);
        if (held) {
            // Without this the case could pass for the wrong reason, with a lock that was not
            // really held. Closing the descriptor then releases the flock.
            ASSERT_EQ(held->kind, PersistentGuardLockAcquisition::Kind::acquired);
            ::close(held->fd);
        }
        // Clears the path for the next case: the lock file left by the first would stop the second
        // from making its directory there.
        fs::remove_all(GlobeKey::globeLockURL());
    }
}

TEST_F(LegacyGlobeBridgeTest, AfterTheParentsEndTheOlderRecordIsRestoredThenTheDeathHandedOver) {
    struct Case {
        const char* name;
        std::optional<double> restorableAfter; // seconds after the end; none: never
        bool restored;
    };
    // The attempts last about two seconds, so a record that turns up after 1.0 s is still restored
    // and one due at 2.5 s comes too late.
    const std::vector<Case> cases = {
        {"at once", 0.0, true},
        {"after a second of attempts", 1.0, true},
        {"not within two seconds", 2.5, false},
        {"never", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshParent();
        parentEndsWhenAwaited();
        clearLog();
        // A restored case leaves 2 behind, which would make the next one look restored from the
        // start.
        store(Value(0));
        // Until it is restorable the record names another process, which the bridge leaves alone.
        const auto othersReceipt = "2\n" + std::to_string(parent->pid() + 1);
        // Both records carry 2 as the previous value, so the process id alone decides. With parent
        // 4300 the foreign one is "2\n4301".
        put(bridgeReceipt, c.restorableAfter == 0.0 ? parentsReceipt(2) : othersReceipt);
        // Scheduled before the bridge is called, since that call returns only once it has restored
        // or given up.
        if (c.restorableAfter && *c.restorableAfter > 0)
            platform::dispatch::Queue::global().asyncAfter(*c.restorableAfter,
                                                           [this] { put(bridgeReceipt, parentsReceipt(2)); });

        EXPECT_TRUE(runLegacyGlobeIfRequested(parent->pid(), bridge));
        const auto lines = logged();
        if (c.restored) {
            EXPECT_EQ(setting(), 2);
            // The lock file stays on disk after the lock is released; only the record is removed.
            EXPECT_EQ(files(), std::vector<std::string>{"resource-guard-globe.lock"}) << "the record is gone";
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), noCrashReportLine()) << "handed over after the restore";
        } else {
            EXPECT_EQ(setting(), 0);
            EXPECT_EQ(contents(bridgeReceipt), othersReceipt);
            // Comparing the whole log also shows that no hand-over took place: the crash report
            // line would be an extra entry.
            EXPECT_EQ(lines,
                      std::vector<std::string>{
                          "legacy globe bridge: restore не доказан; receipt/raw сохранены, flock отпускаю"});
        }
        EXPECT_EQ(polls, 1);
        EXPECT_TRUE(lockIsFree());
        // In the 2.5 s case the write is still due when the bridge gives up. Left pending, it
        // would land in the next case and, since it reads `parent` when it runs, name that case's
        // parent.
        platform::dispatch::Scheduler::dropPending();
        polls = 0;
    }
}

TEST_F(LegacyGlobeBridgeTest, AFailedWaitIsLoggedAndTriedAgainBeforeTheBridgeGivesUp) {
    enum class Poll { fails, interrupted, ends };
    struct Case {
        const char* name;
        std::vector<Poll> script; // the rest of the calls fail
        std::vector<std::string> lines;
        bool restored;
    };
    const std::string retry = "legacy globe bridge: poll failed (errno=12), повтор ";
    // Three repeats are allowed after the first failure, so three failures followed by the end
    // still restore, while a fourth failure gives up with the record untouched.
    const std::vector<Case> cases = {
        {"every wait fails",
         {},
         {retry + "1/3", retry + "2/3", retry + "3/3",
          "legacy globe bridge: poll failed (errno=12) 4 раза подряд — receipt не трогаю, flock отпускаю"},
         false},
        {"one failure, then the end", {Poll::fails, Poll::ends}, {retry + "1/3"}, true},
        {"three failures, then the end",
         {Poll::fails, Poll::fails, Poll::fails, Poll::ends},
         {retry + "1/3", retry + "2/3", retry + "3/3"},
         true},
        {"an interrupted wait is no failure", {Poll::interrupted, Poll::ends}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshParent();
        parentIs(parent->pid());
        std::size_t calls = 0;
        bridge.poll = [&](pollfd& entry) {
            // Calls beyond the script fail, so the empty script means failure every time, and an
            // unexpected extra wait after the end can't pass for success.
            const auto step = calls < c.script.size() ? c.script[calls] : Poll::fails;
            ++calls;
            switch (step) {
            case Poll::ends: parent->release(); return ::poll(&entry, 1, 10'000);
            // A signal during the wait is not a failure: the bridge waits again without logging it
            // or using up a repeat.
            case Poll::interrupted: errno = EINTR; return -1;
            case Poll::fails: break;
            }
            // Set right before the return because the bridge reads errno after the call. ENOMEM is
            // the 12 in the expected lines.
            errno = ENOMEM;
            return -1;
        };
        clearLog();
        store(Value(0));
        put(bridgeReceipt, parentsReceipt(2));

        EXPECT_TRUE(runLegacyGlobeIfRequested(parent->pid(), bridge));
        auto lines = logged();
        if (c.restored) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), noCrashReportLine());
            // The hand-over line is taken off so that what remains can be compared with the retry
            // lines alone.
            lines.pop_back();
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(setting(), c.restored ? 2 : 0);
        EXPECT_EQ(fs::exists(at(bridgeReceipt)), !c.restored);
        // A restored run stops at the call that saw the end. The failing one makes four calls: the
        // first wait and its three repeats.
        EXPECT_EQ(calls, c.restored ? c.script.size() : 4u);
        EXPECT_TRUE(lockIsFree());
    }
}

} // namespace
} // namespace quorvel::test
