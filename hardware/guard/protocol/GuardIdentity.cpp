/*
 * Reads and writes owner identities as JSON and judges whether a recorded owner still runs.
 * exactOwnerLiveness compares the boot first, then hands the process to
 * persistentGuardProcessLookup, which rereads the start time under that id and probes the id only
 * when the reading fails. System facts come in through the ResourceGuardIdentitySystem argument;
 * the overloads without it use the live one. Doubt is carried through as unknown instead of being
 * turned into a death.
 */
#include "hardware/guard/protocol/GuardIdentity.hpp"

#include <cerrno>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/system/ProcessIdentity.hpp"

namespace quorvel {

namespace {

std::uint64_t guardIdentityUnsigned(const nlohmann::json& j) {
    // The parser stores 5 as unsigned, -5 as signed and 5.0 as a float, so only the first passes.
    // Without this test, get would convert the other two silently.
    if (!j.is_number_unsigned()) throw std::invalid_argument("not an unsigned integer");
    return j.get<std::uint64_t>();
}

std::int32_t guardIdentityPid(const nlohmann::json& j) {
    if (!j.is_number_integer()) throw std::invalid_argument("not an integer");
    // Non-negative numbers from parsed text arrive as unsigned, so the upper limit is tested
    // before narrowing: 2147483647 passes and 2147483648 throws instead of wrapping to a negative
    // id.
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            throw std::invalid_argument("pid range");
        return static_cast<std::int32_t>(u);
    }
    const auto i = j.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min()) throw std::invalid_argument("pid range");
    // A negative id within 32 bits is decoded as it stands; persistentGuardProcessLookup later
    // reports ids below 2 as gone.
    return static_cast<std::int32_t>(i);
}

// Ids 0 and 1 are the kernel and launchd: never an owner of ours.
constexpr std::int32_t guardIdentityLowestPid = 2;

// Holds no state and only forwards to the platform layer, so one const instance can serve every
// caller.
class GuardIdentityLiveSystem final : public ResourceGuardIdentitySystem {
  public:
    std::optional<StartTime> processStartTime(std::int32_t pid) const override {
        const auto start = platform::system::processStartTime(pid);
        if (!start) return std::nullopt;
        return StartTime{start->seconds, start->microseconds};
    }
    int probeProcess(std::int32_t pid) const override { return platform::system::probeProcess(pid); }
    std::optional<std::string> bootSessionID() const override { return platform::system::bootSessionID(); }
};

} // namespace

const ResourceGuardIdentitySystem& liveResourceGuardIdentitySystem() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned reference.
    static const GuardIdentityLiveSystem system;
    return system;
}

void to_json(nlohmann::json& j, const ResourceGuardProcessIdentity& identity) {
    j = nlohmann::json{{"pid", identity.pid},
                       {"startSeconds", identity.startSeconds},
                       {"startMicroseconds", identity.startMicroseconds}};
}

void from_json(const nlohmann::json& j, ResourceGuardProcessIdentity& identity) {
    if (!j.is_object()) throw std::invalid_argument("identity is not an object");
    // Decoding goes into a local first: a missing key or a bad number throws before the caller's
    // identity has been touched.
    ResourceGuardProcessIdentity decoded;
    decoded.pid = guardIdentityPid(j.at("pid"));
    decoded.startSeconds = guardIdentityUnsigned(j.at("startSeconds"));
    decoded.startMicroseconds = guardIdentityUnsigned(j.at("startMicroseconds"));
    identity = decoded;
}

void to_json(nlohmann::json& j, const ResourceGuardOwnershipIdentity& identity) {
    j = nlohmann::json{
        {"process", identity.process}, {"bootID", identity.bootID}, {"session", identity.session}};
}

void from_json(const nlohmann::json& j, ResourceGuardOwnershipIdentity& identity) {
    if (!j.is_object()) throw std::invalid_argument("owner is not an object");
    // The new value is complete before it is assigned, so a throw from a key or from the nested
    // process leaves `identity` unchanged.
    identity =
        ResourceGuardOwnershipIdentity(j.at("process").get<ResourceGuardProcessIdentity>(),
                                       j.at("bootID").get<std::string>(), j.at("session").get<std::string>());
}

