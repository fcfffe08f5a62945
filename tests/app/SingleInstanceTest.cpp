#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
#include "app/ProbeProcess.hpp"
#include "app/ServiceStandIns.hpp"
#include "keyboard/AppHealth.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class SingleInstanceTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        std::error_code ec;
        fs::remove_all(dataDir(), ec);
        delegate.sleepMainThread = [this](double s) {
            sleeps.push_back(s);
            if (onSleep) onSleep();
        };
        delegate.exitProcess = [this](int code) { exits.push_back(code); };
    }
    void TearDown() override {
        // The delegate never lets go of its lock; the next test's delegate needs it.
        if (delegate.singleInstanceFD >= 0) ::close(delegate.singleInstanceFD);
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
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }

    AppDelegate delegate;
    std::vector<double> sleeps;
    std::vector<int> exits;
    std::function<void()> onSleep;
    int holder = -1;
};

TEST_F(SingleInstanceTest, TakesTheLockOnAFileLeftBehindAndMakesItPrivate) {
    fs::create_directories(dataDir());
    int old = ::open(lockPath().c_str(), O_RDWR | O_CREAT, 0644);
    ::fchmod(old, 0644);
    ::close(old);

    ASSERT_TRUE(delegate.acquireSingleInstanceLock());
    int fd = delegate.singleInstanceFD;
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(logCount("single-instance:"), 0);

    int other = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
}

TEST_F(SingleInstanceTest, AHeldLockIsTriedTenTimesThenGivenUpQuietly) {
    holdLock();
    auto before = openDescriptors();
    EXPECT_FALSE(delegate.acquireSingleInstanceLock());
    EXPECT_EQ(sleeps, std::vector<double>(9, 0.2));
    EXPECT_EQ(delegate.singleInstanceFD, -1);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(logCount("single-instance:"), 0);
}

TEST_F(SingleInstanceTest, ALockReleasedDuringTheRetriesIsTaken) {
    holdLock();
    onSleep = [this] {
        if (sleeps.size() == 3) {
            ::close(holder);
            holder = -1;
        }
    };
    EXPECT_TRUE(delegate.acquireSingleInstanceLock());
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_GE(delegate.singleInstanceFD, 0);
}

TEST_F(SingleInstanceTest, AFileThatCannotBeOpenedFailsClosed) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int error;
    };
    fs::path target = fs::path(std::getenv("HOME")) / "elsewhere.lock";
    std::vector<Case> cases = {
        {"a symbolic link in its place",
         [&] {
             fs::create_directories(dataDir());
             fs::create_symlink(target, lockPath());
         },
         ELOOP},
        {"a folder in its place", [&] { fs::create_directories(lockPath()); }, EISDIR},
        {"the data folder is a file", [&] { platform::system::writeFileAtomically(dataDir(), "", 0600); },
         ENOTDIR},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(dataDir(), ec);
        fs::remove(target, ec);
        clearLog();
        sleeps.clear();
        c.arrange();

        EXPECT_FALSE(delegate.acquireSingleInstanceLock());
        EXPECT_EQ(delegate.singleInstanceFD, -1);
        EXPECT_TRUE(sleeps.empty());
        EXPECT_EQ(logCount("single-instance: lock не открылся (errno=" + std::to_string(c.error) +
                           ") — fail closed\n"),
                  1);
    }
    // The link was neither followed nor removed.
    fs::remove_all(dataDir());
    fs::create_directories(dataDir());
    fs::create_symlink(target, lockPath());
    EXPECT_FALSE(delegate.acquireSingleInstanceLock());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lockPath())));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleInstanceTest, ASecondCopyAsksForTheSettingsAndQuitsWithoutRestoring) {
    RecCalls recorder;
    RecVoice voice;
    CallServices::recorder = &recorder;
    DictationServices::voice = &voice;
    std::vector<std::string> heard;
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        AppDelegate::openSettingsNotification,
        [&](const std::string& name, const std::string& object, const nlohmann::json& info) {
            heard.push_back(name + "|" + object + "|" + info.dump());
        });
    std::vector<int> terminated;
    platform::ui::Application::shared().setDelegate(&delegate);
    platform::ui::Application::setExitHandler([&](int code) { terminated.push_back(code); });

    delegate.actAsSecondInstance();
    EXPECT_TRUE(delegate.isSecondaryInstance);
    EXPECT_EQ(logCount("single-instance: Quorvel уже запущен — прошу его открыть Настройки и выхожу\n"), 1);
    Scheduler::advance(0.14);
    EXPECT_EQ(heard, std::vector<std::string>{"ru.quorvel.app.openSettings||null"});
    EXPECT_TRUE(terminated.empty());
    Scheduler::advance(0.02);
    EXPECT_EQ(terminated, std::vector<int>{0});
    EXPECT_EQ(recordedCalls(logText()), (std::vector<std::string>{"calls.stop", "voice.unload"}));
    EXPECT_TRUE(exits.empty());
}

