// Children started with pipes on their standard streams, against real programs: what they inherit,
// the one notice of their end, signals through process descriptors, and writes to a child that is
// gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/ChildProcess.hpp"
#include "support/ChildProcess.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::system {

static void PrintTo(const ChildTermination& termination, std::ostream* os) {
    switch (termination.kind) {
    case ChildTermination::Kind::exited: *os << "exited " << termination.code; break;
    case ChildTermination::Kind::signaled: *os << "signaled " << termination.code; break;
    case ChildTermination::Kind::unknown: *os << "ended unknown"; break;
    }
}

namespace {

namespace fs = std::filesystem;
using Kind = ChildTermination::Kind;

// Long enough for a loaded machine; every wait ends as soon as what it waits for happens.
constexpr auto childProcessTestPatience = std::chrono::seconds(10);

// What the termination handlers of the children reported, in order. Shared with the handlers, so a
// late one never outlives it.
struct ChildProcessTestEnds {
    std::mutex m;
    std::condition_variable changed;
    std::vector<ChildTermination> seen;

    static ChildTerminationHandler recorder(const std::shared_ptr<ChildProcessTestEnds>& ends) {
        return [ends](const ChildTermination& termination) {
            std::lock_guard lock(ends->m);
            ends->seen.push_back(termination);
            ends->changed.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(m);
        return changed.wait_for(lock, childProcessTestPatience, [&] { return seen.size() >= count; });
    }
    std::vector<ChildTermination> all() {
        std::lock_guard lock(m);
        return seen;
    }
};

// A child's two pipes, all four ends close-on-exec as the launch expects.
struct ChildProcessTestPipes {
    int input[2] = {-1, -1};  // we write [1], the child reads [0]
    int output[2] = {-1, -1}; // the child writes [1], we read [0]

    ChildProcessTestPipes() {
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    }
    ~ChildProcessTestPipes() {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0) ::close(fd);
    }
    ChildProcessTestPipes(const ChildProcessTestPipes&) = delete;
    ChildProcessTestPipes& operator=(const ChildProcessTestPipes&) = delete;

    // After the launch: only the child holds these now.
    void closeChildEnds() {
        for (int* fd : {&input[0], &output[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
    void closeInput() {
        if (input[1] >= 0) ::close(input[1]);
        input[1] = -1;
    }
};

ChildProcess::Launch childProcessTestStart(const std::string& path, const std::vector<std::string>& arguments,
                                           ChildProcessTestPipes& pipes,
                                           const std::shared_ptr<ChildProcessTestEnds>& ends = nullptr) {
    auto launch =
        ChildProcess::launch(path, arguments, pipes.input[0], pipes.output[1],
                             ends ? ChildProcessTestEnds::recorder(ends) : ChildTerminationHandler());
    pipes.closeChildEnds();
    return launch;
}

// Everything the child writes until it closes its output.
std::string childProcessTestReadAll(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + childProcessTestPatience;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) text.append(buffer, std::size_t(n));
    }
    return text;
}

// Exactly `count` bytes, or what came before the end.
std::string childProcessTestRead(int fd, std::size_t count) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + childProcessTestPatience;
    char buffer[4096];
    while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - text.size()));
        if (n == 0) break;
        if (n > 0) text.append(buffer, std::size_t(n));
    }
    return text;
}

std::string childProcessTestPipeName(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    return "pipe:[" + std::to_string(info.st_ino) + "]";
}

std::size_t childProcessTestThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

class ChildProcessTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ::sigaction(SIGPIPE, nullptr, &savedPipeAction_);
    }
    // The other tests of this binary start tools that expect SIGPIPE as they found it.
    void TearDown() override {
        ::sigaction(SIGPIPE, &savedPipeAction_, nullptr);
        PlatformTest::TearDown();
    }

  private:
    struct sigaction savedPipeAction_ {};
};

