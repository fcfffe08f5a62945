// Lock files, argument vectors, exit waits and owner liveness on the real system, with child
// processes of this test.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hardware/guard/protocol/GuardUtilities.hpp"

// Checks the guard's low-level helpers against the real kernel: lock files in a temporary folder,
// and the arguments, exit and identity of real processes. Children are made by fork or posix_spawn
// and held in a known state by a pipe or a long sleep while the parent looks at them. They are
// then ended and reaped, and a second look must show them gone. Reaping comes first, since an
// ended child keeps its pid until then.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using GuardUtilitiesLock = PersistentGuardLockAcquisition;

// Gives each test its own new folder, so lock files of parallel or earlier runs can't get in the
// way.
class ResourceGuardUtilitiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in this very string, so it must be writable, and
        // `folder` may be set only afterwards.
        std::string pattern = (fs::temp_directory_path() / "guard-utilities-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // tear-down.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

// lstat looks at a link itself and not at its target. The value for a failure has bits outside
// 07777, so it can't equal a real mode.
mode_t guardUtilitiesMode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

void guardUtilitiesReap(pid_t pid) {
    // A signal can interrupt the wait, and only then is it repeated. Other errors, such as no such
    // child, end the loop.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts a program with exactly `argv` and the environment `envp`, its standard error `errors`.
pid_t guardUtilitiesSpawn(const std::vector<std::string>& argv, std::vector<std::string> envp,
                          int errors = -1) {
    // The pointers refer to the strings in `copy` and `envp`, so both must stay unchanged until
    // the spawn returns. Both lists need a null pointer at the end.
    std::vector<char*> args, env;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envp) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate made by this action has no close-on-exec flag, so a pipe opened with O_CLOEXEC
    // still reaches the child as its standard error.
    if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave the pid undefined on failure, so it is set
    // to -1 here. The program path is used as given, with no PATH search.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST_F(ResourceGuardUtilitiesTest, ALockFileThatCannotBeOurOwnIsUnavailable) {
    const fs::path target = folder / "target";
    std::ofstream(target) << "keep";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    fs::create_symlink(target, folder / "link.lock");
    fs::create_directory(folder / "folder.lock");
    // A link, a folder and a file in a folder that doesn't exist: each must give unavailable, not
    // contended, as nobody holds a lock there.
    for (const fs::path& path :
         {folder / "link.lock", folder / "folder.lock", folder / "missing" / "x.lock"}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(persistentGuardAcquireLock(path), GuardUtilitiesLock::unavailable());
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    // Acquiring a lock narrows its file to 0600, so an unchanged 0644 shows that the link was not
    // followed.
    EXPECT_EQ(guardUtilitiesMode(target), mode_t(0644));
}

TEST_F(ResourceGuardUtilitiesTest, AnAcquiredLockIsPrivateAndExcludesEveryOtherOpen) {
    const fs::path path = folder / "resource-guard-globe.lock";
    std::ofstream(path) << "";
    // Set explicitly, because the mode of a newly made file depends on the umask. The lock must
    // narrow a file that already exists.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    const auto first = persistentGuardAcquireLock(path);
    ASSERT_EQ(first.kind, GuardUtilitiesLock::Kind::acquired);
    EXPECT_GE(first.fd, 0);
    EXPECT_EQ(guardUtilitiesMode(path), mode_t(0600));
    // Refused even within the same process, so the lock belongs to the open file and not to the
    // process. Closing the first descriptor then frees it.
    EXPECT_EQ(persistentGuardAcquireLock(path), GuardUtilitiesLock::contended());

    ::close(first.fd);
    const auto again = persistentGuardAcquireLock(path);
    EXPECT_EQ(again.kind, GuardUtilitiesLock::Kind::acquired);
    ::close(again.fd);
}

TEST_F(ResourceGuardUtilitiesTest, ALockHeldByAnotherProcessIsContendedUntilItEnds) {
    const fs::path path = folder / "resource-guard-spu.lock";
    // The first pipe carries the child's lock result to the parent; the second keeps the child
    // alive until the parent closes its end.
    int report[2], release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its copy of release[1] first. Otherwise it would hold the write end open
    // itself and its read would never see the end.
    if (child == 0) {
        ::close(report[0]);
        ::close(release[1]);
        const char kind = char(persistentGuardAcquireLock(path).kind);
        // _exit leaves at once, without running the test program's exit handlers a second time in
        // the forked copy.
        if (::write(report[1], &kind, 1) != 1) ::_exit(1);
        char end;
        while (::read(release[0], &end, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0); // the lock goes with the process
    }
    ::close(report[1]);
    ::close(release[0]);
    char kind = -1;
    // Blocks until the child has tried for the lock, so the contended check below can't run too
    // early.
    ASSERT_EQ(::read(report[0], &kind, 1), 1);
    ::close(report[0]);
    EXPECT_EQ(GuardUtilitiesLock::Kind(kind), GuardUtilitiesLock::Kind::acquired);
    EXPECT_EQ(persistentGuardAcquireLock(path), GuardUtilitiesLock::contended());
    ::close(release[1]);
    // Once the child is reaped its descriptors are closed, so the next attempt can't meet a lock
    // that is still being dropped.
    guardUtilitiesReap(child);
    const auto after = persistentGuardAcquireLock(path);
    EXPECT_EQ(after.kind, GuardUtilitiesLock::Kind::acquired);
    ::close(after.fd);
}

TEST_F(ResourceGuardUtilitiesTest, TheArgumentVectorIsExactlyTheOneAProgramWasStartedWith) {
    // sleep refuses the option and reports it on its standard error; that pipe is full, so it stays
    // in that write, running, until the pipe closes.
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    // Without blocking, the filling loops stop with an error when the pipe is full instead of
    // hanging.
    ASSERT_EQ(::fcntl(errors[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (::write(errors[1], filler.data(), filler.size()) > 0) {
    }
    // A write of 4096 bytes is refused when less room than that is left, so single bytes fill the
    // rest.
    while (::write(errors[1], filler.data(), 1) > 0) {
    }
    // This flag is shared with the child's duplicate. If it stayed set, the child's write would
    // fail at once and it would exit before being inspected.
    ASSERT_EQ(::fcntl(errors[1], F_SETFL, 0), 0);
    // The environment entry is there to show that the argument list ends after "812" and doesn't
    // run on into the environment.
    const pid_t child = guardUtilitiesSpawn({"/bin/sleep", "--globe-guard", "812"},
                                            {"QUORVEL_GUARD_TEST=environment"}, errors[1]);
    ::close(errors[1]);
    ASSERT_GT(child, 0);

    // The spawn returns while the kernel is still setting up the new program's argument area.
    std::optional<std::vector<std::string>> arguments;
    // Tries up to 500 times, 10 ms apart, so about 5 seconds at most, and ends with the first
    // answer.
    for (int i = 0; i < 500 && !(arguments = persistentGuardArguments(child)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(arguments, (std::vector<std::string>{"/bin/sleep", "--globe-guard", "812"}));
    // /bin/sleep may be reached through a link on some systems, so the expected path is resolved
    // first.
    EXPECT_EQ(persistentGuardExecutablePath(child), fs::canonical("/bin/sleep").string());

    ::close(errors[0]);
    guardUtilitiesReap(child);
    EXPECT_EQ(persistentGuardArguments(child), std::nullopt);
    EXPECT_EQ(persistentGuardExecutablePath(child), std::nullopt);
}

TEST_F(ResourceGuardUtilitiesTest, WaitingEndsAtOnceForAnEndedProcessAndTimesOutForALiveOne) {
    const pid_t child = guardUtilitiesSpawn({"/bin/sleep", "30"}, {});
    ASSERT_GT(child, 0);
    const auto identity = persistentGuardProcessIdentity(child);
    ASSERT_TRUE(identity.has_value());
    // The child sleeps for 30 seconds, so the wait of 0.2 seconds has to run out.
    EXPECT_FALSE(persistentGuardWaitForExit(*identity, 0.2));

    ::kill(child, SIGKILL);
    guardUtilitiesReap(child);
    EXPECT_TRUE(persistentGuardWaitForExit(*identity, 0));
    auto ancient = *identity;
    // Process 1 is running but didn't start at the child's time, so this identity counts as ended.
    // A reused pid must not keep a waiter waiting.
    ancient.pid = 1;
    EXPECT_TRUE(persistentGuardWaitForExit(ancient, 0));
}

TEST_F(ResourceGuardUtilitiesTest, ThisProcessIsAliveOnlyInThisBoot) {
    const auto self = persistentGuardProcessIdentity(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(persistentGuardProcessLookup(::getpid(), *self).kind,
              PersistentGuardProcessLookup::Kind::exactMatch);
    const auto boot = persistentGuardBootSessionID();
    ASSERT_TRUE(boot.has_value());
    EXPECT_EQ(PersistentResourceGuard::exactOwnerLiveness({*self, *boot, "session"}),
              ResourceGuardOwnerLiveness::alive);
    // The process matches exactly, yet another boot id is enough to call the owner dead, because
    // pids and start times mean nothing across boots.
    EXPECT_EQ(PersistentResourceGuard::exactOwnerLiveness({*self, *boot + "-earlier", "session"}),
              ResourceGuardOwnerLiveness::deadOrReused);
    auto later = *self;
    // Differs from the real value but stays within 0 to 999999; 999999 becomes 0. One microsecond
    // is enough to make it another process.
    later.startMicroseconds = (later.startMicroseconds + 1) % 1'000'000;
    EXPECT_EQ(PersistentResourceGuard::exactOwnerLiveness({later, *boot, "session"}),
              ResourceGuardOwnerLiveness::deadOrReused);
}

} // namespace
} // namespace quorvel
