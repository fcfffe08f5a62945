#pragma once
// What the shell uses of the call recorder. Until it is installed there is nothing to recover,
// stop or toggle.

#include "platform/context/ProcessContext.hpp"

namespace quorvel {

class CallRecorderService {
  public:
    virtual ~CallRecorderService() = default;
    // Finishes call sessions left unfinished, in the background; returns at once.
    virtual void recoverUnfinishedSessions() = 0;
    // Stops a running recording and keeps it for recovery, waiting at most 2.0 s.
    virtual void stopForTermination() = 0;
    // Starts a recording when none runs, else stops it.
    virtual void toggle() = 0;
};

// Held by the process context.
struct CallServices {
    static CallServices& shared() { return platform::ProcessContext::current().get<CallServices>(); }

    CallRecorderService* recorder = nullptr;
};

} // namespace quorvel