TEST_F(ChildProcessTest, CatGivesBackWhatItIsGivenAndEndsWithItsInput) {
    ChildProcessTestPipes pipes;
    auto ends = std::make_shared<ChildProcessTestEnds>();
    auto launch = childProcessTestStart("/bin/cat", {}, pipes, ends);
    ASSERT_TRUE(launch.process) << launch.error;
    EXPECT_GE(launch.process->pid(), 2);
    EXPECT_GE(launch.process->pidfd(), 0);

    const std::string bytes = std::string("\0\0\0\x05hello", 9);
    ASSERT_EQ(::write(pipes.input[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    EXPECT_EQ(childProcessTestRead(pipes.output[0], bytes.size()), bytes);

    pipes.closeInput();
    ASSERT_TRUE(ends->waitFor(1));
    EXPECT_EQ(ends->all(), (std::vector<ChildTermination>{{Kind::exited, 0}}));
    EXPECT_EQ(launch.process->termination(), (ChildTermination{Kind::exited, 0}));
    // Reaped: a signal through the descriptor can't reach a later process with the same id.
    EXPECT_EQ(launch.process->sendSignal(SIGTERM), ESRCH);
}

TEST_F(ChildProcessTest, EachChildsEndIsReportedOnceWithHowItEnded) {
    struct Case {
        std::string name;
        std::string path;
        std::vector<std::string> arguments;
        int signal; // sent through the child's pidfd once it runs; 0 for none
        ChildTermination expected;
    };
    const std::vector<Case> cases = {
        {"exit status", "/bin/sh", {"-c", "exit 3"}, 0, {Kind::exited, 3}},
        {"ends itself by a signal", "/bin/sh", {"-c", "kill -TERM $$"}, 0, {Kind::signaled, SIGTERM}},
        {"killed through its pidfd", "/bin/sleep", {"30"}, SIGKILL, {Kind::signaled, SIGKILL}},
        {"terminated through its pidfd", "/bin/sleep", {"30"}, SIGTERM, {Kind::signaled, SIGTERM}},
    };
    // All at once, on the one waiter: none of them is reported twice or for another.
    std::vector<std::unique_ptr<ChildProcessTestPipes>> pipes;
    std::vector<std::shared_ptr<ChildProcessTestEnds>> ends;
    std::vector<ChildProcess> children;
    for (const auto& c : cases) {
        pipes.push_back(std::make_unique<ChildProcessTestPipes>());
        ends.push_back(std::make_shared<ChildProcessTestEnds>());
        auto launch = childProcessTestStart(c.path, c.arguments, *pipes.back(), ends.back());
        ASSERT_TRUE(launch.process) << c.name << ": " << launch.error;
        children.push_back(*launch.process);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].signal != 0) {
            EXPECT_EQ(children[i].sendSignal(cases[i].signal), 0) << cases[i].name;
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(ends[i]->waitFor(1));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(ends[i]->all(), std::vector<ChildTermination>{cases[i].expected});
        EXPECT_EQ(children[i].termination(), cases[i].expected);
    }
}

TEST_F(ChildProcessTest, StandardErrorIsTheNullDevice) {
    ChildProcessTestPipes pipes;
    auto ends = std::make_shared<ChildProcessTestEnds>();
    auto launch =
        childProcessTestStart("/bin/sh", {"-c", "echo lost >&2; readlink /proc/self/fd/2"}, pipes, ends);
    ASSERT_TRUE(launch.process) << launch.error;
    EXPECT_EQ(childProcessTestReadAll(pipes.output[0]), "/dev/null\n");
    EXPECT_TRUE(ends->waitFor(1));
}

TEST_F(ChildProcessTest, TheChildHoldsOnlyItsThreeStreams) {
    // Descriptors of ours that would survive an exec: the launch keeps them from the child anyway.
    const int leaky = ::open("/dev/null", O_RDONLY);
    int leakyPipe[2];
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(::pipe(leakyPipe), 0);
    ChildProcessTestPipes pipes;
    const std::string input = childProcessTestPipeName(pipes.input[0]);
    const std::string output = childProcessTestPipeName(pipes.output[1]);
    auto ends = std::make_shared<ChildProcessTestEnds>();
    auto launch = childProcessTestStart("/bin/cat", {}, pipes, ends);
    ::close(leaky);
    ::close(leakyPipe[0]);
    ::close(leakyPipe[1]);
    ASSERT_TRUE(launch.process) << launch.error;

    // Once it echoes, the program is past its loader, which opens files of its own for a moment.
    ASSERT_EQ(::write(pipes.input[1], "x", 1), 1);
    ASSERT_EQ(childProcessTestRead(pipes.output[0], 1), "x");
    const fs::path table = "/proc/" + std::to_string(launch.process->pid()) + "/fd";
    std::set<std::string> held;
    for (const auto& entry : fs::directory_iterator(table)) held.insert(entry.path().filename().string());
    EXPECT_EQ(held, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fs::read_symlink(table / "0").string(), input);
    EXPECT_EQ(fs::read_symlink(table / "1").string(), output);
    EXPECT_EQ(fs::read_symlink(table / "2").string(), "/dev/null");

    pipes.closeInput();
    EXPECT_TRUE(ends->waitFor(1));
}

TEST_F(ChildProcessTest, TheChildStartsWithNoSignalBlockedOrIgnored) {
    sigset_t user, previous;
    sigemptyset(&user);
    sigaddset(&user, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &user, &previous), 0);
    ASSERT_TRUE(ignoreBrokenPipeSignal());
    ChildProcessTestPipes pipes;
    auto ends = std::make_shared<ChildProcessTestEnds>();
    auto launch = childProcessTestStart("/bin/cat", {"/proc/self/status"}, pipes, ends);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(launch.process) << launch.error;

    const std::string status = childProcessTestReadAll(pipes.output[0]);
    const auto mask = [&](std::string_view name) -> std::optional<std::uint64_t> {
        const auto at = status.find(std::string("\n").append(name) + ":\t");
        if (at == std::string::npos) return std::nullopt;
        return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
    };
    // Signal n is bit n-1. The C library's own two signals above 31 arrive ignored in every child
    // it spawns, whatever the attributes ask; the ordinary ones are what the program sees.
    constexpr std::uint64_t ordinary = 0x7fffffff;
    ASSERT_TRUE(mask("SigBlk") && mask("SigIgn")) << status;
    EXPECT_EQ(*mask("SigBlk"), 0u) << status;
    EXPECT_EQ(*mask("SigIgn") & ordinary, 0u) << status;
    EXPECT_TRUE(ends->waitFor(1));
}

TEST_F(ChildProcessTest, AWriteToAChildThatEndedFailsWithABrokenPipe) {
    ASSERT_TRUE(ignoreBrokenPipeSignal());
    ChildProcessTestPipes pipes;
    auto ends = std::make_shared<ChildProcessTestEnds>();
    auto launch = childProcessTestStart("/bin/true", {}, pipes, ends);
    ASSERT_TRUE(launch.process) << launch.error;
    ASSERT_TRUE(ends->waitFor(1));

    errno = 0;
    EXPECT_EQ(::write(pipes.input[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(ChildProcessTest, ALaunchThatFailsSaysWhyAndStartsNothing) {
    struct Case {
        std::string name;
        std::string path;
        bool descriptors;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no such program", "/nonexistent/quorvel-program", true, std::strerror(ENOENT)},
        {"not a program", "/dev/null", true, std::strerror(EACCES)},
        {"no descriptors", "/bin/cat", false, std::strerror(EBADF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcessTestPipes pipes;
        auto launch = c.descriptors ? ChildProcess::launch(c.path, {}, pipes.input[0], pipes.output[1])
                                    : ChildProcess::launch(c.path, {}, -1, -1);
        EXPECT_FALSE(launch.process);
        EXPECT_EQ(launch.error, c.error);
    }
}

TEST_F(ChildProcessTest, ADescriptorOfAnotherProcessSignalsAndWaitsForIt) {
    // Not started here, so the waiter doesn't reap it: this test does.
    auto other = quorvel::test::spawnChild("/bin/sleep", {"30"});
    ASSERT_GT(other.pid, 0);
    ::close(other.out);

    auto descriptor = ProcessDescriptor::open(other.pid);
    ASSERT_TRUE(descriptor.valid()) << std::strerror(descriptor.error());
    EXPECT_FALSE(descriptor.waitForExit(0.05));
    EXPECT_EQ(descriptor.sendSignal(SIGKILL), 0);
    EXPECT_TRUE(descriptor.waitForExit(10));
    int status = 0;
    ASSERT_EQ(::waitpid(other.pid, &status, 0), other.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(descriptor.sendSignal(SIGKILL), ESRCH);

    const auto moved = std::move(descriptor);
    EXPECT_TRUE(moved.valid());
    EXPECT_FALSE(descriptor.valid());
    EXPECT_EQ(descriptor.sendSignal(SIGKILL), EBADF);
    for (int pid : {0, -1}) {
        const auto none = ProcessDescriptor::open(pid);
        EXPECT_FALSE(none.valid());
        EXPECT_EQ(none.error(), ESRCH);
    }
}

TEST_F(ChildProcessTest, AResetJoinsTheWaiterAndForgetsTheChildrenStillRunning) {
    const std::size_t before = childProcessTestThreadCount();
    ChildProcessTestPipes pipes;
    auto forgotten = std::make_shared<ChildProcessTestEnds>();
    auto launch = childProcessTestStart("/bin/sleep", {"30"}, pipes, forgotten);
    ASSERT_TRUE(launch.process) << launch.error;
    EXPECT_EQ(childProcessTestThreadCount(), before + 1);

    quorvel::test::resetProcess();
    EXPECT_EQ(childProcessTestThreadCount(), before);

    // Its end comes after the reset: nobody is told, but the next waiter reaps it, so no zombie of
    // ours is left for a later test.
    EXPECT_EQ(launch.process->sendSignal(SIGKILL), 0);
    ChildProcessTestPipes next;
    auto nextEnds = std::make_shared<ChildProcessTestEnds>();
    auto nextLaunch = childProcessTestStart("/bin/true", {}, next, nextEnds);
    ASSERT_TRUE(nextLaunch.process) << nextLaunch.error;
    ASSERT_TRUE(nextEnds->waitFor(1));
    const auto deadline = std::chrono::steady_clock::now() + childProcessTestPatience;
    while (!launch.process->termination() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(launch.process->termination(), (ChildTermination{Kind::signaled, SIGKILL}));
    EXPECT_TRUE(forgotten->all().empty());
}

} // namespace
} // namespace platform::system
