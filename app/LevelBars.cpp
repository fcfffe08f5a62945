/*
 * Turns microphone levels into bar heights in two stages: push sets targets measured against the
 * decaying peak, and step eases the shown values towards them, even once recording has ended.
 */
#include "app/LevelBars.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

LevelBars::LevelBars() {
    targets_.fill(0.08);
    shown_.fill(0.08);
}

void LevelBars::beginRecording() {
    recording_ = true;
    peak_ = 0.03f;
    targets_.fill(0.1);
    shown_.fill(0.1);
}

void LevelBars::endRecording() { recording_ = false; }

double LevelBars::target(float level, float peak) {
    float v = std::pow(std::min(level / std::max(peak, peakFloor), 1.0f), exponent);
    return static_cast<double>(v) * 0.9 + 0.1;
}

void LevelBars::push(float level) {
    if (!recording_) return;
    // The peak is updated before the target that uses it: right after a start, push(0.01) gives
    // peak 0.0276 and target about 0.565.
    peak_ = std::max(level, peak_ * peakDecay);
    std::shift_left(targets_.begin(), targets_.end(), 1);
    targets_.back() = target(level, peak_);
}

bool LevelBars::step() {
    bool moved = false;
    for (int i = 0; i < count; ++i) {
        double gap = targets_[i] - shown_[i];
        if (std::abs(gap) > stillWithin) {
            shown_[i] += gap * easing;
            moved = true;
        }
    }
    return moved;
}

// Resting bars meet the minimum: 0.1 × 14 is 1.4, drawn as 1.5.
double LevelBars::height(double shown) { return std::max(shown * fullHeight, minHeight); }

} // namespace quorvel
