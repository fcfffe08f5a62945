/*
 * Drives the feedback client and the functions that build its message body and request, with a
 * transport in memory standing where the network would be. A test scripts the transport's status,
 * reply or failure first, then calls the fixture's send or upload helper, and afterwards reads
 * what the transport recorded. Both helpers check that nothing was answered before the scheduler
 * ran, drain it, and expect a single callback. Files to upload live in a temporary folder made for
 * the test and removed after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "support/PlatformFixture.hpp"
#include "ui/feedback/FeedbackAttachmentPolicy.hpp"
#include "ui/feedback/FeedbackRequests.hpp"

namespace {

using namespace quorvel;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::dispatch::Queue;
using platform::foundation::URL;
using platform::net::Request;
using platform::net::Response;
using platform::net::Result;
using platform::net::TransportError;
using platform::net::TransportErrorCode;

// Records what it was handed (an upload's body read from the descriptor it got) and answers from
// its script.
class RecordingTransport final : public platform::net::Transport {
  public:
    // onMain starts as true, the value the tests reject, so a check for false passes because
    // answer() recorded it and not by default.
    struct Sent {
        Request request;
        std::string body;
        bool onMain = true;
    };
    // Requests are in order of arrival and include those answered with an error, because answer()
    // records before it looks at the script.
    std::vector<Sent> sent;
    // The script stays in force from call to call until a test changes it.
    int status = 200;
    std::string reply;
    std::optional<TransportErrorCode> failure;
    // A reply longer than the request reads ends as the libcurl transport ends it: an error that
    // still carries the answer's status.
    bool overRequestBound(const Request& request) const {
        // The comparison is strict: a reply of exactly maxBodyBytes still fits, and a request
        // without a bound accepts a reply of any length.
        return request.maxBodyBytes && static_cast<std::int64_t>(reply.size()) > *request.maxBodyBytes;
    }

    // Neither get nor download records anything, so a message or file sent through the wrong
    // method would be refused and leave the list empty.
    Result<Response> get(const Request&) override { return TransportError(TransportErrorCode::unknown); }
    Result<Response> download(const Request&, const std::filesystem::path&,
                              const platform::net::ProgressHandler&) override {
        return TransportError(TransportErrorCode::unknown);
    }
    Result<Response> post(const Request& request, std::string body) override {
        return answer(request, std::move(body));
    }
    Result<Response> upload(const Request& request, int fd, std::int64_t length) override {
        // The buffer has the declared length and is then cut to what one read returned. A
        // descriptor with fewer bytes gives a shorter body, and a failed read, -1, gives an empty
        // one.
        std::string body(static_cast<std::size_t>(length), '\0');
        const ssize_t n = ::read(fd, body.data(), body.size());
        body.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return answer(request, std::move(body));
    }

  private:
    Result<Response> answer(const Request& request, std::string body) {
        sent.push_back({request, std::move(body), Queue::main().isCurrent()});
        // The order matters: a scripted failure wins over an overlong reply and carries no status,
        // while the overlong reply's error does carry one.
        if (failure) return TransportError(*failure);
        if (overRequestBound(request))
            return TransportError(TransportErrorCode::dataLengthExceedsMaximum).withStatusCode(status);
        Response response(request.url);
        response.statusCode = status;
        response.body.assign(reply.begin(), reply.end());
        return response;
    }
};

// A calls count of 0 tells "never answered" from "answered with ok false".
struct MessageOutcome {
    int calls = 0;
    bool ok = false;
    std::optional<std::string> token;
    bool onMain = false;
};

class FeedbackRequestsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // client_ was already built by its member initializer when this address is set, so the
        // client has to look the address up later than its construction.
        platform::foundation::Bundle::main().setInfoString("QuorvelFeedbackURL", "http://127.0.0.1:8765");
        folder_ = platform::foundation::FileLocations::temporary() / "feedback-requests";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form does not throw when the removal fails, so the base teardown still
        // runs.
        std::filesystem::remove_all(folder_, ignored);
        PlatformTest::TearDown();
    }

    // The callback writes into a local by reference, which holds because the scheduler is drained
    // before the return. The check for an empty record means that a test sending more than once
    // has to clear transport_->sent in between.
    MessageOutcome send(std::string body = R"({"text":"hello"})") {
        MessageOutcome outcome;
        client_->sendMessage(std::move(body), [&outcome](bool ok, std::optional<std::string> token) {
            ++outcome.calls;
            outcome.ok = ok;
            outcome.token = std::move(token);
            outcome.onMain = Queue::main().isCurrent();
        });
        EXPECT_EQ(outcome.calls, 0) << "done ran before sendMessage returned";
        EXPECT_TRUE(transport_->sent.empty()) << "the request ran on the caller's thread";
        Scheduler::runUntilIdle();
        EXPECT_EQ(outcome.calls, 1);
        return outcome;
    }

    // 0: never answered.
    int upload(const FeedbackPendingUpload& pending) {
        // The result is 1 for an accepted upload and -1 for a refused one. Unlike send(), this
        // helper does not look at transport_->sent, so it can be called repeatedly without
        // clearing.
        int calls = 0;
        bool result = false;
        client_->upload(pending, [&](bool ok) {
            ++calls;
            result = ok;
            EXPECT_TRUE(Queue::main().isCurrent());
        });
        EXPECT_EQ(calls, 0);
        Scheduler::runUntilIdle();
        EXPECT_EQ(calls, 1);
        return calls == 0 ? 0 : (result ? 1 : -1);
    }

    std::filesystem::path file(const std::string& name, const std::string& content) {
        const auto path = folder_ / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Members are initialised in declaration order, so the transport must stay above the client
    // that is built from it. The fixture's own share keeps the record readable after a test drops
    // the client.
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    std::shared_ptr<FeedbackClient> client_ = makeFeedbackClient(transport_);
    std::filesystem::path folder_;
};

TEST(FeedbackMessageBody, HoldsItsMembersOnlyWhenTheyArePresent) {
    struct Case {
        const char* name;
        FeedbackMessage message;
        nlohmann::json expected;
    };
    const nlohmann::json base = {{"text", "Три слова тут"}, {"version", "1.2"}, {"kind", "feedback"}};
    // update() replaces keys that exist and adds the others: the "no version" row turns "1.2" into
    // "?", while the contact rows gain a member.
    auto with = [&](nlohmann::json extra) {
        auto j = base;
        j.update(extra);
        return j;
    };
    // In the trimmed contact, the spaces and tab after the line break go and the break itself
    // stops the trimming, which leaves "@me\n". A contact of blanks drops out altogether, whereas
    // an empty diag is kept as "".
    const Case cases[] = {
        {"bare", {"Три слова тут", "1.2", {}, {}, {}}, base},
        {"contact trimmed of spaces and tabs only",
         {"Три слова тут", "1.2", " \t@me\n\t ", {}, {}},
         with({{"contact", "@me\n"}})},
        {"contact of blanks", {"Три слова тут", "1.2", " \t ", {}, {}}, base},
        {"diag", {"Три слова тут", "1.2", {}, "line 1\nline 2", {}}, with({{"diag", "line 1\nline 2"}})},
        {"empty diag still sent", {"Три слова тут", "1.2", {}, "", {}}, with({{"diag", ""}})},
        {"attachment declared only",
         {"Три слова тут", "1.2", {}, {}, FeedbackAttachment{"/home/u/shot.png", "image/png", 2048}},
         with({{"attachment", {{"type", "image/png"}, {"size", 2048}}}})},
        {"no version", {"Три слова тут", "", {}, {}, {}}, with({{"version", "?"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = feedbackMessageBody(c.message);
        ASSERT_TRUE(body);
        const auto parsed = nlohmann::json::parse(*body);
        EXPECT_EQ(parsed, c.expected);
        // dump() without an indent writes no whitespace and puts keys in sorted order, so this
        // pins the exact bytes and not just the parsed value.
        EXPECT_EQ(*body, parsed.dump()) << "not compact";
        EXPECT_EQ(body->find("shot.png"), std::string::npos) << "the file's name went along";
    }
}

TEST(FeedbackMessageBody, TextThatIsNotUtf8GivesNoBody) {
    // C3 needs a continuation byte and 28 is not one, FF occurs nowhere in UTF-8, and E2 82 is a
    // three-byte character cut short. One bad field, whichever it is, costs the whole body.
    EXPECT_FALSE(feedbackMessageBody({"bad \xC3\x28 text", "1.2", {}, {}, {}}));
    EXPECT_FALSE(feedbackMessageBody({"good text", "1.2", "\xFF", {}, {}}));
    EXPECT_FALSE(feedbackMessageBody({"good text", "1.2", {}, "diag \xE2\x82", {}}));
}

TEST(FeedbackMessageRequest, IsJsonWithin15SecondsWithoutRedirects) {
    const auto request = feedbackMessageRequest(*URL::fromString("https://fb.example/api/feedback"));
    EXPECT_EQ(request.url.absoluteString(), "https://fb.example/api/feedback");
    EXPECT_EQ(request.headers, (platform::net::Headers{{"Content-Type", "application/json"}}));
    EXPECT_EQ(request.timeout, 15.0);
    EXPECT_EQ(request.maxRedirects, 0);
    ASSERT_TRUE(request.maxBodyBytes);
    // The overlong replies in the other tests rest on this limit: 70 * 1024 is 71680 bytes, more
    // than 65536.
    EXPECT_LE(*request.maxBodyBytes, 64 * 1024);
}

TEST_F(FeedbackRequestsTest, TheMessageGoesOffTheMainThreadAndIsAnsweredOnIt) {
    transport_->reply = R"({"upload":{"token":"abc123"}})";
    const auto outcome = send(R"({"text":"hello world"})");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.token, "abc123");
    EXPECT_TRUE(outcome.onMain);
    ASSERT_EQ(transport_->sent.size(), 1u);
    const auto& sent = transport_->sent[0];
    EXPECT_FALSE(sent.onMain);
    EXPECT_EQ(sent.request.url.absoluteString(), "http://127.0.0.1:8765/api/feedback");
    EXPECT_EQ(sent.body, R"({"text":"hello world"})");
    EXPECT_EQ(sent.request.timeout, 15.0);
    EXPECT_EQ(platform::net::headerValue(sent.request.headers, "Content-Type"), "application/json");
}

TEST_F(FeedbackRequestsTest, AnyAnswerOf2xxTakesTheMessage) {
    struct Case {
        int status;
        std::string reply;
        std::optional<TransportErrorCode> failure;
        bool ok;
        std::optional<std::string> token;
    };
    const std::string withToken = R"({"upload":{"token":"t1"}})";
    // A token padded past what the request reads: the service took the message, the token is lost.
    const std::string overBound = R"({"upload":{"token":"t1"},"pad":")" + std::string(70 * 1024, 'x') + "\"}";
    // Acceptance follows the status, 200 to 299, and the token needs a readable reply as well. The
    // overBound rows and the last row end in the same error code, but only the former bring a
    // status with it, so only they can count as taken. A scripted failure refuses the message even
    // with status 200 and a token in the reply.
    const Case cases[] = {
        {200, withToken, {}, true, "t1"},
        {200, "", {}, true, std::nullopt},
        {200, "<html>", {}, true, std::nullopt},
        {201, withToken, {}, true, "t1"},
        {204, "", {}, true, std::nullopt},
        {299, "", {}, true, std::nullopt},
        {200, overBound, {}, true, std::nullopt},
        {202, overBound, {}, true, std::nullopt},
        {199, "", {}, false, std::nullopt},
        {302, "", {}, false, std::nullopt},
        {500, withToken, {}, false, std::nullopt},
        {500, overBound, {}, false, std::nullopt},
        {200, withToken, TransportErrorCode::timedOut, false, std::nullopt},
        {200, withToken, TransportErrorCode::tooManyRedirects, false, std::nullopt},
        {200, "", TransportErrorCode::dataLengthExceedsMaximum, false, std::nullopt}, // no answer known
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.reply.substr(0, 40));
        transport_->status = c.status;
        transport_->reply = c.reply;
        transport_->failure = c.failure;
        // send() expects an empty record before the scheduler runs, so the previous row's request
        // has to go.
        transport_->sent.clear();
        const auto outcome = send();
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.token, c.token);
    }
}

TEST_F(FeedbackRequestsTest, AnUploadAnsweredWithALongBodyStillArrived) {
    const auto png = file("shot.png", std::string(100, 'x'));
    transport_->reply = std::string(70 * 1024, 'x');
    EXPECT_EQ(upload({"tok", "image/png", png, 100}), 1);
    // The long reply stays and only the status changes, so the refusal comes from the 500.
    transport_->status = 500;
    EXPECT_EQ(upload({"tok", "image/png", png, 100}), -1);
}

TEST_F(FeedbackRequestsTest, ABaseThatIsNotAllowedSendsNothing) {
    quorvel::test::resetProcess();
    // This address is plain http like the one from SetUp, but its host is not the loopback one.
    // The same client_ is used, so the new value must take effect without building another.
    platform::foundation::Bundle::main().setInfoString("QuorvelFeedbackURL", "http://quorvel.ru");
    const auto outcome = send();
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.onMain);

    const auto png = file("a.png", "data");
    // The file exists and its four bytes match the declared size, which leaves the address as the
    // reason for the refusal.
    EXPECT_EQ(upload({"tok", "image/png", png, 4}), -1);
    EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(FeedbackRequestsTest, TheJobOutlivesTheClient) {
    bool answered = false;
    client_->sendMessage("{}", [&](bool ok, std::optional<std::string>) { answered = ok; });
    // The fixture's reference goes while the job is still queued, so the job itself must keep what
    // it needs alive. answered turns true only if the callback ran and the message was accepted.
    client_.reset();
    Scheduler::runUntilIdle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(transport_->sent.size(), 1u);
}

TEST_F(FeedbackRequestsTest, TheUploadSendsTheFilesBytesUnderItsTypeAndToken) {
    std::string content(2048, '\0');
    // 7 and 256 share no factor, so the pattern passes through all 256 byte values, eight times in
    // 2048 bytes. A zero byte, a line break or a high byte treated as text would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const auto png = file("shot.png", content);

    EXPECT_EQ(upload({"abc123", "image/png", png, 2048}), 1);
    ASSERT_EQ(transport_->sent.size(), 1u);
    // This reference points into the vector, which may reallocate on the next upload, so it must
    // not be used after the loop below starts.
    const auto& sent = transport_->sent[0];
    EXPECT_FALSE(sent.onMain);
    EXPECT_EQ(sent.request.url.absoluteString(), "http://127.0.0.1:8765/api/feedback/attachment");
    EXPECT_TRUE(sent.body == content);
    EXPECT_EQ(platform::net::headerValue(sent.request.headers, "Content-Type"), "image/png");
    EXPECT_EQ(platform::net::headerValue(sent.request.headers, "X-Quorvel-Upload"), "abc123");
    EXPECT_EQ(sent.request.timeout, 120.0);
    EXPECT_EQ(sent.request.maxRedirects, 0);

    // Uploads are judged more strictly than messages: 201 and 204 are refused here although a
    // message with those answers is taken.
    for (int status : {201, 204, 500}) {
        transport_->status = status;
        EXPECT_EQ(upload({"abc123", "image/png", png, 2048}), -1) << status;
    }
}

TEST_F(FeedbackRequestsTest, AFileThatIsNoLongerAsChosenIsNotSent) {
    const auto png = file("shot.png", std::string(100, 'x'));
    const auto link = folder_ / "link.png";
    std::filesystem::create_symlink(png, link);
    const auto big = folder_ / "big.png";
    { std::ofstream(big, std::ios::binary); }
    // 10 * 1024 * 1024 is 10'485'760, so the file is one byte past that.
    std::filesystem::resize_file(big, 10'485'761); // sparse
    const auto folder = folder_ / "folder.png";
    std::filesystem::create_directory(folder);

    struct Case {
        const char* name;
        FeedbackPendingUpload pending;
    };
    // The rows aim at one reason each. The link declares 100, its target's real size, and the big
    // file declares its true size, so neither is refused for a mismatch. The token travels as a
    // header value, where a CR LF would start a second header.
    const Case cases[] = {
        {"grown since chosen", {"tok", "image/png", png, 50}},
        {"shrunk since chosen", {"tok", "image/png", png, 150}},
        {"a link", {"tok", "image/png", link, 100}},
        {"gone", {"tok", "image/png", folder_ / "missing.png", 100}},
        {"a folder", {"tok", "image/png", folder, 4096}},
        {"over its type's limit", {"tok", "image/png", big, 10'485'761}},
        {"empty declared", {"tok", "image/png", png, 0}},
        {"a token that would break its header", {"a\r\nX-Evil: 1", "image/png", png, 100}},
        {"no token", {"", "image/png", png, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upload(c.pending), -1);
    }
    EXPECT_TRUE(transport_->sent.empty());
    // The same file as chosen goes; a video may be larger than an image.
    EXPECT_EQ(upload({"tok", "image/png", png, 100}), 1);
    // The file refused above as image/png passes as video/mp4, so the limit depends on the
    // declared type.
    EXPECT_EQ(upload({"tok", "video/mp4", big, 10'485'761}), 1);
}

} // namespace
