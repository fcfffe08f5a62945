// The guard's fail-closed decisions: retirement markers, the Globe repair's resolution in its order,
// the reconcile plan, the authoritative previous values and the second instance's action.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "hardware/guard/protocol/GuardPolicies.hpp"

namespace quorvel {
// Failures show the decision, not its bytes.
static void PrintTo(const ResourceGuardGlobeRepairResolution& resolution, std::ostream* os) {
    using Kind = ResourceGuardGlobeRepairResolution::Kind;
    // The user's value is read only for the kind that carries one. The other kinds print their
    // name alone.
    switch (resolution.kind()) {
    case Kind::preserveUserOverride: *os << "preserveUserOverride(" << *resolution.userValue() << ")"; break;
    case Kind::applyTarget: *os << "applyTarget"; break;
    case Kind::alreadyMatches: *os << "alreadyMatches"; break;
    case Kind::blocked: *os << "blocked"; break;
    }
}
static void PrintTo(const ResourceGuardGlobeReconcilePlan& plan, std::ostream* os) {
    using Kind = ResourceGuardGlobeReconcilePlan::Kind;
    // `take` and `adopt` carry the previous value to put back later; `noMutation` has none to
    // print.
    switch (plan.kind()) {
    case Kind::take: *os << "take(" << *plan.previous() << ")"; break;
    case Kind::adopt: *os << "adopt(" << *plan.previous() << ")"; break;
    case Kind::noMutation: *os << "noMutation"; break;
    }
}
} // namespace quorvel

