// The developer tools asked for their usage, and given an option they do not know.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"

namespace {
namespace tool_help {

struct Ran {
    int status = -1; // the exit status; -1 when it did not end by itself
    std::string out;
    std::string err;
};

// Runs the tool with standard input from /dev/null, its two output streams read apart.
Ran runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    using quorvel::test::ChildPipes;
    const auto child =
        quorvel::test::spawnChild(tool, arguments, {.quietInput = true, .errors = ChildPipes::Errors::own});
    Ran ran;
    if (child.pid < 0) return ran;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&ran.out, &ran.err};
    for (int open = 2; open > 0 && ::poll(fds, 2, -1) >= 0;)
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
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    return ran;
}

struct Tool {
    const char* name;
    const char* path;
    // A command line with an option the tool does not know, and the line that refuses it.
    std::vector<std::string> refused;
    const char* refusal;
};

const Tool tools[] = {
    {"murmelix-transcribe",
     MURMELIX_TRANSCRIBE,
     {"--tones", "--bogus", "a.wav"},
     "murmelix-transcribe: unknown option: --bogus"},
    {"murmelix-models", MURMELIX_MODELS, {"--bogus"}, "murmelix-models: unknown command: --bogus"},
    {"murmelix-tones",
     MURMELIX_TONES,
     {"hi", "out.wav", "--bogus"},
     "murmelix-tones: unknown option: --bogus"},
    {"quorvel-import",
     QUORVEL_IMPORT,
     {"--tones", "--bogus", "a.wav"},
     "quorvel-import: unknown option --bogus"},
    {"quorvel-callcap", QUORVEL_CALLCAP, {"--bogus", "calls"}, "quorvel-callcap: unknown option --bogus"},
    {"quorvel-callcap",
     QUORVEL_CALLCAP,
     {"recover", "calls", "--bogus"},
     "quorvel-callcap: unknown option --bogus"},
};

// Asked for it, each tool prints its usage on standard output and ends well; the usage it prints
// with a refusal is the same text (murmelix-transcribe's help goes on with its options).
TEST(ToolHelp, EachToolAnswersHelpWithItsUsageAndRefusesAnUnknownOptionAsBefore) {
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.refused.front() == "recover" ? std::string(tool.name) + " recover" : tool.name);
        const Ran refused = runTool(tool.path, tool.refused);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        const std::string refusal = std::string(tool.refusal) + "\n";
        ASSERT_TRUE(refused.err.starts_with(refusal)) << refused.err;
        const std::string usage = refused.err.substr(refusal.size());
        EXPECT_TRUE(usage.starts_with(std::string("usage: ") + tool.name + " ")) << usage;

        std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}};
        if (tool.refused.front() == "recover") asks = {{"recover", "--help"}, {"recover", "calls", "-h"}};
        for (const auto& ask : asks) {
            SCOPED_TRACE(ask.back());
            const Ran help = runTool(tool.path, ask);
            EXPECT_EQ(help.status, 0) << help.err;
            EXPECT_EQ(help.err, "");
            EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
        }
    }
}

// The options before a help are read one by one and those after it not at all: a line whose options
// clash, or with a bad one after the help, gets the help.
TEST(ToolHelp, HelpIsAnsweredBeforeTheOptionsAreCheckedTogether) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> lines = {
        {MURMELIX_TRANSCRIBE, {"--tones", "--store", "folder", "--help", "--bogus"}},
        {MURMELIX_TONES, {"--help", "--rate", "0"}},
        {QUORVEL_IMPORT, {"--cancel-after", "3", "-h", "a.wav", "b.wav"}},
        {QUORVEL_CALLCAP, {"--no-mic", "--mic-tones", "hi", "--help"}},
    };
    for (const auto& [tool, arguments] : lines) {
        SCOPED_TRACE(tool);
        const Ran help = runTool(tool, arguments);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_TRUE(help.out.starts_with("usage: ")) << help.out;
    }
}

} // namespace tool_help
} // namespace
