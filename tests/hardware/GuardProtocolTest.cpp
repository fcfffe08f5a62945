// Frames over real pipes: sizes at the limit, every way a stream can end or lie, exact integers,
// signals during a wait, and the helper's request numbering.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <unistd.h>

#include "hardware/guard/protocol/GuardProtocol.hpp"

namespace quorvel {

namespace ResourceGuardProtocolIO {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// ReadResult comes from and not in the anonymous one below. With it a failed comparison shows the
// kind of both results and the JSON of a frame.
static void PrintTo(const ReadResult& result, std::ostream* os) {
    using Kind = ReadResult::Kind;
    switch (result.kind) {
    // Only the frame kind reads the optional; the other kinds are printed without touching it.
    case Kind::frame: *os << "frame " << nlohmann::json(*result.frame).dump(); break;
    case Kind::eof: *os << "eof"; break;
    case Kind::invalid: *os << "invalid"; break;
    }
}
} // namespace ResourceGuardProtocolIO

namespace {

using ReadResult = ResourceGuardProtocolIO::ReadResult;
// 2^64 - 1, or 18446744073709551615: still readable as an id in a frame, but refused by the
// request validator.
constexpr std::uint64_t guardTestMaxID = std::numeric_limits<std::uint64_t>::max();
// Shared by the frames and the validators below, so a request passes the session check unless a
// test gives it another session.
const std::string guardTestSession = "0b6a3d4e-8c1f-4f7e-9a52-3c9e7d1b2a60";

// Four bytes, highest first: 1025 is 0x00000401 and becomes 00 00 04 01. The braces pick the
// constructor that takes a list of chars, so zero bytes are kept and the result is always four
// long.
std::string guardTestPrefix(std::uint32_t n) {
    return {char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
}

// Builds the bytes without the frame writer, so a test can send text that no ResourceGuardFrame
// could produce. The length counts bytes, not characters.
std::string guardTestFramed(const std::string& json) {
    return guardTestPrefix(static_cast<std::uint32_t>(json.size())) + json;
}

// A frame whose JSON is exactly `bytes` long, by the length of its session.
ResourceGuardFrame guardTestFrameOfSize(std::size_t bytes) {
    ResourceGuardFrame frame(7, "", ResourceGuardMessage::hello);
    // The length with an empty session, here 58 bytes. An 's' needs no escaping, so each one adds
    // exactly one byte: for 1024 the session gets 966 of them. Asking for fewer bytes than the
    // bare frame has would wrap the unsigned subtraction.
    const auto bare = nlohmann::json(frame).dump().size();
    frame.session.assign(bytes - bare, 's');
    return frame;
}

// Gives each test a pipe with both ends in this process. The frames are small enough for the
// pipe's buffer, so most tests can write first and read afterwards on one thread. A descriptor of
// -1 marks an end that is not open.
class ResourceGuardPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        // A failed assertion here keeps the test body from running, but TearDown still does; the
        // descriptors are then still -1 and nothing is closed.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    void TearDown() override {
        closeReader();
        closeWriter();
    }
    // May be called twice: a test closes its writer to end the stream, and TearDown calls this
    // again. Without the reset to -1 the second close could hit a descriptor number that has been
    // reused since.
    void closeWriter() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
    void closeReader() {
        if (readEnd >= 0) ::close(readEnd);
        readEnd = -1;
    }
    // Puts raw bytes in the pipe, past the frame writer. The assertion leaves only this helper,
    // not the test that called it. An empty string writes 0 bytes and passes.
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(writeEnd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Whatever is in the pipe now, without waiting.
    std::string drain() {
        std::string bytes;
        char buffer[4096];
        // Ends once nothing has arrived for a millisecond, so it also returns when the writer is
        // still open.
        while (ResourceGuardProtocolIO::waitUntilReadable(readEnd, 0.001)) {
            const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
            // A closed writer counts as readable too, and read then returns 0; without this break
            // the loop would spin forever at the end of the stream.
            if (n <= 0) break;
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }

    int readEnd = -1;
    int writeEnd = -1;
};

TEST_F(ResourceGuardPipeTest, FramesUpToTheLimitRoundTripAndLargerAreNotWritten) {
    const auto largest = guardTestFrameOfSize(ResourceGuardFrame::maximumPayloadBytes);
    // Pins the number itself. If maximumPayloadBytes changed, the round trip below would still
    // pass, but this would not. The limit covers the JSON alone; the four length bytes come on
    // top.
    ASSERT_EQ(nlohmann::json(largest).dump().size(), 1024u);
    ASSERT_TRUE(ResourceGuardProtocolIO::write(largest, writeEnd));
    EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd, 1.0), ReadResult::ofFrame(largest));

