#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/URL.hpp"

namespace platform::foundation {
namespace {

TEST(URLAuthorityTest, HostAndExplicitPort) {
    struct Row {
        const char* text;
        std::optional<std::string> host;
        std::optional<int> port;
    };
    const Row rows[] = {
        {"http://proxy.example.com:8080", "proxy.example.com", 8080},
        {"http://proxy.example.com:8080/", "proxy.example.com", 8080},
        {"https://huggingface.co/api/models/a/b", "huggingface.co", std::nullopt},
        {"http://user:secret@proxy:3128", "proxy", 3128},
        {"http://user@proxy:3128/path?q=1#f", "proxy", 3128},
        {"http://a@b@proxy:1", "proxy", 1}, // the last "@" ends the user information
        {"http://[::1]:8080", "::1", 8080},
        {"http://[fe80::1]", "fe80::1", std::nullopt},
        {"http://proxy:", "proxy", std::nullopt},
        {"http://proxy:0", "proxy", 0},
        {"http://proxy:65535", "proxy", 65535},
        {"http://proxy:65536", "proxy", std::nullopt},
        {"http://proxy:80a", "proxy", std::nullopt},
        {"http://proxy:-1", "proxy", std::nullopt},
        {"http://proxy:0000080", "proxy", 80},
        {"http://proxy:99999999999999999999", "proxy", std::nullopt},
        {"http://:8080", std::nullopt, 8080},
        {"http://host%41:1", "hostA", 1},
        {"proxy.example.com:8080", std::nullopt, std::nullopt}, // a scheme and a path, no authority
        {"localhost:8080", std::nullopt, std::nullopt},
        {"file:///tmp/x", std::nullopt, std::nullopt},
        {"mailto:someone@example.com", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto url = URL::fromString(row.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host(), row.host);
        EXPECT_EQ(url->port(), row.port);
    }
}

TEST(URLAuthorityTest, TextsThatAreNoURL) {
    for (const char* text : {"", "no scheme", "://host:1", "http://host name:1", "http://host:1/a b"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(URL::fromString(text), std::nullopt);
    }
}

} // namespace
} // namespace platform::foundation
