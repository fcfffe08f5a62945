// The guard client against real helper processes: the scripted helper, started through the client's
// own spawn path, answers from a script and records every request; the reconnect schedule runs on
// virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hardware/GuardCollaborators.hpp"
#include "hardware/GuardIdentityFake.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/client/GuardClientOperations.hpp"
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "platform/text/Text.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Guard = PersistentResourceGuard;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::system::ChildProcess;
using platform::system::ChildTermination;

// Long enough for any real process to start, answer or end; a wait ends as soon as it holds.
constexpr double guardClientTestPatience = 10.0;
// A sanitizer build on a busy machine can take longer than the product's limits to start a helper
// and answer its first request; a reply ends the wait, so this only matters when one never comes.
constexpr double guardClientTestReplyLimit = 30.0;

// logCountOf() compares whole lines, so this text has to equal what the client logs, character for
// character.
const std::string guardClientTestStaleLine =
    "resource-сторож: завершает recovery системных ресурсов (🌐/BMI282)";
// Logged once for each start that fails, so tests compare its count with the number of attempts.
const std::string guardClientTestNoStartLine = "resource-сторож: не запустился";

// Helpers are real processes and don't follow the virtual clock, so this polls every 5 ms of real
// time. The condition is looked at before the deadline, so it runs at least once; after 10 s the
// answer is false.
bool guardClientTestWaitFor(const std::function<bool()>& condition) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(guardClientTestPatience);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gives each test its own folder for scripts and the request log, and a client that starts the
// scripted helper. The helper learns both paths from its environment, which is copied when it
// starts: a script set later reaches the next helper, not the running one. Helper processes live
// in real time, while reconnects and pauses run on the virtual clock.
class PersistentResourceGuardTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // mkdtemp() replaces the six X characters in place, so it needs a writable string, and
        // `folder` is set from the changed text.
        std::string pattern = (fs::temp_directory_path() / "guard-client-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The path is resolved so that it holds no links: the check for an older helper compares
        // executable paths, and one started through a link counts as another program.
        helperPath = fs::canonical(QUORVEL_SCRIPTED_GUARD_HELPER).string();
        ::unsetenv("QUORVEL_SCRIPTED_GUARD");
        ::unsetenv("QUORVEL_SCRIPTED_GUARD_LEGACY");
        ::setenv("QUORVEL_SCRIPTED_GUARD_LOG", (folder / "requests.jsonl").c_str(), 1);
        // This must be set before any start, because the client calls `executable` through the
        // fixture and calling an empty std::function throws.
        useExecutable(helperPath);
        useReplyLimit(guardClientTestReplyLimit);
    }
    void TearDown() override {
        // Older helpers are ended first, as they don't depend on the client's connections and
        // would outlive the test.
        for (auto& legacy : legacies) legacy.stop();
        removeRecords();
        SettingsTest::TearDown(); // drops the connections: every scripted helper ends with its input
        ::unsetenv("QUORVEL_SCRIPTED_GUARD");
        ::unsetenv("QUORVEL_SCRIPTED_GUARD_LOG");
        ::unsetenv("QUORVEL_SCRIPTED_GUARD_LEGACY");
        // The folder goes last, after the helpers that log into it have lost their input. The
        // error code keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A new client whose helpers may take `limit` to answer any request. It starts what `executable`
    // gives and pauses through `pause`, both of which the tests may change while it runs.
    void useReplyLimit(double limit) {
        // The lambdas look up the members at each call, so a function replaced later takes effect
        // in a client that already exists. They hold `this`, so the client may use them only while
        // the fixture lives.
        Guard::ClientCollaborators collaborators;
        collaborators.executable = [this] { return executable(); };
        collaborators.pause = [this](double seconds) { pause(seconds); };
        collaborators.helloLimit = limit;
        collaborators.requestLimit = limit;
        useGuardClient(std::move(collaborators));
    }
    // The client starts `path` (none: no helper can be started); each start is counted.
    void useExecutable(std::optional<std::string> path) {
        // The time is noted before the path is checked, so an attempt with no program to start
        // counts as well. The times are on the virtual clock.
        executable = [this, path]() -> std::optional<fs::path> {
            startTimes.push_back(platform::dispatch::Clock::uptime());
            if (!path) return std::nullopt;
            return fs::path(*path);
        };
    }
    // The helpers started from now on answer from this script.
    void script(const std::string& steps) {
        // A script is a JSON array with one step per request. An empty step, or a request after
        // the last step, gets the normal good reply. Each script has its own numbered file, so
        // writing one leaves the script of an earlier helper as it was.
        const auto file = folder / ("script-" + std::to_string(scripts++) + ".json");
        std::ofstream(file) << steps;
        ::setenv("QUORVEL_SCRIPTED_GUARD", file.c_str(), 1);
    }

    // Every request the scripted helpers received, in order.
    std::vector<ResourceGuardFrame> requests() const {
        // The log has one JSON object per line. If no helper has written yet, the file can't be
        // opened, the loop doesn't run and the list is empty, which is how tests see that nothing
        // was sent.
        std::vector<ResourceGuardFrame> frames;
        std::ifstream file(folder / "requests.jsonl");
        for (std::string line; std::getline(file, line);) {
            const auto entry = nlohmann::json::parse(line, nullptr, false);
            if (entry.contains("invalid")) {
                // A frame the helper could not accept fails the test without ending it, so the
                // valid requests around it are still returned.
                ADD_FAILURE() << "a helper got an invalid frame";
                continue;
            }
            frames.push_back(entry.get<ResourceGuardFrame>());
        }
        return frames;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> names;
        for (const auto& frame : requests()) names.emplace_back(rawValue(frame.message));
        return names;
    }

    // Counts lines equal to `line` as a whole; a line that merely contains it doesn't count.
    static int logCountOf(const std::string& line) {
        const auto lines = logged();
        return int(std::count(lines.begin(), lines.end(), line));
    }

    // Copies the shared pointer under the client's lock. The caller then keeps the connection
    // object alive and can still look at `closed` or `session` after the client has dropped it.
    static std::shared_ptr<PersistentGuardConnection> current() {
        auto& client = Guard::state();
        std::lock_guard lock(client.lock);
        return client.connection;
    }
    // Returns a copy taken under the lock. The value may change right after, so a test that waits
    // for a change has to call this again on each poll.
    template <class T> static T read(T Guard::ClientState::*field) {
        auto& client = Guard::state();
        std::lock_guard lock(client.lock);
        return client.*field;
    }

    // A record a helper left behind; only its presence matters to the quit. Gone with the test, as
    // the data directory outlives it.
    void leaveRecord(const fs::path& path) {
        // Noted before the write, so that even a write that fails halfway is cleaned up by
        // removeRecords().
        records.push_back(path);
        ASSERT_TRUE(platform::system::writeFileAtomically(path, "{}", 0600));
    }
    // Called between the rows of a table as well as in the teardown. Clearing the list makes a
    // repeated call harmless, and a path that is already gone is no error.
    void removeRecords() {
        std::error_code ignored;
        for (const auto& path : records) fs::remove(path, ignored);
        records.clear();
    }

    // No file gives nullopt. A file that lacks a key throws instead, so an incomplete record ends
    // the test rather than passing as absent.
    static std::optional<PersistentGuardHelperMetadata> handOff() {
        const auto text = platform::system::readFile(Guard::metadataURL());
        if (!text) return std::nullopt;
        return nlohmann::json::parse(*text).get<PersistentGuardHelperMetadata>();
    }

    // Kills the current helper and waits until its termination handler has dropped the connection.
    void killCurrentHelper() {
        // The session is kept as text to tell a replacement from the killed helper. A failed
        // ASSERT leaves just this function and the calling test goes on, so callers check what
        // they need themselves.
        const auto connection = current();
        ASSERT_TRUE(connection);
        const std::string session = connection->session;
        ASSERT_EQ(connection->process.sendSignal(SIGKILL), 0);
        // Two things must hold: the old connection is dropped or replaced, and a termination
        // handler has run. The process being dead is not enough, since the handler runs some time
        // later.
        ASSERT_TRUE(guardClientTestWaitFor([&] {
            const auto now = current();
            return (!now || now->session != session) && read(&Guard::ClientState::endedHelpersSeen) > 0;
        }));
    }

    // A process standing where an older helper would, started by `launch` and reporting its pid.
    struct Legacy {
        // With a shell in between this is the shell, so it must not be used to reach the older
        // helper. `pid`, which the helper reports itself, is the one to signal.
        std::optional<ChildProcess> process; // the process we started (it or its parent)
        std::int32_t pid = -1;               // the older helper itself
        int output = -1;
        // Shared with the termination callback, which may run after this struct is gone. Both the
        // result and its mutex are therefore owned jointly and not by the struct alone.
        std::shared_ptr<std::optional<ChildTermination>> end =
            std::make_shared<std::optional<ChildTermination>>();
        std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();

        std::optional<ChildTermination> ended() const {
            std::lock_guard lock(*m);
            return *end;
        }
        // Works from the reported pid, so it also ends a helper that is a grandchild of the test.
        // Setting `output` to -1 keeps a second call from closing a descriptor number that may be
        // in use again.
        void stop() {
            const auto descriptor = platform::system::ProcessDescriptor::open(pid);
            if (descriptor.valid()) {
                descriptor.sendSignal(SIGKILL);
                descriptor.waitForExit(guardClientTestPatience);
            }
            if (output >= 0) ::close(output);
            output = -1;
        }
    };

    Legacy& startLegacy(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& how = "stay") {
        ::setenv("QUORVEL_SCRIPTED_GUARD_LEGACY", how.c_str(), 1);
        // The container is a deque because adding at its end leaves references to earlier elements
        // valid. The reference returned here survives later calls.
        auto& legacy = legacies.emplace_back();
        int output[2];
        // Both ends close on exec, so helpers started later don't inherit them. A copy of the
        // write end held elsewhere would keep the read below from seeing the end of the stream.
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        auto launch = ChildProcess::launch(program, arguments, input, output[1],
                                           [end = legacy.end, m = legacy.m](const ChildTermination& t) {
                                               // The callback can run on another thread than the
                                               // test's, so it takes the same mutex as ended().
                                               std::lock_guard lock(*m);
                                               *end = t;
                                           });
        ::close(input);
        ::close(output[1]);
        ::unsetenv("QUORVEL_SCRIPTED_GUARD_LEGACY");
        legacy.output = output[0];
        legacy.process = launch.process;
        EXPECT_TRUE(launch.process) << launch.error;
        // It reports "L<pid>" once its signal handling is set up.
        std::string line;
        // Reads byte by byte up to the newline. Our own write end is closed by now, so a process
        // that dies early ends the stream and the loop; one that stays silent ends it after 10 s.
        char c = 0;
        while (ResourceGuardProtocolIO::waitUntilReadable(legacy.output, guardClientTestPatience) &&
               ::read(legacy.output, &c, 1) == 1 && c != '\n')
            line += c;
        EXPECT_TRUE(line.starts_with("L")) << line;
        // "L4100" gives 4100. Without the prefix `pid` stays at -1, and the tests stop at their
        // check that it is above 1.
        if (line.starts_with("L")) legacy.pid = std::stoi(line.substr(1));
        return legacy;
    }
    // The older helper's own command line for this process as its parent.
    std::vector<std::string> legacyArguments() const { return {"--globe-guard", std::to_string(::getpid())}; }

    // Just the first setting follows the argument. The other two are set each time to values with
    // which the Globe key is wanted once switching is on, so `wanted` alone decides.
    static void wantGlobe(bool wanted) {
        AppSettings::shared().setInstantSwitchEnabled(wanted);
        AppSettings::shared().setInstantSwitchMode("globe");
        AppSettings::shared().setHotkeyMode("combo");
    }

    fs::path folder;
    std::string helperPath;
    int scripts = 0;
    std::vector<double> startTimes;
    std::deque<Legacy> legacies;
    std::vector<fs::path> records;
    std::function<std::optional<fs::path>()> executable;
    // By default the client pauses in its usual way. One test puts in a function that records the
    // lengths instead of waiting.
    std::function<void(double)> pause = Guard::ClientCollaborators::sleepFor;
};

