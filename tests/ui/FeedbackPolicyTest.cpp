#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <ostream>

#include "platform/foundation/Bundle.hpp"
#include "support/PlatformFixture.hpp"
#include "ui/feedback/FeedbackAttachmentPolicy.hpp"

namespace quorvel::FeedbackAttachmentPolicy {
void PrintTo(const Verdict& v, std::ostream* os) {
    static const char* names[] = {"ok", "tooLarge", "unsupported", "empty"};
    *os << names[static_cast<int>(v.kind)] << "(" << v.type << (v.limit ? std::to_string(v.limit) : "")
        << ")";
}
} // namespace quorvel::FeedbackAttachmentPolicy

namespace {

using namespace quorvel;
namespace Policy = quorvel::FeedbackAttachmentPolicy;
using Policy::Verdict;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FeedbackPolicy, VerdictsJudgeTheTypeFirstThenEmptinessThenTheLimit) {
    struct Case {
        const char* extension;
        std::int64_t size;
        Verdict expected;
    };
    const Case cases[] = {
        {"PNG", 10'485'760, Verdict::ok("image/png")},
        {"PNG", 10'485'761, Verdict::tooLarge(10'485'760)},
        {"mov", 26'214'400, Verdict::ok("video/quicktime")},
        {"mov", 26'214'401, Verdict::tooLarge(26'214'400)},
        {"JPG", 1, Verdict::ok("image/jpeg")},
        {"jpeg", 500, Verdict::ok("image/jpeg")},
        {"mp4", 10'485'761, Verdict::ok("video/mp4")}, // a video may pass the image limit
        {"gif", 100, Verdict::unsupported()},
        {"heic", 100, Verdict::unsupported()},
        {"m4v", 100, Verdict::unsupported()},
        {"", 100, Verdict::unsupported()},
        {"png", 0, Verdict::empty()},
        {"png", -1, Verdict::empty()},
        {"pdf", 0, Verdict::unsupported()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.size));
        EXPECT_EQ(Policy::verdict(c.extension, c.size), c.expected);
    }
    EXPECT_NE(Verdict::ok("image/png"), Verdict::ok("image/jpeg")); // the payload counts
    EXPECT_NE(Verdict::tooLarge(1), Verdict::tooLarge(2));
}

TEST(FeedbackPolicy, HumanSizeShowsKilobytesTruncatedAndMegabytesWithOneDecimal) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1 KB"},
        {500, "1 KB"},
        {1023, "1 KB"},
        {1024, "1 KB"},
        {2047, "1 KB"},
        {1'048'575, "1023 KB"},
        {1'048'576, "1.0 MB"},
        {1'234'567, "1.2 MB"},
        {10'485'760, "10.0 MB"},
        {26'214'400, "25.0 MB"},
        {1'101'004, "1.0 MB"},
        {1'101'005, "1.1 MB"}, // rounded, not truncated
    };
    for (const auto& [size, expected] : cases)
        EXPECT_EQ(Policy::humanSize(size, "MB", "KB"), expected) << size;
    EXPECT_EQ(Policy::humanSize(2048), "2 КБ");
    EXPECT_EQ(Policy::humanSize(1'572'864), "1.5 МБ");
}

TEST(FeedbackPolicy, HumanSizeKeepsThePointUnderALocaleWithADecimalComma) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const std::string cBefore = std::setlocale(LC_NUMERIC, nullptr);
    // A Russian C locale where the machine has one; the C++ one above stands in otherwise.
    const bool russian = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
    const std::string text = Policy::humanSize(1'234'567, "MB", "KB");
    std::setlocale(LC_NUMERIC, cBefore.c_str());
    std::locale::global(before);
    EXPECT_EQ(text, "1.2 MB") << (russian ? "ru_RU" : "numpunct ','");
}

TEST(FeedbackPolicy, TheDeclarationHoldsExactlyTypeAndAnIntegerSize) {
    const auto d = Policy::declaration("image/png", 2048);
    EXPECT_EQ(d, (nlohmann::json{{"type", "image/png"}, {"size", 2048}}));
    EXPECT_TRUE(d.at("size").is_number_integer());
    EXPECT_EQ(d.dump(), R"({"size":2048,"type":"image/png"})");
}

