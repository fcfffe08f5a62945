#include "platform/system/ChildProcess.hpp"
#include "platform/system/SpawnAttributes.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"

extern char** environ;

namespace platform::system {

struct ChildProcess::Core {
    Core(int processID, int descriptor, ChildTerminationHandler onTermination)
        : pid(processID), pidfd(descriptor), handler(std::move(onTermination)) {}
    ~Core() {
        if (pidfd >= 0) ::close(pidfd);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const int pid;
    const int pidfd;
    mutable std::mutex m;
    ChildTerminationHandler handler; // taken out when it is called
    std::optional<ChildTermination> termination;
};

namespace {

using ChildProcessCorePointer = std::shared_ptr<ChildProcess::Core>;

// The waiter's thread keeps this alive on its own, so a thread that had to be left running at a
// reset never touches freed state.
struct ChildProcessWaiterShared {
    ~ChildProcessWaiterShared() {
        if (wake >= 0) ::close(wake);
    }
    std::mutex m;
    std::condition_variable finishedChanged;
    std::vector<ChildProcessCorePointer> watched;
    bool stopping = false;
    bool finished = false;
    int wake = -1; // an eventfd: a child was added, or the thread should stop
};

void childProcessWake(int wake) {
    const std::uint64_t one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

ChildTermination childProcessTerminationOf(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED: return {ChildTermination::Kind::exited, info.si_status};
    case CLD_KILLED:
    case CLD_DUMPED: return {ChildTermination::Kind::signaled, info.si_status};
    default: return {};
    }
}

// Reaps exactly this child without blocking; none while it still runs.
std::optional<ChildTermination> childProcessReap(const ChildProcess::Core& core) {
    siginfo_t info{};
    int rc = 0;
    while ((rc = ::waitid(P_PIDFD, static_cast<id_t>(core.pidfd), &info, WEXITED | WNOHANG)) < 0 &&
           errno == EINTR) {
    }
    if (rc < 0) return ChildTermination{}; // collected elsewhere (SIGCHLD ignored, or a wait for any child)
    if (info.si_pid == 0) return std::nullopt;
    return childProcessTerminationOf(info);
}

void childProcessFinish(ChildProcessWaiterShared& shared, const ChildProcessCorePointer& core,
                        const ChildTermination& termination, bool callHandler) {
    {
        std::lock_guard lock(shared.m);
        std::erase(shared.watched, core);
    }
    ChildTerminationHandler handler;
    {
        std::lock_guard lock(core->m);
        core->termination = termination;
        handler = std::move(core->handler);
        core->handler = nullptr;
    }
    if (callHandler && handler) handler(termination);
}

// Children still running when their waiter stopped: the next waiter reaps them, without a word to
// their handlers, so a test's reset leaves no zombies behind for the tests after it. Never destroyed.
struct ChildProcessOrphans {
    std::mutex m;
    std::vector<ChildProcessCorePointer> cores;
};

ChildProcessOrphans& childProcessOrphans() {
    static auto* orphans = new ChildProcessOrphans();
    return *orphans;
}

// The stopping waiter's children: those that have ended are reaped now, the others are left over.
void childProcessLeave(std::vector<ChildProcessCorePointer> left) {
    for (auto& core : left) {
        const auto termination = childProcessReap(*core);
        {
            std::lock_guard lock(core->m);
            if (termination) core->termination = termination;
            core->handler = nullptr;
        }
        if (!termination) {
            auto& orphans = childProcessOrphans();
            std::lock_guard lock(orphans.m);
            orphans.cores.push_back(std::move(core));
        }
    }
}

void childProcessWaiterRun(std::shared_ptr<ChildProcessWaiterShared> shared) {
    // Signals meant for the process go to the threads that take them, never to this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::vector<ChildProcessCorePointer> cores;
    std::vector<pollfd> entries;
    for (;;) {
        {
            std::lock_guard lock(shared->m);
            if (shared->stopping) break;
            cores = shared->watched;
        }
        entries.assign(1, pollfd{shared->wake, POLLIN, 0});
        for (const auto& core : cores) entries.push_back(pollfd{core->pidfd, POLLIN, 0});
        const int rc = ::poll(entries.data(), entries.size(), -1);
        if (rc < 0) {
            // Out of memory or descriptors for the poll itself: try again shortly.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            while (::read(shared->wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const auto& core = cores[i - 1];
            if (const auto termination = childProcessReap(*core))
                childProcessFinish(*shared, core, *termination, true);
        }
    }
    cores.clear();
    std::vector<ChildProcessCorePointer> left;
    {
        std::lock_guard lock(shared->m);
        left.swap(shared->watched);
    }
    childProcessLeave(std::move(left));
    std::lock_guard lock(shared->m);
    shared->finished = true;
    shared->finishedChanged.notify_all();
}

// One waiter thread for every child of the process, in the process context: a reset stops and
// joins it, and forgets the children still running (their handlers never run; the next waiter
// reaps them).
class ChildProcessWaiter {
  public:
    ChildProcessWaiter() = default;
    ChildProcessWaiter(const ChildProcessWaiter&) = delete;
    ChildProcessWaiter& operator=(const ChildProcessWaiter&) = delete;