// Gives one value fewer than there are times: starts at 0, 0.15 and 0.42 give 0.15 and 0.27. With
// no or one start the result is empty.
std::vector<double> guardClientTestIntervals(const std::vector<double>& times) {
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
    return intervals;
}

void guardClientTestExpectIntervals(const std::vector<double>& actual, const std::vector<double>& expected) {
    // The sizes must agree before the loop, which indexes both vectors by the length of the first.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "interval " << i;
}

// ---------------------------------------------------------------------------------------------
// Reconnect

TEST_F(PersistentResourceGuardTest, WithNoHelperStartableTheJobsBackOffToFiveSeconds) {
    useExecutable(std::nullopt);
    EXPECT_FALSE(Guard::start());
    // Each delay is 1.8 times the one before: 0.15, 0.27, 0.486 and so on to 2.834352. The next
    // would be 5.10 and is cut to 5. The ten delays add up to about 26.19 s, so 27 s holds all of
    // them but not an eleventh.
    Scheduler::advance(27);
    guardClientTestExpectIntervals(guardClientTestIntervals(startTimes),
                                   {0.15, 0.27, 0.486, 0.8748, 1.57464, 2.834352, 5, 5, 5, 5});
    EXPECT_EQ(logCountOf(guardClientTestNoStartLine), int(startTimes.size()));
    EXPECT_TRUE(read(&Guard::ClientState::reconnectScheduled));
}

TEST_F(PersistentResourceGuardTest, ASuccessfulReconnectResetsTheDelayAndReconcilesOnceOnTheMainQueue) {
    useExecutable(std::nullopt);
    EXPECT_FALSE(Guard::start());
    // The retries fall at 0.15 s and 0.42 s, so 0.43 s is just past the second. The third is due
    // at 0.906 s, which the next advance of 0.486 s reaches.
    Scheduler::advance(0.15 + 0.27 + 0.01); // two more failed attempts
    EXPECT_NEAR(read(&Guard::ClientState::reconnectDelay), 0.486, 1e-9);
    useExecutable(helperPath);
    Scheduler::advance(0.486);
    EXPECT_EQ(read(&Guard::ClientState::reconnectDelay), 0.15);
    ASSERT_TRUE(current());
    EXPECT_TRUE(current()->isReady);
    // The reconcile found the Globe key unwanted and gave it back through the new helper.
    EXPECT_EQ(messages(), (std::vector<std::string>{"hello", "dropGlobe"}));
    // With the helper ready no job is left in the queue, so 30 s of virtual time, six times the
    // longest delay, bring no further request.
    Scheduler::advance(30);
    EXPECT_EQ(messages().size(), 2u);
    EXPECT_FALSE(read(&Guard::ClientState::reconnectScheduled));
}

