// quorvel-sim run as a program: what a person sees for scripts it cannot or must not play.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/Files.hpp"
#include "support/ChildProcess.hpp"

namespace {

namespace fs = std::filesystem;

// Keeps the default -1 both when the child was ended by a signal and when no output pipe could be
// had, so a test expecting 1 or 2 fails in either case.
struct Run {
    int status = -1;    // the exit status; -1 when it did not end by itself
    std::string output; // standard output and error together
};

// Runs quorvel-sim with the arguments and standard input from /dev/null; a run that says nothing
// for a minute is taken for hanging and killed.
Run runSim(const std::vector<std::string>& arguments) {
    Run run;
    using quorvel::test::ChildPipes;
    // Errors share the output's pipe, so one loop drains both and the child cannot stall on a
    // second, unread pipe.
    auto child = quorvel::test::spawnChild(QUORVEL_SIM, arguments,
                                           {.quietInput = true, .errors = ChildPipes::Errors::withOutput});
    pid_t pid = child.pid;
    int out = child.out;
    if (out < 0) return run;
    for (;;) {
        pollfd p{out, POLLIN, 0};
        // The 60000 ms start anew with each poll: a run that prints every 50 seconds is never
        // killed, however long it lasts.
        int ready = ::poll(&p, 1, 60000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // The guard matters because kill() with 0 or a negative pid signals whole groups of
            // processes. After the kill the loop ends and waitpid below still reaps the child;
            // WIFEXITED is then false and the status stays -1.
            if (pid > 0) ::kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file, reached once the writing ends of the pipe are closed.
        if (n <= 0) break;
        run.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out);
    int status = 0;
    // Waits after the reading is over, since a child blocked on a full pipe would never exit.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// HOME must be set, as a null pointer cannot become a path. A second call with the same name
// replaces the first text.
fs::path scriptFile(const std::string& name, const std::string& text) {
    auto path = fs::path(std::getenv("HOME")) / name;
    platform::system::writeFileAtomically(path, text, 0600);
    return path;
}

TEST(SimProgram, AFolderGivenAsTheScriptIsAUsageError) {
    auto folder = fs::path(std::getenv("HOME")) / "scripts";
    fs::create_directories(folder);
    auto run = runSim({folder.string()});
    // A wrong command line ends with 2, a script that fails with 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "quorvel-sim: " + folder.string() + " is a folder, not a script\n");
    EXPECT_EQ(run.output.find("passed"), std::string::npos);
}

TEST(SimProgram, AWaitBeyondADayIsABadLineNotAHang) {
    auto run =
        runSim({"--quiet", scriptFile("long-wait.sim", "app com.apple.TextEdit\nwait 1e17\n").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("FAIL line 2: wait is at most a day (86400 seconds), not \"1e17\"\n"),
              std::string::npos)
        << run.output;
}

TEST(SimProgram, EchoedLinesCannotDriveTheTerminal) {
    struct Case {
        const char* script;
        const char* shown; // a line of the output
    };
    // The first two cases run the same script and look for different lines, the echo and the
    // failure. The doubled backslash expects four visible characters, \x1b, in place of the one
    // escape byte. In the third no space follows print, so the whole line is taken as the
    // command's name.
    const Case cases[] = {
        {"app com.apple.TextEdit\nexpect text \"\x1b[2J\"\n", "> expect text \"\\x1b[2J\"\n"},
        {"app com.apple.TextEdit\nexpect text \"\x1b[2J\"\n",
         "FAIL line 2: expect text \"\\x1b[2J\": found \"\"\n"},
        {"app com.apple.TextEdit\nprint\x1b]0;title\x07\n",
         "FAIL line 2: unknown command \"print\\x1b]0;title\\x07\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto run = runSim({scriptFile("escapes.sim", c.script).string()});
        EXPECT_EQ(run.status, 1);
        // Searches the whole output, as a raw control byte in another line would reach the
        // terminal just the same.
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\x07'), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    }
}

} // namespace
