#pragma once
// The guard helper's watch on the application that started it: a process descriptor that becomes
// readable when the application ends, so the helper can poll it together with its requests. It is
// made so that an end just before the descriptor was opened, or a pid taken over by a later process
// meanwhile, counts as the end and is never waited for in vain.

#include <optional>

#include "hardware/guard/protocol/GuardIdentity.hpp"
#include "platform/system/ChildProcess.hpp"

namespace quorvel {

class PersistentGuardParentWatcher {
  public:
    // None when it can't be told whether the process still runs (alive but unreadable, or not
    // checkable), or when it runs and can't be watched.
    static std::optional<PersistentGuardParentWatcher> make(const ResourceGuardProcessIdentity& identity);
    static std::optional<PersistentGuardParentWatcher> make(const ResourceGuardProcessIdentity& identity,
                                                            const ResourceGuardIdentitySystem& system);

    // Readable (POLLIN) once the process has ended. -1 once the end has been seen: a loop that goes
    // on polling it (for a retry or another descriptor) is not woken again by an end it already has.
    int descriptor() const { return descriptor_.fd(); }
    const ResourceGuardProcessIdentity& identity() const { return identity_; }
    // The end has been seen, or the process was already gone when the watcher was made.
    bool alreadyExited() const { return alreadyExited_; }

    // Takes the end without waiting when it has arrived; answers alreadyExited().
    bool noteExitIfArrived();

  private:
    PersistentGuardParentWatcher(const ResourceGuardProcessIdentity& identity,
                                 platform::system::ProcessDescriptor descriptor, bool exited)
        : descriptor_(std::move(descriptor)), identity_(identity), alreadyExited_(exited) {}

    platform::system::ProcessDescriptor descriptor_;
    ResourceGuardProcessIdentity identity_;
    bool alreadyExited_ = false;
};

} // namespace quorvel