namespace quorvel::test::guardpolicies {
namespace {

using Liveness = ResourceGuardOwnerLiveness;
using Resolution = ResourceGuardGlobeRepairResolution;
using Plan = ResourceGuardGlobeReconcilePlan;
using std::nullopt;

// Both conditions have to hold; either one alone leaves the marker unwritten.
TEST(ResourceGuardPoliciesTest, RetirementMarkerIsWrittenOnlyForAnExactVerifiedRestore) {
    EXPECT_TRUE(ResourceGuardLegacyRetirementPolicy::mayWriteMarker(true, true));
    EXPECT_FALSE(ResourceGuardLegacyRetirementPolicy::mayWriteMarker(true, false));
    EXPECT_FALSE(ResourceGuardLegacyRetirementPolicy::mayWriteMarker(false, true));
    EXPECT_FALSE(ResourceGuardLegacyRetirementPolicy::mayWriteMarker(false, false));
}

TEST(ResourceGuardPoliciesTest, ExistingMarkerCountsForUsOrAProvenGoneOwner) {
    struct Case {
        bool exactFingerprint;
        bool ownerIsOurs;
        Liveness liveness;
        bool accepts;
    };
    // All twelve combinations. Without the exact fingerprint the first six are refused, whoever
    // the owner is. With it, our own marker counts at any liveness, while another owner's counts
    // only once that owner is proven dead or its id reused; unknown is treated like alive.
    const Case cases[] = {
        {false, true, Liveness::alive, false},         {false, true, Liveness::deadOrReused, false},
        {false, true, Liveness::unknown, false},       {false, false, Liveness::alive, false},
        {false, false, Liveness::deadOrReused, false}, {false, false, Liveness::unknown, false},
        {true, true, Liveness::alive, true},           {true, true, Liveness::deadOrReused, true},
        {true, true, Liveness::unknown, true},         {true, false, Liveness::deadOrReused, true},
        {true, false, Liveness::alive, false},         {true, false, Liveness::unknown, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResourceGuardLegacyRetirementPolicy::accepts(c.exactFingerprint, c.ownerIsOurs, c.liveness),
                  c.accepts)
            << "exact " << c.exactFingerprint << ", ours " << c.ownerIsOurs << ", liveness "
            << static_cast<int>(c.liveness);
}

TEST(ResourceGuardPoliciesTest, RepairResolutionInItsOrder) {
    struct Case {
        const char* name;
        // None covers a setting that is absent as well as one that couldn't be read; what it means
        // depends on the target.
        std::optional<std::int64_t> live;
        // 1 to 3 are real actions and -2 says that the setting was absent before. Other targets
        // are blocked.
        std::int64_t target;
        Resolution expected;
    };
    // The order shows where two rules could apply. Live 0 with target 0 is equal yet blocked, and
    // live 0 with target 4 is blocked although 0 is normally replaced, so the target is checked
    // first. Next, a live 0 is our own value and may be overwritten. An absent value, given as
    // none or -2, matches a target of -2 but blocks against a real one. A live 1 to 3 that differs
    // from the target is the user's choice and is kept; 7, 4 and -1 are no known action and block.
    const Case cases[] = {
        {"0 is never a target", 0, 0, Resolution::blocked()},
        {"an invalid target before anything else", 2, -1, Resolution::blocked()},
        {"a target above 3", 0, 4, Resolution::blocked()},
        {"a target of -3", nullopt, -3, Resolution::blocked()},
        {"our nothing still in place", 0, 2, Resolution::applyTarget()},
        {"our nothing over an absent setting", 0, -2, Resolution::applyTarget()},
        {"absent and meant to be absent", nullopt, -2, Resolution::alreadyMatches()},
        {"-2 and meant to be absent", -2, -2, Resolution::alreadyMatches()},
        {"the user set an action over an absent setting", 1, -2, Resolution::preserveUserOverride(1)},
        {"an unknown value over an absent setting", 7, -2, Resolution::blocked()},
        {"unreadable against a real target", nullopt, 1, Resolution::blocked()},
        {"-2 against a real target", -2, 1, Resolution::blocked()},
        {"the target already in place", 3, 3, Resolution::alreadyMatches()},
        {"the user chose another action", 3, 1, Resolution::preserveUserOverride(3)},
        {"the user chose input source", 1, 2, Resolution::preserveUserOverride(1)},
        {"a value above 3", 4, 1, Resolution::blocked()},
        {"a negative value", -1, 1, Resolution::blocked()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResourceGuardGlobeRepairPolicy::resolve(c.live, c.target), c.expected) << c.name;
}

TEST(ResourceGuardPoliciesTest, ReconcilePlan) {
    struct Case {
        bool currentIsNothing;
        std::optional<std::int64_t> receiptPrevious;
        Plan expected;
    };
    // When the current value isn't our nothing, it is itself the value to remember, so the 2 is
    // taken even over a receipt saying 3. When it is our nothing, the original is known from the
    // receipt alone: 3 or -2 is adopted, and without a receipt nothing is changed.
    const Case cases[] = {
        {false, nullopt, Plan::take(2)}, {false, 3, Plan::take(2)},           {true, 3, Plan::adopt(3)},
        {true, -2, Plan::adopt(-2)},     {true, nullopt, Plan::noMutation()},
    };
    // The current value is passed as 2 throughout and no receipt holds a 2, so the number in a
    // plan tells which of the two sources it came from.
    for (const Case& c : cases)
        EXPECT_EQ(Plan::make(c.currentIsNothing, 2, c.receiptPrevious), c.expected)
            << "current is nothing " << c.currentIsNothing;
}

TEST(ResourceGuardPoliciesTest, PreviousValueForATakeOverAndARelease) {
    // An absent setting is written down as -2, which keeps it apart from a stored 0.
    EXPECT_EQ(ResourceGuardGlobePreviousAuthority::forNewTake(nullopt), -2);
    EXPECT_EQ(ResourceGuardGlobePreviousAuthority::forNewTake(3), 3);
    EXPECT_EQ(ResourceGuardGlobePreviousAuthority::forNewTake(0), 0);

    struct Case {
        std::optional<std::int64_t> sharedReceipt;
        std::optional<std::int64_t> pendingDurableClear;
        std::optional<std::int64_t> expected;
    };
    // The shared receipt wins whenever it has a value: 1 beats 3, and so does -2, which is a value
    // here and not a gap. The pending clear is the fallback. With neither, the answer stays none
    // instead of becoming -2 as it does for a new take, because nothing then says what to restore.
    const Case cases[] = {
        {1, 3, 1},
        {-2, 3, -2},
        {nullopt, 3, 3},
        {nullopt, nullopt, nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResourceGuardGlobePreviousAuthority::forRelease(c.sharedReceipt, c.pendingDurableClear),
                  c.expected);
}

TEST(ResourceGuardPoliciesTest, SecondInstanceQuitsOrEndsTheRepairRun) {
    // A repair run ends with its own failure instead of the ordinary path of notifying the first
    // instance and quitting.
    EXPECT_EQ(ResourceGuardSingletonFailurePolicy::action(true),
              ResourceGuardSingletonFailureAction::exitRepairFailure);
    EXPECT_EQ(ResourceGuardSingletonFailurePolicy::action(false),
              ResourceGuardSingletonFailureAction::notifyPrimaryAndTerminate);
}

} // namespace
} // namespace quorvel::test::guardpolicies
