#pragma once
// Which of the guard's two processes this is, and the owner checks that the Globe records use in
// both of them. In a helper everything comes from its own command line and the operating system;
// in the application they come from the guard client's current connection.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/guard/protocol/GuardIdentity.hpp"

namespace quorvel::PersistentResourceGuard {

// The guard-mode switch of the helper's command line.
inline constexpr std::string_view flag = "--resource-guard-v3";

// This process's own argument list, the program first; empty when it can't be read.
std::vector<std::string> ownProcessArguments();

// What a role is read from: the process's argument list, and what the owner checks ask of the
// operating system. The product's are the process's own and the real system; tests give scripted ones.
struct RoleSources {
    // Asked once, when the role is made.
    std::function<std::vector<std::string>()> arguments = ownProcessArguments;
    // Outlives the role.
    const ResourceGuardIdentitySystem* system = &liveResourceGuardIdentitySystem();
};

// Which of the guard's two processes this is, fixed when it is made. The process's role is a slot of
// the process context, made from the product's sources on first use.
class GuardRole {
  public:
    explicit GuardRole(const RoleSources& sources = {});

    static GuardRole& shared();

    const std::vector<std::string>& arguments() const { return arguments_; }
    const ResourceGuardIdentitySystem& system() const { return *system_; }

  private:
    std::vector<std::string> arguments_;
    const ResourceGuardIdentitySystem* system_;
};

// What the application's owner checks read from the guard client's current connection. The client
// puts its own here when it is made; before that there is no connection, and both give none.
struct ApplicationConnectionView {
    std::function<std::optional<ResourceGuardOwnershipIdentity>()> receiptOwner;
    std::function<std::optional<ResourceGuardProcessIdentity>()> helperIdentity;
};

// The process's view, a slot of the process context.
ApplicationConnectionView& applicationConnectionView();

// The argument list of the process's role; empty when it can't be read.
std::vector<std::string> processArguments();

// The process's arguments contain `flag`.
bool isHelperProcess();

// The owner a helper writes into its records: its application's process identity, boot session and
// guard session, from the helper's command line. In the application: itself, with the boot and
// session of its current ready connection. None when unknown.
std::optional<ResourceGuardOwnershipIdentity> globeReceiptOwner();

// The helper's own process identity; in the application the current connection's helper, ready or
// not. None when unknown.
std::optional<ResourceGuardProcessIdentity> globeHelperIdentity();

// True only in a helper whose application (process id and start time) and boot session are exactly
// the owner's; the owner's guard session is not compared.
bool helperMayRestoreGlobe(const ResourceGuardOwnershipIdentity& ownedBy);

// True unless the owner is proven dead or reused: an unknown liveness counts as alive.
bool ownerIsExactlyAlive(const ResourceGuardOwnershipIdentity& owner);

// In a helper: the argument after "--globe-guard" is exactly this process id. False in the
// application.
bool helperWatchesProcess(std::int32_t pid);

// What the owner checks ask of the operating system (exactOwnerLiveness, the helper's identity).
const ResourceGuardIdentitySystem& ownerCheckSystem();

} // namespace quorvel::PersistentResourceGuard
