// The scripted guard helper the guard tests talk to, started as the application starts its helper:
// the guard command line, pipes on its standard streams, the child-process path of the platform.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "support/PlatformFixture.hpp"

namespace platform::system {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// ChildTermination. A failed comparison then reads "exited 3" instead of a dump of bytes.
static void PrintTo(const ChildTermination& termination, std::ostream* os) {
    switch (termination.kind) {
    case ChildTermination::Kind::exited: *os << "exited " << termination.code; break;
    case ChildTermination::Kind::signaled: *os << "signaled " << termination.code; break;
    case ChildTermination::Kind::unknown: *os << "ended unknown"; break;
    }
}
} // namespace platform::system

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using platform::system::ChildProcess;
using platform::system::ChildTermination;
using ReadResult = ResourceGuardProtocolIO::ReadResult;

// The path of the helper program comes from the build as a macro.
const std::string scriptedGuardTestHelper = QUORVEL_SCRIPTED_GUARD_HELPER;
// The command line and the frames share this one session, so a reply with another session can only
// come from a script step that sets it.
const std::string scriptedGuardTestSession = "5f0c2a7e-93b1-4d6a-8e24-b7c1d09f3a58";
// A reply that comes at all comes long before this; the wait ends with it.
constexpr double scriptedGuardTestPatience = 10.0;

// Results are compared as text, so a mismatch shows the whole frame as JSON, and a missing frame
// shows whether the stream ended or the read failed.
std::string scriptedGuardTestText(const ReadResult& result) {
    switch (result.kind) {
    case ReadResult::Kind::frame: return "frame " + nlohmann::json(*result.frame).dump();
    case ReadResult::Kind::eof: return "eof";
    case ReadResult::Kind::invalid: return "invalid";
    }
    // The cases above all return; this only gives the function a value on the path after the
    // switch.
    return {};
}

std::string scriptedGuardTestText(const ResourceGuardFrame& frame) {
    // Wrapping the expected frame as a read result sends both sides of a comparison through the
    // same formatting.
    return scriptedGuardTestText(ReadResult::ofFrame(frame));
}

// The end of one helper, as its termination handler reported it.
struct ScriptedGuardTestEnd {
    std::mutex m;
    std::condition_variable changed;
    std::optional<ChildTermination> termination;

    // Waits up to ten seconds and returns an empty optional if the helper has not ended by then.
    // The predicate covers spurious wakeups and an end that was reported before the wait began.
    // The termination stays stored, so a test and TearDown can both wait on the same helper.
    std::optional<ChildTermination> wait() {
        std::unique_lock lock(m);
        changed.wait_for(lock, std::chrono::duration<double>(scriptedGuardTestPatience),
                         [&] { return termination.has_value(); });
        return termination;
    }
};

// Owns this process's ends of the two pipes. A descriptor of -1 means closed, which lets a test
// close one early and the destructor run over it again without closing a number that may have been
// reused.
struct ScriptedGuardTestHelper {
    std::optional<ChildProcess> process;
    std::string error;
    int requests = -1;  // the helper's standard input
    int responses = -1; // its standard output
    // Shared with the termination handler, which may still run after this struct is gone.
    std::shared_ptr<ScriptedGuardTestEnd> end = std::make_shared<ScriptedGuardTestEnd>();

    ~ScriptedGuardTestHelper() {
        closeRequests();
        closeResponses();
    }
    // Closing the only write end is what the helper sees as the end of its input.
    void closeRequests() {
        if (requests >= 0) ::close(requests);
        requests = -1;
    }
    void closeResponses() {
        if (responses >= 0) ::close(responses);
        responses = -1;
    }
};

