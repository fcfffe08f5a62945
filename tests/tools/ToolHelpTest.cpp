// The developer tools asked for their usage, and given an option they do not know.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"

namespace {
namespace tool_help {

using Ran = quorvel::test::Finished;

// Runs the tool with standard input from /dev/null, its two output streams read apart.
Ran runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    return quorvel::test::finishChild(quorvel::test::spawnChild(
        tool, arguments, {.quietInput = true, .errors = quorvel::test::ChildPipes::Errors::own}));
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
    {"murmelix-vad", MURMELIX_VAD, {"--tones", "--bogus", "a.wav"}, "murmelix-vad: unknown option: --bogus"},
    {"murmelix-diarize",
     MURMELIX_DIARIZE,
     {"--tones", "--bogus", "a.wav"},
     "murmelix-diarize: unknown option: --bogus"},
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
        {MURMELIX_VAD, {"--threshold", "0.5", "--help", "--threshold", "2"}},
        {MURMELIX_DIARIZE, {"--enroll", "Ann=a.wav", "-h", "--enroll", "=x"}},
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
