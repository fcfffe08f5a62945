#pragma once
// A program that a test starts as its own process, with pipes to the standard streams it asks for.

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel::test {

struct ChildPipes {
    bool input = false;      // a pipe to its standard input; otherwise /dev/null when `quietInput`
    bool quietInput = false; // standard input from /dev/null
    enum class Errors { inherit, own, withOutput } errors = Errors::inherit;
};

struct Child {
    pid_t pid = -1; // -1 when it could not be started
    int in = -1;    // write end of its standard input
    int out = -1;   // read end of its standard output (and error, with `withOutput`)
    int err = -1;   // read end of its standard error, with `own`
};

// Starts `program` with `arguments` (without the program name) and the environment `envp` (this
// process's own when null). Every descriptor the test keeps is close-on-exec.
inline Child spawnChild(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildPipes& pipes = {}, char* const* envp = nullptr) {
    Child child;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
    };
    if (::pipe2(out, O_CLOEXEC) != 0 || (pipes.input && ::pipe2(in, O_CLOEXEC) != 0) ||
        (pipes.errors == ChildPipes::Errors::own && ::pipe2(err, O_CLOEXEC) != 0)) {
        closeAll();
        return child;
    }
    std::vector<std::string> args = arguments;
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes.input)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else if (pipes.quietInput)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (pipes.errors == ChildPipes::Errors::withOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    else if (pipes.errors == ChildPipes::Errors::own)
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp ? envp : environ) !=
        0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int* fd : {&in[0], &out[1], &err[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

// What a child left when it ended.
struct Finished {
    int status = -1; // the exit code; -1 when it did not exit normally
    int signal = 0;  // the signal that ended it
    std::string out;
    std::string err;
    bool hung = false;       // killed by the watchdog
    long peakResidentKB = 0; // the most memory it held resident, from its own resource usage
};

// Reads the child's output and its own error stream to their ends, then reaps it. With a watchdog,
// a child still running when it runs out is killed and marked as hung.
inline Finished finishChild(const Child& child,
                            std::chrono::milliseconds watchdog = std::chrono::milliseconds(0)) {
    Finished done;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&done.out, &done.err};
    int open = 0;
    for (const pollfd& fd : fds) open += fd.fd >= 0 ? 1 : 0;
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    while (open > 0) {
        int wait = -1;
        if (watchdog.count() > 0 && !done.hung) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                done.hung = true;
                ::kill(child.pid, SIGKILL);
            } else {
                wait = static_cast<int>(left.count());
            }
        }
        if (::poll(fds, 2, wait) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (child.pid < 0) return done;
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    done.peakResidentKB = usage.ru_maxrss;
    if (WIFEXITED(status)) done.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) done.signal = WTERMSIG(status);
    return done;
}

} // namespace quorvel::test
