#pragma once
// The application's side of the guard: one helper process started from our own executable, the two
// pipes to it, one request at a time (each takes the client's lock once, for its whole run, and its
// steps run under it), reconnecting with a growing delay when the helper is missing or not ready,
// and the normal exit at quit. Every started helper is recorded in a hand-off file that the helper
// removes at its end.
//
// In a helper process every operation here returns at once: false, none or nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hardware/guard/protocol/GuardIdentity.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "platform/system/ChildProcess.hpp"

namespace quorvel {

// One helper process with its pipes. Closed once: both pipe ends, requests first; a connection
// released while open closes itself.
class PersistentGuardConnection {
  public:
    static constexpr double helloTimeout = 3.0;
    static constexpr double requestTimeout = 3.5;

    // Called on the child-process waiter thread when the helper ends, with the session it served.
    using EndHandler = std::function<void(const std::string& session)>;

    // Starts a helper of `executable` for the parent `parentPID` and waits up to 0.2 s for its
    // identity; none when anything is missing or fails (nothing is logged here).
    static std::shared_ptr<PersistentGuardConnection>
    spawn(const std::optional<std::filesystem::path>& executable, std::int32_t parentPID,
          EndHandler onEnd = {});

    PersistentGuardConnection(platform::system::ChildProcess process, std::string session,
                              ResourceGuardProcessIdentity parentIdentity, std::string bootID,
                              std::string executablePath, ResourceGuardProcessIdentity helperIdentity,
                              int requests, int responses);
    ~PersistentGuardConnection();
    PersistentGuardConnection(const PersistentGuardConnection&) = delete;
    PersistentGuardConnection& operator=(const PersistentGuardConnection&) = delete;

    // One request and the reply that matches its session and id; none otherwise. Never changes
    // isReady or transportBroken.
    std::optional<ResourceGuardMessage> exchange(ResourceGuardMessage message,
                                                 std::optional<std::uint64_t> value = std::nullopt);

    // The helper counts as gone only when its pid no longer names it; unknown counts as alive.
    bool helperIsGone() const;

    // Ends the recorded older-generation helper, once per connection, after the checks hold.
    void retireLegacyIfNeeded();
    // The process runs exactly [executablePath, "--globe-guard", parent pid].
    bool isExactLegacyInvocation(std::int32_t pid) const;
    // The kernel's parent of `pid` is our parent identity's pid, its executable is ours and it runs
    // exactly the older helper's command line for us.
    bool mayBeOurLegacyHelper(std::int32_t pid) const;

    void close();

    platform::system::ChildProcess process;
    const std::string session;
    const ResourceGuardProcessIdentity parentIdentity;
    const std::string bootID;
    const std::string executablePath;
    const ResourceGuardProcessIdentity helperIdentity;
    bool isReady = false;
    bool transportBroken = false;
    // How long a reply may take; the client sets them from its collaborators.
    double helloLimit = helloTimeout;
    double requestLimit = requestTimeout;
    const int requests;
    const int responses;
    std::uint64_t nextRequestID = 1;
    bool closed = false;
    std::optional<std::int32_t> legacyPID;
    std::optional<ResourceGuardProcessIdentity> legacyIdentity;
};

// The hand-off file's record. All keys are required.
struct PersistentGuardHelperMetadata {
    std::int64_t version = 3;
    ResourceGuardProcessIdentity helper;
    ResourceGuardProcessIdentity parent;
    std::string bootID;
    std::string session;