    // One byte over the limit. The pipe must stay empty afterwards, because even a lone length
    // prefix would put the reader out of step with the next frame.
    EXPECT_FALSE(ResourceGuardProtocolIO::write(guardTestFrameOfSize(1025), writeEnd));
    EXPECT_EQ(drain(), "") << "nothing of a refused frame goes out";
}

TEST_F(ResourceGuardPipeTest, FramesFollowEachOtherAndTheCleanEndIsEof) {
    const ResourceGuardFrame first(1, guardTestSession, ResourceGuardMessage::hello);
    const ResourceGuardFrame second(1, guardTestSession, ResourceGuardMessage::ready);
    ASSERT_TRUE(ResourceGuardProtocolIO::write(first, writeEnd));
    ASSERT_TRUE(ResourceGuardProtocolIO::write(second, writeEnd));
    // Closing does not discard what is already in the pipe, so both frames can still be read. Only
    // the third read meets the end, and it does so between frames, which makes it eof and not
    // invalid.
    closeWriter();
    EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd), ReadResult::ofFrame(first));
    EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd, 1.0), ReadResult::ofFrame(second));
    EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd, 1.0), ReadResult::eof());
}

// The writer closes after the bytes: what one read makes of them.
TEST_F(ResourceGuardPipeTest, EveryStreamGivesItsResult) {
    // 59 bytes of JSON; many of the refused cases below are this text with one thing changed, so
    // that one thing is what gets them refused.
    const std::string good = R"({"version":2,"requestID":1,"session":"s","message":"hello"})";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ResourceGuardFrame> expected; // none: invalid
    };
    // The lone zero bytes need an explicit length, as a C string would stop at the first one. The
    // cut frame keeps 20 bytes: the prefix and 16 of the 59 it promises. Numbers must be written
    // as unsigned integers, so 1.0 and 2e0 are refused although their values are whole, and so is
    // 18446744073709551616, which is 2^64. The accepted cases at the end show that key order and
    // unknown keys don't matter and that numbers near 2^64 arrive unrounded.
    const std::vector<Case> cases = {
        {"two length bytes", std::string("\0\0", 2), std::nullopt},
        {"end inside the payload", guardTestFramed(good).substr(0, 20), std::nullopt},
        {"length 0", guardTestPrefix(0), std::nullopt},
        {"version 3", guardTestFramed(R"({"version":3,"requestID":1,"session":"s","message":"hello"})"),
         std::nullopt},
        {"version 2.0", guardTestFramed(R"({"version":2.0,"requestID":1,"session":"s","message":"hello"})"),
         std::nullopt},
        {"no version", guardTestFramed(R"({"requestID":1,"session":"s","message":"hello"})"), std::nullopt},
        {"unknown message", guardTestFramed(R"({"version":2,"requestID":1,"session":"s","message":"Hello"})"),
         std::nullopt},
        {"no session", guardTestFramed(R"({"version":2,"requestID":1,"message":"hello"})"), std::nullopt},
        {"session not a string",
         guardTestFramed(R"({"version":2,"requestID":1,"session":5,"message":"hello"})"), std::nullopt},
        {"negative id", guardTestFramed(R"({"version":2,"requestID":-1,"session":"s","message":"hello"})"),
         std::nullopt},
        {"float id", guardTestFramed(R"({"version":2,"requestID":1.0,"session":"s","message":"hello"})"),
         std::nullopt},
        {"id as text", guardTestFramed(R"({"version":2,"requestID":"1","session":"s","message":"hello"})"),
         std::nullopt},
        {"value past 64 bits",
         guardTestFramed(
             R"({"version":2,"requestID":1,"session":"s","message":"repairLegacyGlobe","value":18446744073709551616})"),
         std::nullopt},
        {"negative value",
         guardTestFramed(
             R"({"version":2,"requestID":1,"session":"s","message":"repairLegacyGlobe","value":-2})"),
         std::nullopt},
        {"value in exponent form",
         guardTestFramed(
             R"({"version":2,"requestID":1,"session":"s","message":"repairLegacyGlobe","value":2e0})"),
         std::nullopt},
        {"malformed JSON", guardTestFramed(R"({"version":2,"requestID":1,)"), std::nullopt},
        {"an array", guardTestFramed(R"([2,1,"s","hello"])"), std::nullopt},
        {"two objects", guardTestFramed(good + good), std::nullopt},
        {"session not UTF-8",
         guardTestFramed("{\"version\":2,\"requestID\":1,\"session\":\"\xC3\x28\",\"message\":\"hello\"}"),
         std::nullopt},
        {"whole frame", guardTestFramed(good), ResourceGuardFrame(1, "s", ResourceGuardMessage::hello)},
        {"unknown keys ignored",
         guardTestFramed(R"({"extra":[1.5],"message":"ok","session":"s","requestID":3,"version":2})"),
         ResourceGuardFrame(3, "s", ResourceGuardMessage::ok)},
        {"null value is no value",
         guardTestFramed(R"({"version":2,"requestID":1,"session":"s","message":"busy","value":null})"),
         ResourceGuardFrame(1, "s", ResourceGuardMessage::busy)},
        {"largest id exact",
         guardTestFramed(
             R"({"version":2,"requestID":18446744073709551615,"session":"s","message":"failed"})"),
         ResourceGuardFrame(guardTestMaxID, "s", ResourceGuardMessage::failed)},
        {"value one below the largest",
         guardTestFramed(
             R"({"version":2,"requestID":1,"session":"s","message":"repairLegacyGlobe","value":18446744073709551614})"),
         ResourceGuardFrame(1, "s", ResourceGuardMessage::repairLegacyGlobe, guardTestMaxID - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A pipe of its own for each case, since the writer has to be closed before the read and
        // the fixture has only one.
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The whole stream is written before anyone reads; that works without a second thread
        // because it fits the pipe's buffer.
        ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        ::close(fds[1]);
        // No expected frame means the read must give invalid. None of these streams may give eof,
        // not even the one that ends after two bytes: the end counts as clean only before the
        // first byte of a frame.
        const auto expected = c.expected ? ReadResult::ofFrame(*c.expected) : ReadResult::invalid();
        EXPECT_EQ(ResourceGuardProtocolIO::read(fds[0], 1.0), expected);
        ::close(fds[0]);
    }
}

// Without a timeout a reader that went on after a bad length would block on the open pipe; the
// frame behind it must still be there.
TEST_F(ResourceGuardPipeTest, ABadLengthIsRefusedWithoutReadingOn) {
    const ResourceGuardFrame behind(2, guardTestSession, ResourceGuardMessage::ok);
    // Nothing at all, one byte over the limit, and all bits set, which would turn into -1 if the
    // length were taken as a signed 32-bit number.
    for (const std::uint32_t length : {0u, 1025u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        send(guardTestPrefix(length));
        ASSERT_TRUE(ResourceGuardProtocolIO::write(behind, writeEnd));
        EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd), ReadResult::invalid());
        // The refused read took exactly the four length bytes, so this one starts on the prefix of
        // the next frame.
        EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd), ReadResult::ofFrame(behind));
    }
}

