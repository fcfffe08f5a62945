/*
 * Runs a view tree: geometry and coordinate conversion, event passing, appearance changes, hit
 * testing and drawing. Parents own their subviews through shared pointers while superview_ is a
 * plain back pointer, so adding, removing and destroying views must keep both sides in step.
 * Window lookup and conversion climb superview_ to the root, whose window_ names the window;
 * layout, appearance news and drawing go down subviews_. That list runs back to front: drawing
 * reads it forwards, hit testing and key equivalents backwards.
 */
#include "platform/ui/View.hpp"

#include <algorithm>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/GestureRecognizer.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/ViewController.hpp"

namespace platform::ui {

// Subviews, recognisers and tracking areas are shared and may outlive the view, so their raw
// pointers back to it are cleared here.
View::~View() {
    for (auto& child : subviews_) child->superview_ = nullptr;
    for (auto& r : recognizers_) r->view_ = nullptr;
    for (auto& a : trackingAreas_) a->owner_ = nullptr;
}

void View::setFrame(Rect frame) {
    if (frame == frame_) return;
    double dw = frame.width - frame_.width, dh = frame.height - frame_.height;
    frame_ = frame;
    // The window renews the cursor rectangles of a view whose geometry changed.
    if (window()) {
        discardCursorRects();
        resetCursorRects();
    }
    // Subview frames are relative to this view, so a pure move leaves them alone.
    if (dw == 0 && dh == 0) return;
    for (auto& child : subviews_) {
        std::uint32_t mask = child->autoresizing_;
        if (!(mask & (AutoresizingMask::widthSizable | AutoresizingMask::heightSizable))) continue;
        Rect f = child->frame_;
        // The whole change goes to the child: a parent going from 100 to 160 wide takes a child
        // from 40 to 100. Clamping at 0 loses the difference: shrinking by 50 takes a width of 30
        // to 0, and growing back by 50 gives 50.
        if (mask & AutoresizingMask::widthSizable) f.width = std::max(0.0, f.width + dw);
        if (mask & AutoresizingMask::heightSizable) f.height = std::max(0.0, f.height + dh);
        child->setFrame(f);
    }
}

AppWindow* View::window() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    return v->window_;
}

// In a flipped superview 100 high, a frame at y 10 with height 20 has its bottom edge at 100 - 10
// - 20 = 70.
Point View::originBottomUp() const {
    if (superview_ && superview_->isFlipped())
        return {frame_.x, superview_->frame_.height - frame_.y - frame_.height};
    return {frame_.x, frame_.y};
}

Point View::fromSuperview(Point p) const {
    bool parentFlipped = superview_ && superview_->isFlipped();
    Point local{p.x - frame_.x, p.y - frame_.y};
    // y is mirrored only where the two directions differ. With a flipped parent, an unflipped view
    // at y 10 and 20 high, a point at y 15 is 5 below the top edge, so 15 above the bottom. A root
    // counts its missing parent as bottom-up.
    if (parentFlipped != isFlipped()) local.y = frame_.height - local.y;
    return local;
}

Point View::toSuperview(Point p) const {
    bool parentFlipped = superview_ && superview_->isFlipped();
    if (parentFlipped != isFlipped()) p.y = frame_.height - p.y;
    return {p.x + frame_.x, p.y + frame_.y};
}

Point View::convertFromWindow(Point point) const {
    // The steps must run from the root down, but the links lead upwards, so the ancestors are
    // collected first and walked in reverse.
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) point = (*it)->fromSuperview(point);
    return point;
}

Point View::convertToWindow(Point point) const {
    for (const View* v = this; v; v = v->superview_) point = v->toSuperview(point);
    return point;
}

EdgeInsets View::safeAreaInsets() const {
    const AppWindow* w = window();
    if (!w) return {};
    Rect open = w->contentLayoutRect();
    // Two opposite corners are enough, but a flipped view swaps which one is higher, hence the min
    // and max below.
    Point a = convertToWindow({0, 0}), b = convertToWindow({frame_.width, frame_.height});
    double left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    double bottom = std::min(a.y, b.y), top = std::max(a.y, b.y);
    auto within = [](double v, double limit) { return std::clamp(v, 0.0, std::max(0.0, limit)); };
    // Each inset is held between 0 and the view's own size. A view reaching up to 300 in a window
    // whose open area ends at 272 has a top inset of 28; one that ends below 272 has 0.
    return {within(top - open.maxY(), frame_.height), within(open.x - left, frame_.width),
            within(open.y - bottom, frame_.height), within(right - open.maxX(), frame_.width)};
}

Rect View::safeAreaRect() const {
    EdgeInsets e = safeAreaInsets();
    // y starts at the edge the view counts from: the top when flipped, else the bottom.
    double y = isFlipped() ? e.top : e.bottom;
    return {e.left, y, std::max(0.0, frame_.width - e.left - e.right),
            std::max(0.0, frame_.height - e.top - e.bottom)};
}

void View::mouseDown(const MouseEvent& event) {
    if (superview_) superview_->mouseDown(event);
}

void View::mouseUp(const MouseEvent& event) {
    if (superview_) superview_->mouseUp(event);
}

