// The real guard helper as a process: this very test binary, started again by the guard client with
// the guard command line, which its main hands to the guard entry. Where the application has to die,
// the application is a child too (this binary in the application role below), and the test is the
// child subreaper that reaps the helper it leaves behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hardware/GuardCollaborators.hpp"
#include "hardware/ScriptedGuardBackend.hpp"
#include "hardware/WaitingChild.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/client/GuardClientOperations.hpp"
#include "hardware/guard/helper/GuardProcessEntry.hpp"
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardCrashNote.hpp"
#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Guard = PersistentResourceGuard;
using platform::system::ChildProcess;
using platform::system::ChildTermination;

// Long enough for any real process to start, answer or end; a wait ends as soon as it holds.
constexpr double helperProcessPatience = 20.0;
const char* const helperProcessRole = "QUORVEL_TEST_GUARD_ROLE";
// The folders and the simulated machine the application child takes over from the test.
const std::vector<std::string> helperProcessShared = {
    "HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",        "QUORVEL_SIM_SYSTEM"};

fs::path helperProcessSelf() { return fs::read_symlink("/proc/self/exe"); }

bool helperProcessWaitFor(const std::function<bool()>& condition) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(helperProcessPatience);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int helperProcessLiveAction() { return platform::sim::SystemState::shared().globeKey().liveAction; }

// Not a test of its own: the application that the tests below start as a child. It takes what its
// role names through a real helper, says so, and waits to be killed.
TEST(GuardApplicationRole, HoldsWhatItIsToldUntilKilled) {
    const char* role = std::getenv(helperProcessRole);
    if (!role) GTEST_SKIP() << "only as the application child of the helper tests";
    for (const auto& name : helperProcessShared)
        if (const char* value = std::getenv(("QUORVEL_TEST_PARENT_" + name).c_str()))
            ::setenv(name.c_str(), value, 1);
    // A new process already: no reset, which would empty the folders it shares with the test.
    AppSettings::shared().registerDefaults();
    const auto self = helperProcessSelf();
    Guard::ClientCollaborators collaborators;
    collaborators.executable = [self]() -> std::optional<fs::path> { return self; };
    useGuardClient(std::move(collaborators));
    ASSERT_TRUE(Guard::start());
    const std::string what = role;
    if (what.find("globe") != std::string::npos) {
        ASSERT_TRUE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    }
    if (what.find("slap") != std::string::npos) {
        ASSERT_TRUE(Guard::acquireSlap());
    }
    int helper = 0;
    {
        auto& client = Guard::state();
        std::lock_guard lock(client.lock);
        helper = client.connection->helperIdentity.pid;
    }
    std::printf("\nready %d\n", helper);
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) != 0) {
    }
}

class GuardHelperProcessTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fs::remove_all(GlobeKey::supportDirectory());
        (void)platform::sim::SystemState::shared(); // made and exported before any child starts
        self = helperProcessSelf();
        Guard::ClientCollaborators collaborators;
        collaborators.executable = [this]() -> std::optional<fs::path> { return self; };
        useGuardClient(std::move(collaborators));
        ASSERT_TRUE(GlobeKey::writeAndApply(2));   // the user's choice: the emoji picker
        platform::dispatch::Scheduler::advance(0); // saved, for the processes to come
    }
    void TearDown() override {
        if (subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        SettingsTest::TearDown();
    }

    static std::shared_ptr<PersistentGuardConnection> current() {
        auto& client = Guard::state();
        std::lock_guard lock(client.lock);
        return client.connection;
    }
    static bool receiptOnDisk() {
        return GlobeKey::canonicalState().kind != GlobeKey::CanonicalState::Kind::absent;
    }
    static std::optional<ChildTermination>
    endOf(const std::shared_ptr<PersistentGuardConnection>& connection) {
        if (!helperProcessWaitFor([&] { return connection->process.termination().has_value(); }))
            return std::nullopt;
        return connection->process.termination();
    }
    static bool logHasPrefix(const std::string& prefix) {
        for (const auto& line : logged())
            if (line.starts_with(prefix)) return true;
        return false;
    }

    // This binary in the application role; its helper's pid once it holds what `role` names.
    struct ApplicationChild {
        std::optional<ChildProcess> process;
        int input = -1;
        int output = -1;
        int helper = 0;
    };
    ApplicationChild startApplication(const std::string& role) {
        ApplicationChild child;
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) subreaper = true;
        for (const auto& name : helperProcessShared)
            if (const char* value = std::getenv(name.c_str()))
                ::setenv(("QUORVEL_TEST_PARENT_" + name).c_str(), value, 1);
        ::setenv(helperProcessRole, role.c_str(), 1);
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        auto launch =
            ChildProcess::launch(self.string(), {"--gtest_filter=GuardApplicationRole.*"}, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        ::unsetenv(helperProcessRole);
        child.process = launch.process;
        child.input = in[1];
        child.output = out[0];
        EXPECT_TRUE(launch.process) << launch.error;
        // Its test framework talks first; the role's line comes last.
        std::string line;
        for (char c = 0; ResourceGuardProtocolIO::waitUntilReadable(child.output, helperProcessPatience) &&
                         ::read(child.output, &c, 1) == 1;) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.starts_with("ready ")) {
                child.helper = std::stoi(line.substr(6));
                break;
            }
            line.clear();
        }
        EXPECT_GT(child.helper, 1) << "the application child did not get its helper ready";
        return child;
    }
    // The helper the killed application left to us: its exit status, none if it didn't end.
    static std::optional<int> reapOrphan(int pid) {
        int status = 0;
        pid_t got = 0;
        // Until the application is gone the helper is not ours yet (ECHILD).
        const bool ended = helperProcessWaitFor([&] {
            got = ::waitpid(pid, &status, WNOHANG);
            return got == pid || (got < 0 && errno != ECHILD && errno != EINTR);
        });
        if (!ended || got != pid || !WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }
    static void crashReport(int pid) {
        const double now = double(std::time(nullptr));
        const time_t t = static_cast<time_t>(now);
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char date[64];
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &tm);
        fs::create_directories(CrashNote::reportsFolder());
        const std::string header = R"({"app_version":"3.0","bug_type":"309","pid":)" + std::to_string(pid) +
                                   R"(,"timestamp":")" + date + R"("})";
        ASSERT_TRUE(platform::system::writeFileAtomically(CrashNote::reportsFolder() / "Quorvel-crash.ips",
                                                          header + "\n{}", 0600));
    }

    fs::path self;
    bool subreaper = false;
};

