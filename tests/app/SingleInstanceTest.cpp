/*
 * Checks that one copy of the application runs per user data folder, guarded by an exclusive flock
 * on singleton.lock. Three outcomes are kept apart: the lock is taken, another copy holds it, or
 * the file cannot be used, which is a fault with its own message and not a second copy. A second
 * copy asks the running one to open its settings and quits, and the running one ignores such
 * requests during its first fifteen seconds. The fixture replaces sleeping and exiting with hooks,
 * so retries cost no real time, and the closing tests repeat the main cases with real processes.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
#include "app/DelegateCollaborators.hpp"
#include "app/ProbeProcess.hpp"
#include "app/ServiceStandIns.hpp"
#include "keyboard/AppHealth.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;

// Counts the entries of /proc/self/fd, which exists on Linux. The descriptor used to read the
// folder is counted too, so the number is meaningful as a difference between two calls: equal
// counts before and after mean nothing was left open.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class SingleInstanceTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        std::error_code ec;
        // Each test starts without a data folder and creates what it needs. The error_code
        // overload keeps a failure here from throwing.
        fs::remove_all(dataDir(), ec);
        // The pause is recorded before the test's own hook runs, so a hook that looks at
        // sleeps.size() already counts the current one.
        steps->onSleep = [this](double s) {
            sleeps.push_back(s);
            if (onSleep) onSleep();
        };
        steps->onExit = [this](int code) { exits.push_back(code); };
    }
    void TearDown() override {
        // The delegate never lets go of its lock; the next test's delegate needs it.
        if (delegate.singleInstanceLockFD() >= 0) ::close(delegate.singleInstanceLockFD());
        // Closing the descriptor also gives up the flock held through it.
        if (holder >= 0) ::close(holder);
        AppTest::TearDown();
    }
    static fs::path dataDir() {
        return platform::foundation::FileLocations::applicationSupport() / "Quorvel";
    }
    static fs::path lockPath() { return dataDir() / "singleton.lock"; }
    // Another copy holding the lock (a second open file, as another process would have).
    void holdLock() {
        fs::create_directories(dataDir());
        holder = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A failed assertion in a helper returns from the helper and not from the test that called
        // it.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }

    std::vector<double> sleeps;
    std::vector<int> exits;
    std::shared_ptr<TestCollaborators> steps = std::make_shared<TestCollaborators>();
    std::shared_ptr<AppDelegate> held = AppDelegate::make(AppDelegate::LaunchFacts{}, steps);
    AppDelegate& delegate = *held;
    // Optional extra step for a single test, run during each simulated pause; empty unless set.
    std::function<void()> onSleep;
    // -1 means no descriptor is held, and TearDown() then has nothing to close.
    int holder = -1;
};

TEST_F(SingleInstanceTest, TakesTheLockOnAFileLeftBehindAndMakesItPrivate) {
    fs::create_directories(dataDir());
    // The mode given to open() is narrowed by the umask, so fchmod() sets 0644 explicitly. The
    // 0600 found later must then come from acquiring the lock.
    int old = ::open(lockPath().c_str(), O_RDWR | O_CREAT, 0644);
    ::fchmod(old, 0644);
    ::close(old);

    ASSERT_TRUE(delegate.acquireSingleInstanceLock());
    int fd = delegate.singleInstanceLockFD();
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Without close-on-exec, a program started by the application would inherit the descriptor and
    // could keep the lock after the application has ended.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // The lock was free, so the first attempt succeeds and there is no pause.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(logCount("single-instance:"), 0);

    // A flock belongs to the open file and not to the process, so a second open() in this same
    // process is refused just as another copy would be.
    int other = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
}

TEST_F(SingleInstanceTest, AHeldLockIsTriedTenTimesThenGivenUpQuietly) {
    holdLock();
    // Taken after holdLock(), so that the holder's own descriptor is part of the baseline.
    auto before = openDescriptors();
    EXPECT_FALSE(delegate.acquireSingleInstanceLock());
    // Ten attempts have nine pauses between them, 1.8 seconds in all, and there is no pause after
    // the last attempt.
    EXPECT_EQ(sleeps, std::vector<double>(9, 0.2));
    EXPECT_EQ(delegate.singleInstanceLockFD(), -1);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(logCount("single-instance:"), 0);
    EXPECT_FALSE(delegate.singleInstanceFault()); // a running copy, not a fault
}

TEST_F(SingleInstanceTest, ALockReleasedDuringTheRetriesIsTaken) {
    holdLock();
    onSleep = [this] {
        // The third pause follows the third failed attempt. Releasing the lock here makes the
        // fourth attempt succeed, which is why exactly three pauses are expected.
        if (sleeps.size() == 3) {
            ::close(holder);
            // Keeps TearDown() from closing a descriptor number that may by then belong to another
            // file.
            holder = -1;
        }
    };
    EXPECT_TRUE(delegate.acquireSingleInstanceLock());
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_GE(delegate.singleInstanceLockFD(), 0);
}

TEST_F(SingleInstanceTest, ALockFileThatCannotBeUsedIsAFaultOfItsOwnNotASecondCopy) {
    struct Case {
        const char* what;
        std::function<bool()> arrange; // false: not possible for this user
        // The same failure is worded twice: this text is expected in the log, while reason is
        // expected at the end of singleInstanceFault().
        std::string logged;
        std::string reason;
    };
    // Lies outside the data folder and is not created by the test, so if it exists afterwards,
    // something opened the lock through the link.
    fs::path target = fs::path(std::getenv("HOME")) / "elsewhere.lock";
    // Root is not bound by permission bits, so the ownership case has a different expected result
    // for root and the unwritable folder cannot be arranged at all.
    bool root = ::geteuid() == 0;
    std::vector<Case> cases = {
        {"a symbolic link in its place",
         [&] {
             fs::create_directories(dataDir());
             // The link points to a file that does not exist. An open that refuses to follow links
             // fails with ELOOP, whereas one that followed it with O_CREAT would create the
             // target.
             fs::create_symlink(target, lockPath());
             return true;
         },
         "lock не открылся (errno=" + std::to_string(ELOOP) + ")", std::strerror(ELOOP)},
        {"a folder in its place", [&] { return fs::create_directories(lockPath()); },
         "lock не открылся (errno=" + std::to_string(EISDIR) + ")", std::strerror(EISDIR)},
        {"the data folder is a file",
         [&] { return platform::system::writeFileAtomically(dataDir(), "", 0600); },
         "lock не открылся (errno=" + std::to_string(ENOTDIR) + ")", std::strerror(ENOTDIR)},
        {"a FIFO in its place",
         [&] {
             fs::create_directories(dataDir());
             // Here the expected reason is not an errno text: the FIFO is rejected for its file
             // type, not for a failed open.
             return ::mkfifo(lockPath().c_str(), 0600) == 0;
         },
         "lock — не обычный файл", "it is not a regular file"},
        {"another user's file",
         [&] {
             fs::create_directories(dataDir());
             platform::system::writeFileAtomically(lockPath(), "", 0644);
             // Giving a file to another user needs privileges. For an ordinary user chown() fails,
             // arrange returns false and the case is skipped.
             return ::chown(lockPath().c_str(), 65534, 65534) == 0;
         },
         root ? "lock принадлежит другому пользователю (uid=65534)"
              : "lock не открылся (errno=" + std::to_string(EACCES) + ")",
         root ? "it belongs to another user" : std::strerror(EACCES)},
        {"a folder we cannot write",
         [&] {
             fs::create_directories(dataDir());
             // Reading and entering the folder stay possible, but no file can be created in it,
             // hence the expected EACCES.
             fs::permissions(dataDir(), fs::perms(0500));
             return !root; // root writes anyway
         },
         "lock не открылся (errno=" + std::to_string(EACCES) + ")", std::strerror(EACCES)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears whatever the previous case left, be it a link, a folder, a FIFO or a plain file.
        // Write permission comes back first because entries cannot be deleted from a folder
        // without it, and errors are ignored because the folder may not exist.
        fs::permissions(dataDir(), fs::perms(0700), ec);
        fs::remove_all(dataDir(), ec);
        fs::remove(target, ec);
        clearLog();
        sleeps.clear();
        if (!c.arrange()) continue;
        // Counted after the case is arranged, so the comparison covers the attempt to take the
        // lock and nothing else.
        auto before = openDescriptors();

        EXPECT_FALSE(delegate.acquireSingleInstanceLock());
        EXPECT_EQ(delegate.singleInstanceLockFD(), -1);
        EXPECT_EQ(openDescriptors(), before);
        EXPECT_TRUE(sleeps.empty()); // no copy to wait for
        // The same delegate goes through all the cases, so the fault has to be replaced on each
        // attempt and not kept from the first one.
        EXPECT_EQ(delegate.singleInstanceFault(),
                  "the lock file " + lockPath().string() + " cannot be used: " + c.reason);
        EXPECT_EQ(
            logCount("single-instance: " + c.logged + " — не запускаюсь (" + lockPath().string() + ")\n"), 1)
            << logText();
        EXPECT_EQ(logCount("fail closed"), 0);
    }
    std::error_code ec;
    fs::permissions(dataDir(), fs::perms(0700), ec);
    // The link was neither followed nor removed.
    fs::remove_all(dataDir());
    fs::create_directories(dataDir());
    fs::create_symlink(target, lockPath());
    EXPECT_FALSE(delegate.acquireSingleInstanceLock());
    // symlink_status() looks at the link itself; a plain status() would follow it to the missing
    // target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lockPath())));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleInstanceTest, AFaultyLockRefusesToStartAndAsksNobody) {
    int heard = 0;
    // Counts requests to open the settings. Sending one would mean that the faulty lock was
    // mistaken for a running copy.
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        AppDelegate::openSettingsNotification, [&](auto&, auto&, auto&) { ++heard; });
    bool terminated = false;
    // Catches a quit through the application object, which is separate from the onExit hook that
    // collects the codes below.
    platform::ui::Application::setExitHandler([&](int) { terminated = true; });
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair run" : "normal run");
        clearLog();
        std::vector<int> codes;
        auto faultSteps = std::make_shared<TestCollaborators>();
        faultSteps->onExit = [&](int code) { codes.push_back(code); };
        // The first field of LaunchFacts marks a repair run; it decides between exit code 2 and
        // exit code 1 below.
        auto faultHeld = AppDelegate::make(AppDelegate::LaunchFacts{repair, {}}, faultSteps);
        AppDelegate& d = *faultHeld;
        // A folder where the lock file should be.
        fs::create_directories(lockPath());
        ASSERT_FALSE(d.acquireSingleInstanceLock());
        ASSERT_TRUE(d.singleInstanceFault());
        d.refuseToStart();
        // Gives delayed work its chance to run, so that the zero requests and the missing quit
        // checked after the loop mean more than "not yet".
        Scheduler::runUntilIdle();
        EXPECT_EQ(codes, std::vector<int>{repair ? 2 : 1});
        EXPECT_EQ(logCount("GLOBEFIX: singleton lock не получен; repair не запускался, exit 2\n"),
                  repair ? 1 : 0);
        EXPECT_EQ(logCount("Quorvel уже запущен"), 0);
        EXPECT_FALSE(d.status().secondaryInstance);
    }
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(terminated);
}

TEST_F(SingleInstanceTest, ASecondCopyAsksForTheSettingsAndQuitsWithoutRestoring) {
    RecCalls recorder;
    RecVoice voice;
    CallServices::shared().recorder = &recorder;
    DictationServices::shared().voice = &voice;
    std::vector<std::string> heard;
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        AppDelegate::openSettingsNotification,
        [&](const std::string& name, const std::string& object, const nlohmann::json& info) {
            heard.push_back(name + "|" + object + "|" + info.dump());
        });
    std::vector<int> terminated;
    // The application needs to know the delegate for the quit to reach applicationWillTerminate(),
    // which is where the two service calls expected below come from.
    platform::ui::Application::shared().setDelegate(&delegate);
    platform::ui::Application::setExitHandler([&](int code) { terminated.push_back(code); });

    delegate.actAsSecondInstance();
    EXPECT_TRUE(delegate.status().secondaryInstance);
    EXPECT_EQ(logCount("single-instance: Quorvel уже запущен — прошу его открыть Настройки и выхожу\n"), 1);
    // The request is out by 0.14 simulated seconds while the quit is still pending; another 0.02
    // brings it. The gap leaves time for the request to be delivered before the copy ends.
    Scheduler::advance(0.14);
    // The three parts are name, object and info: the object is empty and the info is a JSON null.
    EXPECT_EQ(heard, std::vector<std::string>{"ru.quorvel.app.openSettings||null"});
    EXPECT_TRUE(terminated.empty());
    Scheduler::advance(0.02);
    EXPECT_EQ(terminated, std::vector<int>{0});
    EXPECT_EQ(recordedCalls(logText()), (std::vector<std::string>{"calls.stop", "voice.unload"}));
    // The second copy ends through the application object, not through the onExit hook.
    EXPECT_TRUE(exits.empty());
}

TEST_F(SingleInstanceTest, ARepairRunWithoutTheLockExitsWithTwoAndTouchesNothing) {
    std::vector<int> codes;
    auto repairSteps = std::make_shared<TestCollaborators>();
    repairSteps->onExit = [&](int code) { codes.push_back(code); };
    auto repairHeld = AppDelegate::make(AppDelegate::LaunchFacts{true, {}}, repairSteps);
    AppDelegate& repair = *repairHeld;
    int heard = 0;
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        AppDelegate::openSettingsNotification, [&](auto&, auto&, auto&) { ++heard; });
    bool terminated = false;
    platform::ui::Application::setExitHandler([&](int) { terminated = true; });

    // The same entry point as for a normal second copy, but a repair run leaves it early: it logs
    // one line and exits with 2, without asking the running copy for anything.
    repair.actAsSecondInstance();
    Scheduler::runUntilIdle();
    EXPECT_EQ(codes, std::vector<int>{2});
    EXPECT_EQ(logCount("GLOBEFIX: singleton lock не получен; repair не запускался, exit 2\n"), 1);
    EXPECT_EQ(logCount("single-instance:"), 0);
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(terminated);
    // Stays false although actAsSecondInstance() was called, because the repair branch ends before
    // the copy is marked.
    EXPECT_FALSE(repair.status().secondaryInstance);
}

TEST_F(SingleInstanceTest, TheRunningCopyComesForwardOnlyAfterFifteenSeconds) {
    struct Case {
        double runningFor;
        bool comesForward;
        // Whole seconds as they appear in the log line, with the fraction cut off: 10.7 becomes
        // "10". Left empty where the request is accepted and no line is written.
        const char* seconds;
    };
    for (const Case& c :
         {Case{10.7, false, "10"}, Case{15.0, false, "15"}, Case{15.5, true, ""}, Case{20.0, true, ""}}) {
        SCOPED_TRACE(c.runningFor);
        resetProcess();
        clearLog();
        auto runningHeld = AppDelegate::make();
        AppDelegate& running = *runningHeld;
        // The returned value is dropped. The call stands before the clock is advanced so that the
        // launch moment is settled first and runningFor counts from here.
        AppHealth::launchedAt();
        running.observeSecondCopies();
        Scheduler::advance(c.runningFor);

        platform::foundation::DistributedNotificationCenter::shared().postLocally(
            AppDelegate::openSettingsNotification);
        // Runs what the notification put on the queue before the result is checked.
        Scheduler::advance(0);
        EXPECT_EQ(platform::ui::Application::shared().isActive(), c.comesForward);
        std::string line = "вторая копия просит Настройки через " + std::string(c.seconds) +
                           "с после старта — это гонка при входе в систему, не открываю\n";
        EXPECT_EQ(logCount("вторая копия"), c.comesForward ? 0 : 1);
        // The general text was counted above; this adds that the line carries the right number of
        // seconds.
        if (!c.comesForward) {
            EXPECT_EQ(logCount(line), 1);
        }
    }
}

TEST_F(SingleInstanceTest, ARequestAfterTheDelegateIsGoneDoesNothing) {
    {
        auto goneHeld = AppDelegate::make();
        goneHeld->observeSecondCopies();
    }
    // Twenty seconds is past the start-up limit, so the silence below is due to the missing
    // delegate and not to a request that came too early.
    Scheduler::advance(20);
    platform::foundation::DistributedNotificationCenter::shared().postLocally(
        AppDelegate::openSettingsNotification);
    Scheduler::runUntilIdle();
    EXPECT_FALSE(platform::ui::Application::shared().isActive());
    EXPECT_EQ(logCount("вторая копия"), 0);
}

// ---- two real processes

TEST(SingleInstanceProcessTest, ASecondLaunchAsksTheRunningCopyAndEnds) {
    struct Case {
        // Passed to the probe as the age it should assume, so the case of twenty seconds needs no
        // real waiting.
        const char* runningFor;
        bool comesForward;
    };
    for (const Case& c : {Case{"0", false}, Case{"20", true}}) {
        SCOPED_TRACE(c.runningFor);
        auto home = freshProbeHome();
        ProbeProcess first(home, {"--launched-ago", c.runningFor});
        ASSERT_TRUE(first.waitForLine("ready")) << first.output();
        EXPECT_EQ(first.output(), "primary\nready\n");

        // Started with the same home, so it meets the lock file the first process is holding.
        ProbeProcess second(home);
        int status = second.wait();
        EXPECT_TRUE(exitedWith(status, 0)) << status;
        // It asked, wound down what it had, and gave back nothing of the running copy's.
        EXPECT_EQ(second.output(), "second\ncalls.stop\nvoice.unload\n");

        std::string answered = std::string("asked active=") + (c.comesForward ? "1" : "0");
        // The second process has already ended by now, so the first may still be handling the
        // request; the test waits for its answer.
        EXPECT_TRUE(first.waitForLine(answered)) << first.output();
        first.signal(SIGTERM);
        EXPECT_TRUE(exitedWith(first.wait(), 0));

        auto log = probeLog(home);
        EXPECT_NE(log.find("single-instance: Quorvel уже запущен — прошу его открыть Настройки и выхожу\n"),
                  std::string::npos);
        // The refusal is expected in the log exactly when the running copy did not come forward.
        bool logged =
            log.find("с после старта — это гонка при входе в систему, не открываю\n") != std::string::npos;
        EXPECT_EQ(logged, !c.comesForward) << log;
    }
}

TEST(SingleInstanceProcessTest, ALockFileThatCannotBeUsedIsReportedAndNothingStarts) {
    struct Case {
        const char* what;
        // Runs before the probe starts and receives the path of the lock file, which does not
        // exist yet.
        std::function<void(const fs::path& lock)> arrange;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& lock) { fs::create_directories(lock); }, "Is a directory"},
        {"a link",
         [](const fs::path& lock) {
             fs::create_directories(lock.parent_path());
             fs::create_symlink(lock.parent_path() / "elsewhere", lock);
         },
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto home = freshProbeHome();
        auto lock = home / ".local/share/Quorvel/singleton.lock";
        c.arrange(lock);
        ProbeProcess app(home);
        // The process has to end by itself: no signal is sent, and the exit code 1 is that of a
        // refused normal start.
        int status = app.wait();
        EXPECT_TRUE(exitedWith(status, 1)) << status;
        // Nothing but the refusal: no second-copy request, no shutdown steps, no restore.
        EXPECT_EQ(app.output(), "refused\n");
        EXPECT_EQ(app.errors(), "Quorvel: not started: the lock file " + lock.string() +
                                    " cannot be used: " + c.reason + "\n");
        auto log = probeLog(home);
        EXPECT_NE(log.find("— не запускаюсь (" + lock.string() + ")\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Quorvel уже запущен"), std::string::npos) << log;
        // For the link case this shows that its target was not created through it.
        EXPECT_FALSE(fs::exists(lock.parent_path() / "elsewhere"));
    }
}

TEST(SingleInstanceProcessTest, ALockOfACopyThatCrashedDoesNotBlock) {
    auto home = freshProbeHome();
    {
        ProbeProcess crashed(home);
        ASSERT_TRUE(crashed.waitForLine("ready"));
        // SIGKILL cannot be caught, so the process gets no chance to clean up. The kernel closes
        // its descriptors, which releases the flock.
        crashed.signal(SIGKILL);
        int status = crashed.wait();
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    // The file is still there, so its mere presence must not be taken for a running copy; what
    // counts is the lock on it.
    EXPECT_TRUE(fs::exists(home / ".local/share/Quorvel/singleton.lock"));
    ProbeProcess next(home);
    ASSERT_TRUE(next.waitForLine("ready")) << next.output();
    // The new process starts as the primary copy, with no sign of having taken itself for a second
    // one.
    EXPECT_EQ(next.output(), "primary\nready\n");
    next.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(next.wait(), 0));
}

} // namespace
} // namespace quorvel::test
