#pragma once
// Notices a call that has gone quiet: asks once whether to go on, then asks for the recording to
// stop. Fed the level of every buffer of call audio with its time on one monotonic clock; decides
// by the share of loud audio in a sliding window, so a cough does not end a silence.

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

struct SilenceWatch {
    enum class Event { none, prompt, stop };

    // Seconds of loud audio and of all audio seen in one whole second of the clock.
    struct Bucket {
        std::int64_t second = 0;
        double loud = 0;
        double total = 0;
        bool operator==(const Bucket&) const = default;
    };

    explicit SilenceWatch(double startAt);

    // The level of the latest buffer and its time.
    Event feed(float rms, double at);
    // The user chose to go on: the silence counts afresh from `at`.
    void snooze(double at);
    // 0 while the call is not silent.
    double silentSeconds(double at) const;

    std::optional<double> silentSince;
    bool prompted = false;
    bool stopped = false;
    double lastSoundAt = 0;
    // Oldest first; at most one per second of the window.
    std::vector<Bucket> buckets;
    std::optional<double> lastFeedAt;

    bool operator==(const SilenceWatch&) const = default;
};

} // namespace quorvel
