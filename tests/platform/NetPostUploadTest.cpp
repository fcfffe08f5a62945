// POST bodies from memory and streamed from a file, through libcurl to a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"
#include "tools/support/LoopbackHttp.hpp"

namespace {

using platform::foundation::URL;
using platform::net::CurlTransport;
using platform::net::Request;
using platform::net::TransportErrorCode;

struct Received {
    std::string method, path;
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

// Records every POST as it came; answers from `status`, `reply` and `location`. "/silent" holds its
// answer back until the server goes.
class PostServer {
  public:
    // The flag is set under the mutex so that a "/silent" handler cannot test it and then miss the
    // notification. Handlers are released before the server is stopped, since one still waiting
    // would never finish.
    ~PostServer() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        released_.notify_all();
        http_.stop();
    }
    Request request(const std::string& path) const { return Request(*URL::fromString(http_.url(path))); }
    // Hands out a copy taken under the lock, because handlers append from the server's threads.
    std::vector<Received> received() {
        std::lock_guard lock(m_);
        return received_;
    }

    // Read by the handlers without the lock, so set these before sending a request and leave them
    // alone while one is running.
    int status = 200;
    std::string reply = R"({"ok":true})";
    std::string location;

  private:
    // Guards `stopping_` and `received_`.
    std::mutex m_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::vector<Received> received_;
    // Last, so that its handlers find everything above.
    quorvel::tools::LoopbackHttp http_{[this](httplib::Server& server) {
        server.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
            Received got{request.method, request.path, request.headers, {}};
            reader([&](const char* data, size_t length) {
                got.body.append(data, length);
                return true;
            });
            {
                // Recorded before any answer is given: a client that has its reply finds the
                // request in received(), and a "/silent" request counts although its answer is
                // held back.
                std::lock_guard lock(m_);
                received_.push_back(got);
            }
            if (request.path == "/silent") {
                std::unique_lock lock(m_);
                // The wait gives up the mutex, so received() still works meanwhile. The predicate
                // covers spurious wakeups and a stop that came before the wait began.
                released_.wait(lock, [this] { return stopping_; });
                return;
            }
            response.status = status;
            if (!location.empty()) response.set_header("Location", location);
            response.set_content(reply, "application/json");
        });
    }};
};

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class NetPostUploadTest : public ::testing::Test {
  protected:
    // A file of `size` bytes of a pattern no two offsets of a chunk share; open for reading.
    int fileOf(std::size_t size) {
        // Kept in the fixture so a test can compare what arrived. Call fileOf() once per test: a
        // single descriptor and path are remembered for cleanup.
        content_ = quorvel::test::FakeHub::patternBytes(0, size);
        path_ = platform::foundation::FileLocations::temporary() / "post-upload-body.bin";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading.
        std::ofstream(path_, std::ios::binary).write(content_.data(), static_cast<std::streamsize>(size));
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        return fd_;
    }
    // The fixture owns the descriptor and the file. Without a call to fileOf(), `fd_` is still -1
    // and `path_` empty, and the error code overload keeps remove() from throwing.
    ~NetPostUploadTest() override {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    quorvel::test::ProxyVariablesUnset noProxies_;
    PostServer server_;
    CurlTransport transport_;
    std::string content_;
    std::filesystem::path path_;
    int fd_ = -1;
};

TEST_F(NetPostUploadTest, PostSendsTheBodyWithItsHeadersAndReadsTheReply) {
    server_.status = 201;
    Request r = server_.request("/api/feedback");
    r.headers = {{"Content-Type", "application/json"}, {"X-Probe", "1"}};
    // The Cyrillic word makes bytes and characters differ: 17 characters are 23 bytes in UTF-8,
    // and Content-Length must be 23.
    auto result = transport_.post(r, R"({"text":"привет"})");
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(result.value().statusCode, 201); // the status is the caller's to judge
    EXPECT_EQ(text(result.value().body), R"({"ok":true})");

    auto got = server_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/api/feedback");
    EXPECT_EQ(got[0].body, R"({"text":"привет"})");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].header("X-Probe"), "1");
    EXPECT_EQ(got[0].header("Content-Length"), std::to_string(got[0].body.size()));
}

TEST_F(NetPostUploadTest, ABodyWithoutATypeGoesWithoutOne) {
    // No headers are set here. libcurl adds a form Content-Type to a POST by default, so the
    // transport has to hold that back.
    auto result = transport_.post(server_.request("/p"), "raw");
    ASSERT_TRUE(result) << result.error().detail();
    auto got = server_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("Content-Type"), "<none>"); // not the library's form type
    EXPECT_EQ(got[0].header("Expect"), "<none>");
    EXPECT_EQ(got[0].body, "raw");
}

