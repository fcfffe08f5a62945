/*
 * Checks the changelog table and the lookups built on it: a version's codename, the version text
 * with that name attached, and the order and shape of the release list. The lookup tests use fixed
 * versions, while the table test walks the real list and compares neighbours through numbers().
 */
#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/Changelog.hpp"

namespace quorvel::test {
namespace {

// Splits on dots and pads to three parts, so "2.3" becomes {2, 3, 0}. Vectors then compare part by
// part: 2.10 ranks above 2.9, which a text comparison would reverse. std::stoi reads "7-dev" as 7
// but throws on a part that does not begin with a number.
std::vector<int> numbers(const std::string& version) {
    std::vector<int> parts;
    std::istringstream in(version);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(std::stoi(part));
    while (parts.size() < 3) parts.push_back(0);
    return parts;
}

TEST(ChangelogTest, CodenameOfTheMinorLine) {
    struct Case {
        const char* version;
        std::optional<std::string> codename;
    } cases[] = {
        {"2.3.7", "Birch"}, {"2.3", "Birch"},        {"2.3.7-dev", "Birch"}, {"2.3.0.1", "Birch"},
        {"2..3", "Birch"},  {"2.2.4", "Alder"},      {"3.0", "Oak"},         {"2", std::nullopt},
        {"", std::nullopt}, {"2.1.2", std::nullopt}, {"1.0", std::nullopt},  {"3.1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Changelog::codename(c.version), c.codename) << c.version;
}

TEST(ChangelogTest, VersionWithName) {
    EXPECT_EQ(Changelog::versionWithName("2.3.7"), "2.3.7 \u00B7 Birch");
    EXPECT_EQ(Changelog::versionWithName("2.3"), "2.3 \u00B7 Birch");
    EXPECT_EQ(Changelog::versionWithName("2.1"), "2.1");
    EXPECT_EQ(Changelog::versionWithName("2"), "2");
    EXPECT_EQ(Changelog::versionWithName(""), "");
}

TEST(ChangelogTest, TheTableIsNewestFirstWithMatchingBullets) {
    const auto& releases = Changelog::releases();
    ASSERT_GE(releases.size(), 7u);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < releases.size(); ++i) {
        const auto& r = releases[i];
        EXPECT_TRUE(seen.insert(r.version).second) << "repeated " << r.version;
        EXPECT_EQ(r.ru.size(), r.en.size()) << r.version;
        EXPECT_GE(r.ru.size(), 1u) << r.version;
        EXPECT_LE(r.ru.size(), 13u) << r.version;
        for (const auto& bullet : r.ru) EXPECT_FALSE(bullet.empty()) << r.version;
        for (const auto& bullet : r.en) EXPECT_FALSE(bullet.empty()) << r.version;
        if (i > 0) {
            EXPECT_LT(numbers(r.version), numbers(releases[i - 1].version)) << r.version;
        }
    }
    // Only the newest seven entries count, so adding a release moves this window and may change
    // the expected six. The size assertion above keeps begin() + 7 in range.
    auto betas = std::count_if(releases.begin(), releases.begin() + 7, [](const auto& r) { return r.beta; });
    EXPECT_EQ(betas, 6);
    // The newest line and the one before it have their names.
    EXPECT_TRUE(Changelog::codename(releases.front().version));
    // Finds the first entry whose major or minor part differs: from 2.3.7, each 2.3.x is skipped
    // and 2.2.4 would stop the search.
    auto previousLine = std::find_if(releases.begin(), releases.end(), [&](const auto& r) {
        auto a = numbers(r.version), b = numbers(releases.front().version);
        return a[0] != b[0] || a[1] != b[1];
    });
    ASSERT_NE(previousLine, releases.end());
    EXPECT_TRUE(Changelog::codename(previousLine->version));
}

} // namespace
} // namespace quorvel::test
