#pragma once
// Runs the speech package's developer tool as a person runs it, with the given hub as its registry.

#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcess.hpp"

namespace murmelix::test {

struct ToolRun {
    int status = -1;    // the exit code; -1 when it did not start or did not exit
    std::string output; // standard output and error together
};

inline ToolRun runModelsTool(const std::vector<std::string>& arguments, const std::string& registryURL) {
    ::setenv("REGISTRY_URL", registryURL.c_str(), 1);
    quorvel::test::ChildPipes pipes;
    pipes.quietInput = true;
    pipes.errors = quorvel::test::ChildPipes::Errors::withOutput;
    const quorvel::test::Child child = quorvel::test::spawnChild(MURMELIX_MODELS, arguments, pipes);
    ToolRun result;
    if (child.pid < 0) return result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(child.out, buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace murmelix::test