TEST_F(ResourceGuardPipeTest, NoTimeLeftIsInvalidWithoutReadingEvenWithDataWaiting) {
    const ResourceGuardFrame waiting(1, guardTestSession, ResourceGuardMessage::hello);
    // Zero, negative and infinitely negative times all count as used up.
    for (const double timeout : {0.0, -1.0, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(timeout);
        ASSERT_TRUE(ResourceGuardProtocolIO::write(waiting, writeEnd));
        EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd, timeout), ReadResult::invalid());
        // The refused read left the frame whole. Reading it here also empties the pipe for the
        // next round.
        EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd, 1.0), ReadResult::ofFrame(waiting));
    }
}

TEST_F(ResourceGuardPipeTest, APeerThatStopsMidFrameTimesOut) {
    // Silence, three of the four length bytes, and a full prefix announcing 40 bytes with only one
    // of them behind it. The writer stays open throughout, so it is the time limit that ends each
    // read and not the end of the stream.
    for (const std::string& part :
         {std::string(), guardTestPrefix(40).substr(0, 3), guardTestPrefix(40) + "{"}) {
        SCOPED_TRACE(part.size());
        send(part);
        // Running out of time is invalid even when not a single byte came; eof is kept for a
        // writer that has closed.
        EXPECT_EQ(ResourceGuardProtocolIO::read(readEnd, 0.02), ReadResult::invalid());
        // Removes whatever the failed read left behind, so the next part starts on an empty pipe.
        drain();
    }
}

