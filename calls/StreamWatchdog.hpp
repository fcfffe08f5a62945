#pragma once
// Notices that capture has stopped delivering audio and asks for a few restarts, each judged a
// stall's length after the one before, before giving up.

namespace quorvel {

struct StreamWatchdog {
    // restart (with the attempt, 1 to the allowed restarts), fine or giveUp.
    struct Verdict {
        enum class Kind { restart, fine, giveUp };
        Kind kind = Kind::fine;
        int attempt = 0;

        static Verdict restart(int attempt) { return {Kind::restart, attempt}; }
        static Verdict fine() { return {}; }
        static Verdict giveUp() { return {Kind::giveUp, 0}; }
        bool operator==(const Verdict&) const = default;
    };

    explicit StreamWatchdog(double startAt) : lastBufferAt(startAt) {}

    // A captured buffer arrived.
    void noteBuffer(double at);
    // Called periodically; `giveUp` at every check once the restarts are spent, until a buffer.
    Verdict check(double now);

    // Restarts made since audio last arrived.
    int attempts = 0;
    // The last captured buffer or the last restart.
    double lastBufferAt;

    bool operator==(const StreamWatchdog&) const = default;
};

} // namespace quorvel
