#pragma once
// The Globe-only helper for an application of the older generation, which started its helper with
// just "--globe-guard" and its pid. It serves no requests: it checks that its parent is an
// application of this very executable, takes the shared Globe lock file, waits for the parent to
// end, then gives the Globe key's system action back from the older generation's record and hands
// the death to the crash relaunch. It never touches the accelerometer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

namespace quorvel::PersistentResourceGuard {

// False when this process's command line has no "--globe-guard", or carries "--resource-guard-v3"
// or "--resource-guard-v2"; true in every other case, served or refused with a log line. Blocks
// while the parent lives, and about 2 s more for the restore (plus the crash hand-over).
bool runLegacyGlobeIfRequested(std::int32_t parentPID);

// SIGTERM, SIGINT and SIGHUP at their default actions and not blocked in the calling thread, so a
// termination signal ends the bridge while it waits; SIGPIPE ignored.
void resetLegacySignalPolicy();

// Tests: this process's command line and parent instead of the real ones, and the poll of the wait
// for the parent (one descriptor, no time limit). They belong to the process context, so a reset
// forgets them.
namespace LegacyBridgeForTesting {
void setArguments(std::optional<std::vector<std::string>> arguments);
void setParentProcessID(std::optional<std::int32_t> pid);
void setPoll(std::function<int(pollfd& entry)> poll);
} // namespace LegacyBridgeForTesting

} // namespace quorvel::PersistentResourceGuard
