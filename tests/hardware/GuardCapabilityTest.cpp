// The helper's set of held resources and its bookkeeping of handled requests.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/guard/protocol/GuardCapability.hpp"

namespace quorvel {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the type's own namespace
// and not in the unnamed one below. The cast makes a failure show a number such as 3, even if the
// raw value has a character-sized type.
static void PrintTo(const ResourceGuardCapability& set, std::ostream* os) { *os << int(set.rawValue); }

namespace {

using Cap = ResourceGuardCapability;
constexpr Cap guardCapNone{};
constexpr Cap guardCapBoth{Cap::globe, Cap::slap};

// Each resource is one bit, so the expected results can be checked as bit arithmetic: 1 | 2 = 3
// for the union, and 3 without 1 = 2 for the subtraction.
TEST(ResourceGuardCapabilityTest, SetOperations) {
    EXPECT_EQ(Cap::globe.rawValue, 1);
    EXPECT_EQ(Cap::slap.rawValue, 2);
    EXPECT_EQ(guardCapBoth.rawValue, 3);
    EXPECT_TRUE(guardCapNone.isEmpty());

    EXPECT_EQ(Cap::globe.unionWith(Cap::slap), guardCapBoth);
    EXPECT_EQ(guardCapBoth.intersection(Cap::slap), Cap::slap);
    EXPECT_EQ(guardCapBoth.symmetricDifference(Cap::globe), Cap::slap);
    EXPECT_EQ(guardCapBoth.subtracting(Cap::globe), Cap::slap);
    EXPECT_TRUE(Cap::globe.isSubset(guardCapBoth));
    EXPECT_FALSE(guardCapBoth.isSubset(Cap::globe));
    EXPECT_TRUE(guardCapBoth.isSuperset(Cap::slap));
    EXPECT_TRUE(Cap::globe.isDisjoint(Cap::slap));
    EXPECT_FALSE(guardCapBoth.isDisjoint(Cap::slap));

    // The steps build on one set. insert() tells whether the member was new, update() and remove()
    // give back the member that was there before, or nothing if it was absent.
    Cap set;
    EXPECT_EQ(set.insert(Cap::globe), std::make_pair(true, Cap::globe));
    EXPECT_EQ(set.insert(Cap::globe), std::make_pair(false, Cap::globe));
    EXPECT_EQ(set.update(Cap::slap), std::nullopt);
    EXPECT_EQ(set.update(Cap::slap), Cap::slap);
    EXPECT_EQ(set, guardCapBoth);
    EXPECT_EQ(set.remove(Cap::globe), Cap::globe);
    EXPECT_EQ(set.remove(Cap::globe), std::nullopt);
    EXPECT_EQ(set, Cap::slap);
    // The set holds slap (2) and the argument is both (3): 2 ^ 3 = 1, which leaves globe.
    set.formSymmetricDifference(guardCapBoth);
    EXPECT_EQ(set, Cap::globe);
}

TEST(ResourceGuardCapabilityTest, EachHandledRequestChangesWhatIsHeld) {
    struct Case {
        Cap before;
        ResourceGuardMessage message;
        bool cleanupSucceeded;
        Cap after;
    };
    using M = ResourceGuardMessage;
    // Taking a resource ignores the cleanup flag, while giving one back needs it to be true.
    // Giving back what isn't held changes nothing, as the last two rows show.
    const std::vector<Case> cases = {
        {guardCapNone, M::addGlobe, true, Cap::globe},       {guardCapNone, M::addGlobe, false, Cap::globe},
        {Cap::globe, M::acquireSlap, false, guardCapBoth},   {guardCapBoth, M::dropGlobe, true, Cap::slap},
        {guardCapBoth, M::dropGlobe, false, guardCapBoth},   {guardCapBoth, M::releaseSlap, true, Cap::globe},
        {guardCapBoth, M::releaseSlap, false, guardCapBoth}, {Cap::slap, M::dropGlobe, true, Cap::slap},
        {guardCapNone, M::releaseSlap, true, guardCapNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.message)) + (c.cleanupSucceeded ? " cleaned" : " not cleaned"));
        ResourceGuardCapabilityState state{c.before};
        state.apply(c.message, c.cleanupSucceeded);
        EXPECT_EQ(state.capabilities, c.after);
    }
    for (const auto message : {M::hello, M::ready, M::repairLegacyGlobe, M::confirmSlapGrowth, M::recoverSlap,
                               M::normalExit, M::ok, M::busy, M::idleChanged, M::staleState, M::failed}) {
        SCOPED_TRACE(rawValue(message));
        // Starting from nothing shows that the message adds no resource, starting from both shows
        // that it takes none away. The flag is true, the value that would let a release through.
        for (const Cap before : {guardCapNone, guardCapBoth}) {
            ResourceGuardCapabilityState state{before};
            state.apply(message, true);
            EXPECT_EQ(state.capabilities, before);
        }
    }
}

TEST(ResourceGuardCapabilityTest, ReleaseNeedsASuccessfulCleanupOfSomethingHeld) {
    ResourceGuardCapabilityState state;
    // The set stays at globe through a failed release and through the release of slap, which isn't
    // held. After slap is added, one successful release empties both.
    state.acquired(Cap::globe);
    state.released(Cap::globe, false);
    EXPECT_EQ(state.capabilities, Cap::globe);
    state.released(Cap::slap, true);
    EXPECT_EQ(state.capabilities, Cap::globe);
    state.acquired(Cap::slap);
    state.released(guardCapBoth, true);
    EXPECT_TRUE(state.capabilities.isEmpty());
}

TEST(ResourceGuardCapabilityTest, AfterACrashTheAccelerometerGoesBackFirst) {
    // The order is not that of the bits: slap has the higher value (2) yet comes before globe (1).
    // A resource that isn't held is left out of the list.
    EXPECT_EQ(ResourceGuardCapabilityState{guardCapBoth}.crashCleanupOrder(),
              (std::vector<Cap>{Cap::slap, Cap::globe}));
    EXPECT_EQ(ResourceGuardCapabilityState{Cap::globe}.crashCleanupOrder(), std::vector<Cap>{Cap::globe});
    EXPECT_TRUE(ResourceGuardCapabilityState{}.crashCleanupOrder().empty());
}

} // namespace
} // namespace quorvel