TEST_F(PersistentResourceGuardTest, RetryGlobeReconcileCapsTheDelayAndAQueuedJobKeepsItsTime) {
    // Not running: nothing to queue, and 0.15 s stays.
    Guard::retryGlobeReconcile();
    EXPECT_EQ(read(&Guard::ClientState::reconnectDelay), 0.15);
    EXPECT_FALSE(read(&Guard::ClientState::reconnectScheduled));

    useExecutable(std::nullopt);
    EXPECT_FALSE(Guard::start());
    // The six delays from 0.15 to 2.834352 add up to about 6.19 s, so at 6.2 s the sixth has just
    // failed and the next job is due at about 11.19 s.
    Scheduler::advance(6.2); // six failed jobs: the next one waits 5 s
    EXPECT_EQ(read(&Guard::ClientState::reconnectDelay), 5.0);
    startTimes.clear();
    const double lowered = platform::dispatch::Clock::uptime();
    Guard::retryGlobeReconcile();
    EXPECT_NEAR(read(&Guard::ClientState::reconnectDelay), 0.2, 1e-12);
    // The window ends at 11.7 s. The queued job runs at about 11.19 s and the next 0.2 * 1.8 =
    // 0.36 s later, at 11.55 s. A third, 0.648 s after that, falls outside, which gives exactly
    // two starts.
    Scheduler::advance(5.5);
    ASSERT_EQ(startTimes.size(), 2u);
    // The queued job ran at its own time; the one after it grew from 0.2 s.
    EXPECT_GT(startTimes[0] - lowered, 4.9);
    EXPECT_NEAR(startTimes[1] - startTimes[0], 0.36, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Exchanges with the scripted helper

TEST_F(PersistentResourceGuardTest, AStaleGreetingIsLoggedOnceAndTheNextJobGreetsAgain) {
    // One step answers the first greeting, the second gets the normal reply. A stale answer leaves
    // the connection open, so the retry reaches the same helper: same session, request id 2, one
    // start.
    script(R"([{"reply": "staleState"}])");
    EXPECT_FALSE(Guard::start());
    ASSERT_TRUE(current());
    EXPECT_FALSE(current()->isReady);
    EXPECT_EQ(logCountOf(guardClientTestStaleLine), 1);
    Scheduler::advance(0.15);
    EXPECT_TRUE(current()->isReady);
    EXPECT_EQ(logCountOf(guardClientTestStaleLine), 1);
    const auto sent = requests();
    // At least two, not exactly two: once the greeting succeeds, the reconcile may add a request
    // of its own.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].message, ResourceGuardMessage::hello);
    EXPECT_EQ(sent[1].message, ResourceGuardMessage::hello);
    EXPECT_EQ(sent[1].session, sent[0].session);
    EXPECT_EQ(sent[1].requestID, 2u);
    EXPECT_EQ(startTimes.size(), 1u);
}

TEST_F(PersistentResourceGuardTest, AReplyWithAnOlderIdBreaksTheTransportForGood) {
    // The greeting took id 1, so addGlobe goes out with id 2 and gets an answer that carries 1.
    // The reply can't be matched to its request, and the connection takes no further part.
    script(R"([{}, {"requestID": 1}])");
    ASSERT_TRUE(Guard::start());
    EXPECT_FALSE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    ASSERT_TRUE(current());
    EXPECT_TRUE(current()->transportBroken);
    // The helper is alive but its connection is broken, and the client neither uses it nor
    // replaces it. No job is queued either, so the message list checked below stays at two entries
    // even after 10 s.
    EXPECT_FALSE(Guard::start());
    EXPECT_FALSE(read(&Guard::ClientState::reconnectScheduled));
    EXPECT_FALSE(Guard::acquireSlap());
    EXPECT_FALSE(Guard::releaseSlap());
    Scheduler::advance(10);
    EXPECT_EQ(messages(), (std::vector<std::string>{"hello", "addGlobe"}));
    EXPECT_EQ(logCountOf("resource-сторож: не принял аренду 🌐 — системную роль не меняю"), 1);
}

TEST_F(PersistentResourceGuardTest, AKilledHelperIsReplacedWithANewSessionAndHandOffFile) {
    ASSERT_TRUE(Guard::start());
    const auto first = current();
    ASSERT_TRUE(first);
    // The file names both processes by pid and start time, together with the boot and the session.
    // Comparing it with the connection's own fields shows that it describes this very helper.
    EXPECT_EQ(handOff(), (PersistentGuardHelperMetadata{3, first->helperIdentity, first->parentIdentity,
                                                        first->bootID, first->session}));
    EXPECT_EQ(platform::system::fileMode(Guard::metadataURL()), mode_t(0600));

    killCurrentHelper();
    EXPECT_TRUE(first->closed);
    EXPECT_TRUE(read(&Guard::ClientState::reconnectScheduled));
    // The killed helper's handler queued this job with the first delay, as the successful start
    // had left it at 0.15 s.
    Scheduler::advance(0.15);
    const auto second = current();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isReady);
    EXPECT_NE(second->session, first->session);
    EXPECT_NE(second->helperIdentity, first->helperIdentity);
    EXPECT_EQ(handOff(), (PersistentGuardHelperMetadata{3, second->helperIdentity, second->parentIdentity,
                                                        second->bootID, second->session}));
    EXPECT_EQ(platform::system::fileMode(Guard::metadataURL()), mode_t(0600));
    const auto sent = requests();
    ASSERT_GE(sent.size(), 2u);
    // Request ids belong to a connection: the new session begins again at 1 instead of going on
    // from the old count.
    EXPECT_EQ(sent[1], ResourceGuardFrame(1, second->session, ResourceGuardMessage::hello));
}

TEST_F(PersistentResourceGuardTest, TheHandlerOfAReplacedHelperLeavesTheNewerConnection) {
    ASSERT_TRUE(Guard::start());
    const auto older = current();
    auto& client = Guard::state();
    {
        // Holding the lock keeps the older helper's handler waiting while a newer helper takes over.
        std::lock_guard lock(client.lock);
        ASSERT_EQ(older->process.sendSignal(SIGKILL), 0);
        // The process's end is known before its handler can take the lock. In this gap
        // connectionLocked() sees that the helper is gone and starts a new one.
        ASSERT_TRUE(guardClientTestWaitFor([&] { return older->process.termination().has_value(); }));
        EXPECT_TRUE(older->helperIsGone());
        const auto newer = Guard::connectionLocked();
        ASSERT_TRUE(newer);
        EXPECT_NE(newer->session, older->session);
    }
    // The handler gets in once the lock is free. By then the current session is no longer its own,
    // so it counts the ended helper but must not close or clear the connection it finds.
    ASSERT_TRUE(guardClientTestWaitFor([&] { return read(&Guard::ClientState::endedHelpersSeen) == 1; }));
    const auto now = current();
    ASSERT_TRUE(now);
    EXPECT_NE(now->session, older->session);
    EXPECT_FALSE(now->closed);
    // A full exchange shows that the newer connection works, which an unset `closed` flag alone
    // would not.
    EXPECT_EQ(now->exchange(ResourceGuardMessage::hello), ResourceGuardMessage::ready);
}

TEST_F(PersistentResourceGuardTest, TheHelperRunsWithExactlyTheSevenArguments) {
    ASSERT_TRUE(Guard::start());
    const auto connection = current();
    std::optional<std::vector<std::string>> arguments;
    // The condition assigns as it tests, so when the wait ends `arguments` holds the command line
    // that was read.
    ASSERT_TRUE(guardClientTestWaitFor(
        [&] { return (arguments = persistentGuardArguments(connection->helperIdentity.pid)).has_value(); }));
    const auto start = platform::system::processStartTime(::getpid());
    ASSERT_TRUE(start);
    // After the program path come seven arguments. The pid and start time are those of this
    // process, the parent, so the helper can tell it from a later process that gets the same pid.
    EXPECT_EQ(*arguments, (std::vector<std::string>{
                              helperPath, "--globe-guard", std::to_string(::getpid()), "--resource-guard-v3",
                              connection->session, std::to_string(start->seconds),
                              std::to_string(start->microseconds), connection->bootID}));
    EXPECT_EQ(connection->session.size(), 36u);
    EXPECT_EQ(connection->session, platform::text::lowercased(connection->session));
    EXPECT_EQ(connection->bootID, platform::system::bootSessionID());
}

TEST_F(PersistentResourceGuardTest, FinishNormallyGreetsWhenNeededAndSaysNormalExit) {
    struct Case {
        std::string name;
        bool greetFirst;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"ready", true, {"hello", "normalExit"}},
        {"started, not greeted", false, {"hello", "normalExit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by both rows, so it is emptied for the row to see its own requests
        // alone.
        fs::remove(folder / "requests.jsonl");
        if (c.greetFirst) {
            ASSERT_TRUE(Guard::start());
        } else {
            // connectionLocked() needs the caller to hold the lock. It starts a helper but sends
            // no greeting, so finishNormally() has to greet before it can say goodbye.
            std::lock_guard lock(Guard::state().lock);
            ASSERT_TRUE(Guard::connectionLocked());
        }
        // Taken before the quit, which drops the client's own pointer. The checks on `closed` and
        // on the process's end need the object.
        const auto connection = current();
        Guard::finishNormally();
        EXPECT_EQ(messages(), c.expected);
        EXPECT_FALSE(current());
        EXPECT_TRUE(connection->closed);
        EXPECT_FALSE(read(&Guard::ClientState::shouldRun));
        // Its input closed, the helper ends.
        EXPECT_TRUE(guardClientTestWaitFor([&] { return connection->process.termination().has_value(); }));
    }
}

TEST_F(PersistentResourceGuardTest, FinishNormallyAfterTheHelperDiedStartsOneGreetsItAndSaysNormalExit) {
    ASSERT_TRUE(Guard::start());
    killCurrentHelper();
    // A quit with no live helper starts one just for something left to restore. Without this
    // record no second helper would appear.
    leaveRecord(GlobeKey::supportDirectory() / std::string(GlobeKey::RecordNames::receipt));
    Guard::finishNormally();
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].message, ResourceGuardMessage::hello);
    EXPECT_EQ(sent[2], ResourceGuardFrame(2, sent[1].session, ResourceGuardMessage::normalExit));
    EXPECT_NE(sent[1].session, sent[0].session);
    EXPECT_FALSE(current());
    // The job the handler queued finds nothing to do.
    const auto starts = startTimes.size();
    // Killing the helper queued a reconnect. The quit has turned `shouldRun` off, so when the
    // job's time comes it starts nothing.
    Scheduler::advance(10);
    EXPECT_EQ(startTimes.size(), starts);
}

