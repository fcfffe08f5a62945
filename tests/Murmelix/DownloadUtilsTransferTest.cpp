/*
 * Exercises the transfer side of the download helpers: offline blocking, bearer tokens, retries
 * with back-off, cancellation and argument checks. A typical test gives the fixture's hub an
 * answer, calls a helper, then reads back the requests the hub recorded, the log entries and the
 * clock. Those three carry over from one call to the next, so a loop over several cases takes
 * starting values or clears the log first. Elapsed times are compared for equality with whole
 * waits, which needs a clock that moves only by the waits asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "HubFixture.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/DomainError.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;
using DownloadUtils::HuggingFaceDownloadError;
using DownloadUtils::HuggingFaceDownloadErrorKind;
using platform::foundation::URL;

const std::string fileAddress = "https://hub.test/Vorthane/x/resolve/main/config.json";

// The text must parse as a URL, because the result is dereferenced unconditionally.
URL url(const std::string& text) { return *URL::fromString(text); }

class DownloadUtilsTransferTest : public murmelix::test::HubTest {
  protected:
    // Positions in the hub's record count from zero. One past the end throws from at(), while a
    // request without the header gives an empty optional.
    std::optional<std::string> authorization(std::size_t request = 0) const {
        return platform::net::headerValue(hub->requests().at(request).headers, "Authorization");
    }
};

// A blocked call has to throw before it has any side effect, so after the loop the hub's record,
// the progress count, both target folders and the info log must still be untouched.
TEST_F(DownloadUtilsTransferTest, OfflineEveryEntryFailsAtOnceWithoutARequestOrAFolder) {
    DownloadUtils::setEnforceOffline(true);
    int reports = 0;
    auto count = [&](const DownloadUtils::DownloadProgress&) { ++reports; };
    struct Row {
        std::string operation;
        std::function<void()> call;
    };
    // The first string is the operation the error must report. The two fetch calls name the full
    // address or the caller's label; the two repository calls name the repository, with the
    // subfolder appended for a partial download.
    const std::vector<Row> rows = {
        {"fetchWithAuth(" + fileAddress + ")", [] { DownloadUtils::fetchWithAuth(url(fileAddress)); }},
        {"fetchHuggingFaceFile(config)",
         [] { DownloadUtils::fetchHuggingFaceFile(url(fileAddress), "config", 3, 1.0); }},
        {"downloadRepo(parakeet-tdt-0.6b-v3)",
         [&] { DownloadUtils::downloadRepo(murmelix::Repo::parakeetV3, scratch / "store", {}, {}, count); }},
        {"downloadSubdirectory(kokoro-82m-coreml/ANE/voices)",
         [&] {
             DownloadUtils::downloadSubdirectory(murmelix::Repo::kokoroAne, "voices", scratch / "dest",
                                                 count);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        // Only the offline error is caught, so an exception of another type leaves the test body
        // and fails it.
        try {
            row.call();
            ADD_FAILURE() << "no error";
        } catch (const DownloadUtils::OfflineError& e) {
            EXPECT_EQ(e.kind(), DownloadUtils::OfflineErrorKind::networkDisabled);
            EXPECT_EQ(e.operation(), row.operation);
            EXPECT_EQ(e.description(), "Murmelix offline mode: " + row.operation + " blocked");
        }
    }
    EXPECT_TRUE(hub->requests().empty());
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(fs::exists(scratch / "store"));
    EXPECT_FALSE(fs::exists(scratch / "dest"));
    EXPECT_TRUE(infos().empty());
}

TEST_F(DownloadUtilsTransferTest, AnEmptyFirstTokenSendsABareBearerAndNoTokenSendsNoHeader) {
    hub->answer(fileAddress, {200, "{}"});
    ::setenv("HF_TOKEN", "", 1);
    ::setenv("HUGGING_FACE_HUB_TOKEN", "hf_second", 1);
    // A variable that is set but empty still wins: the second one holds hf_second here, yet the
    // header carries the empty value.
    DownloadUtils::fetchWithAuth(url(fileAddress));
    EXPECT_EQ(authorization(0), "Bearer ");
    ::unsetenv("HF_TOKEN");
    ::unsetenv("HUGGING_FACE_HUB_TOKEN");
    DownloadUtils::fetchWithAuth(url(fileAddress));
    EXPECT_EQ(authorization(1), std::nullopt);
    // Index 1 is the second request, sent after both variables were removed. Without a token it
    // carries no headers at all, not merely no Authorization.
    const auto request = hub->requests().at(1);
    EXPECT_EQ(request.timeout, 1800);
    EXPECT_TRUE(request.headers.empty());
    EXPECT_FALSE(request.authorizationFollows) << "the transport's same-origin rule stands";
}

TEST_F(DownloadUtilsTransferTest, TheTokenGoesOnlyToTheConfiguredHubOverHttpsOrLoopback) {
    ::setenv("HF_TOKEN", "hf_secret_value", 1);
    struct Row {
        const char* base;
        const char* target;
        bool sent;
    };
    const Row rows[] = {
        {"https://hub.test", "https://hub.test/a", true},
        {"https://hub.test", "https://hub.test:443/a", true},
        {"https://hub.test", "https://other.test/a", false},
        {"https://hub.test", "http://hub.test/a", false},
        {"https://hub.test", "https://hub.test:8443/a", false},
        {"http://hub.test", "http://hub.test/a", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/a", true},
        {"http://localhost:8080", "http://localhost:8080/a", true},
        {"http://[::1]:8080", "http://[::1]:8080/a", true},
        {"http://127.0.0.1:8080", "http://localhost:8080/a", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:9090/a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " -> " + row.target);
        // The base is not passed to authorisedRequest, so it has to be set before the request is
        // built.
        murmelix::ModelRegistry::setBaseURL(row.base);
        auto request = DownloadUtils::authorisedRequest(url(row.target));
        EXPECT_EQ(platform::net::headerValue(request.headers, "Authorization"),
                  row.sent ? std::optional<std::string>("Bearer hf_secret_value") : std::nullopt);
    }
    // The eleven rows together log one warning, not one for each of the six refusals.
    EXPECT_EQ(warnings().size(), 1u) << "one warning per process";
    EXPECT_EQ(everythingLogged().find("hf_secret_value"), std::string::npos);
}

TEST_F(DownloadUtilsTransferTest, RateLimitsAreRetriedWithDoublingWaitsThenThrown) {
    ::setenv("HF_TOKEN", "hf_secret_value", 1);
    hub->answer(fileAddress, {503, "busy"});
    const double start = platform::dispatch::Clock::uptime();
    try {
        DownloadUtils::fetchHuggingFaceFile(url(fileAddress), "config.json", 3, 1.0);
        ADD_FAILURE() << "no error";
    } catch (const HuggingFaceDownloadError& e) {
        EXPECT_EQ(e.kind(), HuggingFaceDownloadErrorKind::rateLimited);
        EXPECT_EQ(e.statusCode(), 503);
        EXPECT_EQ(e.message(), "HTTP 503");
        EXPECT_EQ(e.description(), "Hugging Face rate limit encountered: HTTP 503");
        EXPECT_EQ(std::string(e.what()).find("hf_secret_value"), std::string::npos);
    }
    // Three attempts leave two gaps, 1.0 s and then 2.0 s, hence 3.0 s. A further wait after the
    // last failure would add 4.0 s and break the equality.
    EXPECT_DOUBLE_EQ(platform::dispatch::Clock::uptime() - start, 3.0);
    EXPECT_EQ(hub->requests().size(), 3u);
    // The third failure gets no warning, since it reaches the caller as the exception. Each line
    // quotes the wait that is about to start.
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "Download attempt 1 for config.json failed: Hugging Face rate limit encountered: HTTP "
                  "503. Retrying in 1.0s.",
                  "Download attempt 2 for config.json failed: Hugging Face rate limit encountered: HTTP "
                  "503. Retrying in 2.0s."}));
    EXPECT_EQ(everythingLogged().find("hf_secret_value"), std::string::npos);
}

TEST_F(DownloadUtilsTransferTest, OtherFailuresAreRetriedAndEndInTheirOwnError) {
    struct Row {
        const char* what;
        murmelix::test::TableHub::Answer answer;
        int attempts;
        std::optional<HuggingFaceDownloadErrorKind> kind; // none: the transport's error
        // Sum of the back-offs from a base of 1.0 s: three attempts wait 1.0 + 2.0 = 3.0, two wait
        // 1.0 and one waits 0.0.
        double waited;
    };
    const Row rows[] = {
        {"404 is retried like 429", {404, "no"}, 3, HuggingFaceDownloadErrorKind::invalidResponse, 3.0},
        {"not HTTP", {std::nullopt, ""}, 2, HuggingFaceDownloadErrorKind::invalidResponse, 1.0},
        {"unreachable host",
         {200, "", platform::net::TransportErrorCode::cannotConnectToHost},
         2,
         std::nullopt,
         1.0},
        {"one attempt: no warning, no wait", {429, ""}, 1, HuggingFaceDownloadErrorKind::rateLimited, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clearing the log here and counting requests from a saved size keeps the figures of one
        // row out of the next.
        entries.clear();
        hub->answer(fileAddress, row.answer);
        const std::size_t before = hub->requests().size();
        const double start = platform::dispatch::Clock::uptime();
        try {
            DownloadUtils::fetchHuggingFaceFile(url(fileAddress), "config.json", row.attempts, 1.0);
            ADD_FAILURE() << "no error";
        } catch (const HuggingFaceDownloadError& e) {
            // ASSERT leaves the test when the row expects the transport's error, so the
            // dereference below never meets an empty optional.
            ASSERT_TRUE(row.kind) << e.what();
            EXPECT_EQ(e.kind(), *row.kind);
        } catch (const platform::foundation::DomainError& e) {
            // A transport failure keeps its own code once the retries are used up, instead of
            // turning into a download error.
            EXPECT_FALSE(row.kind) << e.what();
            EXPECT_EQ(e.code(), static_cast<int>(platform::net::TransportErrorCode::cannotConnectToHost));
        }
        EXPECT_EQ(hub->requests().size() - before, static_cast<std::size_t>(row.attempts));
        EXPECT_EQ(warnings().size(), static_cast<std::size_t>(row.attempts - 1));
        EXPECT_DOUBLE_EQ(platform::dispatch::Clock::uptime() - start, row.waited);
    }
    // 299 is the top of the 2xx range, so success is not tied to 200. The call also shows that a
    // back-off of 0.0 is accepted.
    hub->answer(fileAddress, {299, "body"});
    auto body = DownloadUtils::fetchHuggingFaceFile(url(fileAddress), "config.json", 1, 0.0);
    EXPECT_EQ(std::string(body.begin(), body.end()), "body");
}

TEST_F(DownloadUtilsTransferTest, ACancelledBackOffEndsWithTheCancellationError) {
    hub->answer(fileAddress, {503, ""});
    platform::dispatch::CancellationToken token;
    // The lambda cancels its own copy of the token, so the test relies on copies sharing one
    // cancelled state. It fires at 0.5 s, halfway through the first wait of 1.0 s.
    platform::dispatch::Queue::main().asyncAfter(0.5, [token]() mutable { token.cancel(); });
    try {
        DownloadUtils::fetchHuggingFaceFile(url(fileAddress), "config.json", 5, 1.0, token);
        ADD_FAILURE() << "no error";
    } catch (const platform::foundation::DomainError& e) {
        EXPECT_EQ(e.code(), static_cast<int>(platform::net::TransportErrorCode::cancelled));
    }
    // Five attempts were allowed, but the cancelled wait is not followed by a second one.
    EXPECT_EQ(hub->requests().size(), 1u);
}

TEST_F(DownloadUtilsTransferTest, BrokenPreconditionsAreArgumentErrorsWithoutARequest) {
    // At least one attempt is required, and the back-off must be finite and not negative. NaN has
    // its own row because a check such as backoff < 0 is false for it.
    const std::pair<int, double> rows[] = {{0, 1.0},
                                           {-1, 1.0},
                                           {3, -0.5},
                                           {3, std::numeric_limits<double>::quiet_NaN()},
                                           {3, std::numeric_limits<double>::infinity()}};
    for (const auto& [attempts, backoff] : rows) {
        SCOPED_TRACE(std::to_string(attempts) + " " + std::to_string(backoff));
        EXPECT_THROW(DownloadUtils::fetchHuggingFaceFile(url(fileAddress), "config.json", attempts, backoff),
                     std::invalid_argument);
    }
    EXPECT_TRUE(hub->requests().empty());
}

} // namespace
