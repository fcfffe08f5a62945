// The helper's watch on its application's end, with real child processes, and the cases only the
// identity rules decide on a scripted system.

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include "hardware/GuardIdentityFake.hpp"
#include "hardware/WaitingChild.hpp"
#include "hardware/guard/helper/GuardParentWatcher.hpp"

namespace quorvel::test {
namespace {

// Takes PersistentGuardParentWatcher::make through its outcomes: a watcher that already knows of
// the end, one whose descriptor turns readable when the end comes, and no watcher at all when
// neither the end nor a watch can be had. The tests with real children read the identity while the
// child lives, then let it end before or after the watcher is made. After a wake-up,
// noteExitIfArrived() has to take the end; from then on alreadyExited() is true and the descriptor
// is -1. The last test scripts the identity rules for an id that can't be opened.
TEST(PersistentGuardParentWatcher, AParentThatEndedBeforeTheWatcherIsSeenAtOnce) {
    struct Case {
        const char* name;
        bool reaped;
    };
    const std::vector<Case> cases = {{"reaped", true}, {"ended, not yet reaped", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingChild child;
        ASSERT_TRUE(child.started());
        // Read while the child is still waiting: once it is reaped, no start time is left to read.
        const auto identity = persistentGuardProcessIdentity(child.pid());
        ASSERT_TRUE(identity);
        child.release();
        // An ended child that nobody has reaped keeps its id and process entry, so the mere
        // existence of the id must not pass for life.
        if (c.reaped)
            child.reap();
        else
            child.waitEnded();

        auto watcher = PersistentGuardParentWatcher::make(*identity);
        ASSERT_TRUE(watcher);
        EXPECT_TRUE(watcher->alreadyExited());
        EXPECT_EQ(watcher->descriptor(), -1) << "nothing left to poll";
        EXPECT_EQ(watcher->identity(), *identity);
    }
}

TEST(PersistentGuardParentWatcher, AnEndAfterTheWatcherIsMadeWakesAPollOfItsDescriptor) {
    WaitingChild child;
    ASSERT_TRUE(child.started());
    const auto identity = persistentGuardProcessIdentity(child.pid());
    ASSERT_TRUE(identity);
    auto watcher = PersistentGuardParentWatcher::make(*identity);
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->alreadyExited());
    // Asking too early changes nothing: the answer is false and the descriptor stays open for the
    // poll below.
    EXPECT_FALSE(watcher->noteExitIfArrived());
    pollfd entry{watcher->descriptor(), POLLIN, 0};
    ASSERT_GE(entry.fd, 0);
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "not readable while the parent lives";

    child.release();
    int rc;
    do {
        // Repeated when a signal interrupts it. The ten-second limit makes a missed end fail the
        // assertion instead of hanging the run.
        rc = ::poll(&entry, 1, 10'000);
    } while (rc < 0 && errno == EINTR);
    ASSERT_EQ(rc, 1);
    EXPECT_NE(entry.revents & POLLIN, 0);
    // The readable descriptor alone doesn't change the watcher's state; this call records the end.
    EXPECT_TRUE(watcher->noteExitIfArrived());
    EXPECT_TRUE(watcher->alreadyExited());
    EXPECT_EQ(watcher->descriptor(), -1) << "an end already taken doesn't wake the loop again";
}

TEST(PersistentGuardParentWatcher, WhatTheIdentityRulesCannotProveDecidesTheWatcher) {
    // An id no process has here, so that the descriptor can't be opened for it.
    const ResourceGuardProcessIdentity parent{2147480000, 1734000000, 5};
    struct Case {
        const char* name;
        std::optional<ResourceGuardIdentitySystem::StartTime> record;
        int probe;
        bool made;
        bool exited;
    };
    // No record and ESRCH prove the end, as does a start one second later than 1734000000 even
    // though the probe says the id exists. With EPERM nothing is proven, and in the last case the
    // process is proven alive but can't be watched; both yield no watcher, so a caller can't
    // mistake them for an end.
    const std::vector<Case> cases = {
        {"no such process", std::nullopt, ESRCH, true, true},
        {"the id now names a later process", ResourceGuardIdentitySystem::StartTime{1734000001, 0}, 0, true,
         true},
        {"alive but unreadable", std::nullopt, EPERM, false, false},
        {"alive but not watchable", ResourceGuardIdentitySystem::StartTime{1734000000, 5}, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardIdentityFakeSystem system;
        // A case without a record leaves the id out of the map, which makes the fake report it
        // unreadable and leaves the decision to the probe.
        if (c.record) system.records[parent.pid] = *c.record;
        system.probes[parent.pid] = c.probe;
        const auto watcher = PersistentGuardParentWatcher::make(parent, system);
        // `exited` is compared only where a watcher exists; in the cases without one its false has
        // no meaning.
        ASSERT_EQ(watcher.has_value(), c.made);
        if (watcher) {
            EXPECT_EQ(watcher->alreadyExited(), c.exited);
        }
    }
}

} // namespace
} // namespace quorvel::test
