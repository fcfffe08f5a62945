/*
 * Tracks loud and total time per clock second in a sliding window and turns the loud share into
 * prompt and stop events. Each reading first updates the window, then either ends the silence or
 * measures how long it has lasted. The two flags let each event fire once per silence; renewed
 * sound or a snooze rearms them.
 */
#include "calls/SilenceWatch.hpp"

#include <algorithm>
#include <cmath>

#include "calls/CallRecordingPolicy.hpp"

namespace quorvel {

SilenceWatch::SilenceWatch(double startAt) : lastSoundAt(startAt), lastFeedAt(startAt) {}

SilenceWatch::Event SilenceWatch::feed(float rms, double at) {
    // A long gap between readings is not all audio, and readings at one instant still count a little.
    const double dt = lastFeedAt ? std::clamp(at - *lastFeedAt, 0.001, 1.0) : 0.02;
    lastFeedAt = at;

    const bool loud = rms >= CallRecordingPolicy::silenceRMS;
    if (loud) lastSoundAt = at;

    const auto second = static_cast<std::int64_t>(std::floor(at));
    if (!buckets.empty() && buckets.back().second == second) {
        buckets.back().total += dt;
        if (loud) buckets.back().loud += dt;
    } else {
        // Whole-second buckets bound the storage by the window's length, however often readings
        // come.
        buckets.push_back({second, loud ? dt : 0.0, dt});
    }
    // The current second and the 29 before it; erasing from the front keeps the storage.
    const double oldest = static_cast<double>(second) - CallRecordingPolicy::silenceWindowSeconds;
    std::erase_if(buckets, [oldest](const Bucket& b) { return static_cast<double>(b.second) <= oldest; });

    double total = 0;
    double loudTotal = 0;
    for (const Bucket& b : buckets) {
        total += b.total;
        loudTotal += b.loud;
    }
    // Enough sound in the window ends the silence and forgets any prompt or stop already given.
    if (total > 0 && loudTotal / total >= CallRecordingPolicy::silenceLoudShare) {
        silentSince.reset();
        prompted = false;
        stopped = false;
        return Event::none;
    }

    if (!silentSince) {
        // Silence is counted from the reading at which the loud share fell too low, which can be
        // later than the last loud buffer.
        silentSince = at;
        return Event::none;
    }
    const double silent = at - *silentSince;
    // Checked before the prompt, so a reading past both limits yields the stop.
    if (silent >= CallRecordingPolicy::silenceStopSeconds) {
        if (stopped) return Event::none;
        stopped = true;
        return Event::stop;
    }
    if (silent >= CallRecordingPolicy::silencePromptSeconds) {
        if (prompted) return Event::none;
        prompted = true;
        return Event::prompt;
    }
    return Event::none;
}

void SilenceWatch::snooze(double at) {
    // The window is kept, so if the call is still quiet the count simply runs on from here.
    silentSince = at;
    prompted = false;
    stopped = false;
}

double SilenceWatch::silentSeconds(double at) const { return silentSince ? at - *silentSince : 0.0; }

} // namespace quorvel