TEST_F(ResourceGuardPipeTest, TheValueKeyIsWrittenOnlyWithAValueAndTheAbsentMarkerExactly) {
    ASSERT_TRUE(ResourceGuardProtocolIO::write(
        ResourceGuardFrame(4, guardTestSession, ResourceGuardMessage::ok), writeEnd));
    // The first four bytes are the length. Comparing parsed JSON makes the check independent of
    // the order of the keys.
    const auto plain = nlohmann::json::parse(drain().substr(4));
    EXPECT_FALSE(plain.contains("value"));
    EXPECT_EQ(plain, nlohmann::json::parse(R"({"version":2,"requestID":4,"session":")" + guardTestSession +
                                           R"(","message":"ok"})"));

    // The conversion wraps modulo 2^64, so -2 becomes 18446744073709551614.
    const auto absentMarker = static_cast<std::uint64_t>(std::int64_t{-2});
    const ResourceGuardFrame repair(5, guardTestSession, ResourceGuardMessage::repairLegacyGlobe,
                                    absentMarker);
    ASSERT_TRUE(ResourceGuardProtocolIO::write(repair, writeEnd));
    const auto bytes = drain();
    // Searches the raw text, because the number must go out as a plain unsigned integer, neither
    // as -2 nor rounded to a floating-point form.
    EXPECT_NE(bytes.find(R"("value":18446744073709551614)"), std::string::npos) << bytes;
    // Puts the very bytes the writer made back in the pipe, so the reader is tested against them.
    send(bytes);
    const auto back = ResourceGuardProtocolIO::read(readEnd, 1.0);
    // An assertion and not an expectation, as the next line dereferences the frame and its value.
    ASSERT_EQ(back, ReadResult::ofFrame(repair));
    EXPECT_EQ(static_cast<std::int64_t>(*back.frame->value), -2);
}

