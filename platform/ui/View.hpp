#pragma once
// A view of the program's own windows: a frame in its superview, subviews, layer styling, layout
// priorities and gesture recognisers. Headless: nothing is drawn on screen, but a view tree can be
// rendered into a bitmap (Bitmap.hpp). Views learn when their window comes on screen and when it
// leaves, which is when declarative modifiers (tasks bound to a value) start and stop. The window
// delivers mouse clicks and movement to them (AppWindow::click, AppWindow::moveMouse): hit testing,
// mouse-down and mouse-up, tracking areas and cursor rectangles.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.hpp"
#include "platform/ui/DraggingInfo.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/OutlineItem.hpp"

namespace platform::ui {

class AppWindow;
class Canvas;
class GestureRecognizer;
class Layer;
class ShapeLayer;
class View;
class ViewController;

// The system's layout priorities.
namespace LayoutPriority {
inline constexpr float required = 1000;
inline constexpr float defaultHigh = 750;
inline constexpr float defaultLow = 250;
inline constexpr float fittingSizeCompression = 50;
} // namespace LayoutPriority

enum class Axis { horizontal, vertical };

// The system's autoresizing-mask bits: how a view's size follows its superview's.
namespace AutoresizingMask {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t widthSizable = 2;
inline constexpr std::uint32_t heightSizable = 16;
} // namespace AutoresizingMask

// The system's tracking-area option bits.
namespace TrackingOptions {
inline constexpr std::uint32_t mouseEnteredAndExited = 0x01;
// The owner hears every move of the pointer inside the area.
inline constexpr std::uint32_t mouseMoved = 0x02;
inline constexpr std::uint32_t activeInKeyWindow = 0x20;
inline constexpr std::uint32_t activeInActiveApp = 0x40;
inline constexpr std::uint32_t activeAlways = 0x80;
// The area is the view's visible part, whatever rectangle it was made with.
inline constexpr std::uint32_t inVisibleRect = 0x200;
} // namespace TrackingOptions

// A rectangle of a view, in its coordinates, whose owner hears the mouse enter and leave it.
class TrackingArea {
  public:
    TrackingArea(Rect rect, std::uint32_t options) : rect_(rect), options_(options) {}
    Rect rect() const { return rect_; }
    std::uint32_t options() const { return options_; }
    View* owner() const { return owner_; }

  private:
    friend class View;
    Rect rect_;
    std::uint32_t options_;
    View* owner_ = nullptr;
};

enum class Cursor { arrow, pointingHand, iBeam, openHand, closedHand };

// A rectangle of a view, in its coordinates, over which the pointer takes a cursor.
struct CursorRect {
    Rect rect;
    Cursor cursor = Cursor::arrow;
    bool operator==(const CursorRect&) const = default;
};

// A mouse event as a view receives it.
struct MouseEvent {
    Point locationInWindow;
    int clickCount = 1;
    // The modifier keys held, in the system's event flag bits (Control 0x40000, ...).
    std::uint64_t modifierFlags = 0;
};

// The system's accessibility roles the program gives its views.
namespace AccessibilityRole {
inline constexpr const char* staticText = "AXStaticText";
inline constexpr const char* link = "AXLink";
inline constexpr const char* button = "AXButton";
} // namespace AccessibilityRole

// What a layer-backed view draws behind its content.
struct LayerStyle {
    std::optional<Color> backgroundColor;
    double cornerRadius = 0;
    bool continuousCorners = false;
    bool masksToBounds = false;
    double borderWidth = 0;
    Color borderColor = Color::clear();
    // A shadow cast by the bounds' shape; none while the opacity is 0.
    Color shadowColor = Color::black();
    double shadowOpacity = 0;
    double shadowRadius = 3;
    Size shadowOffset = {0, -3};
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
    // A change of size resizes the subviews whose autoresizing mask asks for it, by the same amount;
    // in a window any change renews the view's cursor rectangles.
    void setFrame(Rect frame);
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    std::uint32_t autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(std::uint32_t mask) { autoresizing_ = mask; }

    void addSubview(std::shared_ptr<View> view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    // The window whose content view tree holds this view; none outside a window.
    AppWindow* window() const;
    // A point of the window's content coordinates in this view's coordinates, and back.
    Point convertFromWindow(Point point) const;
    Point convertToWindow(Point point) const;
    // How far in from each edge the window's title bar covers the view (the part of the view
    // outside the window's content layout rectangle); none outside a window. The safe area is the
    // bounds less them.
    EdgeInsets safeAreaInsets() const;
    Rect safeAreaRect() const;

    // A flipped view's coordinates run top-down: its subviews' frames and the points converted
    // into it count y from its top edge. What it draws itself is still drawn bottom-up.
    virtual bool isFlipped() const { return false; }
    // Whether what the subviews draw is cut at the view's bounds, and the pointer counts for their
    // tracking areas only inside them. Clicks are always kept inside every superview's frame.
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }

