/*
 * Checks what prepareLaunch does with a command line before the application runs. A guard command
 * line comes back as the guard's exit code with no delegate made; another one returns no code and
 * leaves an accessory application with its delegate, environment and blocked signals in place. The
 * fixture turns a list of arguments into argv and puts a recording guard into the shared hardware
 * services. Environment, signal mask and services belong to the whole process, so they are put
 * back around a test.
 */
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "app/AppFixture.hpp"
#include "app/EntryPoint.hpp"
#include "app/ServiceStandIns.hpp"

namespace quorvel::test {
namespace {

using platform::ui::ActivationPolicy;
using platform::ui::Application;

class EntryPointTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        ::unsetenv("QUORVEL_GLOBEFIX");
        ::unsetenv("GGML_METAL_NO_RESIDENCY");
        HardwareServices::shared().guard = &guard;
    }
    void TearDown() override {
        // The delegate goes before the switches and the signals it was made with.
        resetProcess();
        ::unsetenv("QUORVEL_GLOBEFIX");
        ::unsetenv("GGML_METAL_NO_RESIDENCY");
        platform::dispatch::SignalSource::unblockInProcess({SIGTERM, SIGINT});
        AppTest::TearDown();
    }
    // The program name is inserted before the pointers are taken, since inserting can move the
    // strings. The closing null is not counted: one argument gives an argc of 2.
    std::optional<int> launch(std::vector<std::string> args) {
        args.insert(args.begin(), "quorvel");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return prepareLaunch(static_cast<int>(args.size()), argv.data());
    }
    // With a null set pthread_sigmask changes nothing and just reports the calling thread's mask.
    static bool blocked(int signo) {
        sigset_t current;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &current);
        return sigismember(&current, signo) == 1;
    }
    RecGuard guard;
};

// The match is exact, with no trimming or number parsing, so " 1" and "01" are refused, as is an
// unset variable.
TEST(GlobeFixRequestTest, OnlyTheSingleCharacterOneAsksForTheRepairRun) {
    EXPECT_TRUE(globeFixRequested("1"));
    for (const char* other : {"", "true", "01", " 1", "1 ", "0", "yes"})
        EXPECT_FALSE(globeFixRequested(other)) << other;
    EXPECT_FALSE(globeFixRequested(std::nullopt));
}

TEST_F(EntryPointTest, AGuardCommandLineEndsBeforeTheApplicationExists) {
    guard.exitCode = 64;
    auto code = launch({"--globe-guard", "123", "--resource-guard-v9"});
    EXPECT_EQ(code, 64);
    EXPECT_EQ(guard.runArguments,
              (std::vector<std::vector<std::string>>{{"--globe-guard", "123", "--resource-guard-v9"}}));
    EXPECT_EQ(applicationDelegate(), nullptr);
    EXPECT_EQ(Application::shared().delegate(), nullptr);
    EXPECT_EQ(Application::shared().activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(std::getenv("GGML_METAL_NO_RESIDENCY"), nullptr);
    EXPECT_FALSE(blocked(SIGTERM));
}

TEST_F(EntryPointTest, AnyOtherCommandLinePreparesTheAccessoryApplication) {
    struct Case {
        bool guardInstalled;
        const char* globeFix;
    };
    for (const Case& c : {Case{true, "1"}, Case{false, " 1"}}) {
        SCOPED_TRACE(c.globeFix);
        // The second round must not find the first one's delegate. In it the guard is missing as
        // well, which must not keep an ordinary launch from being prepared.
        restart();
        if (!c.guardInstalled) HardwareServices::shared().guard = nullptr;
        ::setenv("QUORVEL_GLOBEFIX", c.globeFix, 1);
        ::setenv("GGML_METAL_NO_RESIDENCY", "0", 1);

        EXPECT_EQ(launch({"--settings-voice"}), std::nullopt);
        auto* delegate = applicationDelegate();
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(Application::shared().delegate(), delegate);
        EXPECT_EQ(delegate->launchFacts().arguments, std::vector<std::string>{"--settings-voice"});
        EXPECT_EQ(delegate->launchFacts().globeFixRequested, c.guardInstalled);
        // The variable was preset to "0", so this shows that the launch overwrites an existing
        // value.
        EXPECT_STREQ(std::getenv("GGML_METAL_NO_RESIDENCY"), "1");
        EXPECT_EQ(Application::shared().activationPolicy(), ActivationPolicy::accessory);
        // Each ends the program through the signal shutdown once its source listens.
        for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) EXPECT_TRUE(blocked(signo)) << signo;
    }
}

} // namespace
} // namespace quorvel::test