class ScriptedGuardHelperTest : public test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "scripted-guard-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so the folder name is taken from
        // pattern after the call, not before.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        log = folder / "requests.jsonl";
        ::unsetenv("QUORVEL_SCRIPTED_GUARD");
        ::unsetenv("QUORVEL_SCRIPTED_GUARD_LOG");
    }
    void TearDown() override {
        // Every helper ends with its input; none is left running for the next test.
        for (auto& helper : helpers) {
            // Input is closed before the wait, because a helper that is still reading would
            // otherwise not end and the wait would use up its ten seconds. A helper that failed to
            // launch has no process and no handler call to wait for, so it is skipped.
            helper->closeRequests();
            if (helper->process) {
                EXPECT_TRUE(helper->end->wait());
            }
        }
        helpers.clear();
        ::unsetenv("QUORVEL_SCRIPTED_GUARD");
        ::unsetenv("QUORVEL_SCRIPTED_GUARD_LOG");
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        PlatformTest::TearDown();
    }

    // The command line the application gives its helper, for this process as the parent.
    ResourceGuardCommandLine commandLine() const {
        // The parent is described by its process ID together with its start time and the boot
        // session, so a reused ID alone would not match. Calling this again in the same process
        // describes the same parent, which lets a test rebuild the line and compare it with what
        // the helper received.
        ResourceGuardCommandLine line;
        line.parentPID = ::getpid();
        line.session = scriptedGuardTestSession;
        const auto start = platform::system::processStartTime(::getpid());
        EXPECT_TRUE(start);
        if (start) {
            line.startSeconds = start->seconds;
            line.startMicroseconds = start->microseconds;
        }
        line.bootID = platform::system::bootSessionID().value_or("no-boot-id");
        return line;
    }

    // Starts `path` with `arguments` (after the program name) and the script, if any, as its
    // environment names it; every request it gets goes to `log`.
    ScriptedGuardTestHelper& start(const std::string& path, const std::vector<std::string>& arguments,
                                   const std::optional<std::string>& script = std::nullopt) {
        if (script) {
            // The number is taken before the new helper is added, so the first start in a test
            // uses script-0.json and scripts of earlier helpers are not overwritten.
            const auto file = folder / ("script-" + std::to_string(helpers.size()) + ".json");
            // The temporary stream is destroyed at the end of this statement, so the script is
            // flushed and closed before the helper starts.
            std::ofstream(file) << *script;
            ::setenv("QUORVEL_SCRIPTED_GUARD", file.c_str(), 1);
        } else {
            ::unsetenv("QUORVEL_SCRIPTED_GUARD");
        }
        ::setenv("QUORVEL_SCRIPTED_GUARD_LOG", log.c_str(), 1);

        // The vector holds pointers, so the returned reference stays valid when a later start
        // makes the vector grow.
        auto& helper = *helpers.emplace_back(std::make_unique<ScriptedGuardTestHelper>());
        // Index 0 is the read end and index 1 the write end: the child gets input[0] and
        // output[1], this process keeps the other two. O_CLOEXEC keeps the kept ends out of other
        // children; a second helper holding a copy of input[1] would leave the first one's input
        // open after closeRequests.
        int input[2], output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        // The handler captures the shared end, not the helper. Once launched, this process closes
        // its copies of the child's ends; if output[1] stayed open here, reading the responses
        // would not reach eof when the child exits.
        auto launch = ChildProcess::launch(path, arguments, input[0], output[1],
                                           [end = helper.end](const ChildTermination& termination) {
                                               std::lock_guard lock(end->m);
                                               end->termination = termination;
                                               end->changed.notify_all();
                                           });
        ::close(input[0]);
        ::close(output[1]);
        helper.requests = input[1];
        helper.responses = output[0];
        // Empty when the launch failed. Tests assert on it first and print the error beside it.
        helper.process = launch.process;
        helper.error = launch.error;
        return helper;
    }

    // The scripted helper with the real command line.
    ScriptedGuardTestHelper& startHelper(const std::optional<std::string>& script = std::nullopt) {
        // The built list starts with the program itself, while the launch takes the path
        // separately, so the first entry is removed; of the eight strings seven are passed on.
        auto arguments = commandLine().arguments(scriptedGuardTestHelper);
        arguments.erase(arguments.begin());
        return start(scriptedGuardTestHelper, arguments, script);
    }

    // One request written and its reply read, as the client exchanges them.
    static ReadResult exchange(ScriptedGuardTestHelper& helper, const ResourceGuardFrame& request,
                               double timeout = scriptedGuardTestPatience) {
        // A failed write is reported as invalid, the same result that a read which runs out of
        // time gives.
        if (!ResourceGuardProtocolIO::write(request, helper.requests)) return ReadResult::invalid();
        return ResourceGuardProtocolIO::read(helper.responses, timeout);
    }

    std::vector<nlohmann::json> logged() const {
        std::vector<nlohmann::json> lines;
        std::ifstream file(log);
        for (std::string line; std::getline(file, line);)
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }

    fs::path folder;
    fs::path log;
    std::vector<std::unique_ptr<ScriptedGuardTestHelper>> helpers;
};