TEST_F(PersistentResourceGuardTest, FinishNormallyWithNoHelperStartableGivesUpAfterThreeStarts) {
    useExecutable(std::nullopt);
    leaveRecord(PersistentGuardPaths::slapReceipt());
    std::vector<double> pauses;
    // The pauses are noted and not waited out. Three attempts have two pauses of 0.08 s between
    // them and none after the last.
    pause = [&](double seconds) { pauses.push_back(seconds); };
    Guard::finishNormally();
    EXPECT_EQ(startTimes.size(), 3u);
    EXPECT_EQ(pauses, (std::vector<double>{0.08, 0.08}));
    EXPECT_EQ(logCountOf(guardClientTestNoStartLine), 3);
    EXPECT_FALSE(read(&Guard::ClientState::shouldRun));
    Scheduler::advance(10);
    EXPECT_EQ(startTimes.size(), 3u);
}

TEST_F(PersistentResourceGuardTest, AQuitWithoutALiveHelperStartsOneOnlyForWhatIsLeftToRestore) {
    const auto directory = GlobeKey::supportDirectory();
    // Makes a setup step for one file. The path is captured by value, as the step runs in the
    // loop, long after the expression that built it has ended.
    const auto record = [this](fs::path path) { return [this, path] { leaveRecord(path); }; };
    struct Case {
        std::string name;
        std::function<void()> before;
        bool startsHelper;
    };
    const std::vector<Case> cases = {
        {"a run that never used the guard", {}, false},
        {"its helper died holding nothing",
         [&] {
             ASSERT_TRUE(Guard::start());
             killCurrentHelper();
         },
         false},
        {"a Globe receipt", record(directory / std::string(GlobeKey::RecordNames::receipt)), true},
        {"a Globe receipt half cleared",
         record(directory / std::string(GlobeKey::RecordNames::receiptClearing)), true},
        {"a Globe repair journal", record(directory / std::string(GlobeKey::RecordNames::repairJournal)),
         true},
        {"an accelerometer receipt", record(PersistentGuardPaths::slapReceipt()), true},
        {"an older generation's accelerometer receipt",
         record(PersistentGuardPaths::legacySlapReceipts().back()), true},
        {"a Globe repair still pending",
         [] {
             std::lock_guard lock(Guard::state().lock);
             Guard::state().pendingLegacyGlobeRepair = 2;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row has no setup, and calling an empty std::function would throw.
        if (c.before) c.before();
        // Cleared after the setup and before the quit: one row starts and kills a helper in its
        // setup, and that start must not be counted as the quit's.
        startTimes.clear();
        fs::remove(folder / "requests.jsonl");
        clearLog();

        Guard::finishNormally();
        EXPECT_EQ(startTimes.size(), c.startsHelper ? 1u : 0u);
        const std::vector<std::string> told = {"hello", "normalExit"};
        EXPECT_EQ(messages(), c.startsHelper ? told : std::vector<std::string>());
        EXPECT_EQ(logCountOf(guardClientTestNoStartLine), 0);
        EXPECT_FALSE(current()) << "print guard shows no helper";
        EXPECT_FALSE(read(&Guard::ClientState::shouldRun));
        // Ten seconds is twice the longest reconnect delay, so a job still in the queue would have
        // run by now.
        Scheduler::advance(10);
        EXPECT_EQ(startTimes.size(), c.startsHelper ? 1u : 0u) << "nothing reconnects after the quit";

        // Each row must have a single reason to start a helper, so both the files and the pending
        // repair are taken away before the next.
        removeRecords();
        std::lock_guard lock(Guard::state().lock);
        Guard::state().pendingLegacyGlobeRepair.reset();
    }
}

TEST_F(PersistentResourceGuardTest, InAHelperProcessTheClientDoesNothing) {
    // The arguments have the form of a real helper's command line, so the role is that of a
    // helper. Every client call below must then refuse before it looks for a program to start.
    useGuardRole(std::vector<std::string>{helperPath, "--globe-guard", "812", "--resource-guard-v3", "s",
                                          "100", "5", "boot"});
    EXPECT_FALSE(Guard::start());
    Guard::finishNormally();
    Guard::retryGlobeReconcile();
    EXPECT_FALSE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    EXPECT_FALSE(Guard::dropGlobe(std::nullopt));
    EXPECT_FALSE(Guard::repairGlobeSystem(-2));
    EXPECT_FALSE(Guard::acquireSlap());
    EXPECT_FALSE(Guard::confirmSlapGrowth());
    EXPECT_FALSE(Guard::releaseSlap());
    EXPECT_FALSE(Guard::prepareLegacyGlobeBeforeStart(true));
    Scheduler::advance(10);
    EXPECT_TRUE(startTimes.empty());
    EXPECT_FALSE(read(&Guard::ClientState::shouldRun));
    // The refused repair isn't kept for later either, so nothing would be sent on a future
    // reconnect.
    EXPECT_FALSE(read(&Guard::ClientState::pendingLegacyGlobeRepair));
}

TEST_F(PersistentResourceGuardTest, TheHandOffFileIsNamedAfterTheBundleIdentifier) {
    struct Case {
        std::optional<std::string> identifier;
        std::string name;
    };
    // The bundle is shared by the whole process, so the built-in identifier is kept here and put
    // back at the end. Otherwise later tests would look for differently named files.
    const auto built = platform::foundation::Bundle::main().bundleIdentifier();
    const std::vector<Case> cases = {
        {"ru.quorvel.app.dev", "resource-guard-v3-ru.quorvel.app.dev.json"},
        {std::nullopt, "resource-guard-v3-ru.quorvel.app.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::foundation::Bundle::main().setBundleIdentifier(c.identifier);
        EXPECT_EQ(Guard::metadataURL().filename(), c.name);
        EXPECT_EQ(Guard::metadataURL().parent_path(), GlobeKey::supportDirectory());
        ASSERT_TRUE(Guard::start());
        const auto record = handOff();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->session, current()->session);
        EXPECT_EQ(platform::system::fileMode(Guard::metadataURL()), mode_t(0600));
        // Ends this row's helper, so that the next start makes a new connection and writes its
        // record under the new name.
        Guard::finishNormally();
    }
    platform::foundation::Bundle::main().setBundleIdentifier(built);
}

TEST_F(PersistentResourceGuardTest, TheHandOffRecordNeedsEveryKey) {
    const PersistentGuardHelperMetadata metadata{3,
                                                 {4100, 1700000000, 12},
                                                 {4000, 1690000000, 999999},
                                                 "boot-1",
                                                 "0d7c5a1e-2b8f-4c3d-9e6a-1f2b3c4d5e6f"};
    // The round trip comes first: it shows that the full record decodes, so each failure in the
    // loop is due to the one key that was taken out.
    const nlohmann::json encoded = metadata;
    EXPECT_EQ(encoded.get<PersistentGuardHelperMetadata>(), metadata);
    for (const auto* key : {"version", "helper", "parent", "bootID", "session"}) {
        SCOPED_TRACE(key);
        auto partial = encoded;
        partial.erase(key);
        EXPECT_ANY_THROW(partial.get<PersistentGuardHelperMetadata>());
    }
}

// ---------------------------------------------------------------------------------------------
// Older helper

TEST_F(PersistentResourceGuardTest, AnExactOlderHelperIsRetiredOnceTheLeaseIsAccepted) {
    struct Case {
        std::string how;
        int signal;
    };
    // "stay" ends at SIGTERM, while "ignoreTerm" outlasts it and has to be killed. The signal in
    // the recorded end tells which of the two steps worked.
    for (const auto& c : {Case{"stay", SIGTERM}, Case{"ignoreTerm", SIGKILL}}) {
        SCOPED_TRACE(c.how);
        auto& legacy = startLegacy(helperPath, legacyArguments(), c.how);
        ASSERT_GT(legacy.pid, 1);
        EXPECT_TRUE(Guard::ensureGlobe(legacy.pid, std::nullopt));
        // The end arrives through a callback some time after the process dies, so it is waited for
        // and not read at once.
        ASSERT_TRUE(guardClientTestWaitFor([&] { return legacy.ended().has_value(); }));
        EXPECT_EQ(legacy.ended(), (ChildTermination{ChildTermination::Kind::signaled, c.signal}));
        // Retired once: the record is gone from the connection.
        EXPECT_FALSE(current()->legacyPID);
    }
}

TEST_F(PersistentResourceGuardTest, AnOlderHelperThatIsNotExactlyOursIsLeftRunning) {
    const std::string link = (folder / "helper-link").string();
    fs::create_symlink(helperPath, link);
    struct Case {
        std::string name;
        std::string clientExecutable;
        std::function<Legacy&()> start;
    };
    // Each row differs from an exact older helper in one respect: the parent id it was given, the
    // parent it really has, or its executable path. The lease is still accepted, but the process
    // isn't kept for retiring.
    const std::vector<Case> cases = {
        {"another parent id in its arguments", helperPath,
         [&]() -> Legacy& {
             return startLegacy(helperPath, {"--globe-guard", "4242"});
         }},
        {"another parent process", helperPath,
         [&]() -> Legacy& {
             // The shell runs the helper in the background and waits, so the helper's parent is
             // the shell and not this test, although its arguments name this test. `$0` is the
             // helper's path and `$1` our pid.
             return startLegacy("/bin/sh", {"-c", "exec \"$0\" --globe-guard \"$1\" & wait", helperPath,
                                            std::to_string(::getpid())});
         }},
        {"started through a link, so another executable path", link,
         [&]() -> Legacy& { return startLegacy(link, legacyArguments()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useExecutable(c.clientExecutable);
        auto& legacy = c.start();
        ASSERT_GT(legacy.pid, 1);
        EXPECT_TRUE(Guard::ensureGlobe(legacy.pid, std::nullopt));
        EXPECT_FALSE(current()->legacyPID);
        const auto descriptor = platform::system::ProcessDescriptor::open(legacy.pid);
        ASSERT_TRUE(descriptor.valid());
        // False means that the process was still running after 0.1 s. The descriptor was opened
        // beforehand, so the wait is tied to that process.
        EXPECT_FALSE(descriptor.waitForExit(0.1));
        // The next row uses another executable, which a client takes up when it starts a new
        // helper.
        Guard::finishNormally();
    }
}

TEST_F(PersistentResourceGuardTest, TheConnectionsOwnHelperIsNeverTakenForAnOlderOne) {
    ASSERT_TRUE(Guard::start());
    const auto connection = current();
    // The pid given as the older helper's is that of the current one. Its program, arguments and
    // parent would all fit, so without a separate check the client would end the helper it has
    // just leased from.
    EXPECT_TRUE(Guard::ensureGlobe(connection->helperIdentity.pid, std::nullopt));
    EXPECT_FALSE(connection->legacyPID);
    // A second lease over the same connection shows that the helper survived. The single greeting
    // in the list below confirms that it was not replaced.
    EXPECT_TRUE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    EXPECT_EQ(current(), connection);
    EXPECT_FALSE(connection->helperIsGone());
    EXPECT_EQ(messages(), (std::vector<std::string>{"hello", "addGlobe", "addGlobe"}));
}

// ---------------------------------------------------------------------------------------------
// Operations

TEST_F(PersistentResourceGuardTest, ReconcileAsksOnEveryCallForWhatTheSettingsWant) {
    struct Case {
        bool wanted;
        std::vector<std::string> expected;
        std::string failureLine;
    };
    // Two calls send two requests, although nothing changed between them: the client relies on the
    // helper's answer each time and not on what it remembers.
    const std::vector<Case> cases = {
        {true,
         {"hello", "addGlobe", "addGlobe"},
         "globe: helper не завершил arm — системную роль не считаю захваченной"},
        {false,
         {"hello", "dropGlobe", "dropGlobe"},
         "globe: helper ещё не завершил restore — receipt+flock сохранены"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        fs::remove(folder / "requests.jsonl");
        wantGlobe(c.wanted);
        GlobeKey::reconcile();
        GlobeKey::reconcile();
        EXPECT_EQ(messages(), c.expected);
        EXPECT_EQ(logCountOf(c.failureLine), 0);
        Guard::finishNormally();
    }
    // Refused: the line says so.
    script(R"([{}, {"reply": "busy"}, {"reply": "staleState"}])");
    // The helper before this was dismissed in the loop, so a new one reads the script: a good
    // greeting, "busy" for addGlobe, then "staleState" for dropGlobe.
    wantGlobe(true);
    GlobeKey::reconcile();
    EXPECT_EQ(logCountOf("globe: helper не завершил arm — системную роль не считаю захваченной"), 1);
    wantGlobe(false);
    GlobeKey::reconcile();
    EXPECT_EQ(logCountOf("globe: helper ещё не завершил restore — receipt+flock сохранены"), 1);
    // A refused drop is reported twice, by the client with this line and by the caller with the
    // one above.
    EXPECT_EQ(logCountOf("resource-сторож: не подтвердил снятие аренды 🌐"), 1);
}

TEST_F(PersistentResourceGuardTest, RestoreSystemActionSendsTheAbsentMarkerBeforeAnyGreeting) {
    GlobeKey::restoreSystemAction();
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, ResourceGuardMessage::repairLegacyGlobe);
    // The field is unsigned, so the marker -2 travels as 2^64 - 2 = 18446744073709551614.
    EXPECT_EQ(sent[0].value, std::optional<std::uint64_t>(18446744073709551614u));
    EXPECT_FALSE(read(&Guard::ClientState::pendingLegacyGlobeRepair));
    // The repair went out on a connection that hasn't been greeted, and its success doesn't make
    // the connection ready.
    EXPECT_FALSE(current()->isReady);
}

TEST_F(PersistentResourceGuardTest, ARepairAnsweredBusyStaysPendingAndGoesBeforeTheNextGreeting) {
    script(R"([{"reply": "busy"}])");
    GlobeKey::restoreSystemAction();
    EXPECT_EQ(logCountOf("globe: явный restore ещё не подтверждён helper; он продолжает retry"), 1);
    EXPECT_EQ(read(&Guard::ClientState::pendingLegacyGlobeRepair), std::optional<std::int64_t>(-2));
    EXPECT_TRUE(read(&Guard::ClientState::reconnectScheduled));
    // The queued job repeats the repair first and greets after it succeeds. The last message,
    // dropGlobe, comes from the reconcile that follows a greeting.
    Scheduler::advance(0.15);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"repairLegacyGlobe", "repairLegacyGlobe", "hello", "dropGlobe"}));
    const auto sent = requests();
    EXPECT_EQ(sent[1].value, std::optional<std::uint64_t>(18446744073709551614u));
    EXPECT_FALSE(read(&Guard::ClientState::pendingLegacyGlobeRepair));
}

TEST_F(PersistentResourceGuardTest, AcquireSlapTellsEachRefusalApart) {
    struct Case {
        std::string reply;
        bool result;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"ok", true, ""},
        {"busy", false, "шлепок: датчик занят другой сборкой Quorvel"},
        {"idleChanged", false, "шлепок: обнаружен уже активный поток — не вмешиваюсь"},
        {"staleState", false, "шлепок: сторож продолжает безопасную остановку старого потока"},
        {"failed", false, "шлепок: сторож не смог включить датчик"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        clearLog();
        // The first step answers the greeting, which acquireSlap() sends by itself because no
        // start came before. The second is the answer under test.
        script(R"([{}, {"reply": ")" + c.reply + R"("}])");
        EXPECT_EQ(Guard::acquireSlap(), c.result);
        const auto lines = logged();
        // Lines are counted by their prefix as well as by full text, so a refusal that also logged
        // another reason would be noticed.
        const auto slapLines = std::count_if(lines.begin(), lines.end(),
                                             [](const std::string& l) { return l.starts_with("шлепок: "); });
        EXPECT_EQ(slapLines, c.line.empty() ? 0 : 1);
        if (!c.line.empty()) {
            EXPECT_EQ(logCountOf(c.line), 1);
        }
        // A running helper keeps its script, so it is dismissed for the next row to get its own
        // answer.
        Guard::finishNormally();
    }
}

TEST_F(PersistentResourceGuardTest, ConfirmAndReleaseGoOutOnlyOnAReadyConnection) {
    // The helper they find is not greeted: nothing is sent to it.
    EXPECT_FALSE(Guard::confirmSlapGrowth());
    // Nothing is sent, yet the release still logs that the stop is unproven. The confirmation
    // before it logs no such line, so the count below is one.
    EXPECT_FALSE(Guard::releaseSlap());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(logCountOf("шлепок: OFF ещё не доказан; сторож удерживает lock/receipt и повторяет"), 1);
    Guard::finishNormally();
    // The quit has added its own greeting and farewell to the log; they are removed before the
    // second half counts messages.
    fs::remove(folder / "requests.jsonl");

    script(R"([{}, {}, {"reply": "staleState"}, {}])");
    ASSERT_TRUE(Guard::start());
    EXPECT_TRUE(Guard::confirmSlapGrowth());
    // The steps are used in order: greeting, confirmation, a release answered "staleState" and one
    // that succeeds. The resource is kept after the refusal, so the caller may ask again. The log
    // isn't cleared, which makes the line's total two.
    EXPECT_FALSE(Guard::releaseSlap());
    EXPECT_TRUE(Guard::releaseSlap());
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"hello", "confirmSlapGrowth", "releaseSlap", "releaseSlap"}));
    EXPECT_EQ(logCountOf("шлепок: OFF ещё не доказан; сторож удерживает lock/receipt и повторяет"), 2);
}

