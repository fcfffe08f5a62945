#pragma once
// How long the user has not touched keyboard or mouse, and one call back when a threshold is reached.

#include <functional>
#include <memory>

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

// Always held by a shared pointer: its timer holds it weakly.
class IdleMonitor : public std::enable_shared_from_this<IdleMonitor> {
    struct Passkey {};

  public:
    static IdleMonitor& shared();
    static std::shared_ptr<IdleMonitor> make();
    explicit IdleMonitor(Passkey);
    ~IdleMonitor();
    IdleMonitor(const IdleMonitor&) = delete;
    IdleMonitor& operator=(const IdleMonitor&) = delete;

    // Seconds since the last user input of any kind, for all event sources together.
    static double secondsSinceInput();

    // Starts (or restarts) a wait: every `every` seconds the idle time is read; the first reading at or
    // above `threshold` calls `onIdle`, and it calls again only after the user was active in between.
    void waitForIdle(double threshold, double every, std::function<void()> onIdle);
    void stop();

    double threshold() const { return threshold_; }
    bool armed() const { return armed_; }
    bool isWaiting() const;

  private:
    void tick();

    std::shared_ptr<platform::dispatch::Timer> timer_;
    double threshold_ = 300;
    std::function<void()> onIdle_;
    bool armed_ = true;
};

} // namespace quorvel
