#pragma once
// A scroll view: a clip view that shows part of a document view, and a vertical scroller. The clip
// view runs the way its document does (top-down for a flipped document) and scrolls by moving the
// document inside it; what lies outside the clip is neither drawn nor tracked by the pointer.
// Main thread only.

#include <memory>

#include "platform/ui/View.hpp"

namespace platform::ui {

// Legacy scrollers take their width from the content; overlay scrollers float over it.
enum class ScrollerStyle { legacy, overlay };

// A bordered scroll view keeps a point free inside each edge for its border.
enum class BorderType { noBorder, lineBorder, bezelBorder, grooveBorder };

class ClipView : public View {
  public:
    explicit ClipView(Rect frame = {});

    // Follows the document, so a flipped document starts at the clip's top.
    bool isFlipped() const override;

    const std::shared_ptr<View>& documentView() const { return document_; }
    // The document goes inside at the current scroll position (the top for a flipped document).
    void setDocumentView(std::shared_ptr<View> document);

    // The point of the document shown at the clip's origin: its bottom-left corner, or its top-left
    // for a flipped document. Kept between 0 and how far the document is longer than the clip.
    Point boundsOrigin() const { return origin_; }
    void scrollToPoint(Point documentPoint);
    // The part of the document shown, in the document's coordinates.
    Rect documentVisibleRect() const;

    void layout() override;

  private:
    Point constrained(Point p) const;
    void place();

    std::shared_ptr<View> document_;
    Point origin_;
};

class Scroller : public View {
  public:
    static constexpr double width = 15;

    explicit Scroller(Rect frame = {}) : View(frame) {}

    ScrollerStyle style() const { return style_; }
    void setStyle(ScrollerStyle style) { style_ = style; }
    // The share of the document the clip shows (0 to 1), and how far it is scrolled down (0 top, 1 end).
    double knobProportion() const { return proportion_; }
    double doubleValue() const { return value_; }
    void set(double proportion, double value) {
        proportion_ = proportion;
        value_ = value;
    }
    // The knob's rectangle in the scroller's bounds.
    Rect knobRect() const;

    // An overlay scroller lets clicks through to the content under it.
    View* hitTest(Point pointInSuperview) override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    ScrollerStyle style_ = ScrollerStyle::legacy;
    double proportion_ = 1;
    double value_ = 0;
};

class ScrollView : public View {
  public:
    explicit ScrollView(Rect frame = {});

    const std::shared_ptr<ClipView>& contentView() const { return clip_; }
    // A clip view of the program's own kind in place of the standard one; the document moves into it.
    void setContentView(std::shared_ptr<ClipView> clip);
    const std::shared_ptr<View>& documentView() const { return clip_->documentView(); }
    void setDocumentView(std::shared_ptr<View> document);

    // Whether the bounds are filled with the background colour behind the document.
    BorderType borderType() const { return border_; }
    void setBorderType(BorderType border);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color color) { background_ = color; }

    bool hasVerticalScroller() const { return hasVertical_; }
    void setHasVerticalScroller(bool has);
    bool autohidesScrollers() const { return autohides_; }
    void setAutohidesScrollers(bool autohides);
    ScrollerStyle scrollerStyle() const { return scroller_->style(); }
    void setScrollerStyle(ScrollerStyle style);
    const std::shared_ptr<Scroller>& verticalScroller() const { return scroller_; }
    // The scroller is on screen: asked for and, when it hides by itself, the document is taller
    // than the clip.
    bool showsVerticalScroller() const { return !scroller_->isHidden(); }

    // The clip's size.
    Size contentSize() const { return clip_->frame().size(); }
    // Shows the document's top edge at the top of the clip.
    void scrollToTop();

    // Places the clip and the scroller for the bounds and the document's size; call after the
    // document changed its size.
    void tile();
    // The clip scrolled: the scroller follows.
    void reflectScrolledClipView();
    void layout() override { tile(); }

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    std::shared_ptr<ClipView> clip_;
    std::shared_ptr<Scroller> scroller_;
    BorderType border_ = BorderType::noBorder;
    bool drawsBackground_ = true;
    Color background_ = Color::white(0.12);
    bool hasVertical_ = false;
    bool autohides_ = false;
};

} // namespace platform::ui
