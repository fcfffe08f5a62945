/*
 * Keeps a guard helper process running for the application and talks to it over two pipes, one
 * request and one reply at a time. The client state holds the current connection and is guarded by
 * its lock, which the start, the quit, the migration, the timers and the helper's termination
 * handler all take. A new helper first gets a repair that is still pending, then a hello, and
 * sendLocked uses it only once it has answered ready. A helper that ends is dropped and a delayed
 * reconnect replaces it; one that lives but stays silent is not written to again.
 */
#include "hardware/guard/client/GuardClient.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "hardware/guard/records/GuardSlapPaths.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/IntegerText.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

constexpr std::string_view guardClientFallbackBundleIdentifier = "ru.quorvel.app";
// These times are in seconds. spawn looks for the new helper's identity every 0.01 s for 0.2 s, so
// about 20 times.
constexpr double guardClientIdentityWait = 0.2;
constexpr double guardClientIdentityStep = 0.01;
constexpr double guardClientStartPause = 0.08;
constexpr double guardClientLegacyExitWait = 0.8;
constexpr double guardClientMigrationPause = 0.12;
constexpr double guardClientEndingWait = 0.05;
constexpr double guardClientMigrationWait = 4.0;
constexpr double guardClientExplicitRepairWait = 20.0;

void guardClientCloseAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

