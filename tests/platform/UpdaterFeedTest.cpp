// The feed's form, the addresses the framework fetches and the order of versions.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/updater/ArchiveCheck.hpp"
#include "platform/updater/Feed.hpp"
#include "support/PlatformFixture.hpp"

namespace updater_feed_test {

using namespace platform::updater;

// Sixty-four lower-case hex digits, the written form of a SHA-256 digest. Parsing looks at the
// form alone, so no archive has to match it.
const std::string digest(64, 'a');

std::string feedOf(const std::string& items) {
    return "<?xml version=\"1.0\"?>\n<feed>\n" + items + "</feed>\n";
}

TEST(UpdaterFeed, ReadsEveryAttributeOfAnItem) {
    // The first item gives every attribute plus an unknown one, which must be ignored for the sake
    // of later feeds. The second gives just the required ones and so shows the defaults.
    auto parsed = parseFeed(feedOf(
        "<item version=\"900\" displayVersion=\"9.0\" channel=\"beta\" critical=\"true\" minimumSystemVersion=\"15.0\" "
        "maximumSystemVersion=\"16.1\" architectures=\"arm64  x86_64\" url=\"https://example.org/Q-9.0.tar.gz\" "
        "length=\"123\" sha256=\"" +
        digest +
        "\" signature=\"AAAA\" futureAttribute=\"x\"/>\n<item version=\"850\" url=\"file:///a.tar.gz\" "
        "length=\"5\" sha256=\"" +
        digest + "\"/>"));
    ASSERT_TRUE(std::holds_alternative<Appcast>(parsed));
    const auto& items = std::get<Appcast>(parsed).items;
    ASSERT_EQ(items.size(), 2u);
    const auto& a = items[0];
    EXPECT_EQ(a.versionString, "900");
    EXPECT_EQ(a.displayVersionString, "9.0");
    EXPECT_EQ(a.channel, "beta");
    EXPECT_TRUE(a.isCriticalUpdate);
    EXPECT_EQ(a.minimumSystemVersion, "15.0");
    EXPECT_EQ(a.maximumSystemVersion, "16.1");
    // Two spaces separate the names in the feed, and no empty name may come from between them.
    EXPECT_EQ(a.architectures, (std::vector<std::string>{"arm64", "x86_64"}));
    EXPECT_EQ(a.fileURL, "https://example.org/Q-9.0.tar.gz");
    EXPECT_EQ(a.contentLength, 123);
    EXPECT_EQ(a.sha256, digest);
    EXPECT_EQ(a.edSignature, "AAAA");
    const auto& b = items[1];
    EXPECT_EQ(b.displayVersionString, "850"); // the version when no display version is given
    EXPECT_FALSE(b.channel);
    EXPECT_FALSE(b.isCriticalUpdate);
    EXPECT_TRUE(b.architectures.empty());
    EXPECT_TRUE(b.edSignature.empty());
}

TEST(UpdaterFeed, SkipsAnItemWithAnAttributeOfTheWrongForm) {
    // This holds no version, so each row below can put its own in front without repeating an
    // attribute, which would make the XML itself malformed.
    const std::string good = "url=\"https://e.org/a\" length=\"5\" sha256=\"" + digest + "\"";
    // Each row breaks a single rule, so a row that is accepted points at the check that let it
    // through. The long length is made of digits alone, so its size is what rules it out.
    const std::vector<std::string> bad = {
        "version=\"\" " + good,
        "version=\"9 0\" " + good,
        "version=\"900\" url=\"https://e.org/a\" length=\"5\"",                           // no digest
        "version=\"900\" url=\"https://e.org/a\" sha256=\"" + digest + "\"",              // no length
        "version=\"900\" length=\"5\" sha256=\"" + digest + "\"",                         // no address
        "version=\"900\" url=\"https://e.org/a\" length=\"0\" sha256=\"" + digest + "\"", // empty archive
        "version=\"900\" url=\"https://e.org/a\" length=\"-5\" sha256=\"" + digest + "\"",
        "version=\"900\" url=\"https://e.org/a\" length=\"5x\" sha256=\"" + digest + "\"",
        "version=\"900\" url=\"https://e.org/a\" length=\"99999999999999\" sha256=\"" + digest + "\"",
        "version=\"900\" url=\"https://e.org/a\" length=\"5\" sha256=\"" + std::string(64, 'A') + "\"",
        "version=\"900\" url=\"https://e.org/a\" length=\"5\" sha256=\"abc\"",
        "version=\"900\" critical=\"yes\" " + good,
        "version=\"900\" minimumSystemVersion=\"15..0\" " + good,
        "version=\"900\" maximumSystemVersion=\"latest\" " + good,
        "version=\"900\" channel=\"be ta\" " + good,
        "version=\"900\" architectures=\" \" " + good,
        "version=\"900\" signature=\"not base64!\" " + good,
    };
    for (const auto& attributes : bad) {
        // A sound item follows the bad one. Finding exactly version 1 shows that the bad item is
        // left out and that reading goes on after it.
        auto parsed = parseFeed(feedOf("<item " + attributes + "/><item version=\"1\" " + good + "/>"));
        ASSERT_TRUE(std::holds_alternative<Appcast>(parsed)) << attributes;
        const auto& items = std::get<Appcast>(parsed).items;
        ASSERT_EQ(items.size(), 1u) << attributes;
        EXPECT_EQ(items[0].versionString, "1") << attributes;
    }
}

TEST(UpdaterFeed, RefusesADocumentThatIsNoFeed) {
    // Unlike a bad attribute, a wrong structure fails the whole document: a cut-off tag, another
    // root, an unknown or nested element, loose text or a document type. The last row is 13 bytes
    // over the limit, as the two feed tags come on top of maxFeedBytes spaces.
    const std::vector<std::string> documents = {
        "",
        "<feed><item version=\"1\"",
        "<rss><item/></rss>",
        "<feed><entry/></feed>",
        "<feed><item version=\"1\"><item/></item></feed>",
        "<feed>words</feed>",
        "<!DOCTYPE feed [<!ENTITY a \"aaaa\">]><feed></feed>",
        "<feed>" + std::string(maxFeedBytes, ' ') + "</feed>",
    };
    // The message is cut to 60 characters because one of the documents is larger than
    // maxFeedBytes.
    for (const auto& document : documents)
        EXPECT_TRUE(std::holds_alternative<FeedFailure>(parseFeed(document))) << document.substr(0, 60);
    // A feed without items is valid, which lets a check end with "no update" instead of an error.
    EXPECT_TRUE(std::holds_alternative<Appcast>(parseFeed("<feed/>")));
}

TEST(UpdaterFeed, FetchesOnlySecureLoopbackOrFileAddresses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://updates.quorvel.ru/feed.xml", true},
        {"HTTPS://updates.quorvel.ru/feed.xml", true},
        {"http://127.0.0.1:8080/feed.xml", true},
        {"http://127.0.0.1/feed.xml", true},
        {"file:///srv/feed.xml", true},
        {"http://updates.quorvel.ru/feed.xml", false},
        {"http://localhost/feed.xml", false},
        {"http://127.0.0.1.evil.org/feed.xml", false},
        {"ftp://updates.quorvel.ru/feed.xml", false},
        {"https:///feed.xml", false},
        {"feed.xml", false},
        {"", false},
        {"not a url at all", false},
    };
    for (const auto& [address, accepted] : cases)
        EXPECT_EQ(acceptedAddress(address).has_value(), accepted) << address;
}

