/*
 * Scrolls a document by moving its frame inside a clip view, and shows the position as a knob. The
 * clip view holds the scroll offset and keeps it within the document; the scroll view places the
 * clip and the scroller in `tile`, then derives the knob from the result. Scrolling through the
 * clip view reports back to the scroll view, so the knob follows. Changes of document, clip,
 * border or scroller settings all end in `tile`.
 */
#include "platform/ui/ScrollView.hpp"

#include <algorithm>

#include "platform/ui/Canvas.hpp"

namespace platform::ui {

namespace {

// The knob: never shorter than this, kept this far from the track's ends and its right edge.
constexpr double scrollKnobMinLength = 20;
constexpr double scrollKnobInset = 2;
constexpr double scrollOverlayKnobWidth = 7;

} // namespace

ClipView::ClipView(Rect frame) : View(frame) { setClipsToBounds(true); }

// The clip takes its document's direction, so the offset counts from the same edge in both.
bool ClipView::isFlipped() const { return document_ && document_->isFlipped(); }

void ClipView::setDocumentView(std::shared_ptr<View> document) {
    if (document_) document_->removeFromSuperview();
    document_ = std::move(document);
    if (!document_) return;
    addSubview(document_);
    // The offset carries over from the previous document, cut to what the new one allows.
    origin_ = constrained(origin_);
    place();
}

Point ClipView::constrained(Point p) const {
    if (!document_) return {};
    // A 500 high document in a 200 high clip can scroll from 0 to 300. The inner max keeps the
    // upper limit at 0 for a document smaller than the clip, since clamp needs its limits in
    // order.
    Size doc = document_->frame().size(), clip = frame().size();
    return {std::clamp(p.x, 0.0, std::max(0.0, doc.width - clip.width)),
            std::clamp(p.y, 0.0, std::max(0.0, doc.height - clip.height))};
}

void ClipView::place() {
    if (!document_) return;
    Size doc = document_->frame().size();
    // Scrolling by 75 puts the document's origin at -75; its size is left alone.
    document_->setFrame({-origin_.x, -origin_.y, doc.width, doc.height});
}

void ClipView::scrollToPoint(Point documentPoint) {
    origin_ = constrained(documentPoint);
    place();
    // Only a direct scroll view parent is told. `layout` does not report, which is why `tile`
    // refreshes the knob itself.
    if (auto* scrollView = dynamic_cast<ScrollView*>(superview())) scrollView->reflectScrolledClipView();
}

Rect ClipView::documentVisibleRect() const {
    Size clip = frame().size();
    // In the document's coordinates, and as large as the clip even when the document is smaller.
    return {origin_.x, origin_.y, clip.width, clip.height};
}

void ClipView::layout() {
    // A document that shrank or a clip that grew may leave the offset past the end, so it is
    // limited again before placing.
    origin_ = constrained(origin_);
    place();
}

Rect Scroller::knobRect() const {
    Rect b = bounds();
    double track = std::max(0.0, b.height - 2 * scrollKnobInset);
    // The minimum length gives way on a track shorter than itself. For a height of 204 and a
    // proportion of 0.25, the track is 200, the knob 50 and its travel 150.
    double length = std::min(track, std::max(track * proportion_, scrollKnobMinLength));
    double travel = track - length;
    // Value 0 puts the knob at the top and 1 at the bottom: in that example its upper edge goes
    // from 202 down to 52, leaving the inset of 2 below it.
    double top = b.height - scrollKnobInset - std::clamp(value_, 0.0, 1.0) * travel;
    double knobWidth =
        style_ == ScrollerStyle::overlay ? scrollOverlayKnobWidth : b.width - 2 * scrollKnobInset;
    double x = b.width - scrollKnobInset - knobWidth;
    return {x, top - length, knobWidth, length};
}

View* Scroller::hitTest(Point p) {
    // An overlay scroller lies over the content, so clicks pass through it to what is underneath.
    if (style_ == ScrollerStyle::overlay) return nullptr;
    return View::hitTest(p);
}

void Scroller::drawContent(Canvas& canvas) const {
    // The track and knob follow the appearance: a dark track on a light window reads as a hole.
    const bool dark = effectiveAppearanceIsDark();
    if (style_ == ScrollerStyle::legacy) {
        canvas.setFillColor(dark ? Color::white(0.13) : Color::white(0.98));
        canvas.fillRect(bounds());
    }
    Rect knob = knobRect();
    double radius = knob.width / 2;
    const double knobAlpha = style_ == ScrollerStyle::overlay ? 0.45 : 0.3;
    canvas.setFillColor(dark ? Color::white(1, knobAlpha) : Color::white(0, knobAlpha));
    canvas.fill(Path::roundedRect(knob, radius, radius));
}

ScrollView::ScrollView(Rect frame) : View(frame) {
    clip_ = std::make_shared<ClipView>(bounds());
    clip_->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    scroller_ =
        std::make_shared<Scroller>(Rect{frame.width - Scroller::width, 0, Scroller::width, frame.height});
    // Stays hidden until `tile` finds that it should show.
    scroller_->setHidden(true);
    addSubview(clip_);
    addSubview(scroller_);
}

void ScrollView::setDocumentView(std::shared_ptr<View> document) {
    clip_->setDocumentView(std::move(document));
    tile();
}

void ScrollView::setContentView(std::shared_ptr<ClipView> clip) {
    // Refusing null keeps `clip_` set at all times, which the other methods rely on when they use
    // it unchecked.
    if (!clip || clip == clip_) return;
    auto document = clip_->documentView();
    // The document leaves the old clip before it joins the new one; the local pointer keeps it
    // alive in between.
    clip_->setDocumentView(nullptr);
    clip_->removeFromSuperview();
    clip_ = std::move(clip);
    clip_->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    // Below the scroller, which floats over the content.
    scroller_->removeFromSuperview();
    addSubview(clip_);
    addSubview(scroller_);
    // Replaces any document the new clip brought along, even when there is none to hand over.
    clip_->setDocumentView(std::move(document));
    tile();
}

void ScrollView::setBorderType(BorderType border) {
    border_ = border;
    tile();
}

void ScrollView::setHasVerticalScroller(bool has) {
    hasVertical_ = has;
    tile();
}

void ScrollView::setAutohidesScrollers(bool autohides) {
    autohides_ = autohides;
    tile();
}

void ScrollView::setScrollerStyle(ScrollerStyle style) {
    scroller_->setStyle(style);
    tile();
}

void ScrollView::scrollToTop() {
    Point origin = clip_->boundsOrigin();
    if (clip_->isFlipped()) {
        clip_->scrollToPoint({origin.x, 0});
        return;
    }
    double docHeight = documentView() ? documentView()->frame().height : 0;
    // Without flipping, y grows upwards and the top is the largest offset: 500 - 200 = 300. A
    // shorter document gives a negative number, which the clip view limits to 0.
    clip_->scrollToPoint({origin.x, docHeight - clip_->frame().height});
}

void ScrollView::tile() {
    Rect b = bounds();
    if (border_ != BorderType::noBorder) {
        // The border takes one point on each side.
        b = {1, 1, std::max(0.0, b.width - 2), std::max(0.0, b.height - 2)};
    }
    double docHeight = documentView() ? documentView()->frame().height : 0;
    // The scroller takes width but no height, so showing it cannot undo this comparison.
    bool shown = hasVertical_ && (!autohides_ || docHeight > b.height);
    double taken = shown && scroller_->style() == ScrollerStyle::legacy ? Scroller::width : 0;
    clip_->setFrame({b.x, b.y, std::max(0.0, b.width - taken), b.height});
    // Must follow the new frame, whose size limits the offset, and come before the knob is worked
    // out from both.
    clip_->layout();
    scroller_->setFrame({b.maxX() - Scroller::width, b.y, Scroller::width, b.height});
    scroller_->setHidden(!shown);
    reflectScrolledClipView();
}

void ScrollView::reflectScrolledClipView() {
    double docHeight = documentView() ? documentView()->frame().height : 0;
    double clipHeight = clip_->frame().height;
    // An absent or zero-height document counts as wholly visible.
    double proportion = docHeight > 0 ? std::min(1.0, clipHeight / docHeight) : 1;
    double overflow = std::max(0.0, docHeight - clipHeight);
    double down = 0;
    if (overflow > 0) {
        // With 300 of overflow, an offset of 75 is 0.25 of the way down when flipped, but 0.75
        // when not, because offset 0 then shows the bottom.
        double y = clip_->boundsOrigin().y / overflow;
        down = clip_->isFlipped() ? y : 1 - y;
    }
    scroller_->set(proportion, down);
}

void ScrollView::drawContent(Canvas& canvas) const {
    if (!drawsBackground_) return;
    canvas.setFillColor(background_);
    canvas.fillRect(bounds());
}

} // namespace platform::ui