std::optional<ResourceGuardProcessIdentity>
persistentGuardProcessIdentity(std::int32_t pid, const ResourceGuardIdentitySystem& system) {
    if (pid < guardIdentityLowestPid) return std::nullopt;
    const auto start = system.processStartTime(pid);
    if (!start) return std::nullopt;
    // Both parts of the start time are kept, so an id reused within the same second can still be
    // told apart by its microseconds.
    return ResourceGuardProcessIdentity{pid, start->seconds, start->microseconds};
}

std::optional<ResourceGuardProcessIdentity> persistentGuardProcessIdentity(std::int32_t pid) {
    return persistentGuardProcessIdentity(pid, liveResourceGuardIdentitySystem());
}

// Example: 812 is expected with start 1000 s. If 812 now reports 2000 s the answer is gone; if its
// record can't be read, the probe decides between gone and unknown.
PersistentGuardProcessLookup persistentGuardProcessLookup(std::int32_t pid,
                                                          const ResourceGuardProcessIdentity& expected,
                                                          const ResourceGuardIdentitySystem& system) {
    using Kind = PersistentGuardProcessLookup::Kind;
    if (pid < guardIdentityLowestPid) return {Kind::gone, std::nullopt};
    if (const auto identity = persistentGuardProcessIdentity(pid, system)) {
        // Equality covers the id as well, so a `pid` that differs from expected.pid can't give an
        // exact match.
        if (*identity == expected) return {Kind::exactMatch, identity};
        return {Kind::gone, std::nullopt}; // the id was reused
    }
    // Only "no such process" proves it gone; a process we may not look at still counts.
    if (system.probeProcess(pid) == ESRCH) return {Kind::gone, std::nullopt};
    // A probe result of 0 ends here too: something runs under the id, but without its start time
    // it can't be shown to be the expected process.
    return {Kind::unknown, std::nullopt};
}

PersistentGuardProcessLookup persistentGuardProcessLookup(std::int32_t pid,
                                                          const ResourceGuardProcessIdentity& expected) {
    return persistentGuardProcessLookup(pid, expected, liveResourceGuardIdentitySystem());
}

std::optional<std::string> persistentGuardBootSessionID(const ResourceGuardIdentitySystem& system) {
    auto id = system.bootSessionID();
    // An empty id counts as none, because it could not tell one boot from another.
    if (!id || id->empty()) return std::nullopt;
    return id;
}

std::optional<std::string> persistentGuardBootSessionID() {
    return persistentGuardBootSessionID(liveResourceGuardIdentitySystem());
}

namespace PersistentResourceGuard {

ResourceGuardOwnerLiveness exactOwnerLiveness(const ResourceGuardOwnershipIdentity& owner,
                                              const ResourceGuardIdentitySystem& system) {
    // Without the current boot id no verdict is possible, so the process isn't even looked up.
    const auto boot = persistentGuardBootSessionID(system);
    if (!boot) return ResourceGuardOwnerLiveness::unknown;
    // A process of an earlier boot is gone whatever now runs under its id and start time.
    if (owner.bootID != *boot) return ResourceGuardOwnerLiveness::deadOrReused;
    // The owner's session plays no part: two owners with the same process and boot but different
    // sessions get the same answer.
    switch (persistentGuardProcessLookup(owner.process.pid, owner.process, system).kind) {
    case PersistentGuardProcessLookup::Kind::exactMatch: return ResourceGuardOwnerLiveness::alive;
    case PersistentGuardProcessLookup::Kind::gone: return ResourceGuardOwnerLiveness::deadOrReused;
    case PersistentGuardProcessLookup::Kind::unknown: return ResourceGuardOwnerLiveness::unknown;
    }
    // Each named kind returns above; a value outside the enumeration falls back to unknown, which
    // claims neither life nor death.
    return ResourceGuardOwnerLiveness::unknown;
}

ResourceGuardOwnerLiveness exactOwnerLiveness(const ResourceGuardOwnershipIdentity& owner) {
    return exactOwnerLiveness(owner, liveResourceGuardIdentitySystem());
}

} // namespace PersistentResourceGuard

} // namespace quorvel