TEST(UpdaterFeed, OrdersVersionsByTheirDigitRuns) {
    // Runs of digits compare as numbers: 1.10 beats 1.9 because 10 is more than 9, b2 comes before
    // b10, and 010 equals 10. When one version runs out first, it is the lower one, as with 2.3
    // and 2.3.1.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"1.10", "1.9", 1},      {"1.9", "1.10", -1},  {"900", "800", 1},
        {"2.3.7", "2.3.7", 0},   {"2.3", "2.3.1", -1}, {"010", "10", 0},
        {"9.0b2", "9.0b10", -1}, {"10", "9", 1},       {"", "1", -1},
    };
    for (const auto& [a, b, expected] : cases) EXPECT_EQ(compareVersions(a, b), expected) << a << " vs " << b;
}

TEST(UpdaterFeed, ComparesSystemVersionsWithTheMachines) {
    // This is a plain test without the fixture, so it resets the process itself, and again at its
    // end to keep the made-up system version from reaching later tests.
    quorvel::test::resetProcess();
    platform::foundation::ProcessInfo::setOperatingSystemVersion({15, 2, 0});
    // The result is the given version's side of the comparison: 0 for the same, 1 for newer than
    // the machine, -1 for older. Absent parts count as zero, so 15.2 equals 15.2.0.
    EXPECT_EQ(compareWithSystem("15.2"), 0);
    EXPECT_EQ(compareWithSystem("15.2.0.0"), 0);
    EXPECT_EQ(compareWithSystem("15.10"), 1);
    EXPECT_EQ(compareWithSystem("14.6.1"), -1);
    EXPECT_EQ(compareWithSystem("16"), 1);
    // Text without a number gives no value at all, which keeps it apart from 0, "the same
    // version".
    EXPECT_FALSE(compareWithSystem("x"));
    quorvel::test::resetProcess();
}

TEST(UpdaterFeed, DecodesOnlyPaddedStandardBase64) {
    // Three, two and one bytes need no, one and two padding signs.
    EXPECT_EQ(decodeBase64("TWFu"), (std::vector<unsigned char>{'M', 'a', 'n'}));
    EXPECT_EQ(decodeBase64("TWE="), (std::vector<unsigned char>{'M', 'a'}));
    EXPECT_EQ(decodeBase64("TQ=="), (std::vector<unsigned char>{'M'}));
    // In turn: nothing, a missing pad, a lone character with three pads, a pad before data, data
    // after the padding, and the URL alphabet's signs.
    for (const char* bad : {"", "TWF", "T===", "TW=u", "TWE=TWFu", "TW-_"})
        EXPECT_FALSE(decodeBase64(bad)) << bad;
}

} // namespace updater_feed_test