    // Whether the view asked to be drawn again since it was last cleared (nothing draws here, so
    // only whoever reads it clears it).
    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay(bool needs) { needsDisplay_ = needs; }

    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wants) { wantsLayer_ = wants; }
    LayerStyle& layer() {
        wantsLayer_ = true;
        return layer_;
    }
    const LayerStyle& layer() const { return layer_; }
    // A shape layer whose path, in the view's coordinates moved by the layer's frame, clips what the
    // view and its subviews draw; none draws unmasked.
    const std::shared_ptr<ShapeLayer>& maskLayer() const { return mask_; }
    // Layers drawn above the view's own content and below its subviews, in order, in the view's
    // coordinates (y up whether or not the view is flipped); see Layer.hpp.
    void addSublayer(std::shared_ptr<Layer> layer);
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void setMaskLayer(std::shared_ptr<ShapeLayer> mask) {
        wantsLayer_ = true;
        mask_ = std::move(mask);
    }
    // The system appearance by name ("NSAppearanceNameDarkAqua"); empty inherits. A change is
    // announced to the views of the subtree whose effective appearance it changes (Appearance.hpp).
    const std::string& appearanceName() const { return appearance_; }
    void setAppearanceName(std::string name);
    // The appearance the view is drawn in: its own, else its nearest ancestor's, else its window's,
    // else the application's, else the system's. Reading it makes the view one that hears changes.
    std::string effectiveAppearanceName() const;
    bool effectiveAppearanceIsDark() const;
    // The colour as the view draws it: a semantic colour resolved in the effective appearance (with
    // the view's appearance as the current drawing appearance), a fixed colour unchanged.
    Color resolvedColor(Color color) const;
    // The effective appearance changed from the one the view last read or was told of; after the
    // view's own hook, its handler (if any) runs.
    virtual void viewDidChangeEffectiveAppearance() {}
    void setEffectiveAppearanceHandler(std::function<void(View&)> handler) {
        appearanceHandler_ = std::move(handler);
    }

    // The name tests, scenarios and the program find the view by ("switch.auto"); empty: none.
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // This view or the first below it, depth first, with that identifier; none without one.
    View* viewWithIdentifier(const std::string& identifier);

    // How the outline printer shows the view (OutlineItem.hpp, Outline.hpp).
    OutlineRole outlineRole() const { return outlineRole_; }
    void setOutlineRole(OutlineRole role) { outlineRole_ = role; }
    // The view's own line, when it knows better than its role and class (a setting row prints as its
    // control titled with the row's title, with its subtitle below); none: the role and class decide.
    virtual std::optional<OutlineItem> outlineItem() const { return std::nullopt; }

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

    // Whether a click on a window that is not key reaches the view at once.
    virtual bool acceptsFirstMouse() const { return false; }
    // The mouse button went down or up over the view (the view that took the mouse-down also gets
    // the mouse-up). The default passes the event to the superview.
    virtual void mouseDown(const MouseEvent& event);
    virtual void mouseUp(const MouseEvent& event);
    // The right button went down over the view; the default passes the event to the superview.
    virtual void rightMouseDown(const MouseEvent& event);
    // The pointer moved with the button held down, after a mouse-down on the view (AppWindow::
    // dragMouse). The default passes the event to the superview.
    virtual void mouseDragged(const MouseEvent& event);
    // Whether a press on the view may drag the window by its background.
    virtual bool mouseDownCanMoveWindow() const { return true; }