TEST_F(PersistentResourceGuardTest, OwnerChecksInTheApplicationComeFromTheCurrentConnection) {
    EXPECT_FALSE(Guard::globeReceiptOwner());
    EXPECT_FALSE(Guard::globeHelperIdentity());
    std::shared_ptr<PersistentGuardConnection> started;
    {
        std::lock_guard lock(Guard::state().lock);
        started = Guard::connectionLocked();
    }
    ASSERT_TRUE(started);
    // Not greeted yet: it has a helper, but owns nothing.
    EXPECT_FALSE(Guard::globeReceiptOwner());
    EXPECT_EQ(Guard::globeHelperIdentity(), started->helperIdentity);
    ASSERT_TRUE(Guard::start());
    const auto self = persistentGuardProcessIdentity(::getpid());
    ASSERT_TRUE(self);
    // The owner is the application and not its helper: this process's pid and start time, with the
    // connection's boot and session.
    EXPECT_EQ(Guard::globeReceiptOwner(),
              ResourceGuardOwnershipIdentity(*self, started->bootID, started->session));
    // The right to restore and the watching of a parent belong to the helper role, so both are
    // false here even for the true owner.
    EXPECT_FALSE(Guard::helperMayRestoreGlobe(*Guard::globeReceiptOwner()));
    EXPECT_FALSE(Guard::helperWatchesProcess(::getpid()));
}