ResourceGuardFrame scriptedGuardTestFrame(std::uint64_t id, ResourceGuardMessage message,
                                          std::optional<std::uint64_t> value = std::nullopt) {
    return ResourceGuardFrame(id, scriptedGuardTestSession, message, value);
}

TEST_F(ScriptedGuardHelperTest, ItGreetsWithReadyAnswersOkAndRecordsEachRequest) {
    auto& helper = startHelper();
    ASSERT_TRUE(helper.process) << helper.error;
    // The last value is 2^64 - 2, beyond the signed 64-bit range and beyond what a double holds
    // exactly.
    const std::vector<ResourceGuardFrame> requests = {
        scriptedGuardTestFrame(1, ResourceGuardMessage::hello),
        scriptedGuardTestFrame(2, ResourceGuardMessage::addGlobe),
        scriptedGuardTestFrame(3, ResourceGuardMessage::repairLegacyGlobe, 18446744073709551614u),
    };
    EXPECT_EQ(scriptedGuardTestText(exchange(helper, requests[0])),
              scriptedGuardTestText(scriptedGuardTestFrame(1, ResourceGuardMessage::ready)));
    EXPECT_EQ(scriptedGuardTestText(exchange(helper, requests[1])),
              scriptedGuardTestText(scriptedGuardTestFrame(2, ResourceGuardMessage::ok)));
    EXPECT_EQ(scriptedGuardTestText(exchange(helper, requests[2])),
              scriptedGuardTestText(scriptedGuardTestFrame(3, ResourceGuardMessage::ok)));

    std::vector<nlohmann::json> sent;
    for (const auto& request : requests) sent.push_back(nlohmann::json(request));
    // The helper is still running when its log is read, so this relies on each request being
    // written to the log before its reply is sent.
    EXPECT_EQ(logged(), sent);

    helper.closeRequests();
    EXPECT_EQ(helper.end->wait(), (ChildTermination{ChildTermination::Kind::exited, 0}));
}

TEST_F(ScriptedGuardHelperTest, ItRunsWithExactlyTheHelpersCommandLine) {
    auto& helper = startHelper();
    ASSERT_TRUE(helper.process) << helper.error;
    // The kernel lets the launch return before it has laid out the new program's arguments.
    std::optional<std::vector<std::string>> arguments;
    // At most 1000 tries of 10 ms, about ten seconds in total.
    for (int i = 0; i < 1000 && !arguments; ++i) {
        arguments = platform::system::processArguments(helper.process->pid());
        if (!arguments) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arguments);
    // The program name counts here: processArguments returns the full list, so it is compared with
    // the list before startHelper removes the first entry.
    EXPECT_EQ(*arguments, commandLine().arguments(scriptedGuardTestHelper));
    EXPECT_EQ(arguments->size(), 8u);
    EXPECT_EQ(ResourceGuardLaunchPolicy::parse(*arguments), ResourceGuardLaunchMode::persistent(::getpid()));
}