TEST_F(SingleInstanceTest, ARepairRunWithoutTheLockExitsWithTwoAndTouchesNothing) {
    AppDelegate repair(AppDelegate::LaunchFacts{true, {}});
    std::vector<int> codes;
    repair.exitProcess = [&](int code) { codes.push_back(code); };
    int heard = 0;
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        AppDelegate::openSettingsNotification, [&](auto&, auto&, auto&) { ++heard; });
    bool terminated = false;
    platform::ui::Application::setExitHandler([&](int) { terminated = true; });

    repair.actAsSecondInstance();
    Scheduler::runUntilIdle();
    EXPECT_EQ(codes, std::vector<int>{2});
    EXPECT_EQ(logCount("GLOBEFIX: singleton lock не получен; repair не запускался, exit 2\n"), 1);
    EXPECT_EQ(logCount("single-instance:"), 0);
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(terminated);
    EXPECT_FALSE(repair.isSecondaryInstance);
}

TEST_F(SingleInstanceTest, TheRunningCopyComesForwardOnlyAfterFifteenSeconds) {
    struct Case {
        double runningFor;
        bool comesForward;
        const char* seconds;
    };
    for (const Case& c :
         {Case{10.7, false, "10"}, Case{15.0, false, "15"}, Case{15.5, true, ""}, Case{20.0, true, ""}}) {
        SCOPED_TRACE(c.runningFor);
        resetPlatform();
        AppHealth::resetForTests();
        clearLog();
        AppDelegate running;
        AppHealth::launchedAt();
        running.observeSecondCopies();
        Scheduler::advance(c.runningFor);

        platform::foundation::DistributedNotificationCenter::shared().postLocally(
            AppDelegate::openSettingsNotification);
        Scheduler::advance(0);
        EXPECT_EQ(platform::ui::Application::shared().isActive(), c.comesForward);
        std::string line = "вторая копия просит Настройки через " + std::string(c.seconds) +
                           "с после старта — это гонка при входе в систему, не открываю\n";
        EXPECT_EQ(logCount("вторая копия"), c.comesForward ? 0 : 1);
        if (!c.comesForward) {
            EXPECT_EQ(logCount(line), 1);
        }
    }
}

TEST_F(SingleInstanceTest, ARequestAfterTheDelegateIsGoneDoesNothing) {
    {
        AppDelegate gone;
        gone.observeSecondCopies();
    }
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
        const char* runningFor;
        bool comesForward;
    };
    for (const Case& c : {Case{"0", false}, Case{"20", true}}) {
        SCOPED_TRACE(c.runningFor);
        auto home = freshProbeHome();
        ProbeProcess first(home, {"--launched-ago", c.runningFor});
        ASSERT_TRUE(first.waitForLine("ready")) << first.output();
        EXPECT_EQ(first.output(), "primary\nready\n");

        ProbeProcess second(home);
        int status = second.wait();
        EXPECT_TRUE(exitedWith(status, 0)) << status;
        // It asked, wound down what it had, and gave back nothing of the running copy's.
        EXPECT_EQ(second.output(), "second\ncalls.stop\nvoice.unload\n");

        std::string answered = std::string("asked active=") + (c.comesForward ? "1" : "0");
        EXPECT_TRUE(first.waitForLine(answered)) << first.output();
        first.signal(SIGTERM);
        EXPECT_TRUE(exitedWith(first.wait(), 0));

        auto log = probeLog(home);
        EXPECT_NE(log.find("single-instance: Quorvel уже запущен — прошу его открыть Настройки и выхожу\n"),
                  std::string::npos);
        bool logged =
            log.find("с после старта — это гонка при входе в систему, не открываю\n") != std::string::npos;
        EXPECT_EQ(logged, !c.comesForward) << log;
    }
}

TEST(SingleInstanceProcessTest, ALockOfACopyThatCrashedDoesNotBlock) {
    auto home = freshProbeHome();
    {
        ProbeProcess crashed(home);
        ASSERT_TRUE(crashed.waitForLine("ready"));
        crashed.signal(SIGKILL);
        int status = crashed.wait();
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_TRUE(fs::exists(home / ".local/share/Quorvel/singleton.lock"));
    ProbeProcess next(home);
    ASSERT_TRUE(next.waitForLine("ready")) << next.output();
    EXPECT_EQ(next.output(), "primary\nready\n");
    next.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(next.wait(), 0));
}

} // namespace
} // namespace quorvel::test
