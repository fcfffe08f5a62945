// The libcurl transport against the fake hub on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/net/CurlTransport.hpp"
#include "support/FakeHub.hpp"

namespace {

using platform::foundation::URL;
using platform::net::CurlTransport;
using platform::net::Proxy;
using platform::net::ProxySettings;
using platform::net::Request;
using platform::net::TransportErrorCode;
using quorvel::test::FakeHub;
using quorvel::test::HubAnswer;

std::string bodyText(const std::vector<std::uint8_t>& body) { return std::string(body.begin(), body.end()); }

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat() reports on a symbolic link itself instead of its target. The mask drops the file type
// and keeps the permission, set-id and sticky bits, so results compare directly with values such
// as 0700.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// One request read off the wire as it was sent, for what a parsing server tidies away (trailing
// blanks of a header value).
class RawListener {
  public:
    RawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so the system picks a free one and getsockname() reads it
        // back. Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return; // stopped before anyone came
            char buffer[4096];
            // Reads until the blank line that ends the headers, which may arrive split over
            // several reads. The size limit and a closed connection also end the loop.
            while (received_.find("\r\n\r\n") == std::string::npos && received_.size() < 65536) {
                ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                received_.append(buffer, static_cast<std::size_t>(n));
            }
            // Content-Length matches the two bytes of "ok". The write leaves out the array's
            // terminating null, which would be a stray third byte.
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(client, answer, sizeof answer - 1);
            ::close(client);
        });
    }
    ~RawListener() { stop(); }
    int port() const { return port_; }
    // The bytes received; waits for the one exchange to end.
    const std::string& received() {
        // Joining the thread first makes `received_` stable to read. Call this after the transfer:
        // stopping before a client has connected leaves nothing received.
        stop();
        return received_;
    }

  private:
    // The order matters: wake the thread, join it, then close, so the thread never calls accept()
    // on a closed or reused descriptor number. Setting -1 makes the second call, from the
    // destructor after received(), do nothing.
    void stop() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR); // wakes an accept still waiting
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string received_;
};

class NetTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder of this test's own, of which the transport is to make "downloads".
        std::string pattern = (platform::foundation::FileLocations::temporary() / "net-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once the folder exists; TearDown() removes nothing while it is empty.
        root_ = pattern;
        folder_ = root_ / "downloads";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

    Request request(std::string_view path, std::string_view host = "127.0.0.1") const {
        return Request(*URL::fromString(hub_.url(path, host)));
    }
    // A folder that does not exist counts as empty, since the error code ends the loop instead of
    // throwing. Zero therefore means that nothing was left behind, whether or not the folder was
    // made.
    std::size_t filesIn(const std::filesystem::path& folder) const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    // Nothing here may go through a proxy of the machine's.
    quorvel::test::ProxyVariablesUnset noProxies_;
    FakeHub hub_;
    CurlTransport transport_;
    std::filesystem::path root_;
    std::filesystem::path folder_;
};

TEST_F(NetTransportTest, GetSendsTheHeadersAndHandsBackStatusBodyAndHeaders) {
    hub_.json("/api/models/org/repo/tree/main", "[]");
    Request r = request("/api/models/org/repo/tree/main");
    r.headers = {{"Authorization", "Bearer abc"}, {"X-Probe", "yes"}};

    auto result = transport_.get(r);
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(result.value().statusCode, 200);
    EXPECT_EQ(bodyText(result.value().body), "[]");
    EXPECT_EQ(result.value().header("content-type"), "application/json");
    EXPECT_EQ(result.value().url.absoluteString(), r.url.absoluteString());
    EXPECT_EQ(result.value().redirects, 0);

    auto seen = hub_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
    EXPECT_EQ(seen[0].header("X-Probe"), "yes");
}

TEST_F(NetTransportTest, AnEmptyTokenGoesOutAsBearerAndASpace) {
    RawListener listener;
    Request r(*URL::fromString("http://127.0.0.1:" + std::to_string(listener.port()) + "/x"));
    r.headers = {{"Authorization", "Bearer "}};
    auto result = transport_.get(r);
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(bodyText(result.value().body), "ok");
    // The match includes the line breaks on both sides, so a header sent as "Bearer" without its
    // blank would not be found.
    EXPECT_NE(listener.received().find("\r\nAuthorization: Bearer \r\n"), std::string::npos)
        << listener.received();
}