TEST_F(PersistentResourceGuardTest, OwnerChecksInAHelperFollowItsCommandLine) {
    const std::string session = "9b2f4e1a-7c3d-4a5b-8e6f-0a1b2c3d4e5f";
    const ResourceGuardOwnershipIdentity owner({812, 100, 5}, "B", session);
    useGuardRole(std::vector<std::string>{helperPath, "--globe-guard", "812", "--resource-guard-v3", session,
                                          "100", "5", "B"});
    EXPECT_EQ(Guard::globeReceiptOwner(), owner);
    struct Case {
        std::string name;
        ResourceGuardOwnershipIdentity owner;
        bool mayRestore;
    };
    // Pid, both parts of the start time and the boot must all match the command line. The session
    // may differ, so a new helper can restore what an earlier one of the same application took.
    const std::vector<Case> cases = {
        {"the same owner", owner, true},
        {"an earlier session of the same application", {{812, 100, 5}, "B", "another"}, true},
        {"another boot", {{812, 100, 5}, "C", session}, false},
        {"another start second", {{812, 101, 5}, "B", session}, false},
        {"another start microsecond", {{812, 100, 6}, "B", session}, false},
        {"another process", {{813, 100, 5}, "B", session}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Guard::helperMayRestoreGlobe(c.owner), c.mayRestore) << c.name;
    EXPECT_TRUE(Guard::helperWatchesProcess(812));
    EXPECT_FALSE(Guard::helperWatchesProcess(813));

    // The start second contains a letter O in place of a zero, so it isn't a number. The command
    // line then gives no owner, and nothing may be restored.
    useGuardRole(std::vector<std::string>{helperPath, "--globe-guard", "812", "--resource-guard-v3", session,
                                          "1O0", "5", "B"});
    EXPECT_FALSE(Guard::globeReceiptOwner());
    EXPECT_FALSE(Guard::helperMayRestoreGlobe(owner));
}

TEST_F(PersistentResourceGuardTest, AnOwnerCountsAsAliveUnlessProvenGone) {
    GuardIdentityFakeSystem system("B");
    system.records[700] = {100, 5};
    system.probes[701] = EPERM; // exists, unreadable
    // The role keeps a pointer to the local fake. The last line of the test puts the default
    // sources back while the fake still exists.
    useGuardRole(Guard::RoleSources{Guard::ownProcessArguments, &system});
    struct Case {
        std::string name;
        ResourceGuardOwnershipIdentity owner;
        bool alive;
    };
    // Uncertainty counts as alive: pid 701 exists but can't be read. A start time that differs by
    // one microsecond means the pid was given to another process, and another boot rules the owner
    // out even when pid and start time match.
    const std::vector<Case> cases = {
        {"exactly alive", {{700, 100, 5}, "B", "s"}, true},
        {"unknown", {{701, 100, 5}, "B", "s"}, true},
        {"reused", {{700, 100, 6}, "B", "s"}, false},
        {"no such process", {{702, 100, 5}, "B", "s"}, false},
        {"an earlier boot", {{700, 100, 5}, "A", "s"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Guard::ownerIsExactlyAlive(c.owner), c.alive) << c.name;
    useGuardRole(Guard::RoleSources{});
}

// ---------------------------------------------------------------------------------------------
// Exchange limits and the request counter

TEST_F(PersistentResourceGuardTest, AGreetingAndOtherRequestsHaveTheirOwnReplyLimits) {
    // Greeted first with the tests' limits, so that the helper's start-up doesn't count.
    script(R"([{}, {"delay": 0.5}, {"delay": 0.5}])");
    ASSERT_TRUE(Guard::start());
    const auto connection = current();
    {
        auto& client = Guard::state();
        std::lock_guard lock(client.lock);
        // The scripted delay of 0.5 s lies between the two limits, 0.2 s and 1.5 s, so the same
        // lateness passes for one kind of request and fails for the other.
        connection->helloLimit = 0.2;
        connection->requestLimit = 1.5;
    }
    // A reply 0.5 s late is within the request limit...
    EXPECT_TRUE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    EXPECT_FALSE(connection->transportBroken);
    // ...but past the greeting's.
    EXPECT_FALSE(connection->exchange(ResourceGuardMessage::hello));
}

TEST_F(PersistentResourceGuardTest, AConnectionWhoseCounterWrappedSendsNothingMore) {
    ASSERT_TRUE(Guard::start());
    {
        auto& client = Guard::state();
        std::lock_guard lock(client.lock);
        // Ids begin at 1, so 0 stands for a counter that has run past its largest value. Sending
        // on would use ids a second time.
        client.connection->nextRequestID = 0;
    }
    EXPECT_FALSE(Guard::ensureGlobe(std::nullopt, std::nullopt));
    EXPECT_TRUE(current()->transportBroken);
    // The request is refused before anything is written, so the helper's log still ends with the
    // greeting.
    EXPECT_EQ(messages(), std::vector<std::string>{"hello"});
}

// ---------------------------------------------------------------------------------------------
// Settling the older generation's Globe state before start

class GuardMigrationTest : public PersistentResourceGuardTest {
  protected:
    void SetUp() override {
        PersistentResourceGuardTest::SetUp();
        // The migration decides from the record files it finds, so leftovers of an earlier test
        // would change its plan.
        fs::remove_all(GlobeKey::supportDirectory());
    }
    static void putRecord(const std::string& name, const std::string& text) {
        // The directory was removed in SetUp(), so asking for its path here is also what makes it
        // exist before the file is opened.
        std::ofstream(GlobeKey::supportDirectory() / name, std::ios::binary) << text;
    }
    // A script of `count` equal steps.
    void scriptRepeating(const std::string& step, int count) {
        std::string steps = "[";
        // The comma goes before each step but the first, so a count of 2 gives "[step,step]" and
        // the array stays valid JSON.
        for (int i = 0; i < count; ++i) steps += (i ? "," : "") + step;
        script(steps + "]");
    }
    static std::string failLine() { return "globe migration: helper продолжает retry; запуск fail closed"; }

    // A helper that keeps answering "staleState" is asked once, then after every 0.12 s pause that
    // ends before the deadline; then the repair stays pending for the reconnects.
    void expectAskedUntilTheDeadline(bool explicitRepair, double wait, std::int64_t previous) {
        // 400 steps outlast the longest case, 20 s with a request every 0.12 s, about 167. If the
        // script ran out, the next request would get a good reply and the retries would end early.
        scriptRepeating(R"({"reply": "staleState"})", 400);
        const double began = platform::dispatch::Clock::uptime();
        EXPECT_FALSE(Guard::prepareLegacyGlobeBeforeStart(explicitRepair));
        const double took = platform::dispatch::Clock::uptime() - began;
        EXPECT_GE(took, wait);
        // The deadline is checked between pauses, so the last pause may run past it by less than
        // 0.12 s; the small extra is for rounding.
        EXPECT_LT(took, wait + 0.12 + 1e-6);
        const auto sent = requests();
        // For 4 s this is 33.3 rounded up to 34, for 20 s it is 167. One request more or less is
        // allowed, depending on how the sum of pauses meets the deadline.
        EXPECT_NEAR(double(sent.size()), std::ceil(wait / 0.12), 1.0);
        for (const auto& frame : sent) {
            EXPECT_EQ(frame.message, ResourceGuardMessage::repairLegacyGlobe);
            EXPECT_EQ(frame.value, std::optional<std::uint64_t>(static_cast<std::uint64_t>(previous)));
        }
        EXPECT_EQ(logCountOf(failLine()), 1);
        EXPECT_EQ(read(&Guard::ClientState::pendingLegacyGlobeRepair), std::optional<std::int64_t>(previous));
        EXPECT_TRUE(read(&Guard::ClientState::reconnectScheduled));
        // One start for all the requests: a "staleState" answer keeps the helper and its
        // connection.
        EXPECT_EQ(startTimes.size(), 1u);
    }
};

TEST_F(GuardMigrationTest, WithNothingToSettleItSucceedsWithoutAHelper) {
    EXPECT_TRUE(Guard::prepareLegacyGlobeBeforeStart(false));
    EXPECT_TRUE(startTimes.empty());
    EXPECT_FALSE(current());
    // Success here doesn't turn the client on, so no reconnect would start a helper later.
    EXPECT_FALSE(read(&Guard::ClientState::shouldRun));
}

TEST_F(GuardMigrationTest, ALockHeldByAnotherProcessFailsAtOnceAndTouchesNothing) {
    const auto lockPath = GlobeKey::globeLockURL();
    // Two pipes keep the processes in step: one tells the test that the lock is taken, the other
    // keeps the holder alive until the test closes its end.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // A separate process is needed so that the lock belongs to someone else, as it would with
    // another running helper.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(release[1]); // so the parent's close ends our wait
        ::close(ready[0]);
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        // The child can't report through the test framework, so it sends one letter: 'y' if the
        // file was opened and locked, 'n' otherwise.
        char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    putRecord("globe-fn-receipt", "2");
    // An old receipt with the value 2 and a current value of 0 give the migration something to put
    // back. Without them, finding nothing changed would prove little.
    ASSERT_TRUE(GlobeKey::writeAndApply(0));

    EXPECT_FALSE(Guard::prepareLegacyGlobeBeforeStart(true));
    EXPECT_EQ(logCountOf("globe migration: общий lock занят живым/зависшим helper — ничего не трогаю"), 1);
    // Still 0 and not the receipt's 2, although the repair was asked for explicitly. The lock is
    // tested before anything is written or started.
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(0));
    EXPECT_TRUE(startTimes.empty());

    ::close(release[1]);
    // The closed pipe ends the holder's read and it exits. Waiting for it leaves no zombie process
    // behind.
    int status = 0;
    ::waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
}

TEST_F(GuardMigrationTest, ABlockedPlanIsLoggedWithItsReason) {
    // An older receipt naming a live process other than this one (our parent).
    putRecord("globe-fn-receipt", "2\n" + std::to_string(::getppid()));
    // The receipt holds the value and, on a second line, the pid of its owner. The test's parent
    // is alive while the test runs, so the take may still be in use and its value is left in
    // place.
    EXPECT_FALSE(Guard::prepareLegacyGlobeBeforeStart(false));
    EXPECT_EQ(logCountOf("globe migration: blocked (legacy PID alive)"), 1);
    EXPECT_TRUE(startTimes.empty());
}

TEST_F(GuardMigrationTest, AConfirmedRepairSucceedsAndIsNoLongerPending) {
    // The older take is still in force: its value comes back first, then the helper confirms.
    putRecord("globe-fn-receipt", "2");
    // The current value 0 is the one the older take had set, which tells the migration that the
    // take is still in force.
    ASSERT_TRUE(GlobeKey::writeAndApply(0));
    EXPECT_TRUE(Guard::prepareLegacyGlobeBeforeStart(false));
    EXPECT_EQ(GlobeKey::rawValue(), std::optional<std::int64_t>(2));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    // One request and no greeting: the repair is sent as soon as a helper runs, and its good
    // answer is enough to succeed.
    EXPECT_EQ(sent[0].message, ResourceGuardMessage::repairLegacyGlobe);
    EXPECT_EQ(sent[0].value, std::optional<std::uint64_t>(2));
    EXPECT_FALSE(read(&Guard::ClientState::pendingLegacyGlobeRepair));
    EXPECT_TRUE(read(&Guard::ClientState::shouldRun));
    EXPECT_EQ(logCountOf("globe migration: helper подтвердил restore+retire"), 1);
}

TEST_F(GuardMigrationTest, AHelperThatIsNotReadyIsAskedEveryPauseForFourSecondsAtStart) {
    putRecord("globe-fn-receipt", "2");
    ASSERT_TRUE(GlobeKey::writeAndApply(0));
    // The receipt supplies the 2 that each request must carry. With a reply of "staleState" every
    // time, 4 s allow about 34 requests.
    expectAskedUntilTheDeadline(false, 4.0, 2);
}

TEST_F(GuardMigrationTest, AnExplicitRepairIsAskedForTwentySeconds) {
    // There is no receipt here, so the requests carry the absent marker -2, and the longer wait
    // allows about 167 of them.
    expectAskedUntilTheDeadline(true, 20.0, -2);
}

TEST_F(GuardMigrationTest, ALiveHelperThatStaysSilentFailsAtOnce) {
    // This makes a new client, so it comes before the first start. The short limit keeps the real
    // wait for the missing reply to 0.2 s.
    useReplyLimit(0.2);
    script(R"([{"hang": true}])");
    const double began = platform::dispatch::Clock::uptime();
    EXPECT_FALSE(Guard::prepareLegacyGlobeBeforeStart(true));
    // Less than one 0.12 s pause of virtual time has passed, so the client gave up without a
    // second try. A silent helper may still be at work, unlike one that answers "staleState" or
    // has died.
    EXPECT_LT(platform::dispatch::Clock::uptime() - began, 0.12);
    // One request only; a helper still starting up may log it after the client gave up on it.
    EXPECT_TRUE(guardClientTestWaitFor([&] { return !requests().empty(); }));
    EXPECT_EQ(requests().size(), 1u);
    ASSERT_TRUE(current());
    EXPECT_TRUE(current()->transportBroken);
    EXPECT_EQ(logCountOf(failLine()), 1);
    EXPECT_EQ(read(&Guard::ClientState::pendingLegacyGlobeRepair), std::optional<std::int64_t>(-2));
}

TEST_F(GuardMigrationTest, AHelperThatDiesIsReplacedOnTheNextPass) {
    // The first helper ends at the repair; the one started after it confirms.
    script(R"([{"exit": 3}])");
    int started = 0;
    executable = [&]() -> std::optional<fs::path> {
        // The script is changed just before the second helper is launched, so that one starts with
        // an empty script and confirms. This function replaces the one that fills `startTimes`,
        // hence the separate counter.
        if (++started == 2) script("[]");
        return fs::path(helperPath);
    };
    EXPECT_TRUE(Guard::prepareLegacyGlobeBeforeStart(true));
    EXPECT_EQ(started, 2);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    // Different sessions show that the repair was repeated to a new helper and not sent twice to
    // the one that exited.
    EXPECT_NE(sent[0].session, sent[1].session);
    EXPECT_FALSE(read(&Guard::ClientState::pendingLegacyGlobeRepair));
}

} // namespace
} // namespace quorvel::test
