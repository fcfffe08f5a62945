// The scripted transport the hub client's tests stand on: answers in order, by URL, or none.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/FileLocations.hpp"
#include "support/ScriptedTransport.hpp"

namespace {

using platform::foundation::URL;
using platform::net::Request;
using platform::net::TransportErrorCode;
using quorvel::test::ScriptedTransport;

// The queue comes first: the first two calls take queued answers although the URL has one
// registered. The third finds the queue empty and gets the 503 for its URL, and the fourth, for an
// address nobody registered, fails as an unknown host.
TEST(NetScriptedTransport, AnswersQueuedThenByURLThenNoHost) {
    ScriptedTransport transport;
    const std::string url = "https://hub.example/file";
    transport.enqueue(ScriptedTransport::notHTTP("raw"));
    transport.enqueue(ScriptedTransport::unreachable());
    transport.on(url, ScriptedTransport::http(503, "busy"));
    Request request(*URL::fromString(url));
    // The trailing blank matters: the recorded call must still hold it, untrimmed.
    request.headers = {{"Authorization", "Bearer "}};

    auto first = transport.get(request);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first.value().isHTTP());
    auto second = transport.get(request);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), TransportErrorCode::cannotConnectToHost);
    auto third = transport.get(request);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.value().statusCode, 503);
    auto other = transport.get(Request(*URL::fromString("https://elsewhere.example/")));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code(), TransportErrorCode::cannotFindHost);

    auto calls = transport.calls();
    ASSERT_EQ(calls.size(), 4u);
    // The request exactly as the caller built it.
    EXPECT_EQ(platform::net::headerValue(calls[0].request.headers, "Authorization"), "Bearer ");
}

TEST(NetScriptedTransport, ADownloadLandsInAPrivateFileOfTheFolder) {
    std::string pattern = (platform::foundation::FileLocations::temporary() / "net-scripted-XXXXXX").string();
    // mkdtemp() rewrites the X's in place, so `pattern` must be writable and afterwards names the
    // real folder, which the cleanup at the end relies on.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Not created here; the download has to make it, open to the owner alone.
    const std::filesystem::path folder = std::filesystem::path(pattern) / "downloads";
    ScriptedTransport transport;
    transport.enqueue(ScriptedTransport::http(200, "12345"));
    // No real count is negative, so a progress handler that was never called would show.
    std::int64_t reported = -1;
    auto result = transport.download(Request(*URL::fromString("https://hub.example/f")), folder,
                                     [&](std::int64_t written, std::int64_t) { reported = written; });
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value().file.parent_path(), folder);
    EXPECT_EQ(std::filesystem::file_size(result.value().file), 5u);
    EXPECT_EQ(reported, 5);
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    std::filesystem::remove_all(pattern);
}

} // namespace