    // Drags from other programs (AppWindow::dropFiles): the view is offered those carrying one of
    // its registered pasteboard types (kPasteboardTypeFileURL, ...). It answers what it would do
    // when the drag enters it; it hears the drag leave without a drop, or the drop, and then the end.
    void registerForDraggedTypes(std::vector<std::string> types) { draggedTypes_ = std::move(types); }
    const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }
    virtual DragOperation draggingEntered(const DraggingInfo&) { return DragOperation::none; }
    virtual void draggingExited(const DraggingInfo&) {}
    virtual void draggingEnded(const DraggingInfo&) {}
    // Answers whether the view took what was dropped.
    virtual bool performDragOperation(const DraggingInfo&) { return false; }

    // The keyboard focus (AppWindow::makeFirstResponder): whether the view takes it, and its
    // answers when it is offered and when it must give it up.
    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }
    // Whether keyboard navigation (Tab, Shift-Tab) stops at the view: an enabled control does.
    virtual bool canBecomeKeyView() const { return false; }
    // Whether the keyboard reads each subview whole, one after another where it stands (the panes
    // of a split view), rather than the controls of all of them line by line.
    virtual bool readsSubviewsAsPanes() const { return false; }
    // A key with modifiers (the event flags' bits, KeyModifier in Menu.hpp) pressed while the
    // view's window is key: a control whose key equivalent it is acts on it. The default offers it
    // to the shown subviews, front to back. Answers whether a view took it.
    virtual bool performKeyEquivalent(const std::string& key, std::uint64_t modifiers);
    // Escape while the view has the keyboard focus: what it cancels of its own (an open list
    // closes). Answers whether it cancelled something; else the window has the key.
    virtual bool cancelOperation() { return false; }

    // Tracking areas: the window calls updateTrackingAreas() when their geometry may have changed,
    // and mouseEntered/mouseExited as the pointer crosses an area of the view.
    void addTrackingArea(std::shared_ptr<TrackingArea> area);
    void removeTrackingArea(const std::shared_ptr<TrackingArea>& area);
    const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }
    virtual void updateTrackingAreas() {}
    virtual void mouseEntered(const MouseEvent&) {}
    virtual void mouseExited(const MouseEvent&) {}
    // The pointer moved inside an area of the view that asks for moves (TrackingOptions::mouseMoved),
    // having been inside it before.
    virtual void mouseMoved(const MouseEvent&) {}

    // Cursor rectangles: the window asks the view to add them again (AppWindow::
    // invalidateCursorRectsForView) after discarding the old ones.
    virtual void resetCursorRects() {}
    void addCursorRect(Rect rect, Cursor cursor) { cursorRects_.push_back({rect, cursor}); }
    void discardCursorRects() { cursorRects_.clear(); }
    const std::vector<CursorRect>& cursorRects() const { return cursorRects_; }

    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    // A role of AccessibilityRole; empty: the view's own kind decides.
    const std::string& accessibilityRole() const { return accessibilityRole_; }
    void setAccessibilityRole(std::string role) { accessibilityRole_ = std::move(role); }
    const std::optional<std::string>& accessibilityHelp() const { return accessibilityHelp_; }
    void setAccessibilityHelp(std::optional<std::string> help) { accessibilityHelp_ = std::move(help); }
    // The assistive press; answers whether the view did something.
    virtual bool accessibilityPerformPress() { return false; }
    // The assistive increment and decrement (the arrow keys on a focused pop-up or slider): the
    // value moves one step and the action is sent as for a key-down. Answer whether it moved.
    virtual bool accessibilityPerformIncrement() { return false; }
    virtual bool accessibilityPerformDecrement() { return false; }
    // A view that draws segments of its own (not a SegmentedControl): their titles in order, and the
    // assistive press of one, answering whether it did something.
    virtual std::vector<std::string> accessibilitySegmentTitles() const { return {}; }
    virtual bool accessibilityPerformPressSegment(int index) {
        (void)index;
        return false;
    }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string tip) { toolTip_ = std::move(tip); }

    // Draws the layer and the view's own content in its bounds, then the subviews.
    void render(Canvas& canvas) const;

  protected:
    // The view's own content, in its bounds; the default draws nothing.
    virtual void drawContent(Canvas&) const {}

  private:
    friend class AppWindow;
    friend class ViewController;
    friend void announceEffectiveAppearanceChange(View& root);
    // The appearance the view inherits: its superview's effective one, else its window's, else the
    // application's, else the system's.
    std::string inheritedAppearanceName() const;
    // Tells the subtree under an inherited appearance; see announceEffectiveAppearanceChange.
    void announceAppearance(const std::string& inherited);
    static std::size_t index(Axis axis) { return axis == Axis::horizontal ? 0 : 1; }
    // The frame's origin in the superview's coordinates taken bottom-up, whichever way it runs.
    Point originBottomUp() const;
    void renderShadow(Canvas& canvas) const;
    // A point of the superview's coordinates in this view's, and back.
    Point fromSuperview(Point point) const;
    Point toSuperview(Point point) const;

    Rect frame_;
    std::uint32_t autoresizing_ = AutoresizingMask::none;
    View* superview_ = nullptr;
    AppWindow* window_ = nullptr; // set on a window's content view only
    // The controller whose view this is; none.
    ViewController* controller_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
    std::vector<CursorRect> cursorRects_;
    std::vector<std::string> draggedTypes_;
    bool hidden_ = false;
    bool clipsToBounds_ = false;
    double alpha_ = 1;
    bool needsDisplay_ = false;
    bool wantsLayer_ = false;
    LayerStyle layer_;
    std::shared_ptr<ShapeLayer> mask_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::string appearance_;
    // The effective appearance the view last read or was told of; empty: none yet.
    mutable std::string seenAppearance_;
    std::function<void(View&)> appearanceHandler_;
    std::string identifier_;
    OutlineRole outlineRole_ = OutlineRole::automatic;
    float hugging_[2] = {LayoutPriority::defaultLow, LayoutPriority::defaultLow};
    float resistance_[2] = {LayoutPriority::defaultHigh, LayoutPriority::defaultHigh};
    std::optional<double> fixedWidth_;
    std::optional<double> fixedHeight_;
    std::string accessibilityLabel_;
    std::string accessibilityRole_;
    std::optional<std::string> accessibilityHelp_;
    std::string toolTip_;
};

} // namespace platform::ui
