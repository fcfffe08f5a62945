#pragma once
// A program that a test starts as its own process, with pipes to the standard streams it asks for.

#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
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

} // namespace quorvel::test
