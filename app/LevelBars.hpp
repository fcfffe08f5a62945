#pragma once
// The five level bars of the status item while the user dictates: a decaying running peak, a
// compressing power curve and easing towards the targets. The arithmetic only; the status item
// draws the heights. Main thread only.

#include <array>

namespace quorvel {

class LevelBars {
  public:
    static constexpr int count = 5;
    static constexpr float peakDecay = 0.92f;
    static constexpr float peakFloor = 0.02f;
    static constexpr float exponent = 0.65f;
    static constexpr double easing = 0.4;
    static constexpr double stillWithin = 0.003;
    static constexpr double fullHeight = 14.0;
    static constexpr double minHeight = 1.5;

    // Before the first recording the bars stand at 0.08.
    LevelBars();

    // A recording starts: peak 0.03, every bar at 0.1.
    void beginRecording();
    // Recognition or idle: levels are ignored until the next recording.
    void endRecording();
    bool recording() const { return recording_; }

    // One microphone level (0 for silence): the bars scroll left, the newest is the rightmost.
    void push(float level);
    // One frame: every bar further than 0.003 from its target eases 0.4 of the way. True when a
    // bar moved, which is when the frame is to be drawn.
    bool step();

    // The target of a level against a peak: (level ÷ max(peak, 0.02), at most 1)^0.65 × 0.9 + 0.1.
    static double target(float level, float peak);
    // A bar's drawn height in points: its shown fraction of 14, at least 1.5.
    static double height(double shown);

    float peak() const { return peak_; }
    const std::array<double, count>& targets() const { return targets_; }
    const std::array<double, count>& shown() const { return shown_; }

  private:
    float peak_ = 0.03f;
    std::array<double, count> targets_;
    std::array<double, count> shown_;
    bool recording_ = false;
};

} // namespace quorvel