TEST_F(GuardHelperProcessTest, ANormalSessionTakesTheKeyGivesItBackAndEndsTheHelperCleanly) {
    ASSERT_TRUE(Guard::start());
    const auto connection = current();
    ASSERT_TRUE(connection && connection->isReady);
    EXPECT_TRUE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(0));
    EXPECT_EQ(helperProcessLiveAction(), 0);
    EXPECT_TRUE(Guard::dropGlobe(std::nullopt));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(2));
    EXPECT_TRUE(Guard::ensureGlobe(std::nullopt, std::nullopt));

    Guard::finishNormally(); // "normalExit" gives the key back too
    EXPECT_EQ(endOf(connection), (ChildTermination{ChildTermination::Kind::exited, 0}));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(2));
    EXPECT_EQ(helperProcessLiveAction(), 2);
    EXPECT_FALSE(receiptOnDisk());
    EXPECT_FALSE(fs::exists(Guard::metadataURL()));
}

TEST_F(GuardHelperProcessTest, AKilledHelpersTakeIsAdoptedByTheNextAndGivenBackAtQuit) {
    ASSERT_TRUE(Guard::start());
    ASSERT_TRUE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    const auto first = current();
    ASSERT_EQ(first->process.sendSignal(SIGKILL), 0);
    ASSERT_TRUE(helperProcessWaitFor([&] { return current() != first; }));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(0));
    EXPECT_TRUE(receiptOnDisk());

    // Same application, same boot: the next helper adopts the take, and the key stays taken.
    ASSERT_TRUE(Guard::start());
    const auto second = current();
    EXPECT_NE(second->session, first->session);
    EXPECT_TRUE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(0));
    Guard::finishNormally();
    EXPECT_EQ(endOf(second), (ChildTermination{ChildTermination::Kind::exited, 0}));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(2));
    EXPECT_FALSE(receiptOnDisk());
}

TEST_F(GuardHelperProcessTest, AKilledApplicationsGlobeKeyIsRestoredAndItsDeathHandedToTheRelaunch) {
    auto application = startApplication("globe");
    ASSERT_GT(application.helper, 1);
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(0));
    crashReport(application.process->pid());
    ASSERT_EQ(application.process->sendSignal(SIGKILL), 0);

    EXPECT_EQ(reapOrphan(application.helper), std::optional<int>(0));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(2));
    EXPECT_EQ(helperProcessLiveAction(), 2);
    EXPECT_FALSE(receiptOnDisk());
    EXPECT_FALSE(fs::exists(Guard::metadataURL()));
    // The report was found at once, and the short life refused the relaunch.
    EXPECT_TRUE(logHasPrefix("globe-сторож: приложение прожило ")) << ::testing::PrintToString(logged());
    ::close(application.input);
    ::close(application.output);
}

