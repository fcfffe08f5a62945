/*
 * Tells from the process's own argument list whether it is the helper or the application, and
 * answers the owner questions for whichever it is. The list is read once into the GuardRole held
 * by the process context, and the argument checks here work on that stored list. In a helper,
 * guardRoleParent turns the arguments into the owner's identity; in the application, the callbacks
 * of ApplicationConnectionView supply it. Questions about live processes go to the role's
 * ResourceGuardIdentitySystem.
 */
#include "hardware/guard/protocol/GuardRole.hpp"

#include <algorithm>
#include <limits>

#include <unistd.h>

#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/IntegerText.hpp"
#include "platform/system/ProcessIdentity.hpp"

namespace quorvel::PersistentResourceGuard {

std::vector<std::string> ownProcessArguments() {
    return platform::system::processArguments(static_cast<int>(::getpid()))
        .value_or(std::vector<std::string>{});
}

GuardRole::GuardRole(const RoleSources& sources) : arguments_(sources.arguments()), system_(sources.system) {}

GuardRole& GuardRole::shared() { return platform::ProcessContext::current().get<GuardRole>(); }

namespace {

// Empty when the list can't be read: such a process is never a helper.
const std::vector<std::string>& guardRoleArguments() { return GuardRole::shared().arguments(); }

} // namespace

std::vector<std::string> processArguments() { return guardRoleArguments(); }

namespace {

// The application and boot a helper serves, from its own command line; none in the application and
// on any command line the helper's entry would refuse.
struct GuardRoleParent {
    ResourceGuardProcessIdentity process;
    std::string session;
    std::string bootID;
};

std::optional<GuardRoleParent> guardRoleParent() {
    const auto& arguments = guardRoleArguments();
    if (std::find(arguments.begin(), arguments.end(), flag) == arguments.end()) return std::nullopt;
    // Finding the flag somewhere in the list is not enough: only the persistent form has all the
    // positions indexed below, up to 7, so this check must stay ahead of them.
    if (ResourceGuardLaunchPolicy::parse(arguments).kind() != ResourceGuardLaunchMode::Kind::persistent)
        return std::nullopt;
    // The form is fixed now: program, "--globe-guard", pid, flag, session, seconds, microseconds, boot.
    const auto pid = platform::foundation::parseInt32(arguments[2]);
    const auto seconds = platform::foundation::parseUInt64(arguments[5]);
    const auto microseconds = platform::foundation::parseUInt64(arguments[6]);
    // A number that doesn't parse gives no parent at all, never an identity with a part missing.
    if (!pid || !seconds || !microseconds) return std::nullopt;
    return GuardRoleParent{{*pid, *seconds, *microseconds}, arguments[4], arguments[7]};
}

} // namespace

ApplicationConnectionView& applicationConnectionView() {
    return platform::ProcessContext::current().get<ApplicationConnectionView>();
}

bool isHelperProcess() {
    const auto& arguments = guardRoleArguments();
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::optional<ResourceGuardOwnershipIdentity> globeReceiptOwner() {
    if (!isHelperProcess()) {
        const auto& view = applicationConnectionView();
        // An unset callback gives none; calling an empty std::function would throw.
        return view.receiptOwner ? view.receiptOwner() : std::nullopt;
    }
    // A helper whose command line is refused gets none here and does not fall back to the
    // application's view, because isHelperProcess looks for the flag alone.
    const auto parent = guardRoleParent();
    if (!parent) return std::nullopt;
    return ResourceGuardOwnershipIdentity(parent->process, parent->bootID, parent->session);
}

std::optional<ResourceGuardProcessIdentity> globeHelperIdentity() {
    if (!isHelperProcess()) {
        const auto& view = applicationConnectionView();
        return view.helperIdentity ? view.helperIdentity() : std::nullopt;
    }
    return persistentGuardProcessIdentity(static_cast<std::int32_t>(::getpid()), ownerCheckSystem());
}

bool helperMayRestoreGlobe(const ResourceGuardOwnershipIdentity& ownedBy) {
    // In the application there is no parent, so the answer is false. An owner with the same
    // process and boot but another session still matches.
    const auto parent = guardRoleParent();
    return parent && ownedBy.process == parent->process && ownedBy.bootID == parent->bootID;
}

bool ownerIsExactlyAlive(const ResourceGuardOwnershipIdentity& owner) {
    return exactOwnerLiveness(owner, ownerCheckSystem()) != ResourceGuardOwnerLiveness::deadOrReused;
}

bool helperWatchesProcess(std::int32_t pid) {
    if (!isHelperProcess()) return false;
    const auto& arguments = guardRoleArguments();
    const auto guard = std::find(arguments.begin(), arguments.end(), GlobeGuard::flag);
    if (guard == arguments.end() || guard + 1 == arguments.end()) return false;
    // Text that is not a number parses to an empty optional, which equals no pid, so it gives
    // false.
    return platform::foundation::parseInt32(*(guard + 1)) == pid;
}

const ResourceGuardIdentitySystem& ownerCheckSystem() { return GuardRole::shared().system(); }

} // namespace quorvel::PersistentResourceGuard