    friend bool operator==(const PersistentGuardHelperMetadata&,
                           const PersistentGuardHelperMetadata&) = default;
};

// Keys "version", "helper", "parent", "bootID", "session".
void to_json(nlohmann::json& j, const PersistentGuardHelperMetadata& metadata);
void from_json(const nlohmann::json& j, PersistentGuardHelperMetadata& metadata);

namespace PersistentResourceGuard {

inline constexpr double initialReconnectDelay = 0.15;
inline constexpr double reconnectGrowth = 1.8;
inline constexpr double shortestReconnectDelay = 0.25;
inline constexpr double longestReconnectDelay = 5.0;
inline constexpr double retryReconnectDelay = 0.2;

// Makes sure a helper runs and greets it; true when it is ready.
bool start();
// Settles the older helper generation's Globe state before start(), on the main thread: plans under
// the shared Globe lock file, then has the helper carry out a repair until it confirms it (4 s, or
// 20 s for the user's explicit repair). False unless that is proven; a repair not confirmed stays
// pending and goes out after every reconnect.
bool prepareLegacyGlobeBeforeStart(bool explicitRepair);
// Tells the helper the application quits normally and drops the connection; no reconnect after.
void finishNormally();
// Lowers the reconnect delay to at most 0.2 s and asks for a reconnect job.
void retryGlobeReconcile();

// "resource-guard-v3-" + bundle identifier (else "ru.quorvel.app") + ".json" in the data directory.
std::filesystem::path metadataURL();

// What the client takes from outside. The product's: our own executable, a real sleep and the
// connection's own reply limits; tests give their own.
struct ClientCollaborators {
    // Where the helper's executable comes from (none: no helper can be started); asked at every
    // start of a helper.
    std::function<std::optional<std::filesystem::path>()> executable = ownExecutable;
    // How finishNormally pauses between failed starts.
    std::function<void(double)> pause = sleepFor;
    // How long the helpers started may take to answer a greeting and any other request.
    double helloLimit = PersistentGuardConnection::helloTimeout;
    double requestLimit = PersistentGuardConnection::requestTimeout;
    // What follows, on the main queue, a reconnect that made the helper ready.
    std::function<void()> afterReconnect = reconcileGlobeKey;

    // Takes or gives back the Globe key through the new helper; defined with the client operations,
    // which sit on top of the client.
    static void reconcileGlobeKey();
    // The bundle's executable; none when its path is unknown.
    static std::optional<std::filesystem::path> ownExecutable();
    static void sleepFor(double seconds);
};

// The client's state. Read and written only with `lock` held. The lock is taken once per request:
// nothing that runs under it takes it again.
struct ClientState {
    explicit ClientState(ClientCollaborators collaborators = {});

    std::mutex lock;
    bool shouldRun = false;
    std::optional<std::int64_t> pendingLegacyGlobeRepair;
    std::shared_ptr<PersistentGuardConnection> connection;
    bool reconnectScheduled = false;
    double reconnectDelay = initialReconnectDelay;
    const ClientCollaborators collaborators;
    std::size_t endedHelpersSeen = 0; // termination handlers that ran, for tests
};

// The process's client, a slot of the process context. The state lives behind a shared pointer, so
// a termination handler or a job that outlives the slot finds it gone instead of touching freed
// memory.
struct Client {
    explicit Client(ClientCollaborators collaborators = {});
    std::shared_ptr<ClientState> core;
};

// The process's client state.
ClientState& state();

// Internal operations; the caller holds state().lock.
// start() under the lock: the requests that need a ready helper begin with it.
bool startLocked();
std::shared_ptr<PersistentGuardConnection> connectionLocked();
std::optional<ResourceGuardMessage> sendLocked(ResourceGuardMessage message,
                                               std::optional<std::uint64_t> value = std::nullopt);
void invalidateLocked(const std::shared_ptr<PersistentGuardConnection>& connection);
void scheduleReconnectLocked();

// The application's side of the owner checks: the current ready connection's owner identity, and
// its helper's identity (ready or not); none without a live helper.
std::optional<ResourceGuardOwnershipIdentity> applicationGlobeReceiptOwner();
std::optional<ResourceGuardProcessIdentity> applicationGlobeHelperIdentity();

} // namespace PersistentResourceGuard

} // namespace quorvel
