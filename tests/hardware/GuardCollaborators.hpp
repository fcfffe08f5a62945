#pragma once
// The guard's collaborators as the tests give them: the process's role from a scripted argument list,
// and a client made with scripted collaborators. Each replaces the process's own in the process
// context until the next reset.

#include <string>
#include <utility>
#include <vector>

#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/protocol/GuardIdentity.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "platform/context/ProcessContext.hpp"

namespace quorvel::test {

// This process plays the role made from `sources`.
inline void useGuardRole(const PersistentResourceGuard::RoleSources& sources) {
    auto& context = platform::ProcessContext::current();
    context.drop<PersistentResourceGuard::GuardRole>();
    context.get<PersistentResourceGuard::GuardRole>(
        [&] { return new PersistentResourceGuard::GuardRole(sources); });
}

// This process is what `arguments` make it (the application, or a helper of one); its owner checks
// ask `system`, which outlives the role.
inline void useGuardRole(std::vector<std::string> arguments,
                         const ResourceGuardIdentitySystem& system = liveResourceGuardIdentitySystem()) {
    useGuardRole({[&] { return arguments; }, &system});
}

// The process's guard client is a new one made with `collaborators`.
inline void useGuardClient(PersistentResourceGuard::ClientCollaborators collaborators) {
    auto& context = platform::ProcessContext::current();
    context.drop<PersistentResourceGuard::Client>();
    context.get<PersistentResourceGuard::Client>(
        [&] { return new PersistentResourceGuard::Client(std::move(collaborators)); });
}

} // namespace quorvel::test
