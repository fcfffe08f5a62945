#pragma once
// How long each of the seven stages of one Kokoro synthesis took, in milliseconds.

namespace murmelix {

struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;

    // Added in stage order, so the sum rounds the same way every time.
    double totalMs() const;

    bool operator==(const KokoroAneStageTimings&) const = default;
};

} // namespace murmelix
