#pragma once
// The views of the dictation indicator: the see-through background and mark, the clickable toast
// label, the island's round buttons and the level waveform. Main thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/VisualEffectView.hpp"

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

// A material background that lets clicks through everywhere but on its subviews.
class PassThroughEffectView : public platform::ui::VisualEffectView {
  public:
    using VisualEffectView::VisualEffectView;
    platform::ui::View* hitTest(platform::ui::Point pointInSuperview) override;
};

// An image that never takes a click.
class PassThroughImageView : public platform::ui::ImageView {
  public:
    using ImageView::ImageView;
    platform::ui::View* hitTest(platform::ui::Point) override { return nullptr; }
};

// A label that is a link while it has a click action, and lets clicks through while it has none.
class ClickableToastLabel : public platform::ui::Label {
  public:
    using Label::Label;

    const std::function<void()>& onClick() const { return onClick_; }
    // Also renews the pointing-hand cursor and what assistive technology reads.
    void setOnClick(std::function<void()> onClick);

    platform::ui::View* hitTest(platform::ui::Point pointInSuperview) override;
    bool acceptsFirstMouse() const override { return static_cast<bool>(onClick_); }
    void resetCursorRects() override;
    void mouseDown(const platform::ui::MouseEvent& event) override;
    void mouseUp(const platform::ui::MouseEvent& event) override;
    bool accessibilityPerformPress() override;

  private:
    std::function<void()> onClick_;
    bool pressed_ = false;
};

// A 20 × 20 round-capped symbol, "xmark" or "checkmark", that lights up in the accent colour under
// the pointer and runs its action on a click.
class IslandButton : public platform::ui::View {
  public:
    static constexpr double side = 20;

    IslandButton(std::string symbol, std::function<void()> action);

    const std::string& symbol() const { return symbol_; }
    bool isHot() const { return hot_; }
    // The symbol's strokes in the view's coordinates.
    platform::ui::Path symbolPath() const;
    platform::ui::Color strokeColor() const;

    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& event) override;
    void mouseExited(const platform::ui::MouseEvent& event) override;
    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const platform::ui::MouseEvent& event) override;
    void mouseUp(const platform::ui::MouseEvent& event) override;

  protected:
    void drawContent(platform::ui::Canvas& canvas) const override;

  private:
    std::string symbol_;
    std::function<void()> action_;
    bool hot_ = false;
    bool pressed_ = false;
    std::shared_ptr<platform::ui::TrackingArea> area_;
};

// Sixteen level bars that ease toward their targets on a frame timer, or shimmer while a
// transcription runs. Never takes a click.
class WaveformView : public platform::ui::View, public std::enable_shared_from_this<WaveformView> {
  public:
    static constexpr int barCount = 16;
    using Bars = std::array<double, barCount>;

    explicit WaveformView(platform::ui::Rect frame);
    ~WaveformView() override;
    WaveformView(const WaveformView&) = delete;
    WaveformView& operator=(const WaveformView&) = delete;

    platform::ui::View* hitTest(platform::ui::Point) override { return nullptr; }

    // Stores the flag; without shimmer the bars head back to rest. Starts the frame timer unless
    // one runs.
    void start(bool shimmer);
    // Stops and clears the frame timer.
    void stop();
    // The newest level becomes the right-most target, against a slowly falling peak.
    void push(float level);
    // One frame of the timer.
    void step();

    const Bars& targets() const { return targets_; }
    const Bars& shown() const { return shown_; }
    bool isShimmering() const { return shimmer_; }
    double phase() const { return phase_; }
    float peak() const { return peak_; }
    bool isRendering() const { return render_ != nullptr; }
    platform::ui::Color color() const { return color_; }
    void setColor(platform::ui::Color color) { color_ = color; }

  protected:
    void drawContent(platform::ui::Canvas& canvas) const override;

  private:
    Bars targets_;
    Bars shown_;
    std::shared_ptr<platform::dispatch::Timer> render_;
    bool shimmer_ = false;
    double phase_ = 0;
    float peak_ = 0.03f;
    platform::ui::Color color_;
};

} // namespace quorvel
