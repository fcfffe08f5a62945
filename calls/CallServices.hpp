#pragma once
// What the shell and the call recorder give each other: the shell uses the recorder (recovery at
// launch, the stop at quit, the ⌥-click), and the recorder uses the menu bar's call mark and the
// banner. Until the other side is installed, each call does nothing.

#include <functional>
#include <string>
#include <vector>

#include "layout/EngineServices.hpp"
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

    // The menu bar's mark of a running call.
    std::function<void(bool on)> setCallRecording;
    // The banner, without close or abandon callbacks; autoDismiss 0 keeps it until answered.
    std::function<void(const std::string& title, const std::string& body,
                       std::vector<BannerPresenter::Action> actions, double autoDismiss)>
        showBanner;
    std::function<void()> dismissBanner;

    void callRecording(bool on) const {
        if (setCallRecording) setCallRecording(on);
    }
    void banner(const std::string& title, const std::string& body,
                std::vector<BannerPresenter::Action> actions, double autoDismiss) const {
        if (showBanner) showBanner(title, body, std::move(actions), autoDismiss);
    }
    void dismiss() const {
        if (dismissBanner) dismissBanner();
    }
};

} // namespace quorvel
