#pragma once
// Who owns a guarded resource: a process told apart from any later process with the same id, the
// boot it ran in and its guard session; and whether such an owner is still alive. What the rules
// need of the operating system comes through ResourceGuardIdentitySystem.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hardware/guard/protocol/GuardProtocol.hpp"

namespace quorvel {

struct ResourceGuardProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t startSeconds = 0;      // since 1970-01-01 00:00:00 UTC
    std::uint64_t startMicroseconds = 0; // 0 to 999,999

    // The start time in seconds since 1970-01-01 00:00:00 UTC.
    double startedAt() const { return double(startSeconds) + double(startMicroseconds) / 1'000'000.0; }

    friend bool operator==(const ResourceGuardProcessIdentity&,
                           const ResourceGuardProcessIdentity&) = default;
};

// Keys "pid", "startSeconds", "startMicroseconds"; integers read exactly (no floats, no negative
// start times, a pid within 32 bits).
void to_json(nlohmann::json& j, const ResourceGuardProcessIdentity& identity);
void from_json(const nlohmann::json& j, ResourceGuardProcessIdentity& identity);

struct ResourceGuardOwnershipIdentity {
    ResourceGuardOwnershipIdentity() = default;
    ResourceGuardOwnershipIdentity(ResourceGuardProcessIdentity owner, std::string ownerBootID,
                                   std::string ownerSession)
        : process(owner), bootID(std::move(ownerBootID)), session(std::move(ownerSession)) {}

    ResourceGuardProcessIdentity process;
    std::string bootID;  // the boot session the owner ran in
    std::string session; // the owner's guard session

    friend bool operator==(const ResourceGuardOwnershipIdentity&,
                           const ResourceGuardOwnershipIdentity&) = default;
};

// Keys "process" (a nested object), "bootID", "session".
void to_json(nlohmann::json& j, const ResourceGuardOwnershipIdentity& identity);
void from_json(const nlohmann::json& j, ResourceGuardOwnershipIdentity& identity);

// What the identity rules ask of the operating system; the platform layer provides the real one.
class ResourceGuardIdentitySystem {
  public:
    struct StartTime {
        std::uint64_t seconds = 0;
        std::uint64_t microseconds = 0;
    };

    virtual ~ResourceGuardIdentitySystem() = default;
    // The start time in the kernel's record of the process; none unless the whole record was read.
    virtual std::optional<StartTime> processStartTime(std::int32_t pid) const = 0;
    // kill(pid, 0): 0 when it succeeded, else the errno it failed with.
    virtual int probeProcess(std::int32_t pid) const = 0;
    // The kernel's boot session id; none when it can't be read.
    virtual std::optional<std::string> bootSessionID() const = 0;
};

// The operating system itself, through the platform layer.
const ResourceGuardIdentitySystem& liveResourceGuardIdentitySystem();

// The identity of a process id; none below 2 and when its record can't be read.
std::optional<ResourceGuardProcessIdentity>
persistentGuardProcessIdentity(std::int32_t pid, const ResourceGuardIdentitySystem& system);
std::optional<ResourceGuardProcessIdentity> persistentGuardProcessIdentity(std::int32_t pid);

// A process id compared with the identity it is expected to have.
struct PersistentGuardProcessLookup {
    enum class Kind {
        exactMatch, // the process is the expected one; `identity` holds what was read
        gone,       // no such process, or the id now names a later process
        unknown,    // it may exist but can't be read (another user's, or not checkable)
    };
    Kind kind = Kind::unknown;
    std::optional<ResourceGuardProcessIdentity> identity;

    friend bool operator==(const PersistentGuardProcessLookup&,
                           const PersistentGuardProcessLookup&) = default;
};

PersistentGuardProcessLookup persistentGuardProcessLookup(std::int32_t pid,
                                                          const ResourceGuardProcessIdentity& expected,
                                                          const ResourceGuardIdentitySystem& system);
PersistentGuardProcessLookup persistentGuardProcessLookup(std::int32_t pid,
                                                          const ResourceGuardProcessIdentity& expected);

// The current boot session id; none when it can't be read or is empty.
std::optional<std::string> persistentGuardBootSessionID(const ResourceGuardIdentitySystem& system);
std::optional<std::string> persistentGuardBootSessionID();

namespace PersistentResourceGuard {
// Alive only when the owner ran in this boot and its process id still names the process that
// started at the recorded time; unknown whenever that can't be told.
ResourceGuardOwnerLiveness exactOwnerLiveness(const ResourceGuardOwnershipIdentity& owner,
                                              const ResourceGuardIdentitySystem& system);
ResourceGuardOwnerLiveness exactOwnerLiveness(const ResourceGuardOwnershipIdentity& owner);
} // namespace PersistentResourceGuard

} // namespace quorvel
