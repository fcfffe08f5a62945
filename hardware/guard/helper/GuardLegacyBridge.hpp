#pragma once
// The Globe-only helper for an application of the older generation, which started its helper with
// just "--globe-guard" and its pid. It serves no requests: it checks that its parent is an
// application of this very executable, takes the shared Globe lock file, waits for the parent to
// end, then gives the Globe key's system action back from the older generation's record and hands
// the death to the crash relaunch. It never touches the accelerometer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

#include "hardware/guard/protocol/GuardRole.hpp"

namespace quorvel::PersistentResourceGuard {

// What the bridge asks of the operating system: this process's command line (empty when it can't be
// read) and its parent, and the wait for the parent's end (a poll of one descriptor without a time
// limit). The product's are the real ones; tests give scripted ones.
struct LegacyBridgeSystem {
    std::function<std::vector<std::string>()> arguments = ownProcessArguments;
    std::function<std::int32_t()> parentProcessID = ownParent;
    std::function<int(pollfd& entry)> poll = pollWithoutLimit;

    static std::int32_t ownParent();
    static int pollWithoutLimit(pollfd& entry);
};

// False when the command line has no "--globe-guard", or carries "--resource-guard-v3" or
// "--resource-guard-v2"; true in every other case, served or refused with a log line. Blocks while
// the parent lives, and about 2 s more for the restore (plus the crash hand-over).
bool runLegacyGlobeIfRequested(std::int32_t parentPID, const LegacyBridgeSystem& system);

// SIGTERM, SIGINT and SIGHUP at their default actions and not blocked in the calling thread, so a
// termination signal ends the bridge while it waits; SIGPIPE ignored.
void resetLegacySignalPolicy();

} // namespace quorvel::PersistentResourceGuard
