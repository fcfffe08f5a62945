/*
 * Runs tools to completion while capturing their standard output, and finds the executable path of
 * a process. runTool is runToolWithStatus with the status dropped, so a tool that exits with an
 * error still yields its output. The caller blocks until the pipe ends and the child is reaped.
 */
#include "platform/system/Process.hpp"
#include "platform/system/SpawnAttributes.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/SystemBackend.hpp"

namespace platform::system {

std::optional<std::string> processPath(int pid) {
    if (pid == currentProcessID()) {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::nullopt;
        return path.string();
    }
    return backend().executablePath(pid);
}

int currentProcessID() { return static_cast<int>(::getpid()); }

std::optional<std::string> runTool(const std::string& path, const std::vector<std::string>& arguments) {
    auto run = runToolWithStatus(path, arguments);
    if (!run) return std::nullopt;
    return std::move(run->output);
}

std::optional<ToolRun> runToolWithStatus(const std::string& path, const std::vector<std::string>& arguments) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the tool and of children other threads spawn; the
    // copy made by dup2 does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The tool starts with no signal blocked, whatever this process blocks for its signal sources.
    const CleanSignalSpawnAttributes attributes;
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    // The pipe is drained before waitpid: a tool that fills it would block in its write while this
    // process waited for its exit. This process's own write end must be closed by now, or the end
    // of file would never arrive.
    std::string output;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ToolRun{std::move(output), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

} // namespace platform::system