void View::rightMouseDown(const MouseEvent& event) {
    if (superview_) superview_->rightMouseDown(event);
}

void View::mouseDragged(const MouseEvent& event) {
    if (superview_) superview_->mouseDragged(event);
}

void View::addTrackingArea(std::shared_ptr<TrackingArea> area) {
    if (!area) return;
    area->owner_ = this;
    trackingAreas_.push_back(std::move(area));
}

void View::removeTrackingArea(const std::shared_ptr<TrackingArea>& area) {
    if (!area) return;
    auto before = trackingAreas_.size();
    std::erase(trackingAreas_, area);
    // The owner is cleared only if the area was in this view's list, so passing another view's
    // area leaves that one's owner intact.
    if (trackingAreas_.size() != before) area->owner_ = nullptr;
}

void View::addSublayer(std::shared_ptr<Layer> layer) {
    if (!layer) return;
    wantsLayer_ = true;
    auto keep = layer;
    layer->removeFromSuperlayer();
    sublayers_.push_back(std::move(keep));
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view || view.get() == this) return;
    // Leaving the old parent first keeps the view in one list; adding it again to the same parent
    // brings it to the front. The view must not be an ancestor of this one, or walks up superview_
    // would never end.
    view->removeFromSuperview();
    view->superview_ = this;
    View* added = view.get();
    subviews_.push_back(std::move(view));
    // In its new tree the view may be drawn in another appearance.
    added->announceAppearance(effectiveAppearanceName());
}

void View::setAppearanceName(std::string name) {
    if (name == appearance_) return;
    appearance_ = std::move(name);
    // The inherited name is passed, not the effective one: reading the latter would store the new
    // name in seenAppearance_, and the comparison would then find no change to announce.
    announceAppearance(inheritedAppearanceName());
}

std::string View::inheritedAppearanceName() const {
    if (superview_) return superview_->effectiveAppearanceName();
    if (window_ && !window_->appearanceName().empty()) return window_->appearanceName();
    std::string app = Application::shared().appearanceName();
    if (!app.empty()) return app;
    return systemAppearanceName();
}

std::string View::effectiveAppearanceName() const {
    std::string name = appearance_.empty() ? inheritedAppearanceName() : appearance_;
    // Reading has this side effect even though the method is const: later announcements are
    // compared with the name stored here. An inherited lookup stores it in the ancestors it passes
    // through too.
    seenAppearance_ = name;
    return name;
}

bool View::effectiveAppearanceIsDark() const { return appearanceIsDark(effectiveAppearanceName()); }

Color View::resolvedColor(Color color) const {
    if (!color.isSemantic()) return color;
    return color.resolved(effectiveAppearanceIsDark());
}

void View::announceAppearance(const std::string& inherited) {
    const std::string effective = appearance_.empty() ? inherited : appearance_;
    // A view that has not yet read or been told an appearance has nothing to compare with, so the
    // first name is recorded silently.
    if (seenAppearance_.empty()) {
        seenAppearance_ = effective;
    } else if (seenAppearance_ != effective) {
        seenAppearance_ = effective;
        viewDidChangeEffectiveAppearance();
        if (appearanceHandler_) {
            auto handler = appearanceHandler_; // the handler may replace itself
            handler(*this);
        }
    }
    // A copy: a view may change its subviews when it hears of the change.
    auto children = subviews_;
    // The copied list keeps the children alive; the check skips those that a handler has meanwhile
    // moved elsewhere.
    for (auto& child : children)
        if (child->superview_ == this) child->announceAppearance(effective);
}

bool View::performKeyEquivalent(const std::string& key, std::uint64_t modifiers) {
    if (hidden_) return false;
    // The copy holds the subviews while one acts on the key, which may change the list.
    auto children = subviews_;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->performKeyEquivalent(key, modifiers)) return true;
    return false;
}

void View::removeFromSuperview() {
    auto* parent = superview_;
    if (!parent) return;
    // The parent's list may hold the last reference, so the erase can destroy this view: the link
    // is cleared before it and no member is read after it.
    superview_ = nullptr;
    std::erase_if(parent->subviews_, [this](const std::shared_ptr<View>& v) { return v.get() == this; });
}

Size View::fittingSize() const {
    Size intrinsic = intrinsicContentSize();
    // Width and height are settled separately: a frame of 80 by 20, an intrinsic width of 50 with
    // no intrinsic height, and a fixed height of 30 give 50 by 30.
    Size out = frame_.size();
    if (intrinsic.width != noIntrinsicMetric) out.width = intrinsic.width;
    if (intrinsic.height != noIntrinsicMetric) out.height = intrinsic.height;
    if (fixedWidth_) out.width = *fixedWidth_;
    if (fixedHeight_) out.height = *fixedHeight_;
    return out;
}

double View::heightForWidth(double) const { return fittingSize().height; }

void View::layoutSubtree() {
    // The view's own layout comes first because it may set the frames its subviews lay out in. The
    // loop below reads the live list, so a subview's layout must not add or remove siblings.
    layout();
    if (controller_) controller_->viewLaidOut();
    for (auto& child : subviews_) child->layoutSubtree();
}

