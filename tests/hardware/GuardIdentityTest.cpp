// Process identities, lookups and owner liveness over a scripted operating system.

#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hardware/GuardIdentityFake.hpp"
#include "hardware/guard/protocol/GuardIdentity.hpp"

namespace quorvel {
namespace {

using test::GuardIdentityFakeSystem;
using GuardLookup = PersistentGuardProcessLookup;
using GuardLiveness = ResourceGuardOwnerLiveness;

// Checks the identity rules against a scripted process table instead of live processes.
// guardIdentitySystem() builds the table, and this owner is the reference that the lookups and the
// liveness checks are measured against. The same reused, forbidden and absent ids appear in both
// tables of cases, so a lookup result can be set beside the liveness for the same id. The
// remaining tests need no system: they cover the JSON form, the numbers it refuses and the joined
// start time.
const ResourceGuardProcessIdentity guardIdentityOwner{4242, 1'734'000'000, 123'456};

// Ids with a readable start time go into `records`, kill answers into `probes`. An id in neither,
// such as 9999, has no record and probes as ESRCH. The table is returned by value, so a test can
// change its copy, as the liveness test does with the boot id.
GuardIdentityFakeSystem guardIdentitySystem() {
    GuardIdentityFakeSystem system;
    system.records[4242] = {1'734'000'000, 123'456};
    system.records[1] = {5, 0}; // launchd is readable but never ours
    system.records[4300] = {1'734'000'100, 0};
    // The process exists and its record is readable, so a lookup that ends in "gone" for 4300 can
    // rest on nothing but the different start time.
    system.probes[4300] = 0;
    system.probes[501] = EPERM; // another user's process
    system.probes[502] = 0;     // exists, record unreadable
    // An error that proves neither that the process exists nor that it has ended.
    system.probes[503] = EINVAL;
    return system;
}

TEST(ResourceGuardIdentityTest, AnIdentityIsReadOnlyForRealProcessIds) {
    const auto system = guardIdentitySystem();
    EXPECT_EQ(persistentGuardProcessIdentity(4242, system), guardIdentityOwner);
    // Id 1 has a readable record in the table, so its refusal has to come from the id itself. 501
    // and 9999 are ordinary ids refused for want of a record.
    for (const std::int32_t pid : {1, 0, -1, 501, 9999}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(persistentGuardProcessIdentity(pid, system), std::nullopt);
    }
}

TEST(ResourceGuardIdentityTest, LookupTellsGoneFromUnknown) {
    const auto system = guardIdentitySystem();
    // Keeps the owner's start time and changes the id alone. For 4300 the expected start is
    // 1'734'000'000 s and 123'456 µs, while the record says 1'734'000'100 s and 0 µs.
    auto expectedAt = [](std::int32_t pid) {
        auto identity = guardIdentityOwner;
        identity.pid = pid;
        return identity;
    };
    struct Case {
        const char* name;
        std::int32_t pid;
        GuardLookup expected;
    };
    // Without a readable record the kill answer decides: ESRCH proves the process gone, while
    // EPERM, 0 and EINVAL leave it unknown. An identity comes back with the exact match alone.
    const std::vector<Case> cases = {
        {"same start", 4242, {GuardLookup::Kind::exactMatch, guardIdentityOwner}},
        {"id reused by a later process", 4300, {GuardLookup::Kind::gone, std::nullopt}},
        {"below 2", 1, {GuardLookup::Kind::gone, std::nullopt}},
        {"no such process", 9999, {GuardLookup::Kind::gone, std::nullopt}},
        {"not permitted", 501, {GuardLookup::Kind::unknown, std::nullopt}},
        {"signal allowed, record unreadable", 502, {GuardLookup::Kind::unknown, std::nullopt}},
        {"any other error", 503, {GuardLookup::Kind::unknown, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lookup = persistentGuardProcessLookup(c.pid, expectedAt(c.pid), system);
        EXPECT_EQ(lookup.kind, c.expected.kind);
        EXPECT_EQ(lookup.identity, c.expected.identity);
    }
    auto laterMicroseconds = guardIdentityOwner;
    // Expects 123'457 µs where the record has 123'456, so agreement to the second is not enough
    // for a match.
    laterMicroseconds.startMicroseconds += 1;
    EXPECT_EQ(persistentGuardProcessLookup(4242, laterMicroseconds, system).kind, GuardLookup::Kind::gone);
}

TEST(ResourceGuardIdentityTest, OwnerLivenessNeedsThisBootAndTheExactProcess) {
    struct Case {
        const char* name;
        std::optional<std::string> currentBoot;
        std::string ownerBoot;
        ResourceGuardProcessIdentity process;
        GuardLiveness expected;
    };
    auto at = [](std::int32_t pid) {
        auto identity = guardIdentityOwner;
        identity.pid = pid;
        return identity;
    };
    // The boot outranks the process: in the second case the start time matches exactly, yet an
    // owner from boot-0 is dead under boot-A. An unreadable current boot gives unknown even though
    // the process is running.
    const std::vector<Case> cases = {
        {"running", "boot-A", "boot-A", guardIdentityOwner, GuardLiveness::alive},
        {"earlier boot, same process running", "boot-A", "boot-0", guardIdentityOwner,
         GuardLiveness::deadOrReused},
        {"boot unreadable", std::nullopt, "boot-A", guardIdentityOwner, GuardLiveness::unknown},
        {"boot empty", "", "", guardIdentityOwner, GuardLiveness::unknown},
        {"ended", "boot-A", "boot-A", at(9999), GuardLiveness::deadOrReused},
        {"id reused", "boot-A", "boot-A", at(4300), GuardLiveness::deadOrReused},
        {"another user's", "boot-A", "boot-A", at(501), GuardLiveness::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case because the next line overwrites its boot id.
        auto system = guardIdentitySystem();
        system.boot = c.currentBoot;
        const ResourceGuardOwnershipIdentity owner(c.process, c.ownerBoot, "session");
        EXPECT_EQ(PersistentResourceGuard::exactOwnerLiveness(owner, system), c.expected);
    }
}

TEST(ResourceGuardIdentityTest, OwnersRoundTripThroughJSONExactly) {
    // Extreme values on purpose: the seconds, 18446744073709551615, fit neither a signed 64-bit
    // integer nor a double exactly, and the negative id has to keep its sign.
    const ResourceGuardOwnershipIdentity owner({-7, std::numeric_limits<std::uint64_t>::max(), 999'999},
                                               "8C2F6B1E-0000-4A4A-9E9E-112233445566",
                                               "0b6a3d4e-8c1f-4f7e-9a52-3c9e7d1b2a60");
    const nlohmann::json json = owner;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"process":{"pid":-7,"startSeconds":18446744073709551615,
        "startMicroseconds":999999},"bootID":"8C2F6B1E-0000-4A4A-9E9E-112233445566",
        "session":"0b6a3d4e-8c1f-4f7e-9a52-3c9e7d1b2a60"})"));
    // Goes through text as well, since printing and parsing is another place where a large number
    // could lose digits.
    EXPECT_EQ(nlohmann::json::parse(json.dump()).get<ResourceGuardOwnershipIdentity>(), owner);
}

TEST(ResourceGuardIdentityTest, IdentitiesWithInexactNumbersAreRefused) {
    // Each text breaks one rule: a fraction part in the id, an id one above the 32-bit maximum of
    // 2147483647, a negative second count, an exponent that JSON reads as floating point although
    // it equals 1000, and a missing field. Converting instead of throwing could yield the identity
    // of some other process.
    for (const char* text : {
             R"({"pid":1.0,"startSeconds":1,"startMicroseconds":0})",
             R"({"pid":2147483648,"startSeconds":1,"startMicroseconds":0})",
             R"({"pid":5,"startSeconds":-1,"startMicroseconds":0})",
             R"({"pid":5,"startSeconds":1e3,"startMicroseconds":0})",
             R"({"pid":5,"startSeconds":1})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW(nlohmann::json::parse(text).get<ResourceGuardProcessIdentity>());
    }
}

TEST(ResourceGuardIdentityTest, StartedAtJoinsSecondsAndMicroseconds) {
    // 250'000 µs is a quarter of a second, which a double holds exactly at this size, so the
    // expected value carries no rounding of its own.
    EXPECT_DOUBLE_EQ((ResourceGuardProcessIdentity{5, 1'734'000'000, 250'000}.startedAt()), 1'734'000'000.25);
}

} // namespace
} // namespace quorvel