    ~ChildProcessWaiter() {
        {
            std::lock_guard lock(shared_->m);
            shared_->stopping = true;
        }
        if (!thread_.joinable()) return;
        childProcessWake(shared_->wake);
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach(); // a handler reset the process
            return;
        }
        bool finished = false;
        {
            std::unique_lock lock(shared_->m);
            // A handler that waits for whatever the resetting thread holds would never let it go:
            // then the thread is left to end on its own.
            finished = shared_->finishedChanged.wait_for(lock, std::chrono::seconds(2),
                                                         [&] { return shared_->finished; });
        }
        if (finished)
            thread_.join();
        else
            thread_.detach();
    }

    // Empty when the thread runs, else why it can't.
    std::string start() {
        std::lock_guard lock(shared_->m);
        if (thread_.joinable()) return {};
        if (shared_->wake < 0) {
            shared_->wake = ::eventfd(0, EFD_CLOEXEC);
            if (shared_->wake < 0) return std::strerror(errno);
        }
        try {
            thread_ = std::thread(childProcessWaiterRun, shared_);
        } catch (const std::system_error& e) {
            return e.what();
        }
        auto& orphans = childProcessOrphans();
        std::lock_guard adopting(orphans.m);
        for (auto& core : orphans.cores) shared_->watched.push_back(std::move(core));
        orphans.cores.clear();
        return {};
    }

    void watch(ChildProcessCorePointer core) {
        {
            std::lock_guard lock(shared_->m);
            shared_->watched.push_back(std::move(core));
        }
        childProcessWake(shared_->wake);
    }

  private:
    std::shared_ptr<ChildProcessWaiterShared> shared_ = std::make_shared<ChildProcessWaiterShared>();
    std::thread thread_;
};

int childProcessOpenDescriptor(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

double childProcessMonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

ChildProcess::Launch ChildProcess::launch(const std::string& path, const std::vector<std::string>& arguments,
                                          int standardInput, int standardOutput,
                                          ChildTerminationHandler onTermination) {
    Launch result;
    if (standardInput < 0 || standardOutput < 0) {
        result.error = std::strerror(EBADF);
        return result;
    }
    auto& waiter = ProcessContext::current().get<ChildProcessWaiter>();
    if (auto why = waiter.start(); !why.empty()) {
        result.error = "cannot watch children: " + why;
        return result;
    }

    // A descriptor among 0-2 would be overwritten by one of the other redirections before its own
    // turn: it is copied above them first.
    int lifted[2] = {-1, -1};
    auto above = [&](int fd, int& copy) {
        if (fd > STDERR_FILENO) return fd;
        copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        return copy;
    };
    const int input = above(standardInput, lifted[0]);
    const int output = above(standardOutput, lifted[1]);
    auto closeLifted = [&] {
        for (int fd : lifted)
            if (fd >= 0) ::close(fd);
    };
    if (input < 0 || output < 0) {
        result.error = std::strerror(errno);
        closeLifted();
        return result;
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Whatever a library opened without close-on-exec stays ours too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // What this process blocks for its signal sources, or ignores (SIGPIPE), is not the child's.
    const CleanSignalSpawnAttributes attributes;

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    closeLifted();
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }

    // Nobody else reaps our children, so the id names this child until the waiter does, even if it
    // has already ended.
    const int pidfd = childProcessOpenDescriptor(pid);
    if (pidfd < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        result.error = std::string("cannot watch the child: ") + std::strerror(error);
        return result;
    }
    auto core = std::make_shared<Core>(pid, pidfd, std::move(onTermination));
    waiter.watch(core);
    result.process = ChildProcess(std::move(core));
    return result;
}

int ChildProcess::pid() const { return core_->pid; }

int ChildProcess::pidfd() const { return core_->pidfd; }

int ChildProcess::sendSignal(int signo) const { return sendSignalThroughDescriptor(core_->pidfd, signo); }

bool addCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool ChildProcess::hasEnded(double waitSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{core_->pidfd, POLLIN, 0};
        const int ready = ::poll(&ended, 1, int(std::max<std::int64_t>(0, left.count())));
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

std::optional<ChildTermination> ChildProcess::termination() const {
    std::lock_guard lock(core_->m);
    return core_->termination;
}

ProcessDescriptor ProcessDescriptor::open(int pid) {
    ProcessDescriptor descriptor;
    // 0 and negative ids don't name one process.
    if (pid <= 0) {
        descriptor.error_ = ESRCH;
        return descriptor;
    }
    descriptor.fd_ = childProcessOpenDescriptor(pid);
    if (descriptor.fd_ < 0) descriptor.error_ = errno;
    return descriptor;
}

ProcessDescriptor::~ProcessDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

ProcessDescriptor::ProcessDescriptor(ProcessDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

ProcessDescriptor& ProcessDescriptor::operator=(ProcessDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

int ProcessDescriptor::sendSignal(int signo) const {
    if (fd_ < 0) return EBADF;
    return sendSignalThroughDescriptor(fd_, signo);
}

bool ProcessDescriptor::waitForExit(double timeoutSeconds) const {
    if (fd_ < 0) return false;
    // A real process ends in real time, whatever the dispatch mode.
    const double limit =
        std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0;
    const double deadline = childProcessMonotonicNow() + limit;
    for (;;) {
        const double remaining = deadline - childProcessMonotonicNow();
        const int milliseconds =
            remaining <= 0 ? 0 : int(std::min(std::ceil(remaining * 1000.0), double(INT_MAX)));
        pollfd entry{fd_, POLLIN, 0};
        const int rc = ::poll(&entry, 1, milliseconds);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
    }
}

int sendSignalThroughDescriptor(int pidfd, int signo) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0) == 0) return 0;
    return errno;
}

bool ignoreBrokenPipeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

} // namespace platform::system