View* View::hitTest(Point p) {
    // The frame is tested before the subviews, so a part of a subview that sticks out of this view
    // cannot be hit, even where it is drawn.
    if (hidden_ || !frame_.contains(p)) return nullptr;
    Point local = fromSuperview(p);
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (auto* hit = (*it)->hitTest(local)) return hit;
    return this;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) return;
    recognizer->view_ = this;
    recognizers_.push_back(std::move(recognizer));
}

void View::renderShadow(Canvas& canvas) const {
    // No blur here: rings of the bounds' shape, each a little wider and fainter, fade the shadow
    // out over its radius.
    constexpr int rings = 8;
    Rect b = bounds();
    const auto& l = layer_;
    canvas.setFillColor(l.shadowColor.withAlpha(l.shadowColor.alpha * l.shadowOpacity / rings));
    for (int i = 0; i < rings; ++i) {
        // grow falls from half the radius to below zero: with a radius of 8 the first ring reaches
        // 4 outside the shape and the last lies 3 inside it. The rings overlap, so the shadow is
        // darkest towards the middle.
        double grow = l.shadowRadius * (static_cast<double>(rings - i) / rings - 0.5);
        Rect r{b.x - grow + l.shadowOffset.width, b.y - grow + l.shadowOffset.height, b.width + 2 * grow,
               b.height + 2 * grow};
        // On a small view the inner rings can shrink to nothing.
        if (r.width <= 0 || r.height <= 0) continue;
        double radius = std::max(0.0, l.cornerRadius + grow);
        canvas.fill(Path::roundedRect(r, radius, radius));
    }
}

void View::render(Canvas& outer) const {
    if (hidden_) return;
    // Semantic colours are drawn as the view's effective appearance has them: the outermost view
    // drawn, and each view with an appearance of its own, draws through a canvas that resolves them.
    auto* resolving = dynamic_cast<AppearanceCanvas*>(&outer);
    // Declared at this level because the resolving canvas must last until the subviews have drawn
    // through it; they recognise it by the cast above.
    std::optional<AppearanceCanvas> own;
    if (!resolving) {
        own.emplace(outer, effectiveAppearanceIsDark());
    } else if (!appearance_.empty() && appearanceIsDark(appearance_) != resolving->isDark()) {
        // Wraps the underlying target, so resolving canvases do not stack up.
        own.emplace(resolving->target(), appearanceIsDark(appearance_));
    }
    Canvas& canvas = own ? static_cast<Canvas&>(*own) : outer;
    canvas.save();
    Point origin = originBottomUp();
    canvas.translate(origin.x, origin.y);
    if (alpha_ < 1) canvas.setAlpha(alpha_);
    Rect b = bounds();
    // Drawn before the mask and the clips below, which would otherwise cut off the part outside
    // the bounds.
    if (wantsLayer_ && layer_.shadowOpacity > 0) renderShadow(canvas);
    if (mask_) {
        Rect m = mask_->frame();
        canvas.translate(m.x, m.y);
        canvas.clip(mask_->path());
        canvas.translate(-m.x, -m.y);
    }
    if (wantsLayer_) {
        auto shape = Path::roundedRect(b, layer_.cornerRadius, layer_.cornerRadius);
        if (layer_.backgroundColor) {
            canvas.setFillColor(*layer_.backgroundColor);
            canvas.fill(shape);
        }
        // This clip lasts until the final restore, so it also cuts the content, sublayers,
        // subviews and border.
        if (layer_.masksToBounds) canvas.clip(shape);
    }
    drawContent(canvas);
    for (const auto& sub : sublayers_) sub->render(canvas);
    if (clipsToBounds_) {
        // A save of its own ends this clip after the subviews, so it does not reach the border.
        canvas.save();
        canvas.clip(Path::rect(b));
    }
    for (const auto& child : subviews_) child->render(canvas);
    if (clipsToBounds_) canvas.restore();
    if (wantsLayer_ && layer_.borderWidth > 0) {
        // The border lies inside the bounds, above the content.
        double inset = layer_.borderWidth / 2;
        // A stroke is centred on its path, so the path moves in by half the width: a border of 4
        // on a view 100 wide runs from 2 to 98 and covers 0 to 4 and 96 to 100.
        Rect r{inset, inset, b.width - layer_.borderWidth, b.height - layer_.borderWidth};
        double radius = std::max(0.0, layer_.cornerRadius - inset);
        canvas.setStrokeColor(layer_.borderColor);
        canvas.stroke(Path::roundedRect(r, radius, radius),
                      {layer_.borderWidth, LineCap::butt, LineJoin::miter});
    }
    // Drops the translation, alpha and clips, so the next sibling starts from the superview's
    // state.
    canvas.restore();
}

// The view itself is checked before its subviews, so with duplicate identifiers an ancestor wins
// over its descendants and an earlier branch over a later one.
View* View::viewWithIdentifier(const std::string& identifier) {
    if (identifier_ == identifier) return this;
    for (const auto& sub : subviews_)
        if (auto* found = sub->viewWithIdentifier(identifier)) return found;
    return nullptr;
}

} // namespace platform::ui
