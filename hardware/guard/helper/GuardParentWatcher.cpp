#include "hardware/guard/helper/GuardParentWatcher.hpp"

#include <cerrno>

#include <poll.h>

namespace quorvel {

namespace {

using ParentWatcherLookup = PersistentGuardProcessLookup::Kind;

} // namespace

std::optional<PersistentGuardParentWatcher>
PersistentGuardParentWatcher::make(const ResourceGuardProcessIdentity& identity) {
    return make(identity, liveResourceGuardIdentitySystem());
}

std::optional<PersistentGuardParentWatcher>
PersistentGuardParentWatcher::make(const ResourceGuardProcessIdentity& identity,
                                   const ResourceGuardIdentitySystem& system) {
    const auto first = persistentGuardProcessLookup(identity.pid, identity, system).kind;
    if (first == ParentWatcherLookup::unknown) return std::nullopt;
    if (first == ParentWatcherLookup::gone) return PersistentGuardParentWatcher(identity, {}, true);

    auto descriptor = platform::system::ProcessDescriptor::open(identity.pid);
    // Looked at again after the open: the process may have ended in between, or its pid may now
    // name a later process, which the descriptor would then watch instead.
    const auto second = persistentGuardProcessLookup(identity.pid, identity, system).kind;
    if (second == ParentWatcherLookup::gone) return PersistentGuardParentWatcher(identity, {}, true);
    if (!descriptor.valid()) return std::nullopt;

    PersistentGuardParentWatcher watcher(identity, std::move(descriptor), false);
    // A process that ended but wasn't reaped yet still reads as alive; its descriptor already tells.
    watcher.noteExitIfArrived();
    return watcher;
}

bool PersistentGuardParentWatcher::noteExitIfArrived() {
    if (alreadyExited_) return true;
    pollfd entry{descriptor_.fd(), POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&entry, 1, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0) {
        alreadyExited_ = true;
        descriptor_ = platform::system::ProcessDescriptor();
    }
    return alreadyExited_;
}

} // namespace quorvel