TEST_F(NetPostUploadTest, UploadStreamsTheFileBytesWithTheirLength) {
    const std::size_t size = 3 * 1024 * 1024 + 17; // many read chunks, the last a short one
    const int fd = fileOf(size);
    Request r = server_.request("/api/feedback/attachment");
    r.headers = {{"Content-Type", "image/png"}, {"X-Quorvel-Upload", "tok"}};
    auto result = transport_.upload(r, fd, static_cast<std::int64_t>(size));
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(result.value().statusCode, 200);

    auto got = server_.received();
    ASSERT_EQ(got.size(), 1u);
    // All 3145745 bytes are announced up front; a Transfer-Encoding header would mean the length
    // was not used.
    EXPECT_EQ(got[0].header("Content-Length"), std::to_string(size));
    EXPECT_EQ(got[0].header("Transfer-Encoding"), "<none>");
    EXPECT_EQ(got[0].header("Content-Type"), "image/png");
    EXPECT_EQ(got[0].header("X-Quorvel-Upload"), "tok");
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of content.
    EXPECT_TRUE(got[0].body == content_) << "the bytes differ (" << got[0].body.size() << " received)";
}

TEST_F(NetPostUploadTest, AFileShorterThanItsLengthFailsTheUpload) {
    const int fd = fileOf(1000);
    // The file ends after 1000 of the 5000 promised bytes, so the announced body can never be
    // completed.
    auto result = transport_.upload(server_.request("/u"), fd, 5000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::requestBodyStreamExhausted);
    // The number NSURLErrorDomain uses for an exhausted request body stream.
    EXPECT_EQ(result.error().toDomainError().code(), -1021);
}

TEST_F(NetPostUploadTest, ARedirectIsTheAnswerAndNothingGoesElsewhere) {
    server_.status = 307;
    server_.location = "/elsewhere";
    Request r = server_.request("/p");
    // Redirects are permitted here, so a 307 handed back with a count of 0 shows that post() does
    // not follow them. Following a 307 would mean sending the same body again to the new address.
    r.maxRedirects = 5;
    auto result = transport_.post(r, "body");
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(result.value().statusCode, 307);
    EXPECT_EQ(result.value().redirects, 0);
    EXPECT_EQ(server_.received().size(), 1u);
}

TEST_F(NetPostUploadTest, AReplyAboveItsBoundEndsTheTransfer) {
    // 5000 bytes against a bound of 1024: the call fails rather than returning a truncated body.
    // The status had already arrived, so the error still carries 200.
    server_.reply = std::string(5000, 'x');
    Request r = server_.request("/p");
    r.maxBodyBytes = 1024;
    auto result = transport_.post(r, "body");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::dataLengthExceedsMaximum);
    EXPECT_EQ(result.error().statusCode(), 200) << "the caller may still judge the answer";
}

TEST_F(NetPostUploadTest, ASilentServerTimesOutAndACancelledRequestNeverStarts) {
    Request slow = server_.request("/silent");
    slow.timeout = 0.3;
    auto timedOut = transport_.post(slow, "body");
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().code(), TransportErrorCode::timedOut);

    const int fd = fileOf(10);
    Request cancelled = server_.request("/u");
    // Cancelled before upload() is called, so no request may reach the server; the count below
    // stays at 1.
    cancelled.cancellation.cancel();
    auto result = transport_.upload(cancelled, fd, 10);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::cancelled);
    EXPECT_EQ(server_.received().size(), 1u); // the silent one only
}

TEST(NetTransportDefaults, ATransportWithoutBodiesSaysSo) {
    // Overrides get() and download() alone, leaving post() and upload() to the base class. The
    // overrides answer `unknown`, which cannot be taken for the `unsupportedURL` expected of the
    // base.
    struct GetOnly : platform::net::Transport {
        platform::net::Result<platform::net::Response> get(const Request&) override {
            return platform::net::TransportError(TransportErrorCode::unknown);
        }
        platform::net::Result<platform::net::Response>
        download(const Request&, const std::filesystem::path&,
                 const platform::net::ProgressHandler&) override {
            return platform::net::TransportError(TransportErrorCode::unknown);
        }
    } transport;
    Request r(*URL::fromString("https://example.invalid/x"));
    EXPECT_EQ(transport.post(r, "b").error().code(), TransportErrorCode::unsupportedURL);
    EXPECT_EQ(transport.upload(r, 0, 1).error().code(), TransportErrorCode::unsupportedURL);
}

} // namespace