TEST_F(ResourceGuardPipeTest, MessagesTravelByTheirNames) {
    // In the order of the enumerators: the index is cast to a message below, so moving or
    // inserting one in the enum has to be matched here.
    const std::vector<std::string> names = {"hello",
                                            "ready",
                                            "addGlobe",
                                            "dropGlobe",
                                            "repairLegacyGlobe",
                                            "acquireSlap",
                                            "confirmSlapGrowth",
                                            "releaseSlap",
                                            "recoverSlap",
                                            "normalExit",
                                            "ok",
                                            "busy",
                                            "idleChanged",
                                            "staleState",
                                            "failed"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto message = static_cast<ResourceGuardMessage>(i);
        EXPECT_EQ(rawValue(message), names[i]);
        EXPECT_EQ(fromRaw<ResourceGuardMessage>(names[i]), message);
        ASSERT_TRUE(
            ResourceGuardProtocolIO::write(ResourceGuardFrame(i + 1, guardTestSession, message), writeEnd));
        const auto json = nlohmann::json::parse(drain().substr(4));
        EXPECT_EQ(json.at("message"), names[i]);
    }
    // Names are matched by case, and an unknown one gives no message.
    EXPECT_EQ(fromRaw<ResourceGuardMessage>("HELLO"), std::nullopt);
}

TEST_F(ResourceGuardPipeTest, WritingToAClosedReaderFailsWithoutEndingTheProcess) {
    closeReader();
    // The default action of SIGPIPE ends the process, so merely getting past this call is part of
    // the test.
    EXPECT_FALSE(ResourceGuardProtocolIO::write(
        ResourceGuardFrame(1, guardTestSession, ResourceGuardMessage::hello), writeEnd));
    // A signal that was blocked during the write and never taken would show up here and strike as
    // soon as it was unblocked.
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the broken-pipe signal is not left waiting";
}

TEST_F(ResourceGuardPipeTest, WaitingSeesDataAndHangUp) {
    // An empty pipe with an open writer: the wait runs out and says no.
    EXPECT_FALSE(ResourceGuardProtocolIO::waitUntilReadable(readEnd, 0.01));
    send("x");
    EXPECT_TRUE(ResourceGuardProtocolIO::waitUntilReadable(readEnd, 1.0));
    drain();
    closeWriter();
    // A hang-up with no data left counts as readable, so that the caller goes on to read and finds
    // the end.
    EXPECT_TRUE(ResourceGuardProtocolIO::waitUntilReadable(readEnd, 1.0));
}

// Atomic because the handler runs on the reader's thread while the test's thread watches the
// count.
std::atomic<int> guardTestSignalsSeen{0};
// Only counts. It has to be installed all the same, since SIGUSR1 ends the process by default.
void guardTestOnSignal(int) { guardTestSignalsSeen.fetch_add(1); }

