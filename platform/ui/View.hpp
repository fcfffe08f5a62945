#pragma once
// A view of the program's own windows: a frame in its superview, subviews, layer styling, layout
// priorities and gesture recognisers. Headless: nothing is drawn on screen, but a view tree can be
// rendered into a bitmap (Bitmap.hpp). Views learn when their window comes on screen and when it
// leaves, which is when declarative modifiers (tasks bound to a value) start and stop.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.hpp"
#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class Canvas;
class GestureRecognizer;

// The system's layout priorities.
namespace LayoutPriority {
inline constexpr float required = 1000;
inline constexpr float defaultHigh = 750;
inline constexpr float defaultLow = 250;
inline constexpr float fittingSizeCompression = 50;
} // namespace LayoutPriority

enum class Axis { horizontal, vertical };

// What a layer-backed view draws behind its content.
struct LayerStyle {
    std::optional<Color> backgroundColor;
    double cornerRadius = 0;
    bool continuousCorners = false;
    bool masksToBounds = false;
    double borderWidth = 0;
    Color borderColor = Color::clear();
    // A compositing filter by name, "plusL" for additive blending; empty for normal.
    std::string compositingFilter;
};

class View {
  public:
    // Intrinsic sizes use this for a dimension the view has no size of its own in.
    static constexpr double noIntrinsicMetric = -1;

    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The window holding the view was ordered on screen, or the view was put into a visible window.
    virtual void viewDidAppear() {}
    // The window holding the view was ordered out or closed, or the view was taken out of it.
    virtual void viewDidDisappear() {}

    Rect frame() const { return frame_; }
    void setFrame(Rect frame) { frame_ = frame; }
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

    void addSubview(std::shared_ptr<View> view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }

    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wants) { wantsLayer_ = wants; }
    LayerStyle& layer() {
        wantsLayer_ = true;
        return layer_;
    }
    const LayerStyle& layer() const { return layer_; }
    // The system appearance by name ("NSAppearanceNameDarkAqua"); empty inherits.
    const std::string& appearanceName() const { return appearance_; }
    void setAppearanceName(std::string name) { appearance_ = std::move(name); }

    float contentHuggingPriority(Axis axis) const { return hugging_[index(axis)]; }
    void setContentHuggingPriority(float p, Axis axis) { hugging_[index(axis)] = p; }
    float compressionResistancePriority(Axis axis) const { return resistance_[index(axis)]; }
    void setCompressionResistancePriority(float p, Axis axis) { resistance_[index(axis)] = p; }
    // A fixed size (the width and height constraints the system pins a view with); none: free.
    std::optional<double> fixedWidth() const { return fixedWidth_; }
    void setFixedWidth(std::optional<double> w) { fixedWidth_ = w; }
    std::optional<double> fixedHeight() const { return fixedHeight_; }
    void setFixedHeight(std::optional<double> h) { fixedHeight_ = h; }

    // The size the content wants; noIntrinsicMetric where it has none.
    virtual Size intrinsicContentSize() const { return {noIntrinsicMetric, noIntrinsicMetric}; }
    // The smallest size that holds the content: the fixed size, else the intrinsic size, else the frame.
    virtual Size fittingSize() const;
    // The height the view needs at a width (wrapping text needs more lines when narrower).
    virtual double heightForWidth(double width) const;
    // Places the subviews inside the bounds. The default leaves them where they are.
    virtual void layout() {}
    // Lays out this view and then every subview, top down.
    void layoutSubtree();

    // The frontmost visible view under a point given in the superview's coordinates; none when the
    // point is outside.
    virtual View* hitTest(Point pointInSuperview);

    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string tip) { toolTip_ = std::move(tip); }

    // Draws the layer and the view's own content in its bounds, then the subviews.
    void render(Canvas& canvas) const;

  protected:
    // The view's own content, in its bounds; the default draws nothing.
    virtual void drawContent(Canvas&) const {}

  private:
    static std::size_t index(Axis axis) { return axis == Axis::horizontal ? 0 : 1; }

    Rect frame_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    bool hidden_ = false;
    double alpha_ = 1;
    bool wantsLayer_ = false;
    LayerStyle layer_;
    std::string appearance_;
    float hugging_[2] = {LayoutPriority::defaultLow, LayoutPriority::defaultLow};
    float resistance_[2] = {LayoutPriority::defaultHigh, LayoutPriority::defaultHigh};
    std::optional<double> fixedWidth_;
    std::optional<double> fixedHeight_;
    std::string accessibilityLabel_;
    std::string toolTip_;
};

} // namespace platform::ui
