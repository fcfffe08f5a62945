// Process start times, boot epochs, argument areas, exit waits and detached starts, against real
// child processes of this test.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/Files.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "support/ChildProcess.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::system {
namespace {

namespace fs = std::filesystem;

// Checks that a process is known by its id together with its start time, using this test process
// and real children. Tests of boot records point ProcessIdentitySources at a temporary folder and
// may also replace its file reader, so that the boot id and boot time are chosen numbers while the
// process is real. A start read that way is then compared with another reading, or handed to
// waitForProcessExit to tell one holder of an id from a later one. Children are held alive, by a
// pipe or a long sleep, while they are examined, and reaped afterwards.
class ProcessIdentityTest : public quorvel::test::PlatformTest {
  protected:
    // The fixture is built anew for each test, so boot records and files left here by one test are
    // not seen by the next.
    quorvel::test::TemporaryFolder scratch;
};

// A reader of the boot's facts as a machine with this boot id and boot time would give them.
ProcessIdentitySources::FileReader processIdentityBoot(std::string bootID, std::uint64_t btime) {
    // Captures by copy, since the reader is kept and called after both parameters are gone. Any
    // other path reads as absent. The btime line comes after other lines, so it has to be found by
    // its key and not by its position.
    return [=](const std::string& path) -> std::optional<std::string> {
        if (path == "/proc/stat") return "cpu  10 0 20 300\nintr 5 0\nbtime " + std::to_string(btime) + "\n";
        if (path == "/proc/sys/kernel/random/boot_id") return bootID + "\n";
        return std::nullopt;
    };
}

// Blocks until the child has ended, so the caller must already have killed or released it. A wait
// broken by a signal is repeated; any other failure, such as a child already reaped, ends the
// loop.
void processIdentityReap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Waits briefly, in small steps, until `ready` holds; false when it never did.
template <typename Ready> bool processIdentityEventually(Ready ready) {
    // 500 steps of 10 ms allow about five seconds. `ready` may run up to 501 times, so it must
    // bear repetition; the callers' lambdas simply overwrite what they captured.
    for (int i = 0; i < 500; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, so that a state reached during the final sleep still counts.
    return ready();
}

// Parent and child each work out the child's start on their own, and the two answers must agree to
// the microsecond. The child has to stay alive until the parent has read its side, because the
// start is gone once the child is reaped.
TEST_F(ProcessIdentityTest, AChildReadsTheStartItsParentReads) {
    ProcessIdentitySources::setRuntimeFolder(scratch.path());
    // `report` carries the child's answer up; `release` carries no data and holds the child until
    // the parent closes its write end.
    int report[2], release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const auto before = std::chrono::system_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must close its own copy of the release write end, or its read below would never
    // see the end of file. It leaves through _exit so that the exit handlers and buffered output
    // copied from the parent do not run twice.
    if (child == 0) {
        ::close(report[0]);
        ::close(release[1]);
        // A name with spaces and parentheses, as the fields of its record are found after it.
        ::prctl(PR_SET_NAME, "a) R 1 (b) 2 3");
        // Forgets what it inherited, as a process started on its own would know nothing.
        ProcessIdentitySources::setRuntimeFolder(scratch.path());
        const auto own = processStartTime(::getpid());
        // The leading flag keeps a start that could not be read apart from one that is really
        // zero.
        const std::uint64_t fields[3] = {own.has_value(), own ? own->seconds : 0,
                                         own ? own->microseconds : 0};
        // Three 8-byte numbers, 24 bytes, are far below the size up to which a pipe write stays in
        // one piece, so the single read in the parent gets them all.
        if (::write(report[1], fields, sizeof fields) != ssize_t(sizeof fields)) ::_exit(1);
        char end;
        // Returns 0 at end of file, once the parent has closed its end; only an interrupted read
        // is repeated.
        while (::read(release[0], &end, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    std::uint64_t fields[3] = {};
    // Waits for the child's answer. As the parent has closed its own write end, a child that died
    // early gives a read of 0 bytes here and not a hang.
    ASSERT_EQ(::read(report[0], fields, sizeof fields), ssize_t(sizeof fields));
    ::close(report[0]);
    // Read before the release, while the child is certain to be there.
    const auto seen = processStartTime(child);
    EXPECT_EQ(probeProcess(child), 0);
    ::close(release[1]);
    // Reaped before the checks on the values, so that one of them failing does not leave the child
    // behind.
    processIdentityReap(child);

    ASSERT_EQ(fields[0], 1u) << "the child could not read its own start";
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, (ProcessStartTime{fields[1], fields[2]}));
    // The microseconds are the part below a whole second, not a total.
    EXPECT_LT(seen->microseconds, 1'000'000u);
    // A field taken from the wrong place would be far from the time of the fork.
    const auto started = std::chrono::system_clock::time_point(std::chrono::seconds(seen->seconds));
    // Taken as an absolute difference, because a start reckoned from a boot time in whole seconds
    // may fall slightly before `before`.
    EXPECT_LT(std::chrono::abs(started - before), std::chrono::minutes(1));

    // Reaped, the id names nothing.
    EXPECT_EQ(processStartTime(child), std::nullopt);
    EXPECT_EQ(probeProcess(child), ESRCH);
    // With no time to wait, the answer must be true at once: an id that names nothing counts as
    // ended.
    EXPECT_TRUE(waitForProcessExit(child, *seen, 0));
}

// A start is the boot's epoch plus the time from boot to the process's start. The first reading
// stores the epoch in a file named after the boot id, and later readings under that id use the
// stored number and not the live one.
TEST_F(ProcessIdentityTest, StartsKeepTheBootsRecordedEpochAcrossAClockStep) {
    ProcessIdentitySources::setRuntimeFolder(scratch.path());
    const std::string bootA = "6f1c2d3e-4a5b-4c6d-8e7f-000000000001";
    const std::string bootB = "6f1c2d3e-4a5b-4c6d-8e7f-000000000002";
    const fs::path records = scratch.path() / ProcessIdentitySources::bootEpochFolder;

    ProcessIdentitySources::setFileReader(processIdentityBoot(bootA, 1'700'000'000));
    const auto first = processStartTime(::getpid());
    ASSERT_TRUE(first.has_value());
    // The record is the boot time in decimal seconds with a line feed, in a folder open to its
    // owner alone.
    EXPECT_EQ(readFile(records / bootA), "1700000000\n");
    EXPECT_EQ(fileMode(records), mode_t(0700));

    // The wall clock was stepped an hour: a process that starts reading now sees the later boot time
    // and still gets the same start.
    ProcessIdentitySources::setFileReader(processIdentityBoot(bootA, 1'700'003'600));
    // Reckoned from the live 1700003600, the start would be 3600 seconds later; equality shows
    // that the recorded 1700000000 was used.
    EXPECT_EQ(processStartTime(::getpid()), first);

    // Another boot has its own record.
    ProcessIdentitySources::setFileReader(processIdentityBoot(bootB, 1'700'003'600));
    const auto later = processStartTime(::getpid());
    ASSERT_TRUE(later.has_value());
    // The process's distance from boot is the same in both readings, so the starts differ by the
    // epochs alone: 1700003600 - 1700000000 = 3600, with equal microseconds.
    EXPECT_EQ(later->seconds, first->seconds + 3600);
    EXPECT_EQ(later->microseconds, first->microseconds);
    EXPECT_EQ(readFile(records / bootB), "1700003600\n");
    // Recording the second boot leaves the first one's record as it was.
    EXPECT_EQ(readFile(records / bootA), "1700000000\n");
    // The id comes back without the line feed that the reader put after it.
    EXPECT_EQ(bootSessionID(), bootB);
}

TEST_F(ProcessIdentityTest, AnUnusableRecordFallsBackToTheLiveBootTime) {
    const std::string boot = "6f1c2d3e-4a5b-4c6d-8e7f-0000000000aa";
    // What a clean record of the same boot time gives.
    std::optional<ProcessStartTime> expected;
    {
        // A separate folder, so that the good record written here cannot help any of the cases
        // below.
        quorvel::test::TemporaryFolder clean;
        ProcessIdentitySources::setRuntimeFolder(clean.path());
        ProcessIdentitySources::setFileReader(processIdentityBoot(boot, 1'800'000'000));
        expected = processStartTime(::getpid());
    }
    ASSERT_TRUE(expected.has_value());

    struct Case {
        const char* name;
        std::string bootID;
        void (*prepare)(const fs::path& records, const std::string& bootID);
    };
    // Where a case writes 1000, that is a well-formed epoch: were it used, the start would fall
    // near 1970 and not match `expected`. So those cases fail on the kind of file or the folder's
    // mode, not on the content.
    const std::vector<Case> cases = {
        {"garbled", boot, [](const fs::path& r, const std::string& b) { std::ofstream(r / b) << "17x\n"; }},
        {"empty", boot, [](const fs::path& r, const std::string& b) { std::ofstream(r / b); }},
        {"a link", boot,
         [](const fs::path& r, const std::string& b) {
             std::ofstream(r / "elsewhere") << "1000\n";
             fs::create_symlink(r / "elsewhere", r / b);
         }},
        {"folder open to others", boot,
         [](const fs::path& r, const std::string& b) {
             std::ofstream(r / b) << "1000\n";
             // Mode 0755: others may read the folder but not write to it, and that is already
             // enough for its record to be passed over.
             fs::permissions(r, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
         }},
        {"boot id that is no file name", "../escape", [](const fs::path&, const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorvel::test::TemporaryFolder folder;
        const fs::path records = folder.path() / ProcessIdentitySources::bootEpochFolder;
        // Created private before `prepare` runs, because the cases write into it and the mode must
        // be right except where a case changes it.
        ASSERT_TRUE(createPrivateDirectories(records));
        c.prepare(records, c.bootID);
        ProcessIdentitySources::setRuntimeFolder(folder.path());
        ProcessIdentitySources::setFileReader(processIdentityBoot(c.bootID, 1'800'000'000));
        EXPECT_EQ(processStartTime(::getpid()), expected);
        // Joined to the records folder, the id "../escape" would climb out of it, so no file of
        // that name may appear here.
        EXPECT_FALSE(fs::exists(folder.path() / "escape"));
        if (fs::exists(records / "elsewhere")) {
            // The fallback must not write the live boot time through the link into its target.
            EXPECT_EQ(readFile(records / "elsewhere"), "1000\n");
        }
    }
}

// Arguments as an argument area holds them, each ended by a NUL (the last one optionally).
std::string processIdentityJoined(std::initializer_list<std::string_view> arguments, bool finalNul = true) {
    std::string area;
    for (const auto argument : arguments) {
        area += argument;
        area += '\0';
    }
    if (!finalNul) area.pop_back();
    return area;
}

TEST_F(ProcessIdentityTest, ArgumentAreasAreReadWholeOrNotAtAll) {
    using Arguments = std::optional<std::vector<std::string>>;
    std::string many;
    std::vector<std::string> manyArguments;
    // a0 to a254, the largest count that is still accepted.
    for (int i = 0; i < 255; ++i) {
        manyArguments.push_back(std::string("a").append(std::to_string(i)));
        many += manyArguments.back() + '\0';
    }
    // Exactly the maximum size with its closing NUL counted, so the argument is one byte shorter
    // and a single added byte passes the limit.
    const std::string largest = std::string(maximumArgumentAreaBytes - 1, 'x') + '\0';
    struct Case {
        const char* name;
        std::string area;
        Arguments expected;
    };
    // A missing final NUL is accepted, so "256 arguments" is refused for its count and not for its
    // unended last argument. An empty argument shows as two NULs in a row, and one anywhere
    // discards the whole area, even after good arguments.
    const std::vector<Case> cases = {
        {"program and two arguments", processIdentityJoined({"quorvel", "--globe-guard", "812"}),
         std::vector<std::string>{"quorvel", "--globe-guard", "812"}},
        {"no final NUL", processIdentityJoined({"quorvel", "--globe-guard", "812"}, false),
         std::vector<std::string>{"quorvel", "--globe-guard", "812"}},
        {"UTF-8 argument", processIdentityJoined({"quorvel", "\xd0\xbf\xd1\x80\xd0\xb8"}),
         std::vector<std::string>{"quorvel", "\xd0\xbf\xd1\x80\xd0\xb8"}},
        {"empty area", "", std::nullopt},
        {"only a NUL", processIdentityJoined({""}), std::nullopt},
        {"empty argument inside", processIdentityJoined({"quorvel", "", "812"}), std::nullopt},
        {"empty last argument", processIdentityJoined({"quorvel", "812", ""}), std::nullopt},
        {"not UTF-8", processIdentityJoined({"quorvel", "\xff\xfe"}), std::nullopt},
        {"255 arguments", many, manyArguments},
        {"256 arguments", many + "one-more", std::nullopt},
        {"largest area", largest, std::vector<std::string>{largest.substr(0, largest.size() - 1)}},
        {"one byte too large", largest + "y", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseArgumentArea(c.area), c.expected);
    }
}

TEST_F(ProcessIdentityTest, AProgramWhoseFileWasDeletedHasNoExecutablePath) {
    // A copy, so that it can be deleted while it runs. The space in its name shows that the path
    // is not split at spaces.
    const fs::path copy = scratch.path() / "guard sleep";
    fs::copy_file("/bin/sleep", copy);
    const auto child = quorvel::test::spawnChild(copy.string(), {"30"});
    ASSERT_GT(child.pid, 0);
    ::close(child.out);
    // The spawn returns while the kernel is still setting up the new program's argument area.
    std::optional<std::vector<std::string>> arguments;
    EXPECT_TRUE(
        processIdentityEventually([&] { return (arguments = processArguments(child.pid)).has_value(); }));
    // The first argument is the path the program was started by, followed by the ones given to it.
    EXPECT_EQ(arguments, (std::vector<std::string>{copy.string(), "30"}));
    // Compared in canonical form, as the temporary folder may be reached through a link; that form
    // can be worked out only while the file exists.
    EXPECT_EQ(processExecutablePath(child.pid), fs::canonical(copy).string());
    fs::remove(copy);
    // The process still runs here, so it is the lost file, not a missing process, that leaves no
    // path.
    EXPECT_EQ(processExecutablePath(child.pid), std::nullopt);
    ::kill(child.pid, SIGKILL);
    processIdentityReap(child.pid);
    EXPECT_EQ(processArguments(child.pid), std::nullopt);
    EXPECT_EQ(processExecutablePath(child.pid), std::nullopt);
}

TEST_F(ProcessIdentityTest, WaitingNeverWaitsOnALaterProcessOfTheSameId) {
    const auto self = processStartTime(::getpid());
    ASSERT_TRUE(self.has_value());
    // This process is alive, but it is not one that started a second earlier.
    EXPECT_TRUE(waitForProcessExit(::getpid(), {self->seconds - 1, self->microseconds}, 0));
    // The true start with no time to wait gives false: the same process is still running.
    EXPECT_FALSE(waitForProcessExit(::getpid(), *self, 0));

    // Ended but not yet reaped: it no longer runs.
    const auto child = quorvel::test::spawnChild("/bin/sleep", {"30"});
    ASSERT_GT(child.pid, 0);
    ::close(child.out);
    // Read before the kill, so that the wait below is given the start of the running child.
    const auto start = processStartTime(child.pid);
    ASSERT_TRUE(start.has_value());
    ::kill(child.pid, SIGKILL);
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the child unreaped, so its id still exists when the
    // next line asks about it.
    ASSERT_EQ(::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(waitForProcessExit(child.pid, *start, 0));
    processIdentityReap(child.pid);
}

// The program's own record of itself, copied into `to` by cp.
std::string processIdentityStatusLine(const std::string& status, const std::string& key) {
    const auto at = status.find("\n" + key + ":");
    if (at == std::string::npos) return "<none>";
    const auto start = status.find_first_not_of(" \t", at + key.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

TEST_F(ProcessIdentityTest, ADetachedProgramRunsInItsOwnSessionWithNothingOfOurs) {
    const fs::path status = scratch.path() / "status";
    const fs::path output = scratch.path() / "stdout";
    // SIGUSR2 is blocked around both launches, so that a mask passed on to the program would show
    // up in its record; the old mask is put back straight after.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    // /proc/self is resolved by cp, so the file it copies describes cp and not this test.
    const auto first = launchDetached("/bin/cp", {"/proc/self/status", status.string()});
    // With -P cp copies the link itself, so `output` becomes a link to whatever cp's standard
    // output was.
    const auto second = launchDetached("/bin/cp", {"-P", "/proc/self/fd/1", output.string()});
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    // Nothing is left for this process to reap.
    EXPECT_LE(::waitpid(-1, nullptr, WNOHANG), 0);

    std::string text;
    // The file may be absent or half written at first, so the text is read again until a key from
    // near the end of the record is there.
    ASSERT_TRUE(processIdentityEventually([&] {
        text = readFile(status).value_or("");
        return text.find("nonvoluntary_ctxt_switches") != std::string::npos;
    }));
    // A session's id is the process id of its leader, so equal numbers mean that the program leads
    // a session of its own.
    EXPECT_EQ(processIdentityStatusLine(text, "NSsid"), processIdentityStatusLine(text, "Pid"));
    EXPECT_NE(processIdentityStatusLine(text, "PPid"), std::to_string(::getpid()));
    // The mask is printed as 16 hex digits, one bit per signal. Where SIGUSR2 is signal 12, an
    // inherited block would show as 0000000000000800.
    EXPECT_EQ(processIdentityStatusLine(text, "SigBlk"), "0000000000000000");

    ASSERT_TRUE(processIdentityEventually([&] { return fs::is_symlink(output); }));
    EXPECT_EQ(fs::read_symlink(output), "/dev/null");

    // A program that cannot be started is reported by the launch itself, as the system's text for
    // the error, where success gave an empty string.
    EXPECT_EQ(launchDetached((scratch.path() / "missing").string(), {}), std::strerror(ENOENT));
}

} // namespace
} // namespace platform::system