// Signals land while the reader waits between the pieces of one frame; the frame still arrives.
TEST_F(ResourceGuardPipeTest, SignalsDuringTheWaitDoNotBreakAFrame) {
    struct sigaction handler {};
    handler.sa_handler = guardTestOnSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0; // no restart: poll and read see EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
    guardTestSignalsSeen = 0;

    const ResourceGuardFrame frame(9, guardTestSession, ResourceGuardMessage::addGlobe);
    // Framed by hand, because the bytes are sent in three pieces.
    const auto bytes = guardTestFramed(nlohmann::json(frame).dump());
    // Written by the reader thread and looked at only after the join, so it needs no lock.
    std::optional<ReadResult> result;
    // Lets the signalling loop stop if the read returns early; otherwise it could wait forever for
    // a handler that no longer runs.
    std::atomic<bool> finished{false};
    std::thread reader([&] {
        // Far longer than the 15 signals and their pauses take, so the time limit plays no part
        // unless something hangs.
        result = ResourceGuardProtocolIO::read(readEnd, 30.0);
        finished = true;
    });
    // Each signal is waited for until its handler ran, unless the reader gave up already.
    auto interrupt = [&] {
        for (int i = 0; i < 5 && !finished; ++i) {
            // Read before the signal is sent; read afterwards, it might already include this
            // signal, and the loop below would wait for another.
            const int before = guardTestSignalsSeen.load();
            pthread_kill(reader.native_handle(), SIGUSR1);
            while (guardTestSignalsSeen.load() == before && !finished) std::this_thread::yield();
            // Gives the reader time to go back to waiting, so the next signal interrupts a wait
            // again.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // Signals come at three points: before the first byte, after two of the four length bytes, and
    // after 12 bytes, which is the prefix and eight bytes of JSON.
    interrupt();
    send(bytes.substr(0, 2));
    interrupt();
    send(bytes.substr(2, 10));
    interrupt();
    send(bytes.substr(12));
    reader.join();
    // Only after the join, when no more signals are sent. Later tests in this process get the
    // former handling back.
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(result);
    EXPECT_EQ(*result, ReadResult::ofFrame(frame));
}

// A request that passes the validator as long as its id is the next one; tests spoil one property
// at a time.
ResourceGuardFrame guardTestRequest(std::uint64_t id, std::string requestSession = guardTestSession) {
    return ResourceGuardFrame(id, std::move(requestSession), ResourceGuardMessage::addGlobe);
}

TEST(ResourceGuardRequestValidatorTest, IdsMustRunOneAboveTheLastAndRefusalsChangeNothing) {
    ResourceGuardRequestValidator validator(guardTestSession);
    ASSERT_EQ(validator.nextRequestID, 1u);
    // Carries id 3, the number expected when its step comes, so the version is the only reason
    // left to refuse it.
    auto oldVersion = guardTestRequest(3);
    oldVersion.version = 1;
    struct Step {
        const char* name;
        ResourceGuardFrame frame;
        bool accepted;
        std::uint64_t nextAfter;
    };
    // One validator takes all the steps, so their order matters. The foreign session and the old
    // version both come with the expected id 3 and are refused without using it up: the last step
    // is accepted with that same 3.
    const std::vector<Step> steps = {
        {"first", guardTestRequest(1), true, 2},
        {"repeated", guardTestRequest(1), false, 2},
        {"skipped", guardTestRequest(3), false, 2},
        {"next", guardTestRequest(2), true, 3},
        {"foreign session", guardTestRequest(3, "another-session"), false, 3},
        {"other version", oldVersion, false, 3},
        {"stale", guardTestRequest(0), false, 3},
        {"next after refusals", guardTestRequest(3), true, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(validator.accepts(step.frame), step.accepted);
        EXPECT_EQ(validator.nextRequestID, step.nextAfter);
    }
}

TEST(ResourceGuardRequestValidatorTest, AValidatorWithoutASessionRefusesEverything) {
    ResourceGuardRequestValidator validator("");
    // The sessions are equal, both empty, and the id is the expected 1, so only the missing
    // session can be the reason for the refusal.
    EXPECT_FALSE(validator.accepts(guardTestRequest(1, "")));
    EXPECT_EQ(validator.nextRequestID, 1u);
}

TEST(ResourceGuardRequestValidatorTest, TheLargestIdIsRefusedAndTheValidatorStays) {
    ResourceGuardRequestValidator validator(guardTestSession);
    // Set directly, as counting up to it is out of the question.
    validator.nextRequestID = guardTestMaxID - 1;
    EXPECT_TRUE(validator.accepts(guardTestRequest(guardTestMaxID - 1)));
    EXPECT_EQ(validator.nextRequestID, guardTestMaxID);
    // Accepting this id would need 2^64 as the next one, which wraps to 0 and would start the
    // numbering again. The counter stays at the largest id instead, and the request with id 0
    // below is refused as well.
    EXPECT_FALSE(validator.accepts(guardTestRequest(guardTestMaxID)));
    EXPECT_EQ(validator.nextRequestID, guardTestMaxID);
    EXPECT_FALSE(validator.accepts(guardTestRequest(0)));
}

} // namespace
} // namespace quorvel