TEST_F(NetTransportTest, EveryStatusIsAnAnswerNotAnError) {
    // 300 and 304 are returned too, not treated as redirects to follow. 204 and 304 have no body
    // in HTTP, so the hub is given an empty text for them.
    for (int status : {200, 204, 299, 300, 304, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        hub_.status("/s", status, status == 204 || status == 304 ? "" : "text");
        auto result = transport_.get(request("/s"));
        ASSERT_TRUE(result) << result.error().detail();
        EXPECT_EQ(result.value().statusCode, status);
        EXPECT_TRUE(result.value().isHTTP());
    }
}

TEST_F(NetTransportTest, AServerThatStaysSilentTimesOut) {
    HubAnswer slow;
    slow.body = "late";
    slow.delaySeconds = 10; // the hub's stop at the end of the test ends it
    hub_.answer("/slow", slow);
    Request r = request("/slow");
    r.timeout = 0.2;

    auto result = transport_.get(r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::timedOut);
    // The number this domain uses for a timeout.
    EXPECT_EQ(result.error().toDomainError().code(), -1001);
    EXPECT_EQ(result.error().toDomainError().domain(), "NSURLErrorDomain");
}

TEST_F(NetTransportTest, RedirectsAreFollowedUpToTheLimit) {
    // `chain` counts the redirects before the final file; `ok` says whether they fit within the
    // limit a request has by default.
    struct Case {
        int chain;
        bool ok;
    };
    // Both sides of the limit: 10 redirects are followed and the eleventh is refused.
    for (Case c : {Case{1, true}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(c.chain);
        const std::string prefix = "/chain" + std::to_string(c.chain) + "/";
        for (int i = 0; i < c.chain; ++i) {
            // The last hop points to "end", the others to the next number: a chain of 1 is just
            // "0" to "end". Odd hops use a relative address and even ones an absolute one; hops 2,
            // 5 and 8 answer 307, the rest 302.
            std::string next = i + 1 == c.chain ? prefix + "end" : prefix + std::to_string(i + 1);
            // Relative and absolute locations alike.
            hub_.redirect(prefix + std::to_string(i), i % 2 ? next : hub_.url(next), i % 3 == 2 ? 307 : 302);
        }
        hub_.file(prefix + "end", "the end");
        hub_.clearRequests();

        auto result = transport_.get(request(prefix + "0"));
        if (c.ok) {
            ASSERT_TRUE(result) << result.error().detail();
            EXPECT_EQ(result.value().statusCode, 200);
            EXPECT_EQ(bodyText(result.value().body), "the end");
            EXPECT_EQ(result.value().redirects, c.chain);
            EXPECT_EQ(result.value().url.absoluteString(), hub_.url(prefix + "end"));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code(), TransportErrorCode::tooManyRedirects);
            // The failure comes before the target is asked for.
            EXPECT_EQ(hub_.requestCount(prefix + "end"), 0u);
        }
    }
}

TEST_F(NetTransportTest, ARedirectAwayFromHttpIsRefused) {
    // libcurl can speak FTP itself, so the transport has to refuse the scheme, both as a redirect
    // target and as the first URL.
    hub_.redirect("/away", "ftp://127.0.0.1/file");
    auto result = transport_.get(request("/away"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::unsupportedURL);

    auto direct = transport_.get(Request(*URL::fromString("ftp://127.0.0.1/file")));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().code(), TransportErrorCode::unsupportedURL);
}

TEST_F(NetTransportTest, ADownloadIsStreamedIntoAPrivateFileWithProgress) {
    constexpr std::uint64_t size = 3 * 1024 * 1024 + 17;
    quorvel::test::HubFile big{"model.bin", "", size, true};
    // The file's address answers with a redirect into "/cdn", which is the one redirect expected
    // below.
    hub_.repository("org/repo", {big}, /*filesViaRedirect=*/true);

    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    auto result = transport_.download(
        request("/org/repo/resolve/main/model.bin"), folder_,
        [&](std::int64_t written, std::int64_t expected) { reports.emplace_back(written, expected); });
    ASSERT_TRUE(result) << result.error().detail();
    const auto& response = result.value();
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.redirects, 1);
    EXPECT_EQ(response.url.absoluteString(), hub_.url("/cdn/org/repo/model.bin"));
    EXPECT_TRUE(response.body.empty());
    ASSERT_EQ(response.file.parent_path(), folder_);
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(response.file), 0600u);
    // Only the final answer's bytes: the redirect's own body is not in the file.
    EXPECT_EQ(fileText(response.file), FakeHub::patternBytes(0, size));

    // At least two reports show that the bytes came in pieces. Each one must exceed the last and
    // name the same total, 3145745, which is the size of the final answer and not of the
    // redirect's.
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    for (const auto& report : reports) EXPECT_EQ(report.second, static_cast<std::int64_t>(size));
    EXPECT_EQ(reports.back().first, static_cast<std::int64_t>(size));
}

