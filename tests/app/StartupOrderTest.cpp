// The start-up with the live guard client over a scripted helper that is slow to greet: the steps
// keep their order, the engine's first start does not wait for the helper, and the Globe key,
// which goes through the helper, is reconciled once the helper is ready.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/StartupFixture.hpp"
#include "hardware/GuardCollaborators.hpp"
#include "hardware/HardwareServices.hpp"
#include "hardware/HardwareWiring.hpp"
#include "hardware/guard/client/GuardClient.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Long enough for a helper to start and answer on a busy machine; a reply ends the wait.
constexpr double startupOrderReplyLimit = 30.0;

bool startupOrderHelperReady() {
    auto& client = PersistentResourceGuard::state();
    std::lock_guard lock(client.lock);
    return client.connection && client.connection->isReady;
}

std::string startupOrderWithReadiness(const std::string& what) {
    return what + (startupOrderHelperReady() ? " (helper ready)" : " (helper not ready)");
}

class StartupOrderKeys final : public RecKeys {
  public:
    void reconcileGlobeKey() override { mark(startupOrderWithReadiness("keys.globe")); }
};

class StartupOrderTest : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "startup-order-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The helper greets 2 s after it is asked.
        std::ofstream(folder / "script.json") << R"([{"delay": 2}])";
        ::setenv("QUORVEL_SCRIPTED_GUARD", (folder / "script.json").c_str(), 1);

        PersistentResourceGuard::ClientCollaborators collaborators;
        const fs::path helper = fs::canonical(QUORVEL_SCRIPTED_GUARD_HELPER);
        collaborators.executable = [helper]() -> std::optional<fs::path> { return helper; };
        collaborators.helloLimit = startupOrderReplyLimit;
        collaborators.requestLimit = startupOrderReplyLimit;
        useGuardClient(std::move(collaborators));
        // The live guard in place of the recording one; the keys stay recorded.
        HardwareServices::shared().guard = nullptr;
        HardwareServices::shared().keys = &orderKeys;
        installHardwareServices();
    }
    void TearDown() override {
        StartupTest::TearDown(); // drops the connection: the helper ends with its input
        ::unsetenv("QUORVEL_SCRIPTED_GUARD");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    StartupOrderKeys orderKeys;
};

TEST_F(StartupOrderTest, TheEngineStartsBeforeASlowHelperIsReady) {
    auto& d = make();
    steps->start = [] { mark(startupOrderWithReadiness("seam.tryStart")); };
    launchedAt = platform::dispatch::Clock::uptime();
    d.applicationDidFinishLaunching();

    // The handler has run to its end without the helper's greeting: the engine's first start found
    // the helper not ready.
    EXPECT_TRUE(inOrder(trace(), {
                                     "· seam.lock",
                                     "· keys.capsRemap",
                                     "· keys.capsLED",
                                     "· seam.signalHandlers",
                                     "· seam.observeSecondCopies",
                                     "· voice.preload",
                                     "· calls.recover",
                                     "· seam.tryStart (helper not ready)",
                                     "· seam.retryTimer",
                                     "· seam.watchdog",
                                 }));

    // Once the helper has answered, the Globe key goes through it, once.
    at(0.1);
    EXPECT_TRUE(startupOrderHelperReady());
    EXPECT_TRUE(inOrder(
        trace(), {"· seam.tryStart (helper not ready)", "· seam.watchdog", "· keys.globe (helper ready)"}));
    EXPECT_EQ(count("· keys.globe (helper ready)"), 1);
    EXPECT_EQ(count("· keys.globe (helper not ready)"), 0);
}

} // namespace
} // namespace quorvel::test