TEST_F(GuardHelperProcessTest, AKilledApplicationsAccelerometerIsStoppedWithProofAndNoRelaunchIsAsked) {
    auto application = startApplication("slap");
    ASSERT_GT(application.helper, 1);
    EXPECT_TRUE(fs::exists(PersistentGuardPaths::slapReceipt()));
    ASSERT_EQ(application.process->sendSignal(SIGKILL), 0);

    EXPECT_EQ(reapOrphan(application.helper), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(PersistentGuardPaths::slapReceipt()));
    auto machine = platform::sim::SystemState::shared().accelerometer();
    const auto* driver = machine.firstSensorDriver();
    ASSERT_TRUE(driver);
    EXPECT_FALSE(driver->delivering());
    EXPECT_FALSE(logHasPrefix("globe-сторож:"));
    EXPECT_FALSE(logHasPrefix("resource-сторож: точного crash-report"));
    ::close(application.input);
    ::close(application.output);
}

TEST_F(GuardHelperProcessTest, AReplyToAClosedPipeDetachesTheHelperWithoutEndingIt) {
    ASSERT_TRUE(Guard::start());
    const auto connection = current();
    // The only reader of the replies goes away; /dev/null takes its number so nothing else does.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nothing, 0);
    ASSERT_GE(::dup3(nothing, connection->responses, O_CLOEXEC), 0);
    ::close(nothing);
    EXPECT_FALSE(connection->exchange(ResourceGuardMessage::hello));
    EXPECT_FALSE(connection->process.hasEnded(0.3));
    connection->process.sendSignal(SIGKILL);
    EXPECT_TRUE(endOf(connection));
}

TEST_F(GuardHelperProcessTest, TheEntryEndsEachGuardCommandLineWithItsStatus) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> lines;
    };
    const std::string boot = *persistentGuardBootSessionID();
    const std::string pid = std::to_string(::getpid());
    const std::vector<Case> cases = {
        {"malformed",
         {"--globe-guard", "1"},
         64,
         {"resource-сторож: malformed/unsupported helper argv — AppKit не запускаю"}},
        {"the older generation's, unsupported",
         {"--globe-guard", pid, "--resource-guard-v2"},
         64,
         {"resource-сторож: malformed/unsupported helper argv — AppKit не запускаю"}},
        // Well formed, but the parent's start time is not the real one: refused after the checks.
        {"refused after its checks",
         {"--globe-guard", pid, "--resource-guard-v3", "0c6f0a9e-1d2b-4c3d-8e4f-5a6b7c8d9e0f", "1", "2",
          boot},
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        const int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        auto launch = ChildProcess::launch(self.string(), c.arguments, none, none);
        ::close(none);
        ASSERT_TRUE(launch.process) << launch.error;
        ASSERT_TRUE(helperProcessWaitFor([&] { return launch.process->termination().has_value(); }));
        EXPECT_EQ(launch.process->termination(),
                  (ChildTermination{ChildTermination::Kind::exited, c.status}));
        EXPECT_EQ(logged(), c.lines);
    }
}

TEST_F(GuardHelperProcessTest, AHelperEntryWhoseModeMarkerIsContradictedFails) {
    // The launch policy saw this generation's line, the entry's own command line lacks the marker.
    useGuardRole(std::vector<std::string>{self.string(), "--globe-guard", "812"});
    const std::vector<std::string> line = {self.string(), "--globe-guard", "812", "--resource-guard-v3",
                                           "s",           "100",           "5",   "boot"};
    EXPECT_EQ(GlobeGuard::runIfRequested(line), std::optional<int>(70));
    EXPECT_EQ(GlobeGuard::runIfRequested({self.string(), "--gtest_filter=x"}), std::nullopt);
}

TEST_F(GuardHelperProcessTest, AParentGoneBeforeTheWatcherStartsTheCleanUpAtOnce) {
    WaitingChild parent;
    ASSERT_TRUE(parent.started());
    const auto identity = persistentGuardProcessIdentity(parent.pid());
    ASSERT_TRUE(identity);
    parent.release();
    parent.reap();
    auto backend = std::make_shared<ScriptedGuardBackend>();
    PersistentGuardServer server(*identity, *persistentGuardProcessIdentity(::getpid()),
                                 *persistentGuardBootSessionID(), "s", backend);
    server.watcher = PersistentGuardParentWatcher::make(*identity);
    ASSERT_TRUE(server.watcher && server.watcher->alreadyExited());
    server.run(); // returns: nothing was held, and the parent is gone
    EXPECT_TRUE(server.parentExitedAt.has_value());
    EXPECT_TRUE(server.transportDetached);
}

} // namespace
} // namespace quorvel::test
