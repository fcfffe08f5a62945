// Every test binary runs on virtual time (the live-time tests excepted), with its home, XDG and
// temporary folders in a private temporary folder.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Machine.hpp"
#include "tools/support/LeakSuppressions.hpp"
#include "tools/support/ThrowawayHome.hpp"

#ifdef QUORVEL_TEST_GUARD_ENTRY
#include "hardware/guard/helper/GuardProcessEntry.hpp"
#endif

int main(int argc, char** argv) {
    platform::sim::installMachine();
#ifdef QUORVEL_TEST_GUARD_ENTRY
    // The guard client starts this very binary as its helper: a guard command line runs the helper,
    // in real time and in the folders of the tests that started it, and never reaches the tests.
    if (auto code = quorvel::GlobeGuard::runIfRequested(argc, argv)) return *code;
#endif
    // A death test's child runs this binary again: it keeps its parent's folders, which the parent removes.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) deathTestChild = true;
    std::optional<quorvel::tools::ThrowawayHome> home;
    if (!deathTestChild) {
        // Each binary gets a simulated machine of its own, inside its folders, even when the shell
        // that started the tests had one.
        ::unsetenv("QUORVEL_SIM_SYSTEM");
        home.emplace("quorvel-test-");
        if (home->root().empty()) {
            std::fprintf(stderr, "cannot create a private temporary folder for the tests\n");
            return 1;
        }
    }
#ifndef QUORVEL_LIVE_TIME
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
