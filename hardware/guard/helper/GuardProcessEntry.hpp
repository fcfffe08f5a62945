#pragma once
// One executable is both the application and its guard helper. The entry point hands its command
// line here before anything else runs: a guard command line makes the process a helper (this
// generation's, or the bridge for the older one) that never becomes the application and ends with
// an exit status; any other command line starts the application.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware/HardwareServices.hpp"

namespace quorvel {

namespace GlobeGuard {
inline constexpr int exitServed = 0;     // the helper finished, or refused after its own checks
inline constexpr int exitFailed = 70;    // the helper's entry found its mode contradicted
inline constexpr int exitMalformed = 64; // a malformed or unsupported guard command line

// The exit status for a guard command line (the helper has run by then); none for any other, which
// starts the application. `arguments` is the whole list, the executable path first.
std::optional<int> runIfRequested(const std::vector<std::string>& arguments);
// The same for a main's arguments, with the log written out before the guard process ends: the
// first thing of every program that can start the application.
std::optional<int> runIfRequested(int argc, char** argv);
} // namespace GlobeGuard

namespace PersistentResourceGuard {
// This generation's helper: checks the command line, the parent and the boot, then serves until it
// may exit. False only when "--resource-guard-v3" is missing; true also when a check refuses.
bool runIfRequested(std::int32_t parentPID);
// At the helper's end: the hand-off file goes only when it names this session.
void removeHandOff(const std::string& session);
} // namespace PersistentResourceGuard

// The guard as the shell reaches it (HardwareServices::guard).
class LiveGuardHelper final : public GuardHelper {
  public:
    std::optional<int> runIfRequested(const std::vector<std::string>& arguments) override;
    bool prepareLegacyGlobeBeforeStart(bool explicitRepair) override;
    bool start() override;
    void finishNormally() override;
};

} // namespace quorvel