// With cat as the child, the pipes and the frame reader and writer are checked without the
// scripted helper. If this fails too, the fault lies in the shared plumbing and not in the script
// handling.
TEST_F(ScriptedGuardHelperTest, AFrameComesBackWholeThroughCat) {
    auto& cat = start("/bin/cat", {});
    ASSERT_TRUE(cat.process) << cat.error;
    const auto frame = scriptedGuardTestFrame(41, ResourceGuardMessage::repairLegacyGlobe, 2);
    EXPECT_EQ(scriptedGuardTestText(exchange(cat, frame)), scriptedGuardTestText(frame));
    cat.closeRequests();
    EXPECT_EQ(scriptedGuardTestText(ResourceGuardProtocolIO::read(cat.responses, scriptedGuardTestPatience)),
              "eof");
}

// Each case uses a two-step script. The empty first step leaves the greeting at ready, the second
// shapes one reply, and the third request comes after the end of the script and gets ok. Fields a
// step does not set keep their default: with requestID 1 the reply to request 2 is still ok, only
// under the wrong number. The exchange hands such a reply back as it is, since the read is not
// told which ID or session to expect.
TEST_F(ScriptedGuardHelperTest, ScriptedStepsShapeTheRepliesAndLaterRequestsGetTheDefault) {
    struct Case {
        std::string name;
        std::string secondStep;
        ResourceGuardFrame secondReply;
    };
    const std::vector<Case> cases = {
        {"reply word", R"({"reply": "busy"})", scriptedGuardTestFrame(2, ResourceGuardMessage::busy)},
        {"wrong id", R"({"requestID": 1})", scriptedGuardTestFrame(1, ResourceGuardMessage::ok)},
        {"wrong session", R"({"session": "00000000-0000-4000-8000-000000000000"})",
         ResourceGuardFrame(2, "00000000-0000-4000-8000-000000000000", ResourceGuardMessage::ok)},
        {"delay", R"({"delay": 0.05, "reply": "staleState"})",
         scriptedGuardTestFrame(2, ResourceGuardMessage::staleState)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& helper = startHelper("[{}, " + c.secondStep + "]");
        ASSERT_TRUE(helper.process) << helper.error;
        EXPECT_EQ(
            scriptedGuardTestText(exchange(helper, scriptedGuardTestFrame(1, ResourceGuardMessage::hello))),
            scriptedGuardTestText(scriptedGuardTestFrame(1, ResourceGuardMessage::ready)));
        EXPECT_EQ(scriptedGuardTestText(
                      exchange(helper, scriptedGuardTestFrame(2, ResourceGuardMessage::addGlobe))),
                  scriptedGuardTestText(c.secondReply));
        EXPECT_EQ(scriptedGuardTestText(
                      exchange(helper, scriptedGuardTestFrame(3, ResourceGuardMessage::dropGlobe))),
                  scriptedGuardTestText(scriptedGuardTestFrame(3, ResourceGuardMessage::ok)));
    }
}

TEST_F(ScriptedGuardHelperTest, AHangingHelperLetsTheReadRunOutAndEndsWithItsInput) {
    auto& helper = startHelper(R"([{}, {"hang": true}])");
    ASSERT_TRUE(helper.process) << helper.error;
    EXPECT_EQ(scriptedGuardTestText(exchange(helper, scriptedGuardTestFrame(1, ResourceGuardMessage::hello))),
              scriptedGuardTestText(scriptedGuardTestFrame(1, ResourceGuardMessage::ready)));
    // The short limit of 0.3 s keeps the test quick; a read that runs out gives "invalid", whereas
    // a helper that had died would give "eof".
    EXPECT_EQ(scriptedGuardTestText(
                  exchange(helper, scriptedGuardTestFrame(2, ResourceGuardMessage::addGlobe), 0.3)),
              "invalid");
    // Still there, and still taking input without answering.
    EXPECT_FALSE(helper.process->termination());
    EXPECT_TRUE(ResourceGuardProtocolIO::write(scriptedGuardTestFrame(3, ResourceGuardMessage::dropGlobe),
                                               helper.requests));
    // The request that hangs is recorded, the one sent after it is not, hence two entries.
    EXPECT_EQ(logged().size(), 2u);

    helper.closeRequests();
    EXPECT_EQ(helper.end->wait(), (ChildTermination{ChildTermination::Kind::exited, 0}));
    // An immediate eof also shows that no late reply was left in the pipe.
    EXPECT_EQ(
        scriptedGuardTestText(ResourceGuardProtocolIO::read(helper.responses, scriptedGuardTestPatience)),
        "eof");
}

// The step takes effect after the request was recorded and before anything is answered, so the
// client sees eof while the log still holds the hello.
TEST_F(ScriptedGuardHelperTest, AnExitStepEndsItWithThatStatusUnanswered) {
    auto& helper = startHelper(R"([{"exit": 3}])");
    ASSERT_TRUE(helper.process) << helper.error;
    EXPECT_EQ(scriptedGuardTestText(exchange(helper, scriptedGuardTestFrame(1, ResourceGuardMessage::hello))),
              "eof");
    EXPECT_EQ(helper.end->wait(), (ChildTermination{ChildTermination::Kind::exited, 3}));
    EXPECT_EQ(logged(), std::vector<nlohmann::json>{
                            nlohmann::json(scriptedGuardTestFrame(1, ResourceGuardMessage::hello))});
}

// Status 64 stands for a command line it does not accept and 65 for a script it cannot use. No
// request is sent and the input stays open during the wait, so the helper has to end by itself at
// start-up. The status 300 is refused because an exit status holds only 0 to 255.
TEST_F(ScriptedGuardHelperTest, WhatItCannotWorkWithEndsItWithItsOwnStatus) {
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> arguments; // none: the real command line
        std::optional<std::string> script;
        int status;
    };
    const std::vector<Case> cases = {
        {"the older generation's command line", std::vector<std::string>{"--globe-guard", "4242"},
         std::nullopt, 64},
        {"no arguments", std::vector<std::string>{}, std::nullopt, 64},
        {"a script that is no JSON", std::nullopt, "[{", 65},
        {"a misspelt step", std::nullopt, R"([{"replay": "ok"}])", 65},
        {"a reply outside the message set", std::nullopt, R"([{"reply": "maybe"}])", 65},
        {"an exit status out of range", std::nullopt, R"([{"exit": 300}])", 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An engaged but empty argument list starts the helper with no arguments, while an absent
        // one selects the real command line.
        auto& helper =
            c.arguments ? start(scriptedGuardTestHelper, *c.arguments, c.script) : startHelper(c.script);
        ASSERT_TRUE(helper.process) << helper.error;
        EXPECT_EQ(helper.end->wait(), (ChildTermination{ChildTermination::Kind::exited, c.status}));
    }
}

TEST_F(ScriptedGuardHelperTest, AnInvalidFrameIsRecordedAndEndsIt) {
    auto& helper = startHelper();
    ASSERT_TRUE(helper.process) << helper.error;
    const char zeroLength[4] = {0, 0, 0, 0};
    // The bytes go straight into the pipe, because the protocol writer takes a ResourceGuardFrame
    // and would not produce this input.
    ASSERT_EQ(::write(helper.requests, zeroLength, sizeof zeroLength), ssize_t(sizeof zeroLength));
    EXPECT_EQ(helper.end->wait(), (ChildTermination{ChildTermination::Kind::exited, 67}));
    // A marker object takes the place of the frame in the log, and status 67 sets this end apart
    // from the start-up failures with 64 and 65.
    EXPECT_EQ(logged(), (std::vector<nlohmann::json>{nlohmann::json{{"invalid", true}}}));
}

} // namespace
} // namespace quorvel
