// The capture watchdog on a 2 s watch timer: how long a stall may last, the restarts it asks for,
// giving up, and a buffer making it healthy again.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calls/StreamWatchdog.hpp"

namespace quorvel::test::streamwatchdog {
namespace {

using Verdict = StreamWatchdog::Verdict;

struct Check {
    double now;
    Verdict verdict;
};

void expectChecks(StreamWatchdog& watchdog, const std::vector<Check>& checks) {
    for (const auto& c : checks) {
        SCOPED_TRACE("check at " + std::to_string(c.now));
        EXPECT_EQ(watchdog.check(c.now), c.verdict);
    }
}

TEST(StreamWatchdog, AStallIsRestartedThreeTimesThenGivenUp) {
    // No buffer after 10; each restart is judged 5 s after itself.
    StreamWatchdog watchdog(10);
    expectChecks(watchdog, {
                               {12, Verdict::fine()},
                               {14, Verdict::fine()},
                               {15, Verdict::fine()},
                               {16, Verdict::restart(1)},
                               {18, Verdict::fine()},
                               {21, Verdict::fine()},
                               {22, Verdict::restart(2)},
                               {24, Verdict::fine()},
                               {26, Verdict::fine()},
                               {28, Verdict::restart(3)},
                               {30, Verdict::fine()},
                               {32, Verdict::fine()},
                               {34, Verdict::giveUp()},
                               {36, Verdict::giveUp()},
                               {500, Verdict::giveUp()},
                           });
    EXPECT_EQ(watchdog.lastBufferAt, 28);
}

TEST(StreamWatchdog, ABufferMakesItHealthyAgain) {
    StreamWatchdog watchdog(0);
    expectChecks(watchdog, {{6, Verdict::restart(1)}, {12, Verdict::restart(2)}});
    watchdog.noteBuffer(13);
    EXPECT_EQ(watchdog, StreamWatchdog(13));
    expectChecks(watchdog, {{14, Verdict::fine()}, {18, Verdict::fine()}, {20, Verdict::restart(1)}});

    // Also once it has given up.
    expectChecks(watchdog, {{26, Verdict::restart(2)}, {32, Verdict::restart(3)}, {38, Verdict::giveUp()}});
    watchdog.noteBuffer(39);
    expectChecks(watchdog, {{40, Verdict::fine()}, {46, Verdict::restart(1)}});
}

} // namespace
} // namespace quorvel::test::streamwatchdog