TEST_F(NetTransportTest, ABodyShorterThanAnnouncedIsATransportError) {
    HubAnswer cut;
    // 1000 bytes arrive where 5000 were announced. If this were not an error, a cut-off file would
    // pass for a whole one.
    cut.body = std::string(1000, 'x');
    cut.announcedLength = 5000;
    hub_.answer("/cut", cut);

    auto got = transport_.get(request("/cut"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), TransportErrorCode::networkConnectionLost);

    auto downloaded = transport_.download(request("/cut"), folder_, {});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().code(), TransportErrorCode::networkConnectionLost);
    EXPECT_EQ(filesIn(folder_), 0u) << "the partial file is removed";
}

TEST_F(NetTransportTest, ACancellationEndsADownloadAndLeavesNoFile) {
    HubAnswer big;
    big.generatedLength = 8 * 1024 * 1024;
    hub_.answer("/big", big);
    Request r = request("/big");
    std::int64_t lastWritten = 0;
    auto result = transport_.download(r, folder_, [&](std::int64_t written, std::int64_t) {
        lastWritten = written;
        // `r` is captured by reference, so this cancels the token of the request being downloaded,
        // from inside its own progress call.
        r.cancellation.cancel(); // the caller's token, cancelled while bytes arrive
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::cancelled);
    EXPECT_EQ(result.error().toDomainError().code(), -999);
    EXPECT_GT(lastWritten, 0);
    // The last report must fall short of the 8388608 bytes, or the cancellation would have come
    // too late to stop anything.
    EXPECT_LT(lastWritten, big.generatedLength);
    EXPECT_EQ(filesIn(folder_), 0u);
}

TEST_F(NetTransportTest, ACancellationFromAnotherThreadWakesAStalledTransfer) {
    HubAnswer stalled;
    stalled.generatedLength = 1 << 20;
    // After 4096 of 1048576 bytes the hub goes quiet, so the cancellation has to wake a transfer
    // with no data coming in.
    stalled.stallAfterBytes = 4096;
    hub_.answer("/stalled", stalled);
    Request r = request("/stalled");
    r.timeout = 20; // long past the test's expectation: only the cancellation ends it in time
    std::atomic<bool> started{false};
    // Waits for the first progress report, so the cancellation meets a transfer already under way
    // and not one yet to start. The flag is atomic because two threads touch it.
    std::thread canceller([&] {
        while (!started.load()) std::this_thread::yield();
        r.cancellation.cancel();
    });
    auto result = transport_.download(r, folder_, [&](std::int64_t, std::int64_t) { started = true; });
    // Joined before the assertions, since one that returned early would destroy a joinable thread
    // and end the process.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::cancelled);
    EXPECT_EQ(filesIn(folder_), 0u);
}

TEST_F(NetTransportTest, TheAuthorizationHeaderStaysWithItsOrigin) {
    const std::string elsewhere = hub_.url("/target", "localhost");
    hub_.redirect("/same", "/target");
    hub_.redirect("/other-host", elsewhere);
    // Leaves the origin for "localhost" and returns at the second hop. The header dropped on the
    // way out must not come back, although "/target" is again on the first host.
    hub_.redirect("/there-and-back", hub_.url("/back", "localhost"));
    hub_.redirect("/back", hub_.url("/target"));
    hub_.file("/target", "bytes");

    struct Case {
        const char* start;
        bool allowByCallback;
        bool expectHeader;
    };
    for (Case c : {Case{"/same", false, true}, Case{"/other-host", false, false},
                   Case{"/there-and-back", false, false}, Case{"/other-host", true, true}}) {
        SCOPED_TRACE(std::string(c.start) + (c.allowByCallback ? " (allowed)" : ""));
        hub_.clearRequests();
        Request r = request(c.start);
        r.headers = {{"Authorization", "Bearer hf_secret"}, {"X-Other", "kept"}};
        // A callback that agrees lets the header cross to the other host, which is refused by
        // default.
        if (c.allowByCallback) r.authorizationFollows = [](const URL&) { return true; };

        auto result = transport_.get(r);
        ASSERT_TRUE(result) << result.error().detail();
        EXPECT_EQ(bodyText(result.value().body), "bytes");
        EXPECT_EQ(result.value().sentAuthorization, c.expectHeader);
        auto seen = hub_.requests();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front().header("Authorization"), "Bearer hf_secret");
        EXPECT_EQ(seen.back().path, "/target");
        EXPECT_EQ(seen.back().header("Authorization").has_value(), c.expectHeader);
        // Only Authorization is held back; the other header goes along to the target.
        EXPECT_EQ(seen.back().header("X-Other"), "kept");
    }
}

TEST_F(NetTransportTest, TheRedirectPolicyIsAskedWithTheTarget) {
    const std::string elsewhere = hub_.url("/target", "localhost");
    hub_.redirect("/start", elsewhere);
    hub_.file("/target", "bytes");
    Request r = request("/start");
    r.headers = {{"Authorization", "Bearer t"}};
    std::vector<std::string> asked;
    r.authorizationFollows = [&](const URL& target) {
        asked.push_back(target.absoluteString());
        return false;
    };
    auto result = transport_.get(r);
    ASSERT_TRUE(result);
    // Asked once, with the full target address. Saying no drops the header but still follows the
    // redirect.
    EXPECT_EQ(asked, std::vector<std::string>{elsewhere});
    EXPECT_EQ(result.value().url.absoluteString(), elsewhere);
    EXPECT_FALSE(hub_.requests().back().header("Authorization"));
}