// An empty string stands for a failure to make the identifier, and spawn then gives up. Replies
// and termination handlers are matched by this value, so each helper needs its own.
std::string guardClientNewSession() {
    try {
        return platform::text::lowercased(platform::foundation::UUID().uuidString());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The connection

PersistentGuardConnection::PersistentGuardConnection(platform::system::ChildProcess child,
                                                     std::string guardSession,
                                                     ResourceGuardProcessIdentity parent, std::string boot,
                                                     std::string executable,
                                                     ResourceGuardProcessIdentity helper, int requestsFD,
                                                     int responsesFD)
    : process(std::move(child)), session(std::move(guardSession)), parentIdentity(parent),
      bootID(std::move(boot)), executablePath(std::move(executable)), helperIdentity(helper),
      requests(requestsFD), responses(responsesFD) {}

PersistentGuardConnection::~PersistentGuardConnection() { close(); }

// Runs once however often it is called, also from the destructor. A second ::close on the same
// numbers could hit descriptors that the process has opened since.
void PersistentGuardConnection::close() {
    if (closed) return;
    closed = true;
    ::close(requests);
    ::close(responses);
}

// Gives nullptr on every failure, after closing the pipe ends this process still holds. It may
// block for about 0.2 s while it waits for the helper's identity. The greeting is left to the
// caller.
std::shared_ptr<PersistentGuardConnection>
PersistentGuardConnection::spawn(const std::optional<std::filesystem::path>& executable,
                                 std::int32_t parentPID, EndHandler onEnd) {
    if (!executable || executable->empty() || parentPID < 2) return nullptr;
    const auto parent = persistentGuardProcessIdentity(parentPID);
    if (!parent) return nullptr;
    const auto boot = persistentGuardBootSessionID();
    if (!boot) return nullptr;

    int requestPipe[2] = {-1, -1};
    int replyPipe[2] = {-1, -1};
    if (::pipe(requestPipe) != 0) return nullptr;
    if (::pipe(replyPipe) != 0) {
        guardClientCloseAll({requestPipe[0], requestPipe[1]});
        return nullptr;
    }
    // Programs started later must not inherit these ends: a stray copy of a write end would keep
    // the pipe open, and its reader would not see end of file when the real writer is gone.
    if (!platform::system::addCloseOnExec(requestPipe[0]) ||
        !platform::system::addCloseOnExec(requestPipe[1]) ||
        !platform::system::addCloseOnExec(replyPipe[0]) || !platform::system::addCloseOnExec(replyPipe[1])) {
        guardClientCloseAll({requestPipe[0], requestPipe[1], replyPipe[0], replyPipe[1]});
        return nullptr;
    }

    const std::string session = guardClientNewSession();
    if (session.empty()) {
        guardClientCloseAll({requestPipe[0], requestPipe[1], replyPipe[0], replyPipe[1]});
        return nullptr;
    }
    ResourceGuardCommandLine line;
    line.parentPID = parentPID;
    line.session = session;
    // The start time goes with the pid so that the parent is told apart from a later process that
    // gets the same number.
    line.startSeconds = parent->startSeconds;
    line.startMicroseconds = parent->startMicroseconds;
    line.bootID = *boot;
    const std::string path = executable->string();
    auto arguments = line.arguments(path);
    arguments.erase(arguments.begin()); // the program name is the path itself

    // Linux can't switch SIGPIPE off for one descriptor: a write to a dead helper must fail with
    // EPIPE instead of ending the application.
    (void)platform::system::ignoreBrokenPipeSignal();
    platform::system::ChildTerminationHandler handler;
    // The handler is made before the connection exists, so it carries the session, which is enough
    // for the owner to find out which helper ended.
    if (onEnd) handler = [onEnd, session](const platform::system::ChildTermination&) { onEnd(session); };
    auto launch = platform::system::ChildProcess::launch(path, arguments, requestPipe[0], replyPipe[1],
                                                         std::move(handler));
    if (!launch.process) {
        guardClientCloseAll({requestPipe[0], requestPipe[1], replyPipe[0], replyPipe[1]});
        return nullptr;
    }
    // The parent must let go of the child's ends. If it kept the write end of the reply pipe, a
    // read would not end when the helper dies, because this process would still count as a writer.
    guardClientCloseAll({requestPipe[0], replyPipe[1]});
    const int requests = requestPipe[1];
    const int responses = replyPipe[0];
    if (!platform::system::addCloseOnExec(requests) || !platform::system::addCloseOnExec(responses)) {
        guardClientCloseAll({requests, responses});
        return nullptr;
    }

    // The child is a real process: its identity is waited for in real time in either dispatch mode.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(guardClientIdentityWait);
    std::optional<ResourceGuardProcessIdentity> helper;
    // The identity is read before the first sleep, so a child that is visible at once costs no
    // delay. The deadline is looked at only after a sleep.
    for (;;) {
        const int pid = launch.process->pid();
        if (pid >= 2) helper = persistentGuardProcessIdentity(pid);
        if (helper) break;
        std::this_thread::sleep_for(std::chrono::duration<double>(guardClientIdentityStep));
        if (std::chrono::steady_clock::now() >= deadline) {
            guardClientCloseAll({requests, responses});
            return nullptr;
        }
    }
    return std::make_shared<PersistentGuardConnection>(*launch.process, session, *parent, *boot, path,
                                                       *helper, requests, responses);
}

// Only a definite "gone" counts; any other answer of the lookup leaves the helper regarded as
// present, so that it isn't replaced on a doubt.
bool PersistentGuardConnection::helperIsGone() const {
    return persistentGuardProcessLookup(helperIdentity.pid, helperIdentity).kind ==
           PersistentGuardProcessLookup::Kind::gone;
}

// One request and its reply. None covers everything from a closed connection to a wrong reply, and
// the callers then ask helperIsGone to choose between dropping the connection and marking its
// transport broken.
std::optional<ResourceGuardMessage> PersistentGuardConnection::exchange(ResourceGuardMessage message,
                                                                        std::optional<std::uint64_t> value) {
    if (closed || transportBroken || helperIsGone()) return std::nullopt;
    const std::uint64_t id = nextRequestID;
    if (id == 0) return std::nullopt; // the counter wrapped: this connection sends nothing more
    // Moved on before the write, so that a failed request's number isn't used again: a late reply
    // to request 7 can't pass for the reply to request 8.
    nextRequestID = id + 1;
    if (!ResourceGuardProtocolIO::write(ResourceGuardFrame(id, session, message, value), requests))
        return std::nullopt;
    const auto reply = ResourceGuardProtocolIO::read(
        responses, message == ResourceGuardMessage::hello ? helloLimit : requestLimit);
    if (reply.kind != ResourceGuardProtocolIO::ReadResult::Kind::frame) return std::nullopt;
    // A well-formed frame with another session or number counts as no answer, since it shows that
    // requests and replies are no longer paired.
    if (reply.frame->session != session || reply.frame->requestID != id) return std::nullopt;
    return reply.frame->message;
}

// Demands exactly three arguments with this connection's own executable and parent pid. A helper
// started by spawn has eight, so it is never taken for an older one.
bool PersistentGuardConnection::isExactLegacyInvocation(std::int32_t pid) const {
    const auto arguments = persistentGuardArguments(pid);
    return arguments && arguments->size() == 3 && (*arguments)[0] == executablePath &&
           (*arguments)[1] == GlobeGuard::flag && (*arguments)[2] == std::to_string(parentIdentity.pid);
}

bool PersistentGuardConnection::mayBeOurLegacyHelper(std::int32_t pid) const {
    if (platform::system::parentProcessID(pid) != parentIdentity.pid) return false;
    if (persistentGuardExecutablePath(pid) != executablePath) return false;
    return isExactLegacyInvocation(pid);
}

// Ends the older helper, called by sendLocked once the new one has accepted addGlobe. It blocks
// for up to 1.6 s: 0.8 s after SIGTERM and 0.8 s after SIGKILL. A check that fails on the way
// leaves the process alone.
void PersistentGuardConnection::retireLegacyIfNeeded() {
    if (!legacyPID || !legacyIdentity) return;
    // Both fields are emptied at once, so there is a single attempt, whatever its outcome.
    const std::int32_t pid = *std::exchange(legacyPID, std::nullopt);
    const ResourceGuardProcessIdentity identity = *std::exchange(legacyIdentity, std::nullopt);

    // The descriptor pins the process before it is checked, so a reused pid is never signalled.
    const auto descriptor = platform::system::ProcessDescriptor::open(pid);
    if (!descriptor.valid()) return;
    if (persistentGuardProcessIdentity(pid) != identity || !mayBeOurLegacyHelper(pid)) return;
    if (descriptor.sendSignal(SIGTERM) != 0) return;
    if (descriptor.waitForExit(guardClientLegacyExitWait)) return;
    // Checked again after the wait, because SIGKILL can't be caught: it must go only to the
    // process that was sent SIGTERM.
    if (persistentGuardProcessIdentity(pid) != identity || !isExactLegacyInvocation(pid)) return;
    if (descriptor.sendSignal(SIGKILL) != 0) return;
    (void)descriptor.waitForExit(guardClientLegacyExitWait);
}

// ---------------------------------------------------------------------------------------------
// The hand-off file

void to_json(nlohmann::json& j, const PersistentGuardHelperMetadata& metadata) {
    j = nlohmann::json{{"version", metadata.version},
                       {"helper", metadata.helper},
                       {"parent", metadata.parent},
                       {"bootID", metadata.bootID},
                       {"session", metadata.session}};
}

void from_json(const nlohmann::json& j, PersistentGuardHelperMetadata& metadata) {
    const auto& version = j.at("version");
    // The library would convert a number such as 3.5 to 3 without complaint, so the kind is
    // checked before the value is taken. A missing key throws from at().
    if (!version.is_number_integer()) throw std::invalid_argument("version is not an integer");
    metadata.version = version.get<std::int64_t>();
    metadata.helper = j.at("helper").get<ResourceGuardProcessIdentity>();
    metadata.parent = j.at("parent").get<ResourceGuardProcessIdentity>();
    if (!j.at("bootID").is_string() || !j.at("session").is_string())
        throw std::invalid_argument("bootID and session are strings");
    metadata.bootID = j.at("bootID").get<std::string>();
    metadata.session = j.at("session").get<std::string>();
}

namespace PersistentResourceGuard {

std::optional<std::filesystem::path> ClientCollaborators::ownExecutable() {
    const auto path = platform::foundation::Bundle::main().executablePath();
    if (path.empty()) return std::nullopt;
    return path;
}

void ClientCollaborators::sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ClientState::ClientState(ClientCollaborators clientCollaborators)
    : collaborators(std::move(clientCollaborators)) {}

// The state sits behind a shared pointer so that timers and termination handlers can hold it
// weakly and do nothing once the client is gone.
Client::Client(ClientCollaborators collaborators)
    : core(std::make_shared<ClientState>(std::move(collaborators))) {
    // The owner checks of the Globe records read this process's client, whichever is current then.
    applicationConnectionView() = {applicationGlobeReceiptOwner, applicationGlobeHelperIdentity};
}

namespace {

// Returned by value, so the caller's copy keeps the state and its lock alive for the whole call.
std::shared_ptr<ClientState> guardClientShared() {
    return platform::ProcessContext::current().get<Client>().core;
}

// Declared ahead because the calls form a circle: dropping a connection schedules a reconnect, and
// a reconnect may drop a connection.
void guardClientSchedule(const std::shared_ptr<ClientState>& core);

void guardClientInvalidate(const std::shared_ptr<ClientState>& core,
                           const std::shared_ptr<PersistentGuardConnection>& connection) {
    // A connection that is no longer the current one is ignored, so a late caller can't drop its
    // successor.
    if (!connection || core->connection != connection) return;
    // Closed before the reset: guardClientConnection passes core->connection itself, and that
    // reference is empty after the next line.
    connection->close();
    core->connection.reset();
    guardClientSchedule(core);
}

// A request went unanswered: a helper that is gone is dropped (and replaced later); one that lives
// has pipes out of step, which are never used again.
void guardClientUnanswered(const std::shared_ptr<ClientState>& core,
                           const std::shared_ptr<PersistentGuardConnection>& connection) {
    if (connection->helperIsGone())
        guardClientInvalidate(core, connection);
    else
        connection->transportBroken = true;
}

// Best effort: a helper whose record can't be written is used all the same.
void guardClientWriteMetadata(const PersistentGuardConnection& connection) {
    try {
        const PersistentGuardHelperMetadata metadata{3, connection.helperIdentity, connection.parentIdentity,
                                                     connection.bootID, connection.session};
        // The temporary file is made 0600, so the record is never readable by others, not even for
        // a moment; a mode that can't be set is a failed write.
        (void)platform::system::writeFileAtomically(metadataURL(), nlohmann::json(metadata).dump(), 0600);
    } catch (const std::exception&) {
    }
}

// Gives the current helper, or starts one when there is none or it has ended. Call it with the
// lock held. The result may still be ungreeted or have a broken transport, which callers check for
// themselves; a silent helper that lives is returned again and not replaced.
std::shared_ptr<PersistentGuardConnection> guardClientConnection(const std::shared_ptr<ClientState>& core) {
    if (core->connection) {
        if (!core->connection->helperIsGone()) return core->connection;
        // This also schedules a reconnect. If the spawn below succeeds, that pass finds the new
        // helper and greets it, unless someone has done so by then.
        guardClientInvalidate(core, core->connection);
    }
    const auto executable = core->collaborators.executable();
    // Held weakly, so that a handler waiting for a helper to end doesn't keep the state of a
    // discarded client alive.
    std::weak_ptr<ClientState> weak = core;
    auto connection = PersistentGuardConnection::spawn(
        executable, static_cast<std::int32_t>(::getpid()), [weak](const std::string& session) {
            const auto ended = weak.lock();
            if (!ended) return;
            // Run on another thread, the handler waits here until the call that started the helper
            // lets go of the lock. By then the connection is stored, so even a helper that dies at
            // once is matched.
            std::lock_guard lock(ended->lock);
            // Counted before the session is compared, so helpers that were already replaced count
            // too.
            ++ended->endedHelpersSeen;
            // Matched by session: a late handler of a replaced helper leaves the newer one alone.
            if (!ended->connection || ended->connection->session != session) return;
            ended->connection->close();
            ended->connection.reset();
            guardClientSchedule(ended);
        });
    if (!connection) {
        qvLog("resource-сторож: не запустился");
        return nullptr;
    }
    // Set before anything is exchanged, because exchange takes its time limit for the reply from
    // these two fields.
    connection->helloLimit = core->collaborators.helloLimit;
    connection->requestLimit = core->collaborators.requestLimit;
    core->connection = connection;
    guardClientWriteMetadata(*connection);
    qvLog("resource-сторож: запущен (pid {})", connection->helperIdentity.pid);
    return connection;
}

// The pending repair goes out before any greeting. True when it is settled (or none was pending);
// false when the caller must give up on this attempt.
bool guardClientSendPendingRepair(ClientState& core, PersistentGuardConnection& connection) {
    if (!core.pendingLegacyGlobeRepair) return true;
    // Any reply but ok leaves the repair pending, and the next attempt sends it again to whichever
    // helper is current then.
    const auto reply = connection.exchange(ResourceGuardMessage::repairLegacyGlobe,
                                           static_cast<std::uint64_t>(*core.pendingLegacyGlobeRepair));
    if (reply == ResourceGuardMessage::ok) {
        core.pendingLegacyGlobeRepair.reset();
        return true;
    }
    // A living helper may still answer later. That reply would stay in the pipe and put the ones
    // after it a step behind, so the connection is given up.
    if (!reply && !connection.helperIsGone()) connection.transportBroken = true;
    return false;
}

// The delay grows before the timer is set, so the coming wait is already the longer one. When a
// timer is already running, as after a helper was dropped in the same pass, only the wait after it
// is affected.
void guardClientBackOff(const std::shared_ptr<ClientState>& core) {
    core->reconnectDelay =
        std::clamp(core->reconnectDelay * reconnectGrowth, shortestReconnectDelay, longestReconnectDelay);
    guardClientSchedule(core);
}

void guardClientReconnect(const std::shared_ptr<ClientState>& core) {
    {
        std::unique_lock lock(core->lock);
        // Cleared first, because guardClientSchedule ignores requests while it is set and the
        // failures below need to schedule again.
        core->reconnectScheduled = false;
        // The application may have ended normally between the setting of the timer and this
        // moment; then no helper may be started.
        if (!core->shouldRun) return;
        const auto connection = guardClientConnection(core);
        if (!connection) return guardClientBackOff(core);
        // No new timer here: the helper still lives, and its termination handler schedules the
        // replacement when it ends.
        if (connection->transportBroken) return;
        if (!guardClientSendPendingRepair(*core, *connection)) return guardClientBackOff(core);
        if (!connection->isReady) {
            const auto reply = connection->exchange(ResourceGuardMessage::hello);
            if (!reply) {
                connection->isReady = false;
                guardClientUnanswered(core, connection);
                return;
            }
            connection->isReady = *reply == ResourceGuardMessage::ready;
            // An answer other than ready means that the helper works but can't serve yet, so the
            // same one is greeted again after a longer delay.
            if (!connection->isReady) return guardClientBackOff(core);
        }
        // Reached only with a greeted helper and no repair pending, so the next failure starts
        // again from the short delay.
        core->reconnectDelay = initialReconnectDelay;
    }
    // Take or give the Globe key back again through the new helper, outside the lock.
    if (core->collaborators.afterReconnect)
        platform::dispatch::Queue::main().async(core->collaborators.afterReconnect);
}

void guardClientSchedule(const std::shared_ptr<ClientState>& core) {
    // There is at most one timer. A request made while one runs is dropped, even if the delay has
    // become shorter in the meantime.
    if (!core->shouldRun || core->reconnectScheduled) return;
    core->reconnectScheduled = true;
    std::weak_ptr<ClientState> weak = core;
    platform::dispatch::Queue::global(platform::dispatch::QoS::utility)
        .asyncAfter(core->reconnectDelay, [weak] {
            if (const auto alive = weak.lock()) guardClientReconnect(alive);
        });
}

bool guardClientLives(const std::shared_ptr<PersistentGuardConnection>& connection) {
    return connection && connection->helperIdentity.pid >= 2 && !connection->helperIsGone();
}

// Whether a quit without a live helper needs one: a repair still pending, or a Globe receipt, repair
// journal or accelerometer receipt on disk that a helper left behind. Only presence is looked at; a
// name that can't be examined counts as there.
bool guardClientQuitNeedsHelper(const ClientState& core) {
    if (core.pendingLegacyGlobeRepair) return true;
    const auto present = [](const std::filesystem::path& path) {
        // lstat looks at the name itself, so a link whose target is missing still counts as
        // present.
        struct stat attributes {};
        return ::lstat(path.c_str(), &attributes) == 0 || errno != ENOENT;
    };
    const auto directory = GlobeKey::supportDirectory();
    for (const auto name :
         {GlobeKey::RecordNames::receipt, GlobeKey::RecordNames::receiptClearing,
          GlobeKey::RecordNames::repairJournal, GlobeKey::RecordNames::repairJournalClearing})
        if (present(directory / std::string(name))) return true;
    const auto scan = PersistentGuardPaths::slapReceiptScan();
    // A scan that could not be finished may have missed a receipt, so it counts as one found: an
    // unneeded helper costs less than a resource that is not given back.
    if (!scan.complete) return true;
    return std::any_of(scan.paths.begin(), scan.paths.end(), present);
}

} // namespace

// The reference is good only as long as the context's client, since the shared pointer it comes
// from is not kept.
ClientState& state() { return *guardClientShared(); }

// The identifier is part of the name, so applications with different identifiers don't overwrite
// each other's record.
std::filesystem::path metadataURL() {
    const auto identifier = platform::foundation::Bundle::main().bundleIdentifier().value_or(
        std::string(guardClientFallbackBundleIdentifier));
    return GlobeKey::supportDirectory() / ("resource-guard-v3-" + identifier + ".json");
}

std::shared_ptr<PersistentGuardConnection> connectionLocked() {
    return guardClientConnection(guardClientShared());
}

// Never greets a helper. When the old one has died, this call may start its successor and still
// give none, until a reconnect or startLocked has had ready from it.
std::optional<ResourceGuardMessage> sendLocked(ResourceGuardMessage message,
                                               std::optional<std::uint64_t> value) {
    const auto core = guardClientShared();
    const auto connection = guardClientConnection(core);
    if (!connection || !connection->isReady || connection->transportBroken) return std::nullopt;
    const auto reply = connection->exchange(message, value);
    if (!reply) {
        guardClientUnanswered(core, connection);
        return std::nullopt;
    }
    // Only now does the new helper hold the Globe key. Ending the older one before this answer
    // would leave a time in which no helper could give the key back.
    if (*reply == ResourceGuardMessage::ok && message == ResourceGuardMessage::addGlobe)
        connection->retireLegacyIfNeeded();
    return reply;
}

void invalidateLocked(const std::shared_ptr<PersistentGuardConnection>& connection) {
    guardClientInvalidate(guardClientShared(), connection);
}

void scheduleReconnectLocked() { guardClientSchedule(guardClientShared()); }

bool start() {
    if (isHelperProcess()) return false;
    std::lock_guard lock(guardClientShared()->lock);
    return startLocked();
}

// For callers that already hold the lock; start takes it for the others. A helper process gets
// false, so that a helper doesn't start one of its own.
bool startLocked() {
    if (isHelperProcess()) return false;
    const auto core = guardClientShared();
    // Set before anything can fail, because guardClientSchedule does nothing while it is false.
    core->shouldRun = true;
    const auto connection = guardClientConnection(core);
    if (!connection) {
        guardClientSchedule(core);
        return false;
    }
    if (connection->transportBroken) return false;
    if (!guardClientSendPendingRepair(*core, *connection)) {
        guardClientSchedule(core);
        return false;
    }
    // A repeated start ends here and doesn't greet a helper that is already ready.
    if (connection->isReady) return true;
    const auto reply = connection->exchange(ResourceGuardMessage::hello);
    if (!reply) {
        connection->isReady = false;
        guardClientUnanswered(core, connection);
        return false;
    }
    connection->isReady = *reply == ResourceGuardMessage::ready;
    // The helper is alive and still restoring what an earlier run left. It is kept, and the
    // scheduled pass greets it again.
    if (*reply == ResourceGuardMessage::staleState) {
        qvLog("resource-сторож: завершает recovery системных ресурсов (🌐/BMI282)");
        guardClientSchedule(core);
    }
    return connection->isReady;
}

void retryGlobeReconcile() {
    if (isHelperProcess()) return;
    const auto core = guardClientShared();
    std::lock_guard lock(core->lock);
    // Shortens the wait but never lengthens it. It counts for the timer set next; one that is
    // already running keeps its time.
    core->reconnectDelay = std::min(core->reconnectDelay, retryReconnectDelay);
    guardClientSchedule(core);
}

void finishNormally() {
    if (isHelperProcess()) return;
    const auto core = guardClientShared();
    std::lock_guard lock(core->lock);
    // A timer that is already set can't be called back. It still fires, finds shouldRun false once
    // this method is through, and returns.
    core->reconnectScheduled = false;
    core->reconnectDelay = initialReconnectDelay;

    // A run whose helper is gone, or never ran, and that left nothing to restore starts none.
    if (!guardClientLives(core->connection) && !guardClientQuitNeedsHelper(*core)) {
        core->shouldRun = false;
        if (core->connection) {
            core->connection->close();
            core->connection.reset();
        }
        return;
    }
    if (!guardClientLives(core->connection)) {
        // A helper that died is replaced, so that the new one restores from the records and exits.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Two passes and the last try below make up to three starts, with 0.08 s after each of
            // the first two failures. Once a helper lives, the remaining passes do nothing.
            if (guardClientLives(core->connection)) continue;
            if (!guardClientConnection(core)) core->collaborators.pause(guardClientStartPause);
        }
        if (!guardClientLives(core->connection)) (void)guardClientConnection(core);
    }
    // From here on guardClientSchedule sets no timer, so the close below is not followed by a
    // replacement.
    core->shouldRun = false;
    const auto connection = core->connection;
    if (!connection) return;

    // A helper started just above has not been greeted yet. Its answer only sets isReady: one that
    // isn't ready is still asked to exit, and only a broken transport prevents that.
    if (!connection->isReady && !connection->transportBroken) {
        const auto reply = connection->exchange(ResourceGuardMessage::hello);
        if (!reply) {
            connection->isReady = false;
            if (!connection->helperIsGone()) connection->transportBroken = true;
        } else {
            connection->isReady = *reply == ResourceGuardMessage::ready;
        }
    }
    if (!connection->transportBroken) {
        // What the helper replies makes no difference, but waiting for it gives the helper time to
        // act before the pipes are closed.
        if (!connection->exchange(ResourceGuardMessage::normalExit) && !connection->helperIsGone())
            connection->transportBroken = true;
    }
    connection->close();
    core->connection.reset();
}

namespace {

// The plan, computed while the shared Globe lock file is held; the lock goes before anything else
// is locked or asked.
std::optional<GlobeKey::GlobeLegacyMigrationPlan> guardClientMigrationPlan(bool explicitRepair) {
    // A lock that is held elsewhere and one that can't be taken both give none, which makes the
    // caller refuse the start without changing anything.
    const auto lock = persistentGuardAcquireLock(GlobeKey::globeLockURL());
    switch (lock.kind) {
    case PersistentGuardLockAcquisition::Kind::contended:
        qvLog("globe migration: общий lock занят живым/зависшим helper — ничего не трогаю");
        return std::nullopt;
    case PersistentGuardLockAcquisition::Kind::unavailable:
        qvLog("globe migration: не открыл общий lock — fail closed");
        return std::nullopt;
    case PersistentGuardLockAcquisition::Kind::acquired: break;
    }
    auto plan = GlobeKey::prepareLegacyMigration(explicitRepair);
    ::flock(lock.fd, LOCK_UN);
    ::close(lock.fd);
    return plan;
}

// With wait the caller goes on to its next pass, which may start a new helper; with fail it gives
// up at once.
enum class GuardClientSilence { wait, fail };

// A repair went unanswered: a helper that lives and stays silent breaks the transport; one that is
// gone (or whose pid was reused) is replaced on the next pass.
GuardClientSilence guardClientJudgeSilence(PersistentGuardConnection& connection) {
    const std::int32_t pid = connection.helperIdentity.pid;
    // A helper that closed its output is ending: its pipe shows that before its exit does, and it
    // reads as itself until it is reaped.
    if (pid < 2 || connection.process.hasEnded(guardClientEndingWait)) return GuardClientSilence::wait;
    // Another identity under the same pid means that the number was reused, so the helper itself
    // has ended.
    if (const auto identity = persistentGuardProcessIdentity(pid)) {
        if (*identity != connection.helperIdentity) return GuardClientSilence::wait;
    } else if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return GuardClientSilence::wait;
    }
    connection.transportBroken = true;
    return GuardClientSilence::fail;
}

} // namespace

// Blocks the main thread until the older generation's Globe state is settled or the time is up.
// False means that the start must not go on.
bool prepareLegacyGlobeBeforeStart(bool explicitRepair) {
    QV_ASSERT_MAIN();
    if (isHelperProcess()) return false;
    const auto plan = guardClientMigrationPlan(explicitRepair);
    if (!plan) return false;
    switch (plan->kind) {
    case GlobeKey::GlobeLegacyMigrationPlan::Kind::none: return true;
    case GlobeKey::GlobeLegacyMigrationPlan::Kind::blocked:
        qvLog("globe migration: blocked ({})", plan->reason);
        return false;
    case GlobeKey::GlobeLegacyMigrationPlan::Kind::repair: break;
    }

    const auto core = guardClientShared();
    std::unique_lock lock(core->lock);
    core->shouldRun = true;
    // Stored before the first request, so that a repair this call gives up on is still sent by
    // later reconnects, ahead of their greeting.
    core->pendingLegacyGlobeRepair = plan->previous;
    // A repair asked for explicitly gets 20 s, an ordinary start 4 s. With pauses of 0.12 s, about
    // 33 of them fit into the 4 s.
    const double deadline = platform::dispatch::Clock::uptime() +
                            (explicitRepair ? guardClientExplicitRepairWait : guardClientMigrationWait);
    // Must be called with the lock held, which scheduling needs. It unlocks before it writes the
    // log line, and its result is what the method returns.
    const auto fail = [&] {
        scheduleReconnectLocked();
        lock.unlock();
        qvLog("globe migration: helper продолжает retry; запуск fail closed");
        return false;
    };
    for (;;) {
        // Asked for anew on each pass, so a helper that ended in the meantime is replaced and gets
        // the same repair request.
        const auto connection = guardClientConnection(core);
        if (!connection || connection->transportBroken) return fail();
        const auto reply = connection->exchange(ResourceGuardMessage::repairLegacyGlobe,
                                                static_cast<std::uint64_t>(plan->previous));
        if (reply == ResourceGuardMessage::ok) {
            core->pendingLegacyGlobeRepair.reset();
            lock.unlock();
            qvLog("globe migration: helper подтвердил restore+retire");
            return true;
        }
        // A reply other than ok is no failure: the helper answers but hasn't finished, so it is
        // asked again after the pause.
        if (!reply && guardClientJudgeSilence(*connection) == GuardClientSilence::fail) return fail();
        if (platform::dispatch::Clock::uptime() >= deadline) return fail();
        // The pause lets a helper's termination handler and other callers in.
        lock.unlock();
        platform::dispatch::sleepFor(guardClientMigrationPause);
        lock.lock();
        // Checked again after the pause, so that no request, which may itself wait for a reply, is
        // begun past the deadline.
        if (platform::dispatch::Clock::uptime() >= deadline) return fail();
    }
}

std::optional<ResourceGuardOwnershipIdentity> applicationGlobeReceiptOwner() {
    const auto core = guardClientShared();
    std::lock_guard lock(core->lock);
    const auto& connection = core->connection;
    // Needs a greeted helper, because receipts carry its session. applicationGlobeHelperIdentity
    // asks less: there it is enough that the helper lives. Both take the lock, so they are for
    // callers that don't hold it.
    if (!connection || !connection->isReady || connection->helperIsGone()) return std::nullopt;
    return ResourceGuardOwnershipIdentity(connection->parentIdentity, connection->bootID,
                                          connection->session);
}

std::optional<ResourceGuardProcessIdentity> applicationGlobeHelperIdentity() {
    const auto core = guardClientShared();
    std::lock_guard lock(core->lock);
    const auto& connection = core->connection;
    if (!connection || connection->helperIsGone()) return std::nullopt;
    return connection->helperIdentity;
}

} // namespace PersistentResourceGuard

} // namespace quorvel