TEST(FeedbackPolicy, OnlyAnUploadObjectWithAHeaderSafeTokenYieldsOne) {
    const std::string longest(512, 'a');
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"upload":{"token":"abc123"}})", "abc123"},
        {R"({"upload":{"token":"x","other":1},"ok":true})", "x"},
        {R"({"upload":{"token":")" + longest + R"("}})", longest},
        {R"({"upload":{"token":")" + longest + R"(a"}})", std::nullopt},
        {R"({"upload":{"token":""}})", std::nullopt},
        {R"({"upload":{"token":42}})", std::nullopt},
        {R"({"upload":"token"})", std::nullopt},
        {R"({"upload":{}})", std::nullopt},
        {R"({"token":"abc"})", std::nullopt},
        {R"([{"upload":{"token":"abc"}}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"({"upload":{"token":"abc"})", std::nullopt}, // cut off
        {R"({"upload":{"token":"a\r\nX-Evil: 1"}})", std::nullopt},
        {R"({"upload":{"token":"a b\tc"}})", std::nullopt},
        {R"({"upload":{"token":"токен"}})", std::nullopt},
        {std::string(100'000, '['), std::nullopt},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(Policy::uploadToken(bytes(body)), expected) << body;
    EXPECT_EQ(Policy::uploadToken(bytes(R"({"upload":{"token":"a b"}})")), "a b"); // a space is printable
    EXPECT_EQ(Policy::uploadToken({0xFF, 0xFE, 0x00}), std::nullopt);
}

TEST(FeedbackPolicy, OnlyAnHttpsOrTheLoopbackBaseGivesAServiceAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://quorvel.ru", "https://quorvel.ru/api/feedback"},
        {"https://fb.example.ru/", "https://fb.example.ru/api/feedback"},
        {"https://fb.example.ru:8443", "https://fb.example.ru:8443/api/feedback"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/feedback"},
        {"http://127.0.0.1:65535/", "http://127.0.0.1:65535/api/feedback"},
        {"http://127.0.0.1", nullptr},
        {"http://127.0.0.1:", nullptr},
        {"http://127.0.0.1:0", nullptr},
        {"http://127.0.0.1:65536", nullptr},
        {"http://127.0.0.1:80/x", nullptr},
        {"http://127.0.0.1.evil.ru:80", nullptr},
        {"http://localhost:8080", nullptr},
        {"http://quorvel.ru", nullptr},
        {"ftp://quorvel.ru", nullptr},
        {"https://", nullptr},
        {"https://user:secret@quorvel.ru", nullptr},
        {"https://quorvel.ru?x=", nullptr},
        {"https://quorvel.ru#", nullptr},
        {"https://quor vel.ru", nullptr},
        {"", nullptr},
    };
    for (const auto& [base, expected] : cases) {
        const auto url = Policy::serviceURL(base, "/api/feedback");
        if (expected)
            EXPECT_EQ(url ? url->absoluteString() : "<none>", expected) << base;
        else
            EXPECT_FALSE(url) << base << " gave " << url->absoluteString();
    }
}

class FeedbackEndpointsTest : public quorvel::test::PlatformTest {};

TEST_F(FeedbackEndpointsTest, TheBundlesBaseNamesBothEndpointsOncePerProcess) {
    auto& bundle = platform::foundation::Bundle::main();
    bundle.setInfoString("QuorvelFeedbackURL", "http://127.0.0.1:4567");
    ASSERT_TRUE(Policy::endpoint());
    EXPECT_EQ(Policy::endpoint()->absoluteString(), "http://127.0.0.1:4567/api/feedback");
    EXPECT_EQ(Policy::uploadEndpoint()->absoluteString(), "http://127.0.0.1:4567/api/feedback/attachment");

    bundle.setInfoString("QuorvelFeedbackURL", "https://other.example");
    EXPECT_EQ(Policy::endpoint()->absoluteString(), "http://127.0.0.1:4567/api/feedback"); // made once

    quorvel::test::resetProcess();
    platform::foundation::Bundle::main().setInfoString("QuorvelFeedbackURL", "http://example.com");
    EXPECT_FALSE(Policy::endpoint());
    EXPECT_FALSE(Policy::uploadEndpoint());
    EXPECT_FALSE(Policy::uploadRequest("t", "image/png"));
}

TEST_F(FeedbackEndpointsTest, TheBuildsBaseIsAnAllowedOne) {
    EXPECT_TRUE(Policy::serviceURL(Policy::configuredBase(), "/api/feedback")) << Policy::configuredBase();
}

TEST_F(FeedbackEndpointsTest, TheUploadRequestCarriesTypeAndTokenWithoutRedirects) {
    platform::foundation::Bundle::main().setInfoString("QuorvelFeedbackURL", "https://fb.example");
    const auto request = Policy::uploadRequest("abc123", "video/mp4");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url.absoluteString(), "https://fb.example/api/feedback/attachment");
    EXPECT_EQ(platform::net::headerValue(request->headers, "Content-Type"), "video/mp4");
    EXPECT_EQ(platform::net::headerValue(request->headers, "X-Quorvel-Upload"), "abc123");
    EXPECT_EQ(request->headers.size(), 2u);
    EXPECT_EQ(request->timeout, 120.0);
    EXPECT_EQ(request->maxRedirects, 0);
    ASSERT_TRUE(request->maxBodyBytes);
    EXPECT_LE(*request->maxBodyBytes, 64 * 1024);
}

} // namespace
