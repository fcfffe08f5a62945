#pragma once
// What the shell uses of the history: the launch-time key migration, the clipboard watcher and the
// password lock. Until the history is installed nothing is migrated or watched and the history is
// unlocked.

#include <functional>

#include "platform/context/ProcessContext.hpp"

namespace quorvel {

class HistoryLaunch {
  public:
    virtual ~HistoryLaunch() = default;
    // Moves a history key left in a file into the keychain.
    virtual void migrateKeyIfNeeded() = 0;
    // Starts or stops clipboard history according to the settings.
    virtual void applyClipboardWatcher() = 0;
};

class HistoryLock {
  public:
    virtual ~HistoryLock() = default;
    // The user's password lock on the history is set.
    virtual bool enabled() = 0;
    // Asks for the password; the completion runs on the main thread with whether it was given.
    virtual void promptUnlock(std::function<void(bool)> completion) = 0;
};

// Held by the process context.
struct HistoryServices {
    static HistoryServices& shared() { return platform::ProcessContext::current().get<HistoryServices>(); }

    HistoryLaunch* launch = nullptr;
    HistoryLock* historyLock = nullptr;
};

} // namespace quorvel
