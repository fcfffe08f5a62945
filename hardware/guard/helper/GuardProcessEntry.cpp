/*
 * Decides from the command line whether this process is a guard helper, runs the helper if so, and
 * answers with its exit status, or with none when the application should start. The GlobeGuard
 * entries and LiveGuardHelper all lead to the same parse of the launch mode. For the current
 * generation, PersistentResourceGuard::runIfRequested then compares the arguments with the live
 * processes, runs the server until it returns, and removes the hand-off file last.
 */
#include "hardware/guard/helper/GuardProcessEntry.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/helper/GuardBackend.hpp"
#include "hardware/guard/helper/GuardLegacyBridge.hpp"
#include "hardware/guard/helper/GuardParentWatcher.hpp"
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/IntegerText.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/Files.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

constexpr double guardEntryEndPause = 0.2;
// A helper retries for a long time: the same line at most once a minute.
constexpr double guardEntryRepeatWindow = 60.0;

} // namespace

// The session in the file is compared before the removal, so a file written for another helper
// stays. An unreadable or malformed one stays too, and an error from the removal itself is
// ignored.
void PersistentResourceGuard::removeHandOff(const std::string& session) {
    const auto url = PersistentResourceGuard::metadataURL();
    const auto text = persistentGuardReadFile(url);
    if (!text) return;
    try {
        if (nlohmann::json::parse(*text).get<PersistentGuardHelperMetadata>().session != session) return;
    } catch (const std::exception&) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

bool PersistentResourceGuard::runIfRequested(std::int32_t parentPID) {
    const auto arguments = processArguments();
    const auto at = std::find(arguments.begin(), arguments.end(), flag);
    if (at == arguments.end()) return false;
    // The flag is followed by the session, the parent's start seconds and microseconds, and the
    // boot ID, so at least five entries are needed from the flag on. With the flag at index 1, a
    // list of 6 passes and a list of 5 is refused.
    if (arguments.end() - at < 5) return true;
    const std::string session = at[1];
    const auto seconds = platform::foundation::parseUInt64(at[2]);
    const auto microseconds = platform::foundation::parseUInt64(at[3]);
    const std::string bootArgument = at[4];
    if (!seconds || !microseconds || session.empty() || parentPID <= 1 || ::getppid() != parentPID)
        return true;
    const ResourceGuardProcessIdentity parent{parentPID, *seconds, *microseconds};
    // A process that took over the PID would have another start time, so the live identity has to
    // equal the numbers from the command line exactly.
    if (persistentGuardProcessIdentity(parentPID) != parent) return true;
    if (persistentGuardBootSessionID() != bootArgument) return true;
    const auto helper = persistentGuardProcessIdentity(static_cast<std::int32_t>(::getpid()));
    if (!helper) return true;

    // Unlike the bridge, this helper ignores termination signals, so SIGTERM can't end it before
    // the hand-off file is removed below.
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) std::signal(signo, SIG_IGN);
    if (!platform::system::addCloseOnExec(0) || !platform::system::addCloseOnExec(1)) return true;
    auto watcher = PersistentGuardParentWatcher::make(parent);
    if (!watcher) return true;
    // SIGPIPE is ignored above: a reply to a closed pipe fails with EPIPE instead.

    qvLogLimitRepeats(guardEntryRepeatWindow);
    {
        // The inner block destroys the server before the hand-off file is removed; its destructor
        // releases the Globe lock if that is still held.
        PersistentGuardServer server(parent, *helper, bootArgument, session,
                                     std::make_shared<LivePersistentResourceGuardBackend>());
        server.watcher = std::move(watcher);
        server.run();
    }
    removeHandOff(session);
    platform::dispatch::sleepFor(guardEntryEndPause);
    return true;
}

std::optional<int> GlobeGuard::runIfRequested(const std::vector<std::string>& arguments) {
    const auto mode = ResourceGuardLaunchPolicy::parse(arguments);
    switch (mode.kind()) {
    case ResourceGuardLaunchMode::Kind::persistent:
        // True covers refusals as well. False means that the process's own command line disagrees
        // with the mode parsed here, and only that gives exitFailed.
        return PersistentResourceGuard::runIfRequested(*mode.parentPID()) ? exitServed : exitFailed;
    case ResourceGuardLaunchMode::Kind::legacy:
        return PersistentResourceGuard::runLegacyGlobeIfRequested(
                   *mode.parentPID(), PersistentResourceGuard::LegacyBridgeSystem{})
                   ? exitServed
                   : exitFailed;
    case ResourceGuardLaunchMode::Kind::invalid:
        qvLog("resource-сторож: malformed/unsupported helper argv — AppKit не запускаю");
        return exitMalformed;
    case ResourceGuardLaunchMode::Kind::application: break;
    }
    return std::nullopt;
}

std::optional<int> GlobeGuard::runIfRequested(int argc, char** argv) {
    auto code = runIfRequested(std::vector<std::string>(argv, argv + argc));
    if (code) qvLogFlush();
    return code;
}

std::optional<int> LiveGuardHelper::runIfRequested(const std::vector<std::string>& arguments) {
    // The shell passes the arguments after the program's name.
    std::vector<std::string> whole{platform::foundation::Bundle::main().executablePath().string()};
    // The parse takes the whole list with the executable path first, so the path is put back in
    // front: two arguments from the shell become three entries.
    whole.insert(whole.end(), arguments.begin(), arguments.end());
    return GlobeGuard::runIfRequested(whole);
}

bool LiveGuardHelper::prepareLegacyGlobeBeforeStart(bool explicitRepair) {
    return PersistentResourceGuard::prepareLegacyGlobeBeforeStart(explicitRepair);
}

bool LiveGuardHelper::start() { return PersistentResourceGuard::start(); }

void LiveGuardHelper::finishNormally() { PersistentResourceGuard::finishNormally(); }

} // namespace quorvel
