// The offline switch's one owner: open only while a download the user asked for runs.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "Murmelix/DownloadUtils.hpp"
#include "dictation/OfflinePolicy.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

using murmelix::DownloadUtils::enforceOffline;

class OfflinePolicyTest : public SettingsTest {
  protected:
    void TearDown() override {
        murmelix::DownloadUtils::setEnforceOffline(false);
        SettingsTest::TearDown();
    }
    static OfflinePolicy& policy() { return OfflinePolicy::shared(); }
};

TEST_F(OfflinePolicyTest, TheNetworkStaysOpenUntilTheLastUserDownloadEnds) {
    murmelix::DownloadUtils::setEnforceOffline(false);
    policy().enforce();
    EXPECT_TRUE(enforceOffline());

    std::optional<OfflinePolicy::UserDownload> first(policy().beginUserDownload());
    EXPECT_FALSE(enforceOffline());
    auto second = policy().beginUserDownload();
    // An engine's load in between asks the owner: the downloads keep the network.
    policy().enforce();
    EXPECT_FALSE(enforceOffline());
    EXPECT_EQ(policy().userDownloadsInFlight(), 2);

    first.reset();
    policy().enforce();
    EXPECT_FALSE(enforceOffline()) << "the second download still runs";

    // A moved token ends once, where it ended up.
    auto moved = std::move(second);
    second.end();
    EXPECT_EQ(policy().userDownloadsInFlight(), 1);
    moved.end();
    moved.end();
    EXPECT_EQ(policy().userDownloadsInFlight(), 0);
    EXPECT_TRUE(enforceOffline());
}

} // namespace
} // namespace quorvel::test