TEST_F(NetTransportTest, ProxiesAreChosenByTheScheme) {
    FakeHub proxy;
    proxy.file("/file", "through the proxy");
    hub_.file("/file", "direct");
    const Proxy viaProxy{true, "127.0.0.1", proxy.port()};
    // A name that resolves nowhere: only a proxy can answer for it.
    const std::string unresolvable = "http://quorvel-hub.invalid/file";

    struct Case {
        const char* what;
        // No settings at all leaves the choice to the environment; settings that are present
        // overrule it, even when their entry for http is missing or disabled. The first entry of
        // ProxySettings is for https, the second for http.
        std::optional<ProxySettings> settings;
        const char* environmentProxy; // "proxy": http_proxy names the proxy hub
        bool viaProxyHub;
    };
    const Case cases[] = {
        {"http entry", ProxySettings{std::nullopt, viaProxy}, nullptr, true},
        {"only an https entry: http goes direct", ProxySettings{viaProxy, std::nullopt}, "proxy", false},
        {"disabled http entry", ProxySettings{std::nullopt, Proxy{false, "127.0.0.1", proxy.port()}}, "proxy",
         false},
        {"no settings: the environment", std::nullopt, "proxy", true},
        {"no settings, no environment", std::nullopt, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        proxy.clearRequests();
        hub_.clearRequests();
        // Set or cleared for each case, since the variable would otherwise carry over from the one
        // before. The lower-case name is the one libcurl reads for http.
        if (c.environmentProxy)
            ::setenv("http_proxy", proxy.baseURL().c_str(), 1);
        else
            ::unsetenv("http_proxy");
        // An answer for the unresolvable name proves the proxy was used; the direct cases need an
        // address that works.
        Request r(*URL::fromString(c.viaProxyHub ? unresolvable : hub_.url("/file")));
        r.proxies = c.settings;

        auto result = transport_.get(r);
        ASSERT_TRUE(result) << result.error().detail();
        if (c.viaProxyHub) {
            EXPECT_EQ(bodyText(result.value().body), "through the proxy");
            ASSERT_EQ(proxy.requests().size(), 1u);
            // A proxy receives the absolute URL as its request target, where a plain server sees a
            // path.
            EXPECT_EQ(proxy.requests()[0].target, unresolvable);
        } else {
            EXPECT_EQ(bodyText(result.value().body), "direct");
            EXPECT_TRUE(proxy.requests().empty());
            EXPECT_EQ(hub_.requestCount("/file"), 1u);
        }
    }
}

TEST_F(NetTransportTest, AnHttpsEntryCarriesHttpsRequestsToItsProxy) {
    FakeHub proxy;
    Request r(*URL::fromString("https://quorvel-hub.invalid/file"));
    r.proxies = ProxySettings{Proxy{true, "127.0.0.1", proxy.port()}, std::nullopt};
    r.timeout = 5;
    // The fake hub cannot tunnel, so the transfer fails; the proxy was asked all the same.
    auto result = transport_.get(r);
    EXPECT_FALSE(result);
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    // A client asks an HTTP proxy to tunnel https with CONNECT, naming host and port; 443 is
    // filled in from the scheme. The name is passed on unresolved.
    EXPECT_EQ(seen[0].method, "CONNECT");
    EXPECT_EQ(seen[0].target, "quorvel-hub.invalid:443");
}

TEST_F(NetTransportTest, AClosedPortCannotBeConnectedTo) {
    int closedPort = 0;
    {
        // Borrows a port and gives it back when the scope ends, so the number is valid but nobody
        // is listening on it.
        FakeHub gone;
        closedPort = gone.port();
    }
    auto result =
        transport_.get(Request(*URL::fromString("http://127.0.0.1:" + std::to_string(closedPort) + "/x")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::cannotConnectToHost);
}

TEST_F(NetTransportTest, ATemporaryFolderOthersCanEnterIsRefused) {
    // Made beforehand, so the transport finds a folder it did not create. The mode is set
    // separately because the umask would affect it here.
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0755);
    hub_.file("/f", "x");
    auto result = transport_.download(request("/f"), folder_, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), TransportErrorCode::cannotCreateFile);
    // The folder is checked before anything is sent.
    EXPECT_EQ(hub_.requestCount("/f"), 0u);
    EXPECT_EQ(modeOf(folder_), 0755u) << "a folder that is there is never changed";
}

} // namespace
