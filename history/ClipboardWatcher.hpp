#pragma once
// Records the texts other applications copy to the general pasteboard into the history, with the
// name of the application in front, while both the history and clipboard history are on. A timer
// on the main run loop polls the change count every 0.5 s; a change is taken only when two ticks in
// a row see it, so a copy replaced within one tick never lands in the history.
//
// Main queue.

#include <cstdint>
#include <memory>
#include <optional>

#include "history/ClipboardCapturePolicy.hpp"

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

class AppSettings;
class VoiceHistory;

// Always held by a shared pointer: its timer holds it weakly.
class ClipboardWatcher : public std::enable_shared_from_this<ClipboardWatcher> {
    struct Passkey {};

  public:
    // Held by the process context; the shared settings, and the shared store once a change needs it.
    static ClipboardWatcher& shared();
    // A watcher over the given settings and store (tests).
    static std::shared_ptr<ClipboardWatcher> make(AppSettings& settings, VoiceHistory& history);
    ClipboardWatcher(Passkey, AppSettings& settings, VoiceHistory* history);
    ~ClipboardWatcher();
    ClipboardWatcher(const ClipboardWatcher&) = delete;
    ClipboardWatcher& operator=(const ClipboardWatcher&) = delete;

    // Starts or stops capture to match the settings; a running watcher is left as it is. What is on
    // the pasteboard when capture starts is never recorded.
    void apply();
    bool isRunning() const;

    // The timer's body: one look at the pasteboard (public for tests and benchmarks).
    void tick();

  private:
    struct SkipNote {
        ClipboardCapturePolicy::Reason reason;
        double at; // uptime
    };

    VoiceHistory& history();
    void handle(std::int64_t changeCount);
    void noteSkip(ClipboardCapturePolicy::Reason reason);

    AppSettings& settings_;
    VoiceHistory* history_; // none: the shared store, looked up when first needed

    std::shared_ptr<platform::dispatch::Timer> timer_;
    std::int64_t lastSeen_ = 0;
    std::optional<std::int64_t> pending_;
    std::optional<SkipNote> lastSkipNote_;
    double interval_ = 0.5;
};

} // namespace quorvel
